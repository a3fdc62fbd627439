#pragma once

#include "plugincore/ItemTableQueries.h"

#include <Poco/DateTime.h>

#include <string>

namespace Kelvoda_Plugin_Youtube {

// The YouTube plug-in's look-ups on its item database: whether a listed
// video is new, changed or was restricted before, and whether any video row
// exists. Copies query the same file. Failures are reported through the
// base's handler and answer empty text (or false).
class YoutubeDbInterface : public Kelvoda_Plugin_Core::ItemTableQueries {
public:
    static constexpr const char* kVideo = "YoutubeVideo";
    static constexpr const char* kRestricted = "YoutubeVideoRestricted";
    static constexpr const char* kLatestBackup = "YoutubeLatestBackUpDateTime";
    // A video row's ImageExtension while the video is stored but its
    // thumbnail is not (empty once the thumbnail is stored).
    static constexpr const char* kThumbnailMissing = "ThumbnailMissing";

    std::string getVideoNameById(const std::string& videoId);
    std::string getVideoUpdatedById(const std::string& videoId);
    std::string getItemTypeByID(const std::string& videoId);
    bool isExists(const std::string& itemType);
    void updateTitle(const std::string& title, const std::string& itemId);
    // The video's thumbnail is stored now: its row stops waiting for it.
    bool setThumbnailStored(const std::string& videoId);
    Poco::DateTime getLatestBackupTime();
    void updateLatestBackupTime(Poco::DateTime time);
};

}  // namespace Kelvoda_Plugin_Youtube
