#pragma once
#include "plugins/picasa/core/Album.h"
#include "plugins/picasa/core/Photo.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/DateTime.h>

#include <istream>
#include <map>
#include <string>
#include <utility>

namespace Kelvoda_Plugin_Core {
class RecordedFeedPage;
}  // namespace Kelvoda_Plugin_Core

namespace Kelvoda_Plugin_Picasa {

// Fetches one album's photo-list feed page by page (each page tried up to the
// retry setting) and answers the album's photos (videos left out) updated
// after the backup-from date, oldest change first. Paging follows the same
// rules as the album list: same origin as the data URL, no page twice, a
// bounded number of pages. Runs synchronously on the caller's thread.
class DownloadPhotoListActivity {
public:
    DownloadPhotoListActivity();
    ~DownloadPhotoListActivity();

    void setData(std::string albumId, std::string authToken, std::string dataUrl, Poco::DateTime fromDate, Album album);
    // Fetches "<dataUrl>/albumid/<album id>?imgmax=d" and its following pages;
    // orders the photos when the first page was read. A first address that is
    // not a URI throws to the caller.
    void runActivity();
    std::multimap<Poco::DateTime, Photo> getPhotos() const { return m_photos; }
    // The photos to process, moved out of the activity (its list is left empty).
    std::multimap<Poco::DateTime, Photo> takePhotos() { return std::move(m_photos); }
    // The first page runActivity asks for.
    static std::string firstPageUrl(const std::string& dataUrl, const std::string& albumId);

    // --- Steps (public for tests) ---
    bool tryGettingPhotoList(std::string url);
    int getPhotoList(std::string url, int attempt);
    void parseDataV2(std::istream& in);
    // The same for a page already read whole (as the feed's answer is), with
    // its events recorded ahead when there is a recording of it.
    void parseDataV2(const std::string& text, const Kelvoda_Plugin_Core::RecordedFeedPage* recorded = nullptr);
    void sortPhotos();

    // Every photo of every page read, by photo key.
    const std::map<std::string, Photo>& fetchedPhotos() const { return m_fetchedPhotos; }

private:
    std::string m_albumId;
    std::string m_authToken;
    std::string m_dataUrl;
    Poco::DateTime m_fromDate;
    Album m_album;
    std::multimap<Poco::DateTime, Photo> m_photos;
    std::map<std::string, Photo> m_fetchedPhotos;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    std::string m_nextUrl;
};

}  // namespace Kelvoda_Plugin_Picasa
