#pragma once

#include "plugins/youtube/core/Video.h"
#include "plugins/youtube/core/YoutubeDbInterface.h"

#include "plugincore/HttpConnections.h"
#include "plugincore/PluginCore.h"

#include <Poco/DateTime.h>

#include <map>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Youtube {

// The YouTube service core: the plug-in configuration (from the base), the
// item database, the sign-in token and the videos listed by the last backup,
// which the per-video entry functions name and record. Reached by the facade
// only through the entry functions (YoutubeEntry.h).
class YoutubePluginCore : public Kelvoda_Plugin_Core::PluginCore {
public:
    using VideoList = std::multimap<Poco::DateTime, Video>;

    static constexpr const char* kConfigFileName = "Youtube_plugin_config.xml";
    static constexpr const char* kLogFileName = "KTRVDevLog.log";

    // Configuration: configFolder directly followed by the file name; log:
    // logFolder + "/KTRVDevLog.log". Throws CSConfigException when the
    // configuration cannot be read.
    YoutubePluginCore(const std::string& logFolder, const std::string& configFolder);
    // Ends the video saves still under way (endSaves).
    ~YoutubePluginCore();
    YoutubePluginCore(const YoutubePluginCore&) = delete;
    YoutubePluginCore& operator=(const YoutubePluginCore&) = delete;

    void initialize() {}
    static std::string ToString(const char* text) { return text == nullptr ? std::string() : std::string(text); }

    VideoList& getVideoList() { return m_videoList; }
    void setVideoList(const VideoList& list) { m_videoList = list; }
    YoutubeDbInterface getDbInterface() const { return m_dbInterface; }
    void setDBConnectionString(const std::string& v) { m_dbInterface.setConnectionString(v); }
    void setAuthToken(const std::string& v) { m_authToken = v; }

    // Names each video of the list (its title becomes the name the item
    // database allows now) and answers the list text.
    std::string createDerivedNameVideoList(VideoList& videos);
    // The list text of the last backup, whole.
    const std::string& videoListText() const { return m_videoListText; }
    void setVideoListText(const std::string& text) { m_videoListText = text; }

    // The video with that id in the list, or null.
    Video* findVideo(const std::string& videoId);
    // The video listed after that one, or null.
    const Video* videoAfter(const std::string& videoId) const;

    // The core's connections stay open from the listing to the last video's
    // record (or the core's end), so that a video's thumbnail can be read
    // ahead while the video before is downloaded and stored.
    void keepConnections();
    void releaseConnections() { m_connectionsKept.reset(); }

    // The saves of the listed videos, which the facade names and records one
    // at a time after the core's run: the first begins them, and they share
    // one channel (opened here when none is open) and one connection to the
    // item database, on which the new videos' rows commit in groups of about
    // a second. So the saves cost a sync of the drive per second, not
    // several per video, and the catalogue and statistics are written once,
    // at their end. The naming of a video reads the same connection, so it
    // sees the rows not yet committed. The connection for the saves.
    YoutubeDbInterface& savesDatabase();
    // Commits the open group and closes what the saves opened (nothing when
    // none are under way). False when the commit failed (reported; those
    // videos are fetched again by the next run).
    bool endSaves();

private:
    // Made with both fields given: a member initializer here would be needed
    // by std::optional before this class is complete, which clang refuses.
    struct Saves {
        Saves(const YoutubeDbInterface& source, bool openedChannel) : database(source), channelOpened(openedChannel) {}
        YoutubeDbInterface database;
        bool channelOpened;
    };

    YoutubeDbInterface m_dbInterface;
    std::string m_authToken;
    VideoList m_videoList;
    std::string m_videoListText;
    std::optional<Kelvoda_Plugin_Core::HttpConnections::Run> m_connectionsKept;
    std::optional<Saves> m_saves;
};

}  // namespace Kelvoda_Plugin_Youtube
