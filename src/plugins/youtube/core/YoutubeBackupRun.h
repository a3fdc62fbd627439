#pragma once

#include "plugins/youtube/core/Video.h"

#include "plugincore/CoreRun.h"

#include <string>

namespace Kelvoda_Plugin_Youtube {

class YoutubePluginCore;

// The core's part of a YouTube backup (the entry function backup),
// YouTube's steps in the frame every core runs in (CoreBackupRun): lists the
// videos to back up, asks again for the thumbnails an earlier run could not
// store, and keeps the list text in the core for videoListText. The videos
// themselves are fetched by the facade's web session afterwards, each
// recorded through saveVideoBackupMetadata.
class YoutubeBackupRun {
public:
    // 1, 511 (listed with an error recorded), or the code of the failure.
    [[nodiscard]] static int run(YoutubePluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error);

    // What a thumbnail that could not be stored records: which video's, and why.
    static std::string thumbnailFailure(const Video& video);
};

}  // namespace Kelvoda_Plugin_Youtube
