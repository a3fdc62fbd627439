/*
 * Collects the items of one photo set through signed Flickr requests and picks those a backup has
 * to fetch. Control runs from runActivity through the retry loop to getPhotoList, which requests
 * each page and has parseDataV2 add it to m_photoMap; sortPhotos then divides that map into
 * m_photos and m_videos. The stop flag and the number of attempts come from the shared
 * HostServiceUsageParams and are read afresh at each check. The completeSizes method stands apart
 * from this run and works on one item given by the caller.
 */
#include "plugins/flickr/core/DownloadPhotoListActivity.h"

#include "plugins/flickr/core/FlickrHttp.h"
#include "plugins/flickr/core/PhotoListSaxHandler.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"

#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/URI.h>

using Kelvoda_Plugin_Core::ChannelDownload;
using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Flickr {

namespace {
// The line is passed in because __LINE__ written here would name this helper rather than the place
// that logs.
void logInfo(const std::string& message, int line) { DevLogger::writeLog(message, 3, __FILE__, line); }
void logDebug(const std::string& message, int line) { DevLogger::writeLog(message, 0, __FILE__, line); }
HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }
}  // namespace

DownloadPhotoListActivity::DownloadPhotoListActivity() : m_exceptionHandler("Flickr") {}

void DownloadPhotoListActivity::setData(std::string photoSetId, PhotoSet photoSet, std::string authToken,
                                        std::string apiKey, std::string apiSecret, std::string dataUrl,
                                        Poco::DateTime backupFrom, std::string mediaToBackup) {
    m_photoSetId = std::move(photoSetId);
    m_photoSet = std::move(photoSet);
    m_authToken = std::move(authToken);
    m_apiKey = std::move(apiKey);
    m_apiSecret = std::move(apiSecret);
    m_dataUrl = std::move(dataUrl);
    m_backupFrom = backupFrom;
    m_mediaToBackup = std::move(mediaToBackup);
}

void DownloadPhotoListActivity::runActivity() {
    tryGettingPhotoList();
    sortPhotos();
}

int DownloadPhotoListActivity::pageCount(int items) {
    if (items <= kPageSize) return 1;
    // Rounds up: 500 items need 1 page, 501 need 2 and 1250 need 3. Zero items took the branch
    // above and still count as 1 page, so an empty set is requested once.
    return items / kPageSize + (items % kPageSize != 0 ? 1 : 0);
}

void DownloadPhotoListActivity::tryGettingPhotoList() {
    // Attempts are numbered from 1 for the log and the error handler: a setting of 3 gives 1, 2
    // and 3, and a setting of 0 sends no request. An attempt broken off by a stop returns 0, and
    // the check at the top then ends the loop.
    for (int count = 0; count < params().getRetryAttempts(); ++count) {
        if (params().isBackupStopped()) {
            logInfo("Backup Stopped in tryGettingPhotoList()", __LINE__);
            return;
        }
        logInfo("Getting Photo List Attempt - " + std::to_string(count + 1), __LINE__);
        if (getPhotoList(count + 1) == 1) return;
    }
}

std::string DownloadPhotoListActivity::requestPage(int page) {
    const bool anonymous = m_photoSetId == PhotoSet::kAnonymous;
    const std::string method = anonymous ? "flickr.photos.getNotInSet" : "flickr.photosets.getPhotos";
    const std::string pageText = std::to_string(page);
    // Two lists with the same values: this one feeds the signature and is in name order, as
    // Flickr's signing scheme wants it, while inOrder sets the order in the request. A parameter
    // added to one has to be added to the other, or the signature no longer matches. The method is
    // missing from inOrder because requestTarget takes it separately.
    std::vector<RequestParameter> signedParameters{{"api_key", m_apiKey},
                                                   {"auth_token", m_authToken},
                                                   {"extras", FlickrHttp::kExtras},
                                                   {"method", method},
                                                   {"page", pageText}};
    std::vector<RequestParameter> inOrder;
    inOrder.emplace_back("api_key", m_apiKey);
    if (!anonymous) {
        // Appending keeps the name order, since "photoset_id" sorts after "page".
        signedParameters.emplace_back("photoset_id", m_photoSetId);
        inOrder.emplace_back("photoset_id", m_photoSetId);
    }
    inOrder.emplace_back("extras", FlickrHttp::kExtras);
    inOrder.emplace_back("auth_token", m_authToken);
    inOrder.emplace_back("page", pageText);
    const Poco::URI dataUrl(m_dataUrl);
    const std::string target =
        FlickrHttp::requestTarget(dataUrl, method, inOrder, FlickrHttp::signature(m_apiSecret, signedParameters));
    std::string body;
    const int status = FlickrHttp::getRest(dataUrl, target, body);
    // Any status but 200 becomes an exception, which getPhotoList catches and turns into a failed
    // attempt.
    if (status != 200)
        throw Poco::Exception("UNABLE TO DOWNLOAD PHOTOSET " + m_photoSetId + " (page " + pageText + ") from " +
                                  ChannelDownload::hostOf(m_dataUrl) + ": " + ChannelDownload::statusText(status),
                              0);
    return body;
}

int DownloadPhotoListActivity::getPhotoList(int attempt) {
    try {
        if (m_photoSetId == PhotoSet::kAnonymous) {
            // What this attempt has listed: a retry must page as far as the
            // first attempt did, however much the map holds already.
            std::map<std::string, bool> listed;
            // The number of items in no set is not known beforehand, so the loop has no page
            // limit. With 700 items in pages of 500, page 1 adds 500 keys, page 2 adds 200, and an
            // empty page 3 adds none and ends the list.
            for (int page = 1;; ++page) {
                if (params().isBackupStopped()) return 0;
                const std::size_t before = listed.size();
                // Starts at 0 for each page. A stop noticed inside parseDataV2 leaves it and
                // listed untouched, so the loop ends below without reporting a list cut short.
                std::size_t onPage = 0;
                parseDataV2(requestPage(page), &listed, &onPage);
                if (listed.size() == before) {
                    // Items, but none new: the server answered a page read
                    // already and did not move on. Not asking further is
                    // right; the items beyond are missing from this run.
                    if (onPage > 0) {
                        params().setErrorDetails(Kelvoda_Plugin_Core::ErrorCode::kServiceError,
                                                 "The list of items in no set was cut short: page " +
                                                     std::to_string(page) + " repeats a page read already");
                    }
                    return 1;
                }
            }
        }
        // The page count rests on the item count in the set's own data, not on what the pages
        // return.
        const int pages = pageCount(m_photoSet.getNumberOfPhotos());
        for (int page = 1; page <= pages; ++page) {
            if (params().isBackupStopped()) return 0;
            parseDataV2(requestPage(page));
        }
        return 1;
    } catch (const Poco::Exception& e) {
        logDebug("Unable to downlod / parse / sort photo list - " + e.displayText(), __LINE__);
        m_exceptionHandler.handleException(
            e, "Exception occurred in DownloadPhotoListActivity::getPhotoList(): " + e.displayText(), attempt);
        return 0;
    }
}

int DownloadPhotoListActivity::parseDataV2(const std::string& body, std::map<std::string, bool>* listed,
                                           std::size_t* onPage) {
    PhotoListSaxHandler handler;
    // The gathered map is handed to the handler for the parse and taken back below, so that this
    // page's items join the earlier ones. Do not read m_photoMap in between.
    handler.setData(m_photoSet, std::move(m_photoMap));
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setContentHandler(&handler);
    if (params().isBackupStopped()) {
        logInfo("Backup Stopped in DownloadPhotoListActivity::parseDataV2()", __LINE__);
        return 0;
    }
    try {
        parser.parseString(body);
        // Raises a failure the handler kept during the parse, before completePhotos works on the
        // items.
        handler.rethrowIfFailed();
        handler.completePhotos();
    } catch (const Poco::Exception& e) {
        logDebug("Unable to parse photo list " + e.displayText(), __LINE__);
        // Passes on just the message and code under the base type; callers cannot tell a parser
        // error by its class.
        throw Poco::Exception(e.message(), e.code());
    }
    m_photoMap = handler.takePhotoList();
    if (listed != nullptr) {
        // Uses the keys of this page, not those of the whole map: on a retry the map may already
        // hold them, and the paging would end too early. A key seen before does not make listed
        // grow.
        for (const std::string& key : handler.pageKeys()) (*listed)[key] = true;
    }
    if (onPage != nullptr) *onPage = handler.pageKeys().size();
    return static_cast<int>(m_photoMap.size());
}

bool DownloadPhotoListActivity::completeSizes(Photo& photo) {
    const std::string method = "flickr.photos.getSizes";
    const std::string id = photo.getRawPhotoID();
    const std::string sig = FlickrHttp::signature(
        m_apiSecret, {{"api_key", m_apiKey}, {"auth_token", m_authToken}, {"method", method}, {"photo_id", id}});
    const Poco::URI dataUrl(m_dataUrl);
    const std::string target = FlickrHttp::requestTarget(
        dataUrl, method, {{"api_key", m_apiKey}, {"photo_id", id}, {"auth_token", m_authToken}}, sig);
    try {
        std::string body;
        const int status = FlickrHttp::getRest(dataUrl, target, body);
        if (status != 200)
            throw Poco::Exception("UNABLE TO DOWNLOAD THE SIZES of photo " + id + " from " +
                                      ChannelDownload::hostOf(m_dataUrl) + ": " + ChannelDownload::statusText(status),
                                  0);
        try {
            PhotoListSaxHandler::parsePhotoInformationV2(body, photo);
        } catch (const Poco::Exception& e) {
            logDebug("Unable to parse photo information " + e.displayText(), __LINE__);
            // Rethrown unchanged so that the outer handler records it as it does a failed request.
            throw;
        }
    } catch (const Poco::Exception& e) {
        logDebug("Unable to downlod / parse / sort photo list - " + e.displayText(), __LINE__);
        // There is no retry loop here, so the full number of attempts is passed, the number the
        // last try of a loop would have.
        m_exceptionHandler.handleException(e, "Exception occurred in getPhotoInformation() : " + e.displayText(),
                                           params().getRetryAttempts());
        return false;
    }
    // A video whose sizes name no source but the Flash player is still
    // fetched: its failure is reported there.
    return !photo.getImagePath().empty() || photo.getMediaType() == "video";
}

// Adds to both lists without emptying them first, so a second run on the same object would enter
// items twice. Being multimaps, they keep items that share an update time and run from oldest to
// newest.
void DownloadPhotoListActivity::sortPhotos() {
    const std::string coverId = m_photoSet.getCoverImageID();
    for (const auto& [key, photo] : m_photoMap) {
        // The comparison is strict: an item updated exactly at the backup-from time is not new.
        if (photo.getUpdatedDateTime() > m_backupFrom) {
            if (m_mediaToBackup == "all" || m_mediaToBackup == photo.getMediaType()) {
                if (photo.getMediaType() == "photo") {
                    m_photos.emplace(photo.getUpdatedDateTime(), photo);
                } else if (photo.getMediaType() == "video") {
                    m_videos.emplace(photo.getUpdatedDateTime(), photo);
                }
            }
        } else if (photo.getRawPhotoID() == coverId) {
            m_photos.emplace(photo.getUpdatedDateTime(), photo);
        }
    }
    // An old cover alone is no reason to process photos. With backup-from at 1 March, a cover of 1
    // February by itself is dropped; together with a photo of 5 March the size is 2 and both stay.
    // New videos are in the other list and do not keep the cover.
    if (m_photos.size() == 1) {
        const Photo& only = m_photos.begin()->second;
        if (only.getRawPhotoID() == coverId && only.getUpdatedDateTime() < m_backupFrom) m_photos.clear();
    }
    logInfo("Available new/updated media to process: " + std::to_string(m_photos.size() + m_videos.size()), __LINE__);
}

}  // namespace Kelvoda_Plugin_Flickr
