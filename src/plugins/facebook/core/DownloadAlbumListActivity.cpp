/*
 * Pages through the user's albums on a worker thread and ends with those modified after a given
 * date, ordered by that date. Each page runs through the retry wrapper, FqlRequest::send and the
 * SAX parser into m_albums, from which sortAlbums fills the list the owner reads. The members
 * carry no lock, so setData has to come before start, and the results are to be read after the
 * activity has ended.
 */
#include "plugins/facebook/core/DownloadAlbumListActivity.h"

#include "plugins/facebook/core/AlbumListSaxHandler.h"
#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/core/FqlRequest.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

// Ends inside the WHERE clause, so whatever is appended must begin with AND or LIMIT.
const char* const kQueryStart =
    "?query=SELECT+aid%2C+cover_pid%2C+name%2C+created%2C+modified%2C+description%2C+location%2C+size%2C+link%2C+"
    "visible%2C+modified_major%2C+type%2C+object_id+FROM+album+WHERE+owner+%3Dme%28%29";

}  // namespace

DownloadAlbumListActivity::DownloadAlbumListActivity()
    : m_activity(this, &DownloadAlbumListActivity::runActivity), m_exceptionHandler("Facebook") {}

DownloadAlbumListActivity::~DownloadAlbumListActivity() {
    // stop only sets a flag that runActivity does not test, so wait lasts until paging and sorting
    // have ended. The wait is needed here because the worker uses members that are destroyed
    // before m_activity.
    m_activity.stop();
    m_activity.wait();
}

void DownloadAlbumListActivity::setData(std::string dataUrl, std::string accessToken, std::string connectionString,
                                        Poco::DateTime since) {
    m_dataUrl = std::move(dataUrl);
    m_accessToken = std::move(accessToken);
    m_connectionString = std::move(connectionString);
    m_since = since;
}

void DownloadAlbumListActivity::start() { m_activity.start(); }

void DownloadAlbumListActivity::stop() {
    m_activity.stop();
    m_activity.wait();
}

void DownloadAlbumListActivity::runActivity() {
    // A bounded loop over the pages: each page is asked for once the one
    // before it was read and found full.
    const int maxPages = FacebookHttp::settings().maxPages;
    int offset = 0;
    for (int page = 0; page < maxPages; ++page) {
        bool next = false;
        if (!tryGettingAlbumList(offset, next) || !next) break;
        offset += FqlRequest::kPageSize;
    }
    // Reached after a failed page too, so the albums of the pages already read are still
    // delivered.
    sortAlbums();
}

bool DownloadAlbumListActivity::tryGettingAlbumList(int offset, bool& next) {
    return FqlRequest::retry([&](int attempt) { return getAlbumList(offset, attempt, next); });
}

int DownloadAlbumListActivity::getAlbumList(int offset, int attempt, bool& next) {
    std::string query = kQueryStart;
    // Year 0 stands for no lower bound. A default-constructed Poco::DateTime will not do for that,
    // as it holds the current time.
    if (m_since.year() != 0) {
        query += "%20AND%20modified%20%3E%3D%20" + FqlRequest::encode(m_dbInterface.getPosixTime(m_since));
    }
    query += "%20LIMIT%20" + std::to_string(FqlRequest::kPageSize) + "%20OFFSET%20" + std::to_string(offset);

    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD ALBUM. Response Status : ";
    site.reportPrefix = "Exception occurred in getAlbumList() : ";
    const int result = FqlRequest::send(m_dataUrl, query, m_accessToken, site, attempt, m_exceptionHandler,
                                        [&](const std::string& body) { parseDataV2(body, offset, next); });
    // An earlier failed attempt leaves the flag alone, since a later one may still succeed.
    if (result != 1 && attempt == HostServiceUsageParams::getInstance()->getRetryAttempts()) m_bStatus = false;
    return result;
}

void DownloadAlbumListActivity::parseDataV2(const std::string& body, int /*offset*/, bool& next) {
    AlbumListSaxHandler handler;
    // The handler is given the albums gathered so far and its map then replaces the member;
    // starting it empty would lose the earlier pages.
    handler.setData(m_albums);
    handler.parse(body);
    if (handler.errorResponse()) {
        // The service's error document (an expired or revoked token): a
        // configuration failure that stops the backup, not an empty list.
        Kelvoda_Plugin_Core::CSConfigException invalid(0);
        m_exceptionHandler.handleException(invalid, "Invalid Auth Token",
                                           HostServiceUsageParams::getInstance()->getRetryAttempts());
    }
    m_albums = handler.getAlbumList();
    next = handler.nextAlbumSetPresent();
}

void DownloadAlbumListActivity::sortAlbums() {
    m_dbInterface.setConnectionString(m_connectionString);
    for (const auto& [id, album] : m_albums) {
        // The query asks for albums modified at or after since, this test for strictly after, so
        // one stamped exactly at since is fetched and then dropped.
        if (album.getModifiedDateTime() > m_since) m_sortedAlbums.emplace(album.getModifiedDateTime(), album);
    }
}

}  // namespace Kelvoda_Plugin_Facebook
