#include "plugins/facebook/core/VideoProcessor.h"

#include "plugins/facebook/core/VideoDownloadActivity.h"

#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

VideoProcessor::VideoProcessor() : m_exceptionHandler("Facebook") {}

void VideoProcessor::initialize(const std::string& connectionString, const std::string& accessToken,
                                WallMessageResources resources) {
    m_connectionString = connectionString;
    m_accessToken = accessToken;
    m_resources = std::move(resources);
    m_dbInterface.setConnectionString(connectionString);
}

std::string VideoProcessor::detailsText(const Video& video) {
    std::string text = video.getResourceTitle() + video.getDescription();
    for (const std::string& tag : video.getTags()) text += tag;
    return text;
}

int VideoProcessor::isVideoDirectoryExists() {
    if (m_dbInterface.isExists("FacebookVideo")) return kFoldersKnown;
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    const std::string videos = params->getValue("VideosKey");
    std::string result, status, error;
    m_hostServiceClient.createDirectory(videos, result, status, error);
    if (status != "SUC") return kFoldersFailed;
    status.clear();
    m_hostServiceClient.createDirectory(videos + "/" + params->getValue("ThumbnailKey"), result, status, error);
    return status == "SUC" ? kFoldersCreated : kFoldersFailed;
}

int VideoProcessor::isNewVideo(Video& /*video*/, const std::string& storedName) {
    return storedName.empty() ? kNewVideo : kStoredVideo;
}

VideoProcessor::Decision VideoProcessor::decide(const Video& video, const StoredStates& stored) {
    Decision decision;
    const auto row = stored.find(video.getID());
    const bool read = row != stored.end();
    const std::string storedName = read ? row->second.itemName : m_dbInterface.getNameById(video.getID());
    if (storedName.empty()) return decision;
    decision.isNew = false;
    const std::string hash = m_dbInterface.createHashValue(detailsText(video));
    if (hash != (read ? row->second.metaDataHash : m_dbInterface.getHashValueByID(video.getID()))) {
        decision.changed = true;
    } else if ((read ? row->second.updatedOn : m_dbInterface.getUpdatedDateById(video.getID())) !=
               m_dbInterface.convertToString(video.getModifiedDateTime())) {
        decision.changed = true;
    }
    return decision;
}

void VideoProcessor::processVideo(std::multimap<Poco::DateTime, Video> videos, Poco::DateTime /*since*/) {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    if (params->isBackupStopped()) {
        return;
    }
    if (isVideoDirectoryExists() == kFoldersFailed) return;

    // One connection to the item database for the run, shared with every
    // video's download; the rows commit in groups, each only once the files
    // and entries it stands for are on the drive.
    m_dbInterface.groupInserts({});
    // The rows of the stored videos in one statement: a rerun does not ask
    // up to three times per listed video. A video missing from them (new, or
    // a row rebuilt from the catalogues without its folder id) is looked up
    // alone; so is a single video (a wall post's), where reading every video
    // row would cost more than its own lookups.
    const StoredStates stored =
        videos.size() < 2 ? StoredStates()
                          : m_dbInterface.getStoredItemStates(
                                Kelvoda_Plugin_Core::DbInterface::StoredItemScope::OriginalContainerId, "Videos_ID");
    // While a video is written, the next listed one is on its way when its
    // row says it will be fetched too (new or changed); its own turn decides
    // again.
    const auto readAhead = [&](auto listed) {
        VideoDownloadActivity::readAhead(listed->second);
        if (++listed == videos.end()) return;
        const Decision next = decide(listed->second, stored);
        if (next.isNew || next.changed) VideoDownloadActivity::readAhead(listed->second);
    };
    for (auto listed = videos.begin(); listed != videos.end(); ++listed) {
        if (params->isBackupStopped()) break;
        Video video = listed->second;
        const Decision decision = decide(video, stored);
        if (!decision.isNew && !decision.changed) {
            if (!m_resources.getPostID().empty()) {
                m_dbInterface.setIsPartOfWallMessageforVideo(video.getID(), m_resources.getPostID());
            }
            continue;
        }
        readAhead(listed);
        video.setTitle(video.getID());
        VideoDownloadActivity activity;
        try {
            activity.initialize(m_connectionString, decision.changed);
            activity.useDatabaseOf(m_dbInterface);
            activity.setData(video);
            activity.runActivity();
            activity.tearDown();
        } catch (const Poco::Exception& e) {
            activity.tearDown();
            m_exceptionHandler.handleException(e, "Exception occurred in VideoDownloadActivity : " + e.displayText(),
                                               params->getRetryAttempts());
        }
    }
    m_dbInterface.closeSession();
    Poco::ThreadPool::defaultPool().joinAll();
}

}  // namespace Kelvoda_Plugin_Facebook
