#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/MediaRecords.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/Activity.h>
#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// The photos of one album, page by page, with the names of the people
// tagged on them; hands back those modified after since, and the album's
// cover photo, ordered by modification time. Runs as a Poco activity on the
// default thread pool (start, join the pool, stop, getPhotos).
class DownloadPhotoListActivityV2 {
public:
    DownloadPhotoListActivityV2();
    ~DownloadPhotoListActivityV2();
    DownloadPhotoListActivityV2(const DownloadPhotoListActivityV2&) = delete;
    DownloadPhotoListActivityV2& operator=(const DownloadPhotoListActivityV2&) = delete;

    void setData(std::string albumId, std::string coverPid, std::string accessToken, std::string connectionString,
                 std::string dataUrl, Poco::DateTime since);
    void start();
    void stop();
    std::multimap<Poco::DateTime, Photo> getPhotos() const { return m_selectedPhotos; }
    // True when every page and tag request of the run was answered and read.
    bool listedInFull() const { return m_listedInFull; }

    void runActivity();
    bool tryGettingPhotoList(int offset, int& count);
    int getPhotoList(int offset, int attempt, int& count);
    void parseDataV2(const std::string& body, int offset, int& count);
    bool tryGettingPhotoTags(const std::string& idList);
    int getPhotoTags(const std::string& idList, int attempt);
    void parsePhotoTags(const std::string& body);
    void setTags();
    void sortPhotos();

private:
    Poco::Activity<DownloadPhotoListActivityV2> m_activity;
    std::string m_albumId;
    std::string m_coverPid;
    std::string m_accessToken;
    std::string m_dataUrl;
    FacebookDbInterface m_dbInterface;
    std::string m_connectionString;
    Poco::DateTime m_since;
    std::multimap<Poco::DateTime, Photo> m_selectedPhotos;
    std::map<std::string, Photo> m_photos;
    std::multimap<std::string, std::string> m_tags;
    bool m_listedInFull = false;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
