/*
 * Downloads a video's thumbnail through the file channel and brings the video's database row and
 * data entry in line with the result. initialize and the video have to be set before a run.
 * runActivity serves a new or changed video and records it even when the picture fails;
 * fetchMissingThumbnail serves a video already recorded and touches just the missing mark. Both go
 * through isDirectoryExists and tryDownload, which repeats downloadV2. The outcome is left in two
 * flags: m_downloadStatus for the row and m_thumbnailStored for the picture.
 */
#include "plugins/youtube/core/PhotoDownloadActivity.h"

#include "plugins/youtube/core/YoutubeHttp.h"
#include "plugins/youtube/core/YoutubeNames.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/KTRVException.h"
#include "plugincore/MediaTemplate.h"
#include "plugincore/Utils.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <atomic>
#include <memory>
#include <vector>

namespace Kelvoda_Plugin_Youtube {

using Kelvoda_Plugin_Core::ChannelDownload;
using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::HttpConnections;

namespace {

constexpr int kDebug = 0;
constexpr int kInformation = 3;

void logLine(const std::string& message, int level, int line) { DevLogger::writeLog(message, level, __FILE__, line); }

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

std::string thumbnailFolder() { return params().getValue("ThumbnailKey"); }

// Handles of open thumbnail files; never two alike in one process.
long nextHandle() {
    // The atomic makes reading and counting up one step: two threads asking at once get, say, 1000
    // and 1001.
    static std::atomic<long> next{1000};
    return next++;
}

}  // namespace

PhotoDownloadActivity::PhotoDownloadActivity() : m_exceptionHandler("YouTube") {}

void PhotoDownloadActivity::readAhead(const Video& video) {
    // The same request as downloadV2's, so that it takes the answer.
    YoutubeHttp::connections().expectGet(video.getVideoThumbnailURL());
}

PhotoDownloadActivity::~PhotoDownloadActivity() = default;

void PhotoDownloadActivity::initialize(const YoutubeDbInterface& dbInterface) { m_dbInterface = dbInterface; }

// The channel is the caller's: the run's, or the one a save opens for it.
void PhotoDownloadActivity::tearDown() {}

void PhotoDownloadActivity::runActivity() {
    try {
        if (params().isBackupStopped()) {
            logLine("Backup Stopped in PhotoDownloadActivity", kInformation, __LINE__);
            return;
        }
        m_downloadStatus = false;
        m_thumbnailStored = false;
        const std::string serviceName = params().getServiceName();
        // Without a thumbnail folder the run ends before any row is written, with both flags
        // false.
        if (isDirectoryExists() != 1) return;
        const std::string videoId = m_video.getVideoID();
        // Read before anything is written. Empty means the video has no row yet and one is created
        // below; otherwise this is the name of the older copy, needed for the clean-up.
        const std::string storedName = m_dbInterface.getDerivedItemNamebyID(videoId);
        const std::string fileName = m_video.getVideoTitle();
        const std::string thumbnail = YoutubeNames::thumbnailName(fileName);
        const bool fetched = tryDownload(m_video.getVideoThumbnailURL(), thumbnail) == kStored;
        // A stop leaves the video unrecorded, to be fetched again.
        if (!fetched && params().isBackupStopped()) return;
        // After a successful download the entry has already gone out with closeFile, so it is
        // written separately here for the failed case alone.
        if (!fetched) {
            // The video stands whole on the drive: it keeps an entry that
            // names no thumbnail until one is stored.
            logLine("Thumbnail for " + fileName + " not stored; the video is kept without it.", kInformation, __LINE__);
            m_channel.writeFolderDataXML(params().getPluginRoot() + "/", dataXmlEntry(""), "");
        }
        // The same mark that sortVideo looks for in a later listing to put the video among the
        // missing thumbnails; an empty text means nothing is left to fetch.
        const std::string thumbnailState = fetched ? "" : YoutubeDbInterface::kThumbnailMissing;
        bool recorded = false;
        if (storedName.empty()) {
            // The text serviceName + "_ID" is also what sortVideo selects stored rows by, so the
            // two must stay alike for its single statement to find this row.
            recorded = m_dbInterface.createEntry(videoId, m_video.getResourceVideoTitle(), serviceName, fileName,
                                                 serviceName, videoId, serviceName + "_ID",
                                                 m_video.getPublishedDateTime(), m_video.getUpdatedDateTime(),
                                                 YoutubeDbInterface::kVideo, "", "", "", thumbnailState);
        } else {
            // The older thumbnail goes once the new one stands whole, and
            // before the row names the new one: a run cut in between
            // leaves the row on the old name, so the next run renames
            // again, instead of a thumbnail no row names. Without a new
            // thumbnail the older one (of the older video) goes as well.
            const std::string oldThumbnail = YoutubeNames::thumbnailName(storedName);
            // Same name and fetched: the path already holds the new picture, and deleting it would
            // lose that. Same name but not fetched: the file there is the older picture and goes.
            // After a rename from "Trip" to "Holiday", the thumbnail of "Trip" goes in both cases.
            if (oldThumbnail != thumbnail || !fetched) {
                std::string command, result, error;
                m_channel.deleteFile(thumbnailFolder() + "/" + oldThumbnail, command, result, error);
            }
            // So does the older copy of a renamed video (the new one
            // stands whole beside it by now): gone only after the row
            // names the new one, a run cut in between would leave it
            // under a name no row gives, for good.
            if (storedName != fileName) {
                // Under an unchanged name this path is that of the new video itself, which is why
                // the deletion depends on the names being different.
                std::string command, result, error;
                m_channel.deleteFile(storedName, command, result, error);
            }
            // ItemName stays the service's title, so the next run can tell a
            // renamed video from an unchanged one.
            recorded = m_dbInterface.updateFileTitle(videoId, m_video.getResourceVideoTitle(), fileName,
                                                     m_dbInterface.convertToString(m_video.getUpdatedDateTime()), "",
                                                     thumbnailState);
        }
        // The status speaks of the row: a video recorded without its thumbnail still counts as
        // done, while m_thumbnailStored needs both.
        m_downloadStatus = recorded;
        m_thumbnailStored = recorded && fetched;
        if (m_thumbnailStored)
            logLine("Thumbnail for " + fileName + " successfully downloaded.", kInformation, __LINE__);
    } catch (const Poco::Exception& e) {
        m_downloadStatus = false;
        m_thumbnailStored = false;
        // Nothing repeats the run after this point, so the last attempt's number is passed, the
        // one at which a failure is recorded.
        m_exceptionHandler.handleException(e, "Exception occurred in Photo Download Activity : " + e.displayText(),
                                           params().getRetryAttempts());
    }
}

// Relies on the video's title being the stored name, as sortVideo sets it; a listed title could
// place the picture beside the wrong name. On failure the row keeps its missing mark, so a later
// run can try again.
void PhotoDownloadActivity::fetchMissingThumbnail() {
    m_downloadStatus = false;
    m_thumbnailStored = false;
    try {
        if (params().isBackupStopped()) return;
        if (isDirectoryExists() != 1) return;
        const std::string thumbnail = YoutubeNames::thumbnailName(m_video.getVideoTitle());
        if (tryDownload(m_video.getVideoThumbnailURL(), thumbnail) == kStored) {
            // Set before the row is updated, so the picture can be reported as stored while
            // m_downloadStatus tells that the row could not be changed.
            m_thumbnailStored = true;
            m_downloadStatus = m_dbInterface.setThumbnailStored(m_video.getVideoID());
            if (m_downloadStatus)
                logLine("Thumbnail for " + m_video.getVideoTitle() + " successfully downloaded.", kInformation,
                        __LINE__);
        }
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in Photo Download Activity : " + e.displayText(),
                                           params().getRetryAttempts());
    }
}

std::string PhotoDownloadActivity::thumbnailItem(const Video& video) {
    return "The thumbnail of \"" + video.getVideoTitle() + "\" (video " + video.getVideoID() + ")";
}

int PhotoDownloadActivity::isDirectoryExists() {
    // A yes from the database for kVideo is taken as proof that an earlier save made the folder,
    // which spares the channel call.
    if (m_dbInterface.isExists(YoutubeDbInterface::kVideo)) return 1;
    std::string command, result, error;
    m_channel.createDirectory(thumbnailFolder(), command, result, error);
    // The channel reports through the result text, not by throwing: "SUC" is success, and any
    // other text counts as failure throughout this class.
    if (result != "SUC") {
        logLine("Error occured while creating Thumbnail directory - Result - " + result, kDebug, __LINE__);
        return 0;
    }
    return 1;
}

int PhotoDownloadActivity::tryDownload(const std::string& url, const std::string& thumbnailName) {
    const ChannelDownload::Outcome outcome = ChannelDownload::attempts([&](int attempt) {
        logLine("Photo Download Attempt - " + std::to_string(attempt), kInformation, __LINE__);
        return downloadV2(url, thumbnailName, attempt);
    });
    if (outcome == ChannelDownload::Outcome::Stopped)
        logLine("Backup Stopped in tryDownload()", kInformation, __LINE__);
    // A stop and a failure both become kFailed, so a caller that must tell them apart asks
    // isBackupStopped itself, as runActivity does.
    return outcome == ChannelDownload::Outcome::Stored ? kStored : kFailed;
}

// One attempt. Once the file is open, each way out must either close the handle or delete the
// file, so that no partial thumbnail stays on the drive.
ChannelDownload::Outcome PhotoDownloadActivity::downloadV2(const std::string& url, const std::string& thumbnailName,
                                                           int attempt) {
    const long handle = nextHandle();
    // A file that did not open leaves nothing to clean up, hence the return without deleteFile.
    if (!openFile(thumbnailName, handle)) {
        logLine("Unable to open file for photo " + thumbnailName, kDebug, __LINE__);
        return ChannelDownload::Outcome::Refused;
    }
    Poco::URI uri;
    // Parsed apart from the download: a malformed address is thrown on after the clean-up instead
    // of going through ChannelDownload::failed as a download error does.
    try {
        uri = Poco::URI(url);
    } catch (const Poco::Exception&) {
        deleteFile(handle);
        throw;
    }
    try {
        // Carries no headers of its own, in keeping with readAhead, which announces the address
        // and nothing more.
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, HttpConnections::requestTarget(uri),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        ChannelDownload::Options options;
        options.chunkSize = kChunkSize;
        options.updateExtension = false;
        options.maxBytes = YoutubeHttp::settings().maxBodyBytes;
        const ChannelDownload download(m_channel, options);
        // Stays false unless writeBody reports the complete body. A wrong status or a broken
        // transfer throws instead, so false below is read as a stop.
        bool whole = false;
        YoutubeHttp::connections().exchange(uri, request, {},
                                            [&](const Poco::Net::HTTPResponse& response, std::istream& body) {
                                                ChannelDownload::requireOk(response);
                                                whole = download.writeBody(handle, response, body);
                                            });
        if (!whole) {
            logLine("Delete file due to stop backup called: 1", kDebug, __LINE__);
            deleteFile(handle);
            return ChannelDownload::Outcome::Stopped;
        }
    } catch (const Poco::Exception& e) {
        logLine("Unable to download file for photo " + thumbnailName + " from url - " + url, kDebug, __LINE__);
        // The partial file goes before the outcome is decided, because another attempt opens the
        // same name again.
        deleteFile(handle);
        return ChannelDownload::failed(e, m_exceptionHandler,
                                       ChannelDownload::failureText(thumbnailItem(m_video), url, e), attempt);
    }
    // The data entry is built with the thumbnail's name and handed over with the close, so it is
    // not sent for a picture that did not arrive whole. A refused close is treated as a failed
    // attempt.
    if (!closeFile(handle, dataXmlEntry(thumbnailName))) {
        deleteFile(handle);
        return ChannelDownload::Outcome::Failed;
    }
    return ChannelDownload::Outcome::Stored;
}

bool PhotoDownloadActivity::openFile(const std::string& thumbnailName, long handle) {
    std::string command, result, error;
    m_channel.openFile(thumbnailFolder() + "/" + thumbnailName, handle, command, result, error);
    return result == "SUC";
}

bool PhotoDownloadActivity::closeFile(long handle, const std::string& entry) {
    std::string command, result, error;
    // The length is passed in bytes, not characters, so an entry with non-ASCII text is longer
    // than it looks.
    m_channel.closeFile(handle, entry.c_str(), static_cast<int>(entry.size()), command, result, error);
    if (result != "SUC") {
        logLine("Unable to close file for file pointer - " + std::to_string(handle), kDebug, __LINE__);
        return false;
    }
    return true;
}

bool PhotoDownloadActivity::deleteFile(long handle) {
    std::string command, result, error;
    m_channel.deleteFile(handle, command, result, error);
    // A failed deletion is logged and returned, but downloadV2 goes on with its own outcome
    // regardless.
    if (result != "SUC") {
        logLine("Unable to delete file for file pointer - " + std::to_string(handle), kDebug, __LINE__);
        return false;
    }
    return true;
}

// Builds the entry from m_video, whose derived name must be set by then because it serves as both
// file names. An empty thumbnail name leaves out the thumbnail and the data path together.
std::string PhotoDownloadActivity::dataXmlEntry(const std::string& thumbnailName) {
    auto media = std::make_unique<Kelvoda_Plugin_Core::MediaTemplate>();
    if (!thumbnailName.empty()) media->setDataXMLPath(params().getValue("YouTubeKey") + "/");
    media->setID(m_video.getVideoID());
    media->setPhysicalFileName(m_video.getDerivedName());
    media->setFileName(m_video.getDerivedName());
    media->setMediaType("Video");
    // The path is relative to the same folder openFile writes to: folder "Thumbs" and name "a.jpg"
    // give "Thumbs/a.jpg" in both places, and they have to agree for the entry to find the
    // picture.
    if (!thumbnailName.empty()) media->setThumbnailName(thumbnailFolder() + "/" + thumbnailName);
    media->setDescription(m_video.getDescription());
    media->setDateTaken(m_dbInterface.createFormattedDate(m_video.getPublishedDateTime()));
    media->setDateUpdated(m_dbInterface.createLatestUpdatedItemDate(m_video.getUpdatedDateTime()));
    media->setTags(m_video.getTags());
    return Kelvoda_Plugin_Core::ItemDataManager().saveItemData(media.get());
}

}  // namespace Kelvoda_Plugin_Youtube
