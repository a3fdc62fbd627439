#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/MediaRecords.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/Activity.h>
#include <Poco/DateTime.h>

#include <map>
#include <string>
#include <vector>

namespace Kelvoda_Plugin_Facebook {

// The user's own videos, page by page, with the names of the people tagged
// in them; hands back those modified after since, ordered by modification
// time. Runs as a Poco activity on the default thread pool (set m_bStatus,
// start, join the pool, stop, getVideos).
class DownloadVideoListActivityV2 {
public:
    bool m_bStatus = false;

    DownloadVideoListActivityV2();
    ~DownloadVideoListActivityV2();
    DownloadVideoListActivityV2(const DownloadVideoListActivityV2&) = delete;
    DownloadVideoListActivityV2& operator=(const DownloadVideoListActivityV2&) = delete;

    void setData(std::string dataUrl, std::string accessToken, std::string connectionString, Poco::DateTime since);
    void start();
    void stop();
    std::multimap<Poco::DateTime, Video> getVideos() const { return m_sortedVideos; }

    void runActivity();
    bool tryGettingVideoList(int offset, bool& next);
    int getVideoList(int offset, int attempt, bool& next);
    void parseData(const std::string& body, int offset, bool& next);
    void tryGettingVideoTags(const std::string& idList);
    int getVideoTags(const std::string& idList, int attempt);
    void parseVideoTags(const std::string& body);
    void tryGettingUserNamesInTag(const std::string& idList);
    int getUserNamesInTag(const std::string& idList, int attempt);
    void parseUserNamesInTag(const std::string& body);
    void setTags();
    void sortVideos();

private:
    Poco::Activity<DownloadVideoListActivityV2> m_activity;
    std::string m_dataUrl;
    std::string m_accessToken;
    FacebookDbInterface m_dbInterface;
    std::string m_connectionString;
    Poco::DateTime m_since;
    std::multimap<Poco::DateTime, Video> m_sortedVideos;
    std::map<std::string, Video> m_videos;
    std::multimap<std::string, std::string> m_tags;
    std::multimap<std::string, std::string> m_namedTags;
    std::map<std::string, std::string> m_userNames;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
