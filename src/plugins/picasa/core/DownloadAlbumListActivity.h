#pragma once
#include "plugins/picasa/core/Album.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/DateTime.h>

#include <istream>
#include <map>
#include <string>

namespace Kelvoda_Plugin_Picasa {

// Fetches the signed-in user's album-list feed page by page (each page tried
// up to the retry setting) and answers the albums updated after the
// backup-from date, oldest change first. Next links are followed in a loop
// while they stay on the feed's own origin, do not repeat a page already
// read, and the page bound is not reached; the token goes to that origin
// only. Runs synchronously on the caller's thread.
class DownloadAlbumListActivity {
public:
    DownloadAlbumListActivity();
    ~DownloadAlbumListActivity();

    void setData(std::string feedUrl, std::string authToken, Poco::DateTime fromDate);
    // Fetches every page, then (while the status flag is true) filters and
    // orders. A first address that is not a URI throws to the caller.
    void runActivity();
    std::multimap<Poco::DateTime, Album> getAlbums() const { return m_albums; }
    // False once a page failed on its last attempt.
    bool getDataTypeBackupStatus() const { return m_bStatus; }

    // --- Steps (public for tests) ---
    // The attempt loop of the first page and of every page after it; true
    // when the first page was read.
    bool tryGettingAlbumList(std::string url);
    // One attempt at one page: 1 read, 0 failed (handed to the handler).
    int getAlbumList(std::string url, int attempt);
    // Parses one page into the fetched albums and keeps its next link.
    void parseDataV2(std::istream& in);
    void sortAlbums();

    // Every album of every page read, by album id.
    const std::map<std::string, Album>& fetchedAlbums() const { return m_fetchedAlbums; }

private:
    bool m_bStatus = true;
    std::string m_feedUrl;
    std::string m_authToken;
    Poco::DateTime m_fromDate;
    std::multimap<Poco::DateTime, Album> m_albums;
    std::map<std::string, Album> m_fetchedAlbums;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    // The next link of the page read last (empty: none).
    std::string m_nextUrl;
};

}  // namespace Kelvoda_Plugin_Picasa
