#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/MediaRecords.h"
#include "plugins/facebook/core/WallMessageResources.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// Tells new, changed and unchanged videos apart against their rows and hands
// the new and changed ones to a VideoDownloadActivity. For an unchanged
// video shown in a wall post it only adds the post to the video's row.
class VideoProcessor {
public:
    enum { kFoldersFailed = 0, kFoldersCreated = 1, kFoldersKnown = 2, kStoredVideo = 3, kNewVideo = 7 };

    VideoProcessor();
    VideoProcessor(const VideoProcessor&) = delete;
    VideoProcessor& operator=(const VideoProcessor&) = delete;

    void initialize(const std::string& connectionString, const std::string& accessToken,
                    WallMessageResources resources);
    int isVideoDirectoryExists();
    int isNewVideo(Video& video, const std::string& storedName);
    void processVideo(std::multimap<Poco::DateTime, Video> videos, Poco::DateTime since);

    // The text whose hash tells a changed video: resource title,
    // description, tags.
    static std::string detailsText(const Video& video);

private:
    using StoredStates = std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState>;
    // What a listed video's row says: not stored yet, or stored with other
    // details or another update time.
    struct Decision {
        bool isNew = true;
        bool changed = false;
    };
    // From the stored rows when the video is among them, else looked up alone.
    Decision decide(const Video& video, const StoredStates& stored);

    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    FacebookDbInterface m_dbInterface;
    std::string m_connectionString;
    std::string m_accessToken;
    WallMessageResources m_resources;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
