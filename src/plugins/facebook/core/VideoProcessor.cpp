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
    m_hostServiceClient.connect();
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
    m_hostServiceClient.connect();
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

void VideoProcessor::processVideo(std::multimap<Poco::DateTime, Video> videos, Poco::DateTime /*since*/) {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    if (params->isBackupStopped()) {
        m_hostServiceClient.disConnect();
        return;
    }
    if (isVideoDirectoryExists() == kFoldersFailed) return;

    for (const auto& [modified, listed] : videos) {
        if (params->isBackupStopped()) break;
        bool changed = false;
        Video video = listed;
        const int check = isNewVideo(video, m_dbInterface.getNameById(video.getID()));
        if (check == kStoredVideo) {
            const std::string hash = m_dbInterface.createHashValue(detailsText(video));
            if (hash != m_dbInterface.getHashValueByID(video.getID())) {
                changed = true;
            } else if (m_dbInterface.getUpdatedDateById(video.getID()) !=
                       m_dbInterface.convertToString(video.getModifiedDateTime())) {
                changed = true;
            } else {
                if (!m_resources.getPostID().empty()) {
                    m_dbInterface.setIsPartOfWallMessageforVideo(video.getID(), m_resources.getPostID());
                }
                continue;
            }
        }
        video.setTitle(video.getID());
        VideoDownloadActivity activity;
        try {
            activity.initialize(m_connectionString, changed);
            activity.setData(video);
            activity.runActivity();
            activity.tearDown();
        } catch (const Poco::Exception& e) {
            activity.tearDown();
            m_exceptionHandler.handleException(e, "Exception occurred in VideoDownloadActivity : " + e.displayText(),
                                               params->getRetryAttempts());
        }
    }
    Poco::ThreadPool::defaultPool().joinAll();
    m_hostServiceClient.disConnect();
}

}  // namespace Kelvoda_Plugin_Facebook
