#include "plugins/flickr/core/MediaDownloadActivity.h"

#include "plugincore/ItemNames.h"
#include "plugins/flickr/core/FlickrHttp.h"
#include "plugins/flickr/core/PhotoSetProcessor.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/KTRVException.h"
#include "plugincore/MediaTemplate.h"
#include "plugincore/SetAsideCopies.h"
#include "plugincore/UriStreams.h"
#include "plugincore/Utils.h"

#include <Poco/Buffer.h>
#include <Poco/DateTime.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <map>

using Kelvoda_Plugin_Core::ChannelDownload;
using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::Utils;

namespace Kelvoda_Plugin_Flickr {

namespace {

void logInfo(const std::string& message, int line) { DevLogger::writeLog(message, 3, __FILE__, line); }
void logDebug(const std::string& message, int line) { DevLogger::writeLog(message, 0, __FILE__, line); }
HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

// The part before the last "." (the whole name without one).
std::string baseOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The request a media address is fetched with; one sent ahead is taken only
// by the same request.
Poco::Net::HTTPRequest mediaRequest(const Poco::URI& uri) {
    // Plain http asks with the whole URL, as a client of a proxy would.
    const std::string target = Poco::icompare(uri.getScheme(), "http") == 0
                                   ? uri.toString()
                                   : (uri.getPathEtc().empty() ? "/" : uri.getPathEtc());
    return Poco::Net::HTTPRequest(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
}

// The extension a fetched video is stored under: the one its answer's type
// names, else its address's, else the one the listing gave it.
std::string videoExtension(const std::string& contentType, const std::string& url, const std::string& listed) {
    static const std::map<std::string, std::string> kTypes{
        {"video/mp4", "mp4"},      {"video/quicktime", "mov"}, {"video/x-msvideo", "avi"},
        {"video/avi", "avi"},      {"video/3gpp", "3gp"},      {"video/x-ms-wmv", "wmv"},
        {"video/x-ms-asf", "asf"}, {"video/mpeg", "mpg"},      {"video/mp2t", "m2ts"},
    };
    const std::string type = Poco::toLower(Poco::trim(contentType.substr(0, contentType.find(';'))));
    if (const auto known = kTypes.find(type); known != kTypes.end()) return known->second;
    try {
        const std::string path = Poco::URI(url).getPath();
        const auto dot = path.rfind('.');
        if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
            const std::string extension = Poco::toLower(path.substr(dot + 1));
            if (PhotoSetProcessor::isVideo("." + extension)) return extension;
        }
    } catch (const Poco::SyntaxException&) {
        // The listed extension stands.
    }
    return listed;
}

bool isFlash(const std::string& contentType) { return Poco::toLower(contentType).find("flash") != std::string::npos; }

bool deviceLocked() {
    std::string root, cek, mount;
    bool locked = false;
    params().getParams(root, cek, locked, mount);
    return locked;
}

}  // namespace

MediaDownloadActivity::MediaDownloadActivity() : m_exceptionHandler("Flickr") {}

MediaDownloadActivity::~MediaDownloadActivity() = default;

void MediaDownloadActivity::readAhead(const Photo& photo) {
    for (const std::string& url : {photo.getImagePath(), photo.getThumbnailUrl()}) {
        if (url.empty()) continue;
        try {
            const Poco::URI uri(url);
            FlickrHttp::connections().expect(uri, mediaRequest(uri));
        } catch (const Poco::SyntaxException&) {
            // Reported by the item's own download.
        }
    }
}

void MediaDownloadActivity::registerFactory() { Kelvoda_Plugin_Core::registerHttpStreamFactoryOnce(); }

void MediaDownloadActivity::initialize(const std::string& connectionString) {
    m_connectionString = connectionString;
    m_dbInterface.setConnectionString(connectionString);
}

void MediaDownloadActivity::setData(PhotoSet set, Photo photo, bool edited, bool titleChanged, bool known) {
    m_set = std::move(set);
    m_photo = std::move(photo);
    m_edited = edited;
    m_titleChanged = titleChanged;
    m_known = known;
}

// The run's channel stays open for the next item: the run closes it at its
// end (closing it writes the folders' pages and statistics, far too costly
// once per item).
void MediaDownloadActivity::tearDown() {}

std::string MediaDownloadActivity::folderPrefix() const {
    return m_set.getPhotoSetID() == PhotoSet::kAnonymous ? std::string() : m_set.getTitle() + "/";
}

std::string MediaDownloadActivity::thumbnailLeaf(const std::string& base, const std::string& photoId,
                                                 const std::string& extension) {
    // Room for the "_Old" an edit puts on it for a while; a protected drive
    // stores the part before the extension Base64-encoded.
    const std::size_t limit =
        deviceLocked() ? (255 - 12 - extension.size() - 1) / 4 * 3 : 255 - 12 - extension.size() - 1;
    const std::string suffix = "_" + photoId;
    std::string kept = base;
    if (kept.size() + suffix.size() > limit) {
        std::size_t end = limit > suffix.size() ? limit - suffix.size() : 0;
        while (end > 0 && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80) --end;
        kept.resize(end);
    }
    return kept + suffix + "." + extension;
}

void MediaDownloadActivity::runActivity() {
    if (params().isBackupStopped()) {
        logInfo("Backup Stopped in MediaDownloadActivity", __LINE__);
        return;
    }
    // The previous copy of an edited item, set aside until the new one
    // stands whole, and put back when it fails.
    Kelvoda_Plugin_Core::SetAsideCopies previous(
        [this](const std::string& from, const std::string& to) { return renameFile(from, to); },
        [this](const std::string& path) { return deleteFile(path); }, kSetAsideSuffix);
    bool oldAside = false;
    const auto restorePrevious = [&] {
        if (!oldAside) return;
        previous.putBack();
        oldAside = false;
    };
    try {
        if (m_photo.getImagePath().empty()) {
            // Its sizes named no source but the Flash player, which is not
            // the video.
            params().setErrorDetails(Kelvoda_Plugin_Core::ErrorCode::kServiceError,
                                     "The video " + m_photo.getPhotoTitle() + " (" + m_photo.getRawPhotoID() +
                                         ") was not stored: the service lists no video source for it");
            return;
        }
        const std::string thumbnailToken = params().getValue("ThumbnailKey");
        const std::string listedTitle = m_photo.getPhotoTitle();
        m_listedTitle = listedTitle;
        const std::string photoId = m_photo.getPhotoID();
        const std::string setId = m_set.getPhotoSetID();
        const std::string prefix = folderPrefix();

        std::string fileName;
        std::string storedName;
        if (m_known) storedName = m_dbInterface.getDerivedItemNamebyID(photoId);
        if (!m_known || m_titleChanged || storedName.empty()) {
            fileName = m_dbInterface.generateFileName(listedTitle, m_set.getTitle(), setId, photoId);
            if (m_dbInterface.lastOperationFailed() || fileName.empty()) {
                logDebug("Item " + listedTitle + " skipped: its file name could not be checked.", __LINE__);
                return;
            }
        } else {
            fileName = storedName;
        }
        m_photo.setPhotoTitle(fileName);
        fileName = m_photo.getPhotoTitle();

        const auto underscore = photoId.find('_');
        const std::string rawId = underscore == std::string::npos ? photoId : photoId.substr(0, underscore);

        if (m_edited && !storedName.empty()) {
            // Where the previous copy lies: its media under the type its
            // content had, its thumbnail under the thumbnail's.
            const std::string storedImageExtension = m_dbInterface.getImageExtensionByID(photoId);
            // A stored photo's row keeps the type its content had; a video
            // keeps its name's extension (the item may have changed kind).
            const std::string storedMediaType = m_dbInterface.getHashValueByID(photoId);
            const std::string storedMediaExtension =
                storedMediaType.empty() ? Kelvoda_Plugin_Core::titleExtension(storedName) : storedMediaType;
            const std::string storedBase = Utils::getFileNameWithoutExtension(storedName);
            for (const std::string& stored :
                 {prefix + storedBase + "." + storedMediaExtension,
                  prefix + thumbnailToken + "/" + thumbnailLeaf(storedBase, photoId, storedImageExtension)}) {
                previous.setAside(stored);
            }
            oldAside = true;
        }

        if (tryDownload(m_photo.getImagePath(), fileName, false) != kStored) {
            restorePrevious();
            return;
        }
        const std::string base = baseOf(fileName);
        const bool video = m_photo.getMediaType() == "video";
        const bool image = m_photo.getMediaType() == "photo";
        if (video) {
            // A video is named after what was fetched (an original may be of
            // another kind than MP4). No row claims the name's part before
            // the extension but this item's, so a file already at the new
            // name is a leftover of an interrupted run, and gives way.
            const std::string fetched =
                base + "." + videoExtension(m_fetchedType, m_fetchedUrl, Kelvoda_Plugin_Core::titleExtension(fileName));
            if (fetched != fileName &&
                (renameFile(prefix + fileName, prefix + fetched) ||
                 (deleteFile(prefix + fetched) && renameFile(prefix + fileName, prefix + fetched)))) {
                fileName = fetched;
                m_photo.setPhotoTitle(fileName);
            }
        }
        // The channel names an image after the type its content has.
        const std::string storedMedia = prefix + (image ? base + "." + m_mainMediaType : fileName);
        std::string itemType;
        std::string thumbnailPath;
        if (video) {
            itemType = "FlickrVideo";
            thumbnailPath = thumbnailToken + "/" + thumbnailLeaf(base, photoId, "jpg");
        } else if (image) {
            itemType = "FlickrPhoto";
            thumbnailPath =
                thumbnailToken + "/" + thumbnailLeaf(base, photoId, Kelvoda_Plugin_Core::titleExtension(fileName));
        }

        if (thumbnailPath.empty() || tryDownload(m_photo.getThumbnailUrl(), thumbnailPath, true) != kStored) {
            deleteFile(storedMedia);
            restorePrevious();
            return;
        }
        const std::string storedThumbnail =
            prefix + thumbnailToken + "/" + thumbnailLeaf(base, photoId, m_photo.getImageExtension());

        // The new files stand: the previous copy goes before the row follows,
        // so a run cut short in between leaves the row on the previous
        // version (the next run fetches the item again), never a copy aside
        // behind a row that describes the new one. An edited item whose row
        // cannot follow keeps its new files for the same reason.
        if (oldAside) {
            previous.removeCopies();
            oldAside = false;
        }
        // An image is stored under the type its content has (a PNG or GIF
        // original listed as a photo): its row names the file so, as its
        // entry does.
        if (image && !m_mainMediaType.empty()) {
            fileName = base + "." + m_mainMediaType;
            m_photo.setPhotoTitle(fileName);
        }
        bool recorded = false;
        if (m_edited) {
            // The new content may be of another type than the old: the row
            // keeps the types its files now have, for the next edit.
            recorded = m_dbInterface.updateFileTitleV2(
                photoId, listedTitle, fileName, m_dbInterface.convertToString(m_photo.getUpdatedDateTime()),
                image ? m_mainMediaType : "", m_photo.getImageExtension(), itemType);
            if (recorded) logInfo(fileName + " successfully downloaded.", __LINE__);
        } else {
            recorded =
                m_dbInterface.createEntry(photoId, listedTitle, m_set.getResourceTitle(), fileName, m_set.getTitle(),
                                          rawId, setId, m_photo.getUploadDateTime(), m_photo.getUpdatedDateTime(),
                                          itemType, "", "", image ? m_mainMediaType : "", m_photo.getImageExtension());
            if (recorded) {
                logInfo(fileName + " successfully downloaded.", __LINE__);
            } else {
                deleteFile(storedMedia);
                deleteFile(storedThumbnail);
            }
        }

        if (recorded && setId != PhotoSet::kAnonymous) {
            if (m_photo.getRawPhotoID() == m_set.getCoverImageID()) {
                m_coverImageName = fileName;
                m_coverImageExtension = m_photo.getImageExtension();
                m_set.setCoverImageName(m_coverImageName);
                m_set.setCoverImageExtension(m_coverImageExtension);
            }
            std::string unused;
            PhotoSetProcessor processor(unused);
            processor.initialize(m_connectionString, "", "", "", "", "");
            // Its count includes this item's row, not yet committed.
            m_dbInterface.shareSession(processor.database());
            processor.writeDataXML(m_set, m_photo, m_set.getCoverImageName(), m_set.getCoverImageExtension());
        }
    } catch (const Poco::Exception& e) {
        restorePrevious();
        m_exceptionHandler.handleException(e, "Exception occurred in Media Download Activity : " + e.displayText(),
                                           params().getRetryAttempts());
    }
}

// ---------------------------------------------------------------- transfer

int MediaDownloadActivity::tryDownload(const std::string& url, const std::string& fileName, bool isThumbnail) {
    const ChannelDownload::Outcome outcome = ChannelDownload::attempts([&](int attempt) {
        logInfo("Media Download Attempt - " + std::to_string(attempt), __LINE__);
        return download(url, fileName, isThumbnail, attempt);
    });
    if (outcome == ChannelDownload::Outcome::Stopped) logInfo("Backup Stopped in tryDownload()", __LINE__);
    return outcome == ChannelDownload::Outcome::Stored ? kStored : kNotStored;
}

ChannelDownload::Outcome MediaDownloadActivity::download(const std::string& url, const std::string& fileName,
                                                         bool isThumbnail, int attempt) {
    const long handle = Poco::DateTime().microsecond();
    m_fileName = folderPrefix() + fileName;
    if (!openFile(fileName, handle)) return ChannelDownload::Outcome::Refused;
    const ChannelDownload::Outcome outcome = downloadMedia(url, handle, isThumbnail, attempt);
    if (outcome != ChannelDownload::Outcome::Stored) {
        if (outcome == ChannelDownload::Outcome::Stopped) logInfo("Delete file due to stop backup called: 1", __LINE__);
        deleteFile(handle);
        return outcome;
    }
    const std::string entry = isThumbnail ? itemDataXmlEntry() : std::string();
    if (!closeFile(handle, entry, static_cast<int>(entry.size()))) {
        deleteFile(handle);
        return ChannelDownload::Outcome::Failed;
    }
    return ChannelDownload::Outcome::Stored;
}

ChannelDownload::Outcome MediaDownloadActivity::downloadMedia(const std::string& url, long handle, bool isThumbnail,
                                                              int attempt) {
    ChannelDownload::Outcome outcome = ChannelDownload::Outcome::Failed;
    m_failure.clear();
    ChannelDownload::Options options;
    options.chunkSize = kChunkSize;
    options.firstChunk = [&](const Poco::Buffer<char>& first) {
        const std::string type = Utils::getImageExtension(first);
        if (isThumbnail) {
            m_photo.setImageExtension(type);
        } else {
            m_mainMediaType = type;
        }
    };
    const ChannelDownload body(m_hostClient, options);
    // The address asked last, as a failure names its host.
    std::string asked = url;
    try {
        Poco::URI uri(url);
        for (int request = 1;; ++request) {
            asked = uri.toString();
            const std::string scheme = Poco::toLower(uri.getScheme());
            if (scheme != "http" && scheme != "https") {
                m_failure = "its address is not an http or https address";
                break;
            }
            if (request > kMaxChainRequests) {
                m_failure = "it is redirected more than " + std::to_string(kMaxChainRequests - 1) + " times";
                break;
            }
            Poco::Net::HTTPRequest get = mediaRequest(uri);
            std::string location;
            int status = 0;
            FlickrHttp::connections().exchange(
                uri, get, {}, [&](const Poco::Net::HTTPResponse& response, std::istream& in) {
                    status = response.getStatus();
                    if (status == 301 || status == 302 || status == 303 || status == 307) {
                        location = response.get("location");
                    } else if (status == 200 && !isThumbnail && m_photo.getMediaType() == "video" &&
                               isFlash(response.getContentType())) {
                        // The player page, never stored as the video.
                        m_failure = "its address answers with the Flash player, not the video";
                    } else if (status == 200) {
                        if (!isThumbnail) {
                            m_fetchedType = response.getContentType();
                            m_fetchedUrl = uri.toString();
                        }
                        outcome = body.writeBody(handle, response, in) ? ChannelDownload::Outcome::Stored
                                                                       : ChannelDownload::Outcome::Stopped;
                    } else {
                        m_failure = ChannelDownload::statusText(status);
                    }
                });
            if (location.empty()) break;
            logInfo("Response Status - " + std::to_string(status) + " Redirecting to - " + location, __LINE__);
            const Poco::URI next(location);
            // Never from an encrypted connection to a plain one.
            if (Poco::toLower(scheme) == "https" && Poco::toLower(next.getScheme()) != "https") {
                m_failure = "it is redirected from https to plain http";
                break;
            }
            uri = next;
        }
    } catch (const Poco::Exception& e) {
        logDebug("Unable to download file for photo " + m_fileName + " from url - " + url + e.displayText(), __LINE__);
        return ChannelDownload::failed(e, m_exceptionHandler,
                                       ChannelDownload::failureText(itemName(isThumbnail), asked, e), attempt);
    }
    // A file not fetched on the last attempt is a failure of the run, like
    // one whose connection failed; the next run fetches it again.
    if (outcome == ChannelDownload::Outcome::Failed && !m_failure.empty() && attempt == params().getRetryAttempts() &&
        !params().isBackupStopped()) {
        const std::string text =
            itemName(isThumbnail) + " could not be fetched from " + ChannelDownload::hostOf(asked) + ": " + m_failure;
        logDebug(text, __LINE__);
        m_exceptionHandler.handleException(Kelvoda_Plugin_Core::CSNetworkException(text, 0), text, attempt);
    }
    return outcome;
}

std::string MediaDownloadActivity::itemName(bool isThumbnail) const {
    const std::string kind = m_photo.getMediaType() == "video" ? "video" : "photo";
    // Its file's name where no title was listed for it.
    const std::string title = m_listedTitle.empty() ? m_fileName : m_listedTitle;
    std::string item = kind + " \"" + title + "\" (id " + m_photo.getRawPhotoID() + ")";
    if (m_set.getPhotoSetID() != PhotoSet::kAnonymous) item += " of set \"" + m_set.getTitle() + "\"";
    return isThumbnail ? "The thumbnail of " + item : "The " + item;
}

std::string MediaDownloadActivity::itemDataXmlEntry() {
    const std::string base = baseOf(m_photo.getPhotoTitle());
    const std::string media = m_photo.getMediaType();
    // A video's title carries the extension of what was fetched.
    const std::string fileName = media == "video"   ? m_photo.getPhotoTitle()
                                 : media == "photo" ? base + "." + m_mainMediaType
                                                    : std::string();
    const std::string serviceToken = params().getValue("FlickrKey");

    Kelvoda_Plugin_Core::MediaTemplate entry;
    entry.setID(m_photo.getPhotoID());
    entry.setPhysicalFileName(fileName);
    entry.setDataXMLPath(m_set.getPhotoSetID() == PhotoSet::kAnonymous ? serviceToken + "/"
                                                                       : serviceToken + "/" + m_set.getTitle() + "/");
    entry.setFileName(fileName);
    entry.setMediaType(media == "video" ? "Video" : media == "photo" ? "Image" : "");
    if (media == "video" || media == "photo") {
        entry.setThumbnailName(params().getValue("ThumbnailKey") + "/" +
                               thumbnailLeaf(base, m_photo.getPhotoID(), m_photo.getImageExtension()));
    }
    entry.setDescription(m_photo.getDescription());
    entry.setDateTaken(m_dbInterface.createFormattedDate(m_photo.getTakenDateTime()));
    entry.setDateUpdated(m_dbInterface.createLatestUpdatedItemDate(m_photo.getUpdatedDateTime()));
    entry.setTags(m_photo.getTags());
    return Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
}

// ---------------------------------------------------------------- channel wrappers

bool MediaDownloadActivity::openFile(const std::string& fileName, long handle) {
    std::string command, result, error;
    m_hostClient.openFile(folderPrefix() + fileName, handle, command, result, error);
    if (result == "SUC") return true;
    logDebug("Unable to open file for photo " + fileName, __LINE__);
    return false;
}

bool MediaDownloadActivity::closeFile(long handle, const std::string& entry, int length) {
    std::string command, result, error;
    m_hostClient.closeFile(handle, entry.c_str(), length, command, result, error);
    if (result == "SUC") return true;
    logDebug("Unable to close file for file pointer - " + std::to_string(handle), __LINE__);
    return false;
}

bool MediaDownloadActivity::deleteFile(long handle) {
    std::string command, result, error;
    m_hostClient.deleteFile(handle, command, result, error);
    if (result == "SUC") return true;
    logDebug("Unable to delete file for file pointer - " + std::to_string(handle), __LINE__);
    return false;
}

bool MediaDownloadActivity::deleteFile(const std::string& path) {
    std::string command, result, error;
    m_hostClient.deleteFile(path, command, result, error);
    if (result == "SUC") return true;
    logDebug("Unable to delete file " + path, __LINE__);
    return false;
}

bool MediaDownloadActivity::renameFile(const std::string& oldPath, const std::string& newPath) {
    std::string command, result, error;
    m_hostClient.renameFile(oldPath, newPath, command, result, error);
    if (result == "SUC") return true;
    logDebug("Unable to rename file for photo " + oldPath, __LINE__);
    return false;
}

}  // namespace Kelvoda_Plugin_Flickr
