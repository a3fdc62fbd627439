#pragma once
#include "plugins/facebook/core/MediaRecords.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/Activity.h>
#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// The first-generation video list: every video of the user, each with its
// tags and the tagged users' names asked separately, from the service's
// built-in API host; those modified after since, ordered by modification
// time. Every failed attempt is recorded. A Poco activity on the default
// thread pool (start, join the pool, stop, getVideos).
class DownloadVideoListActivity {
public:
    DownloadVideoListActivity();
    ~DownloadVideoListActivity();
    DownloadVideoListActivity(const DownloadVideoListActivity&) = delete;
    DownloadVideoListActivity& operator=(const DownloadVideoListActivity&) = delete;

    void setData(std::string accessToken, std::string connectionString, Poco::DateTime since);
    void start();
    void stop();
    std::multimap<Poco::DateTime, Video> getVideos() const { return m_sortedVideos; }

    void runActivity();
    bool tryGettingVideoList(int offset, bool& next);
    int getVideoList(int offset, bool& next);
    void parseData(const std::string& body, int offset, bool& next);
    void tryGettingVideoTags(Video& video);
    int getVideoTags(Video& video);
    void parseVideoTags(const std::string& body, Video& video);
    void tryGettingUserNamesInTag(Video& video, const std::vector<std::string>& userIds);
    int getUserNamesInTag(Video& video, const std::vector<std::string>& userIds);
    void parseUserNamesInTag(const std::string& body, Video& video);
    void sortVideos();

private:
    Poco::Activity<DownloadVideoListActivity> m_activity;
    std::string m_accessToken;
    std::string m_connectionString;
    Poco::DateTime m_since;
    std::multimap<Poco::DateTime, Video> m_sortedVideos;
    std::map<std::string, Video> m_videos;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
