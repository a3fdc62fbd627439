/*
 * Fetches a video and its thumbnail into the videos folder, writes their Data.xml entry, then the
 * row, and finally the folder's summary. VideoProcessor creates one object per video and lends it
 * its database session before runActivity. Until the entry is written, a failure takes the new
 * files away again and brings the stored ones back from their aside names; after that the new
 * files of a changed video stay even if the row fails. The outcome is read through m_downloaded.
 */
#include "plugins/facebook/core/VideoDownloadActivity.h"

#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/core/FolderSummary.h"
#include "plugins/facebook/core/VideoProcessor.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaTemplate.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugincore/SetAsideCopies.h"

#include <Poco/Exception.h>

#include <vector>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

const char* const kImageExtensions[] = {"jpg", "png", "gif", "bmp"};

// Gives the part after the last slash, 12.mp4 for Videos/12.mp4, and the whole text when there is
// no slash.
std::string leafOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

VideoDownloadActivity::VideoDownloadActivity() : m_exceptionHandler("Facebook") {}

void VideoDownloadActivity::readAhead(const Video& video) {
    // MediaFetch asks with the plain GET of the address.
    FacebookHttp::connections().expectGet(video.getURL());
    FacebookHttp::connections().expectGet(video.getThumbnailLink());
}

void VideoDownloadActivity::initialize(const std::string& connectionString, bool isUpdated) {
    // True makes runActivity set the stored files aside and, for a video that is not from the
    // wall, update its row rather than insert one.
    m_isUpdated = isUpdated;
    m_connectionString = connectionString;
    m_dbInterface.setConnectionString(connectionString);
}

// The run's channel stays open for the next video: a channel closed after
// every video is flushed to the drive and opened anew each time.
void VideoDownloadActivity::tearDown() {}

// Builds the Data.xml text from m_video and the names under which the files were really stored, so
// it can run only after both downloads. The thumbnail's name is given relative to the videos
// folder.
std::string VideoDownloadActivity::videoEntry(const std::string& fileName, const std::string& thumbnailName) {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    Kelvoda_Plugin_Core::MediaTemplate media;
    media.setID(m_video.getID());
    media.setPhysicalFileName(fileName);
    media.setFileName(m_video.getResourceTitle());
    media.setMediaType("Video");
    if (!m_video.getIsWallVideo()) media.setDescription(m_video.getDescription());
    media.setThumbnailName(params->getValue("ThumbnailKey") + "/" + thumbnailName);
    media.setDateTaken(m_dbInterface.createFormattedDate(m_video.getCreatedDateTime()));
    media.setDateUpdated(m_dbInterface.createLatestUpdatedItemDate(m_video.getModifiedDateTime()));
    media.setTags(m_video.getTags());
    return Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&media);
}

// Leaves m_downloaded true only when files, entry and row have all succeeded; a stop request seen
// at the start leaves the drive untouched.
void VideoDownloadActivity::runActivity() {
    m_downloaded = false;
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    if (params->isBackupStopped()) return;

    const std::string videoName = "video \"" + m_video.getTitle() + "\" (id " + m_video.getID() + ")";
    DriveDownload drive(m_exceptionHandler, "The " + videoName);
    Kelvoda_Plugin_Core::SetAsideCopies asideCopies(
        [&](const std::string& from, const std::string& to) { return drive.renameFile(from, to); },
        [&](const std::string& path) { return drive.deleteFile(path); });
    std::vector<std::string> written;
    // Hands the new files to the aside copies to be undone; the list is emptied so that a second
    // call, as from the catch block, does not name them again.
    const auto putBack = [&] {
        asideCopies.putBack(written);
        written.clear();
    };

    try {
        const std::string videos = params->getValue("VideosKey");
        const std::string thumbnail = params->getValue("ThumbnailKey");
        const std::string id = safeItemName(m_video.getID());
        const std::string resourceTitle = m_video.getResourceTitle();
        // For id 42 the title clip.v2.mp4 gives .mp4 and the file 42.mp4; a title without a dot
        // gives plain 42.
        const auto dot = resourceTitle.rfind('.');
        const std::string ext = dot == std::string::npos ? std::string() : resourceTitle.substr(dot);
        const std::string fileName = id + ext;

        if (m_isUpdated) {
            // The stored copy stays, set aside, until the new one is safe.
            const std::string stored = m_dbInterface.getDerivedItemNamebyID(m_video.getID());
            std::vector<std::string> originals;
            if (!stored.empty()) originals.push_back(videos + "/" + stored);
            // The type of the stored thumbnail is not known here, so its name is tried with each
            // of the listed extensions.
            for (const char* imageExt : kImageExtensions) {
                originals.push_back(videos + "/" + thumbnail + "/" + id + "." + imageExt);
            }
            for (const std::string& original : originals) asideCopies.setAside(original);
        }

        std::string stored, sniffed;
        if (!drive.tryDownload(m_video.getURL(), videos + "/" + fileName, stored, sniffed)) {
            putBack();
            return;
        }
        // Noted at once, so that a failing thumbnail takes the video file back as well.
        written.push_back(stored);
        std::string thumb, thumbSniffed;
        DriveDownload thumbnailDrive(m_exceptionHandler, "The thumbnail of " + videoName);
        const bool thumbDone = thumbnailDrive.tryDownload(
            m_video.getThumbnailLink(), videos + "/" + thumbnail + "/" + id + ".jpg", thumb, thumbSniffed);
        bool recorded = false;
        if (thumbDone) {
            written.push_back(thumb);
            // The stored name's own extension goes first; the sniffed type serves only when the
            // name has none.
            std::string thumbExt = pathExtension(thumb);
            if (thumbExt.empty()) thumbExt = thumbSniffed;
            m_video.setImageExtension(thumbExt);
            const std::string entry = videoEntry(leafOf(stored), leafOf(thumb));
            const std::string entryFolder = params->getPluginRoot() + "/" + videos;
            std::string entryError;
            const int entryStatus = _writeFolderDataXML(entryFolder.c_str(), entry.c_str(), entryError);
            if (entryStatus == 1) {
                // The new files and entry stand: the old copies go before the
                // row follows (see the photos).
                asideCopies.removeCopies();
                // With the old copies gone, taking the new files back would leave a changed video
                // with nothing, so a failing row no longer removes them. A new video keeps its
                // list, and a failing insert removes its files.
                if (m_isUpdated) written.clear();
                std::string hashText = VideoProcessor::detailsText(m_video);
                // Made from the same text as in VideoProcessor::decide, or the next run would take
                // the video for a changed one.
                const std::string hash = m_dbInterface.createHashValue(hashText);
                if (m_video.getIsWallVideo()) {
                    recorded =
                        m_dbInterface.createEntryV2(m_video.getID(), leafOf(stored), "Videos", leafOf(stored), "Videos",
                                                    m_video.getID(), "Videos_ID", m_video.getCreatedDateTime(),
                                                    m_video.getModifiedDateTime(), "FacebookWallVideo", "true",
                                                    m_video.getWallMessageResource().getPostID(), hash, thumbExt) == 1;
                } else if (m_isUpdated) {
                    recorded =
                        m_dbInterface.updateFileTitle(m_video.getID(), leafOf(stored), leafOf(stored),
                                                      m_dbInterface.convertToString(m_video.getModifiedDateTime()));
                } else {
                    recorded = m_dbInterface.createEntryV2(m_video.getID(), leafOf(stored), "Videos", leafOf(stored),
                                                           "Videos", m_video.getID(), "Videos_ID",
                                                           m_video.getCreatedDateTime(), m_video.getModifiedDateTime(),
                                                           "FacebookVideo", "false", "", hash, thumbExt) == 1;
                }
            } else {
                // setResult wants these three outputs; nothing here reads them.
                std::string c, s, e;
                m_hostServiceClient.setResult(entryStatus, entryError, c, s, e);
            }
        }
        if (!recorded) {
            putBack();
        } else {
            written.clear();
            m_downloaded = true;
        }
        FolderSummary::saveFolderDataXML(m_connectionString, videos, fileName, m_video.getModifiedDateTime(),
                                         FolderSummary::DateText::LatestUpdatedItem, &m_dbInterface);
    } catch (const Poco::Exception& e) {
        // An exception from the summary comes after m_downloaded was set, and then the finished
        // files stay.
        if (!m_downloaded) putBack();
        m_exceptionHandler.handleException(e, "Exception occurred in Video Download Activity : " + e.displayText(),
                                           params->getRetryAttempts());
    }
}

}  // namespace Kelvoda_Plugin_Facebook
