/*
 * Lists one album's photos by paged queries, joins tag names to them and picks the photos to hand
 * back. The activity thread fills m_photos page by page, then collects tag rows in m_tags by
 * groups of photo ids, and only then runs setTags and sortPhotos over both. These containers have
 * no lock and nothing clears them, so one object serves one run: setData, start, wait for the end,
 * then read the results.
 */
#include "plugins/facebook/core/DownloadPhotoListActivityV2.h"

#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/core/FqlDocument.h"
#include "plugins/facebook/core/FqlRequest.h"
#include "plugins/facebook/core/PhotoListSaxHandler.h"

#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Exception.h>

#include <vector>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

// Ends inside an open quote: getPhotoList appends the album id and then the closing quote, in
// either of its two branches.
const char* const kListStart =
    "?query=SELECT%20pid%2C%20aid%2C%20src_big%2C%20src_big_height%2C%20src_big_width%2C%20caption%2C%20created%2C%"
    "20src_small%2Cmodified%2C%20object_id%20FROM%20photo%20WHERE%20aid%20%3D'";
const char* const kTagsStart =
    "?query=Select%20pid%2C%20subject%2C%20text%2C%20xcoord%2C%20ycoord%2C%20created%20from%20photo_tag%20where%"
    "20pid%20in%20(";

}  // namespace

DownloadPhotoListActivityV2::DownloadPhotoListActivityV2()
    : m_activity(this, &DownloadPhotoListActivityV2::runActivity), m_exceptionHandler("Facebook") {}

// stop() only raises the activity's flag; wait() blocks until runActivity has returned, so the
// thread can't touch members that are being destroyed.
DownloadPhotoListActivityV2::~DownloadPhotoListActivityV2() {
    m_activity.stop();
    m_activity.wait();
}

void DownloadPhotoListActivityV2::setData(std::string albumId, std::string coverPid, std::string accessToken,
                                          std::string connectionString, std::string dataUrl, Poco::DateTime since) {
    m_albumId = std::move(albumId);
    m_coverPid = std::move(coverPid);
    m_accessToken = std::move(accessToken);
    m_connectionString = std::move(connectionString);
    m_dataUrl = std::move(dataUrl);
    m_since = since;
}

void DownloadPhotoListActivityV2::start() { m_activity.start(); }

void DownloadPhotoListActivityV2::stop() {
    m_activity.stop();
    m_activity.wait();
}

// The loops watch the host's stop state, not the activity's own flag, so a caller of stop() waits
// until the run returns by itself.
void DownloadPhotoListActivityV2::runActivity() {
    // Cleared first, so a run that ends in an exception reports an incomplete list.
    m_listedInFull = false;
    try {
        bool answered = true;
        bool lastPage = false;
        const int maxPages = FacebookHttp::settings().maxPages;
        int offset = 0;
        for (int page = 0; page < maxPages; ++page) {
            int count = 0;
            // The call stands left of && so the request goes out even when an earlier one failed.
            // A request that fails before parsing leaves count at 0, which ends the loop below
            // with answered false.
            answered = tryGettingPhotoList(offset, count) && answered;
            // Only a count equal to the page size leads to another request. With a page size of
            // 500, counts of 500, 500 and 200 stop after the third page. Running out of maxPages
            // instead leaves lastPage false.
            if (count != FqlRequest::kPageSize) {
                lastPage = true;
                Kelvoda_Plugin_Core::DevLogger::writeLog("Next Photo Absent", 3, __FILE__, __LINE__);
                break;
            }
            Kelvoda_Plugin_Core::DevLogger::writeLog("Next Photo Present", 3, __FILE__, __LINE__);
            offset += FqlRequest::kPageSize;
        }
        std::vector<std::string> pids;
        for (const auto& [id, photo] : m_photos) pids.push_back(photo.getResourceID());
        // One tag request per group of ids, so a large album stays under the
        // server's request-line limit; an album without photos asks for none.
        for (const auto& group : FqlRequest::batches(pids)) {
            // Leaving here doesn't change answered, which is why the stop state is tested again
            // when m_listedInFull is set.
            if (HostServiceUsageParams::getInstance()->isBackupStopped()) break;
            answered = tryGettingPhotoTags(FqlRequest::quotedList(group, "\"")) && answered;
        }
        setTags();
        sortPhotos();
        m_listedInFull = answered && lastPage && !HostServiceUsageParams::getInstance()->isBackupStopped();
    } catch (const Poco::Exception& e) {
        // An exception skips the steps after it, so sortPhotos may not have run and
        // m_selectedPhotos may hold nothing from this run.
        m_exceptionHandler.handleException(
            e, "Exception occurred in DownloadPhotoListActivity - runActivity(): " + e.displayText(),
            HostServiceUsageParams::getInstance()->getRetryAttempts());
    }
}

bool DownloadPhotoListActivityV2::tryGettingPhotoList(int offset, int& count) {
    return FqlRequest::retry([&](int attempt) { return getPhotoList(offset, attempt, count); });
}

int DownloadPhotoListActivityV2::getPhotoList(int offset, int attempt, int& count) {
    std::string query = kListStart + FqlRequest::encode(m_albumId);
    // Year 0 stands for no lower bound. For album 12 and offset 0 the condition reads aid ='12'
    // LIMIT n OFFSET 0; with a date, the part modified >= t comes between the id and LIMIT. Both
    // branches must supply the quote that kListStart leaves open.
    if (m_since.year() != 0) {
        query +=
            "'AND%20modified%20%3E%3D%20" + FqlRequest::encode(m_dbInterface.getPosixTime(m_since)) + "%20LIMIT%20";
    } else {
        query += "'%20LIMIT%20";
    }
    query += std::to_string(FqlRequest::kPageSize) + "%20OFFSET%20" + std::to_string(offset);
    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD PHOTO LIST";
    site.reportPrefix = "Exception occurred in getPhotoList() : ";
    site.stopTestOnEntry = true;
    return FqlRequest::send(m_dataUrl, query, m_accessToken, site, attempt, m_exceptionHandler,
                            [&](const std::string& body) { parseDataV2(body, offset, count); });
}

void DownloadPhotoListActivityV2::parseDataV2(const std::string& body, int /*offset*/, int& count) {
    PhotoListSaxHandler handler;
    // The handler starts from the photos gathered so far because its list then replaces m_photos
    // as a whole. If parse throws, neither m_photos nor count has been changed.
    handler.setData(m_photos);
    handler.parse(body);
    m_photos = handler.getPhotoList();
    count = handler.nextPhotoSetPresent();
}

bool DownloadPhotoListActivityV2::tryGettingPhotoTags(const std::string& idList) {
    return FqlRequest::retry([&](int attempt) { return getPhotoTags(idList, attempt); });
}

int DownloadPhotoListActivityV2::getPhotoTags(const std::string& idList, int attempt) {
    const std::string query = kTagsStart + idList + ")";
    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD PHOTO LIST";
    site.reportPrefix = "Exception occurred in getPhotoTags() : ";
    return FqlRequest::send(m_dataUrl, query, m_accessToken, site, attempt, m_exceptionHandler,
                            [&](const std::string& body) { parsePhotoTags(body); });
}

void DownloadPhotoListActivityV2::parsePhotoTags(const std::string& body) {
    const FqlDocument document(body);
    for (Poco::XML::Element* tag : document.elements("photo_tag")) {
        if (HostServiceUsageParams::getInstance()->isBackupStopped()) break;
        // One row per tag, so a photo with three tags gives three entries under the same pid.
        m_tags.emplace(FqlDocument::childText(tag, "pid"), FqlDocument::childText(tag, "text"));
    }
}

// Compares each photo's resource id, the same value the tag request was built from, rather than
// relying on the key of m_photos. setTags is called once for each matching row.
void DownloadPhotoListActivityV2::setTags() {
    for (const auto& [pid, name] : m_tags) {
        for (auto& [id, photo] : m_photos) {
            if (photo.getResourceID() == pid) photo.setTags(name);
        }
    }
}

void DownloadPhotoListActivityV2::sortPhotos() {
    // Without a connection string nothing is selected, even if the listing itself was complete.
    if (m_connectionString.empty()) return;
    for (const auto& [id, photo] : m_photos) {
        // Strictly later than m_since, although the query asks for modified >= since: a photo
        // changed exactly at that time is listed but left out here, unless it is the cover. The
        // multimap keeps photos that share a modification time.
        if (photo.getModifiedDateTime() > m_since || photo.getResourceID() == m_coverPid) {
            m_selectedPhotos.emplace(photo.getModifiedDateTime(), photo);
        }
    }
}

}  // namespace Kelvoda_Plugin_Facebook
