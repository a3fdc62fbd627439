#pragma once
#include "plugins/facebook/core/MediaRecords.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/Activity.h>
#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// The first-generation photo list of one album: every photo, each with a tag
// query of its own, asked of the service's built-in API host; the photos
// modified after since and the cover photo, ordered by modification time.
// Every failed attempt is recorded. Runs as a Poco activity on the default
// thread pool (start, join the pool, stop, getPhotos).
class DownloadPhotoListActivity {
public:
    DownloadPhotoListActivity();
    ~DownloadPhotoListActivity();
    DownloadPhotoListActivity(const DownloadPhotoListActivity&) = delete;
    DownloadPhotoListActivity& operator=(const DownloadPhotoListActivity&) = delete;

    void setData(std::string albumId, std::string coverPid, std::string accessToken, std::string connectionString,
                 std::string unused, Poco::DateTime since);
    void start();
    void stop();
    std::multimap<Poco::DateTime, Photo> getPhotos() const { return m_sortedPhotos; }

    void runActivity();
    bool tryGettingPhotoList(int offset, bool& next);
    int getPhotoList(int offset, bool& next);
    void parseData(const std::string& body, int offset, bool& next);
    void tryGettingPhotoTags(Photo& photo);
    int getPhotoTags(Photo& photo);
    void parsePhotoTags(const std::string& body, Photo& photo);
    void sortPhotos();

private:
    Poco::Activity<DownloadPhotoListActivity> m_activity;
    std::string m_albumId;
    std::string m_coverPid;
    std::string m_accessToken;
    std::string m_connectionString;
    Poco::DateTime m_since;
    std::multimap<Poco::DateTime, Photo> m_sortedPhotos;
    std::map<std::string, Photo> m_photos;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
