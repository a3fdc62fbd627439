#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/MediaRecords.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/Activity.h>
#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// The user's albums, page by page through the FQL request, kept by album id;
// then those modified after the since date, ordered by modification time.
// Runs as a Poco activity on the default thread pool: the owner sets status
// to true, starts it, joins the default pool, stops it, reads getAlbums.
class DownloadAlbumListActivity {
public:
    // Set true by the owner before the start; false once the last attempt of
    // a page failed.
    bool m_bStatus = false;

    DownloadAlbumListActivity();
    ~DownloadAlbumListActivity();
    DownloadAlbumListActivity(const DownloadAlbumListActivity&) = delete;
    DownloadAlbumListActivity& operator=(const DownloadAlbumListActivity&) = delete;

    void setData(std::string dataUrl, std::string accessToken, std::string connectionString, Poco::DateTime since);
    void start();
    void stop();
    std::multimap<Poco::DateTime, Album> getAlbums() const { return m_sortedAlbums; }

    void runActivity();
    // One page with its retries; true when it was read, next then telling
    // whether a further page is due.
    bool tryGettingAlbumList(int offset, bool& next);
    int getAlbumList(int offset, int attempt, bool& next);
    void parseDataV2(const std::string& body, int offset, bool& next);
    void sortAlbums();

private:
    Poco::Activity<DownloadAlbumListActivity> m_activity;
    std::string m_dataUrl;
    std::string m_accessToken;
    FacebookDbInterface m_dbInterface;
    std::string m_connectionString;
    Poco::DateTime m_since;
    std::multimap<Poco::DateTime, Album> m_sortedAlbums;
    std::map<std::string, Album> m_albums;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
