#include "plugins/youtube/core/YoutubeBackupRun.h"

#include "plugins/youtube/core/DownloadVideoListActivity.h"
#include "plugins/youtube/core/PhotoDownloadActivity.h"
#include "plugins/youtube/core/YoutubeHttp.h"
#include "plugins/youtube/core/YoutubePluginCore.h"
#include "plugins/youtube/core/YoutubeRebuild.h"

#include "plugincore/CoreBackupRun.h"
#include "plugincore/DevLogger.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"

#include <Poco/DateTime.h>

#include <memory>
#include <vector>

namespace Kelvoda_Plugin_Youtube {

namespace {

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

// The stored videos whose thumbnail an earlier run could not store: each
// thumbnail is asked for alone; one that fails again is recorded.
void fetchMissingThumbnails(YoutubePluginCore& core, const std::vector<Video>& videos) {
    for (const Video& video : videos) {
        if (params().isBackupStopped()) return;
        PhotoDownloadActivity activity;
        activity.initialize(core.getDbInterface());
        activity.setData(video);
        activity.fetchMissingThumbnail();
        activity.tearDown();
        if (!activity.getDownloadStatus() && !params().isBackupStopped()) {
            int code = 0;
            std::string text;
            params().getErrorDetails(code, text);
            params().setErrorDetails(code != 0 ? code : Kelvoda_Plugin_Core::ErrorCode::kServiceError,
                                     YoutubeBackupRun::thumbnailFailure(video));
        }
    }
}

}  // namespace

std::string YoutubeBackupRun::thumbnailFailure(const Video& video) {
    int code = 0;
    std::string text;
    params().getErrorDetails(code, text);
    // A failed download names the video, the host and the answer already.
    const std::string item = PhotoDownloadActivity::thumbnailItem(video);
    if (text.rfind(item, 0) == 0) return text;
    return item + " was not stored" + (text.empty() ? std::string() : ": " + text);
}

int YoutubeBackupRun::run(YoutubePluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    core.setVideoListText("");
    core.releaseConnections();
    // Saves of an earlier run that were not ended end before this run.
    (void)core.endSaves();
    return Kelvoda_Plugin_Core::CoreBackupRun(core, "YouTube", YoutubeHttp::connections())
        .rebuildsWith(std::make_shared<YoutubeRebuild>())
        .unrecordedFailureCode(Kelvoda_Plugin_Core::ErrorCode::kUnknown)
        .run(run, error, [&] {
            core.setAuthToken(run.token);
            core.setDBConnectionString(run.metadataPath);
            std::vector<char> feed(PluginCore::kBufferSize, '\0');
            const int lookup = core.getValueString("plugin.dataUrl", feed.data(), error);
            if (lookup != 1) return lookup;
            YoutubeHttp::loadSettings(core);

            const Poco::DateTime from = core.getDbInterface().convertToDateTime(run.from);
            DownloadVideoListActivity activity;
            activity.setData(feed.data(), run.token, from, core.getDbInterface());
            activity.runActivity();
            YoutubePluginCore::VideoList videos = activity.getVideos();
            fetchMissingThumbnails(core, activity.thumbnailsMissing());
            core.setVideoList(videos);
            if (!videos.empty()) {
                // The first thumbnail is on its way while the videos' site is
                // signed in to; the kept connections outlive the run, for the
                // videos the facade records afterwards.
                core.keepConnections();
                PhotoDownloadActivity::readAhead(videos.begin()->second);
            }
            const std::string text = core.createDerivedNameVideoList(videos);
            core.setVideoListText(text);
            Kelvoda_Plugin_Core::DevLogger::writeLog("VideoList " + text, 3, __FILE__, __LINE__);
            return 1;
        });
}

}  // namespace Kelvoda_Plugin_Youtube
