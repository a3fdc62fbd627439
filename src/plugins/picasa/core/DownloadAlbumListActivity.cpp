/*
 * Lists a user's albums by running three steps over shared members: pages are fetched, each page's
 * albums are merged into m_fetchedAlbums, and those changed since the start date are copied into
 * m_albums. The paging loop lives in FeedPaging and calls back into getAlbumList; m_nextUrl is the
 * channel by which a parsed page tells that loop where to go next. setData has to come before
 * runActivity, which reads the address, token and date from it.
 */
#include "plugins/picasa/core/DownloadAlbumListActivity.h"

#include "plugins/picasa/core/AlbumSaxHandler.h"
#include "plugins/picasa/core/FeedPaging.h"
#include "plugins/picasa/core/PicasaHttp.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"

#include <Poco/URI.h>

#include <sstream>

namespace Kelvoda_Plugin_Picasa {

using Kelvoda_Plugin_Core::ChannelDownload;
using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

}  // namespace

DownloadAlbumListActivity::DownloadAlbumListActivity() : m_exceptionHandler("Picasa") {}
DownloadAlbumListActivity::~DownloadAlbumListActivity() = default;

void DownloadAlbumListActivity::setData(std::string feedUrl, std::string authToken, Poco::DateTime fromDate) {
    m_feedUrl = std::move(feedUrl);
    m_authToken = std::move(authToken);
    m_fromDate = fromDate;
}

void DownloadAlbumListActivity::runActivity() {
    tryGettingAlbumList(m_feedUrl);
    // A page that failed leaves the list incomplete (recorded, and
    // getDataTypeBackupStatus says so); the albums listed before it are kept.
    sortAlbums();
}

bool DownloadAlbumListActivity::tryGettingAlbumList(std::string url) {
    // The token belongs to the configured feed's origin; no page elsewhere is read.
    const Poco::URI origin(m_feedUrl.empty() ? url : m_feedUrl);
    return FeedPaging::readPages(
        origin, url, "Backup Stopped in tryGettingAlbumList()", "Getting Album List Attempt - ",
        [this](const std::string& pageUrl, int attempt) { return getAlbumList(pageUrl, attempt); }, m_nextUrl);
}

int DownloadAlbumListActivity::getAlbumList(std::string url, int attempt) {
    logInfo("GetAlbumList() called, URL - " + url);
    // Built outside the try block, so an address that is no URI throws to the caller instead of
    // counting as a failed attempt.
    const Poco::URI uri(url);
    try {
        std::string body;
        const int status = FeedPaging::get(uri, m_authToken, body);
        if (status != 200)
            throw Kelvoda_Plugin_Core::CSNetworkException(
                "The album list from " + ChannelDownload::hostOf(url) + ": " + ChannelDownload::statusText(status), 0);
        std::istringstream in(body);
        parseDataV2(in);
        return 1;
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in getAlbumList() : " + e.displayText(), attempt);
        // With a retry setting of 3, failures of attempts 1 and 2 leave the flag true and a
        // failure of attempt 3 clears it. Later pages that succeed do not set it back.
        if (attempt == HostServiceUsageParams::getInstance()->getRetryAttempts()) m_bStatus = false;
        return 0;
    }
}

void DownloadAlbumListActivity::parseDataV2(std::istream& in) {
    const std::string text = Kelvoda_Plugin_Core::HttpConnections::readBounded(in, PicasaHttp::settings().maxBodyBytes);
    try {
        AlbumSaxHandler handler;
        FeedPaging::parsePage(text, &handler, &handler);
        const std::string next = handler.nextBatchUrl();
        // A next link that is no address fails this page's attempt.
        if (!next.empty()) (void)Poco::URI(next);
        // Merging comes after the parse and the link check, so a failed attempt adds no albums and
        // a retry starts clean. An id already listed by an earlier page keeps that page's album.
        for (const auto& [id, album] : handler.getAlbums()) m_fetchedAlbums.emplace(id, album);
        m_nextUrl = next;
    } catch (const Poco::Exception& e) {
        // Callers get a plain Poco::Exception with the same message and code, not the original
        // exception type.
        throw Poco::Exception(e.message(), e.code());
    }
}

void DownloadAlbumListActivity::sortAlbums() {
    try {
        for (const auto& [id, album] : m_fetchedAlbums) {
            // The comparison is strict: an album updated exactly at the start date is left out.
            // The multimap keeps albums that share an update time, and a second call would add the
            // same albums again.
            if (album.getUpdatedDateTime() > m_fromDate) m_albums.emplace(album.getUpdatedDateTime(), album);
        }
        logInfo("Available new/updated albums to process: " + std::to_string(m_albums.size()));
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

}  // namespace Kelvoda_Plugin_Picasa
