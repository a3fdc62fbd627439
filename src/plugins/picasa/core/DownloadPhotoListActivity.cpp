/*
 * Lists one album's photos: it builds the first page's address from the data URL and album id,
 * lets FeedPaging drive getPhotoList over the pages, merges each page into m_fetchedPhotos, and
 * copies the recently changed ones into m_photos by update time. parseDataV2 passes the following
 * page's address back to the paging loop through m_nextUrl. setData must run first, since the
 * address, token, date and album all come from it.
 */
#include "plugins/picasa/core/DownloadPhotoListActivity.h"

#include "plugins/picasa/core/FeedPaging.h"
#include "plugins/picasa/core/PhotoListSaxHandler.h"
#include "plugins/picasa/core/PicasaHttp.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/FeedSaxParser.h"

#include <Poco/URI.h>

namespace Kelvoda_Plugin_Picasa {

using Kelvoda_Plugin_Core::ChannelDownload;
using Kelvoda_Plugin_Core::DevLogger;

namespace {

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

}  // namespace

DownloadPhotoListActivity::DownloadPhotoListActivity() : m_exceptionHandler("Picasa") {}
DownloadPhotoListActivity::~DownloadPhotoListActivity() = default;

void DownloadPhotoListActivity::setData(std::string albumId, std::string authToken, std::string dataUrl,
                                        Poco::DateTime fromDate, Album album) {
    m_albumId = std::move(albumId);
    m_authToken = std::move(authToken);
    m_dataUrl = std::move(dataUrl);
    m_fromDate = fromDate;
    m_album = std::move(album);
}

std::string DownloadPhotoListActivity::firstPageUrl(const std::string& dataUrl, const std::string& albumId) {
    // Plain joining without escaping or slash handling: data URL "D" and album id "42" give
    // "D/albumid/42?imgmax=d", so the data URL should come without a trailing slash.
    return dataUrl + "/albumid/" + albumId + "?imgmax=d";
}

void DownloadPhotoListActivity::runActivity() {
    // A failure on a later page still answers true, so the photos of the pages before it are
    // sorted. When the first page fails, m_photos is left as it was.
    if (tryGettingPhotoList(firstPageUrl(m_dataUrl, m_albumId))) sortPhotos();
}

bool DownloadPhotoListActivity::tryGettingPhotoList(std::string url) {
    // The token belongs to the configured data URL's origin; no page elsewhere is read.
    const Poco::URI origin(m_dataUrl.empty() ? url : m_dataUrl);
    return FeedPaging::readPages(
        origin, url, "Backup Stopped in tryGettingPhotoList()", "Getting Photo List Attempt - ",
        [this](const std::string& pageUrl, int attempt) { return getPhotoList(pageUrl, attempt); }, m_nextUrl);
}

int DownloadPhotoListActivity::getPhotoList(std::string url, int attempt) {
    logInfo("GetPhotoList() called, URL - " + url);
    // Outside the try block on purpose of control flow: a malformed address leaves through the
    // caller and is not retried.
    const Poco::URI uri(url);
    try {
        std::string body;
        std::shared_ptr<const Kelvoda_Plugin_Core::RecordedFeedPage> recorded;
        // The recording stays null when the page was not recorded ahead; the parse then works from
        // the body alone.
        const int status = FeedPaging::get(uri, m_authToken, body, &recorded);
        if (status != 200)
            throw Poco::Exception("The photo list of album \"" + m_album.getTitle() + "\" (id " + m_albumId +
                                      ") from " + ChannelDownload::hostOf(url) + ": " +
                                      ChannelDownload::statusText(status),
                                  0);
        // The answer was read whole (and bounded) already: parse it in place,
        // or take the events the read-ahead thread recorded of it.
        parseDataV2(body, recorded.get());
        return 1;
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in getPhotoList() : " + e.displayText(), attempt);
        // Answering 0 makes the attempt loop try the page again while the retry setting allows.
        return 0;
    }
}

void DownloadPhotoListActivity::parseDataV2(std::istream& in) {
    // Reads the stream up to the configured body limit, then shares the text version's parse.
    parseDataV2(Kelvoda_Plugin_Core::HttpConnections::readBounded(in, PicasaHttp::settings().maxBodyBytes));
}

void DownloadPhotoListActivity::parseDataV2(const std::string& text,
                                            const Kelvoda_Plugin_Core::RecordedFeedPage* recorded) {
    try {
        // A new handler for each attempt, so entries gathered before a failure are not carried
        // into the retry.
        PhotoListSaxHandler handler(m_albumId, m_album);
        FeedPaging::parsePage(text, &handler, &handler, recorded);
        const std::string next = handler.nextBatchUrl();
        // A next link that is no address fails this page's attempt.
        if (!next.empty()) (void)Poco::URI(next);
        std::map<std::string, Photo> photos = handler.takePhotos();
        // The page's map is local and about to go, so its photos are moved rather than copied.
        // emplace keeps the photo already stored when a key comes up again on a later page.
        for (auto& [key, photo] : photos) m_fetchedPhotos.emplace(key, std::move(photo));
        // Set last, so a page that throws earlier does not pass on its next link.
        m_nextUrl = next;
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

void DownloadPhotoListActivity::sortPhotos() {
    try {
        for (const auto& [key, photo] : m_fetchedPhotos) {
            // Strictly later than the start date; a photo updated at that very moment is left out.
            // Photos are copied, so m_fetchedPhotos stays complete, and those with equal times all
            // stay in the multimap.
            if (photo.getUpdatedDateTime() > m_fromDate) m_photos.emplace(photo.getUpdatedDateTime(), photo);
        }
        logInfo("Available new/updated photos to process: " + std::to_string(m_photos.size()));
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

}  // namespace Kelvoda_Plugin_Picasa
