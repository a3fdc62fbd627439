#pragma once
#include "plugins/youtube/core/Video.h"
#include "plugins/youtube/core/YoutubeDbInterface.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/DateTime.h>
#include <Poco/URI.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Kelvoda_Plugin_Youtube {

// Reads the signed-in user's uploads feed page by page and selects the
// videos to back up in this run: updated after the backup-from time and
// either not stored yet or changed since, oldest update first.
//
// The walk is a loop: a next link leads on only while it stays on the feed's
// own origin (the token goes nowhere else) and names a page not read yet; a
// page that fails on its last attempt ends the walk, and the videos of the
// pages before it stay. A next link that is not followed ends the walk with
// an error recorded: the list is incomplete. Runs on the calling thread.
class DownloadVideoListActivity {
public:
    using VideosByTime = std::multimap<Poco::DateTime, Video>;
    using VideosById = std::map<std::string, Video>;

    DownloadVideoListActivity();

    void setData(const std::string& feedUrl, const std::string& authToken, Poco::DateTime backupFrom,
                 const YoutubeDbInterface& dbInterface);
    void runActivity();
    VideosByTime getVideos() const { return m_videosByTime; }
    // Listed videos that are stored unchanged but whose thumbnail is not,
    // each named as the drive holds it.
    const std::vector<Video>& thumbnailsMissing() const { return m_thumbnailsMissing; }
    const VideosById& videosById() const { return m_videosById; }

    // One page's attempts; true when it was read.
    bool tryGettingVideoList(const std::string& url);
    // One attempt: 1 read, 0 failed (recorded on the last attempt).
    int getVideoList(const std::string& url, int attempt);
    void sortVideo();

    // The entries of one page's text, added to videos (an id already there
    // keeps its earlier record); the next link's address in next (empty when
    // none). Stops early when the backup is stopped. Throws Poco::Exception
    // for a page that is no XML or holds an unreadable date.
    static void parsePage(const std::string& text, VideosById& videos, std::string& next);

private:
    std::string m_feedUrl;
    std::string m_authToken;
    Poco::DateTime m_backupFrom;
    YoutubeDbInterface m_dbInterface;
    VideosByTime m_videosByTime;
    std::vector<Video> m_thumbnailsMissing;
    VideosById m_videosById;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    // The page the last successful attempt found as next.
    std::string m_next;
};

}  // namespace Kelvoda_Plugin_Youtube
