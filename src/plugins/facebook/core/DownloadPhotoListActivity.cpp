/*
 * Lists the photos of one album on a worker thread, with the tag texts of each, and sorts out
 * those that are new enough or serve as the album's cover. runActivity pages through the list;
 * while parseData reads a page it sends a further tag request for each photo before storing it in
 * m_photos. sortPhotos makes the final choice after the last page. The retry loops here are the
 * class's own, and a stopped backup ends them as well as the parsing.
 */
#include "plugins/facebook/core/DownloadPhotoListActivity.h"

#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/core/FqlDocument.h"
#include "plugins/facebook/core/FqlRequest.h"
#include "plugins/facebook/core/FqlSaxHandler.h"

#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Exception.h>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

bool stopped() { return HostServiceUsageParams::getInstance()->isBackupStopped(); }

int retryAttempts() { return HostServiceUsageParams::getInstance()->getRetryAttempts(); }

std::string apiUrl() { return FacebookHttp::settings().apiHost + "/method/fql.query"; }

// The first-generation lists: no pause, the answer to the parser as it
// came, every failed attempt recorded.
FqlRequest::CallSite firstGenerationSite(const std::string& message, const std::string& prefix) {
    FqlRequest::CallSite site;
    site.failureMessage = message;
    site.reportPrefix = prefix;
    site.pause = false;
    site.bodyTests = false;
    return site;
}

}  // namespace

DownloadPhotoListActivity::DownloadPhotoListActivity()
    : m_activity(this, &DownloadPhotoListActivity::runActivity), m_exceptionHandler("Facebook") {}

DownloadPhotoListActivity::~DownloadPhotoListActivity() {
    // The worker uses this object's members, so they must not go away before wait returns.
    m_activity.stop();
    m_activity.wait();
}

void DownloadPhotoListActivity::setData(std::string albumId, std::string coverPid, std::string accessToken,
                                        std::string connectionString, std::string /*unused*/, Poco::DateTime since) {
    m_albumId = std::move(albumId);
    m_coverPid = std::move(coverPid);
    m_accessToken = std::move(accessToken);
    m_connectionString = std::move(connectionString);
    m_since = since;
}

void DownloadPhotoListActivity::start() { m_activity.start(); }

void DownloadPhotoListActivity::stop() {
    m_activity.stop();
    m_activity.wait();
}

void DownloadPhotoListActivity::runActivity() {
    const int maxPages = FacebookHttp::settings().maxPages;
    int offset = 0;
    for (int page = 0; page < maxPages; ++page) {
        bool next = false;
        if (!tryGettingPhotoList(offset, next) || !next) break;
        offset += FqlRequest::kPageSize;
    }
    // Reached even when a page failed or the backup was stopped, so the photos read so far are
    // still sorted.
    sortPhotos();
}

bool DownloadPhotoListActivity::tryGettingPhotoList(int offset, bool& next) {
    // Only a result of 1 ends the loop as a success. With a retry count of 0, or once the backup
    // is stopped, no request is made and the answer is false, which ends the paging.
    for (int attempt = 0; attempt < retryAttempts() && !stopped(); ++attempt) {
        if (getPhotoList(offset, next) == 1) return true;
    }
    return false;
}

int DownloadPhotoListActivity::getPhotoList(int offset, bool& next) {
    if (stopped()) return 0;
    // There is no date condition, so the whole album is read and an unchanged cover photo can
    // still be found by sortPhotos. The limit of 500 in the text has to agree with kPageSize, by
    // which both the offset and the full-page test go.
    const std::string query =
        "?query=SELECT%20pid%2C%20aid%2C%20src_big%2C%20src_big_height%2C%20src_big_width%2C%20caption%2C%"
        "20created%2C%20src_small%2Cmodified%2C%20object_id%20FROM%20photo%20WHERE%20aid%20%3D'" +
        FqlRequest::encode(m_albumId) + "'%20LIMIT%20500%20OFFSET%20" + std::to_string(offset);
    // The retry count is passed as the attempt number, so send treats each try as the last one.
    return FqlRequest::send(
        apiUrl(), query, m_accessToken,
        firstGenerationSite("UNABLE TO DOWNLOAD PHOTO LIST", "Exception occurred in getPhotoList() : "),
        retryAttempts(), m_exceptionHandler, [&](const std::string& body) { parseData(body, offset, next); });
}

void DownloadPhotoListActivity::parseData(const std::string& body, int /*offset*/, bool& next) {
    const FqlDocument document(body);
    const auto elements = document.elements("photo");
    // Fewer photos than a full page mean the end of the album; an album that ends exactly on a
    // page border costs one more, empty page.
    next = elements.size() == static_cast<std::size_t>(FqlRequest::kPageSize);
    for (Poco::XML::Element* element : elements) {
        if (stopped()) {
            next = false;
            break;
        }
        Photo photo;
        bool present = false;
        std::string text = FqlDocument::childText(element, "pid", &present);
        if (present) {
            // Both ids start as the bare pid. The resource id keeps it, because the tag query and
            // the cover test need it in that form.
            photo.setID(text);
            photo.setResourceID(text);
        }
        text = FqlDocument::childText(element, "aid", &present);
        if (present) photo.setAlbumID(text);
        text = FqlDocument::childText(element, "src_big", &present);
        if (present) photo.setURL(text);
        text = FqlDocument::childText(element, "src_big_height", &present);
        if (present) photo.setHeight(decimalInt(text));
        text = FqlDocument::childText(element, "src_big_width", &present);
        if (present) photo.setWidth(decimalInt(text));
        text = FqlDocument::childText(element, "caption", &present);
        if (present) photo.setCaption(text);
        text = FqlDocument::childText(element, "created", &present);
        if (present) photo.setCreatedDateTime(epochDate(text));
        text = FqlDocument::childText(element, "modified", &present);
        if (present) photo.setModifiedDateTime(epochDate(text));
        text = FqlDocument::childText(element, "src_small", &present);
        if (present) photo.setThumbnailURL(text);
        // One or more requests per photo, so a full page can take long. A photo whose tags could
        // not be read is still stored.
        tryGettingPhotoTags(photo);
        // The key joins photo and album: pid 7 in album 3 becomes 7_3. It must be built after both
        // fields were read. emplace keeps the first entry, so a page parsed again by a retry adds
        // no duplicates.
        photo.setID(photo.getResourceID() + "_" + photo.getAlbumID());
        m_photos.emplace(photo.getID(), photo);
    }
}

void DownloadPhotoListActivity::tryGettingPhotoTags(Photo& photo) {
    // Gives up without telling the caller; the photo then simply goes on with the tags it has.
    for (int attempt = 0; attempt < retryAttempts() && !stopped(); ++attempt) {
        if (getPhotoTags(photo) == 1) return;
    }
}

int DownloadPhotoListActivity::getPhotoTags(Photo& photo) {
    const std::string query =
        "?query=Select%20pid%2C%20subject%2C%20text%2C%20xcoord%2C%20ycoord%2C%20created%20from%20photo_tag%20where%"
        "20pid%20%3D%20'" +
        FqlRequest::encode(photo.getResourceID()) + "'";
    return FqlRequest::send(
        apiUrl(), query, m_accessToken,
        firstGenerationSite("UNABLE TO DOWNLOAD PHOTO TAGS", "Exception occurred in getPhotoTags() : "),
        retryAttempts(), m_exceptionHandler, [&](const std::string& body) { parsePhotoTags(body, photo); });
}

void DownloadPhotoListActivity::parsePhotoTags(const std::string& body, Photo& photo) {
    try {
        const FqlDocument document(body);
        for (Poco::XML::Element* tag : document.elements("photo_tag")) {
            if (stopped()) break;
            bool present = false;
            // Of the columns asked for, only the text is used; a tag without that element is
            // passed over.
            const std::string text = FqlDocument::childText(tag, "text", &present);
            if (present) photo.setTags(text);
        }
    } catch (const Poco::Exception& e) {
        // Passes the failure on as a plain Poco::Exception with the same message and code,
        // whatever derived type it had.
        throw Poco::Exception(e.message(), e.code());
    }
}

void DownloadPhotoListActivity::sortPhotos() {
    // Without a connection string the sorted list stays empty, even though the pages were read.
    if (m_connectionString.empty()) return;
    for (const auto& [id, photo] : m_photos) {
        // The cover is kept whatever its date, so an album with no other changes still yields it.
        // With since at 10:00, a cover modified at 9:00 stays and any other photo of 9:00 or of
        // exactly 10:00 is left out.
        if (photo.getModifiedDateTime() > m_since || photo.getResourceID() == m_coverPid) {
            m_sortedPhotos.emplace(photo.getModifiedDateTime(), photo);
        }
    }
}

}  // namespace Kelvoda_Plugin_Facebook
