#pragma once
#include "plugins/flickr/core/Photo.h"
#include "plugins/flickr/core/PhotoSet.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Flickr {

// Lists the items of one set (or, for "Anonymous", the items in no set) page
// by page, with up to the retry setting's number of attempts, and sorts the
// ones updated after the backup-from date (and the set's cover photo) into a
// photo list and a video list keyed by their update time. The list names no
// media addresses: completeSizes asks for them, for an item to be fetched
// only, so that a rerun asks nothing for the items stored unchanged.
//
// A real set has one page per 500 items its list reported. "Anonymous" pages
// on until a page adds no item the current attempt has not listed yet, so a
// retry after a failure on a later page lists every page again.
//
// Order: setData, runActivity (on the caller's thread), then the lists.
class DownloadPhotoListActivity {
public:
    static constexpr int kPageSize = 500;

    DownloadPhotoListActivity();

    void setData(std::string photoSetId, PhotoSet photoSet, std::string authToken, std::string apiKey,
                 std::string apiSecret, std::string dataUrl, Poco::DateTime backupFrom, std::string mediaToBackup);
    // The retry loop, then the sort whatever its outcome.
    void runActivity();

    std::multimap<Poco::DateTime, Photo> getPhotos() const { return m_photos; }
    std::multimap<Poco::DateTime, Photo> getVideos() const { return m_videos; }

    // Pages of a set of that many items.
    static int pageCount(int items);

    void tryGettingPhotoList();
    // One attempt over all pages: 1 on success, 0 on failure.
    int getPhotoList(int attempt);
    // One page: the number of entries in the photo map afterwards (0 when
    // stopped). Adds the page's keys to listed.
    // onPage: how many items the page listed.
    int parseDataV2(const std::string& body, std::map<std::string, bool>* listed = nullptr,
                    std::size_t* onPage = nullptr);
    void sortPhotos();

    // The item's media and thumbnail URLs (and size) from a signed
    // "flickr.photos.getSizes" request. False when the request or its reply
    // failed (recorded) or when a photo's sizes name no media URL; the item
    // is then left out of the run.
    bool completeSizes(Photo& photo);

    // The gathered items (tests).
    const std::map<std::string, Photo>& photoMap() const { return m_photoMap; }

private:
    std::string requestPage(int page);

    std::string m_photoSetId;
    PhotoSet m_photoSet;
    std::string m_authToken;
    std::string m_apiKey;
    std::string m_apiSecret;
    std::string m_dataUrl;
    Poco::DateTime m_backupFrom;
    std::string m_mediaToBackup;
    std::multimap<Poco::DateTime, Photo> m_photos;
    std::multimap<Poco::DateTime, Photo> m_videos;
    std::map<std::string, Photo> m_photoMap;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Flickr
