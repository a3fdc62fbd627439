// The Picasa album and photo feeds as the service sends them: both handlers
// read the page; a next link that may be followed stays on the feed's
// origin, every album is filed under its own id, every photo under the album
// it was read for, and every kept text is UTF-8.
//
// Input: the first byte picks the feed (even: album list, odd: photo list);
// the rest is the page.
#include "FuzzSupport.h"

#include "platform/TextEncoding.h"
#include "plugins/picasa/core/AlbumSaxHandler.h"
#include "plugins/picasa/core/FeedPaging.h"
#include "plugins/picasa/core/PhotoListSaxHandler.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

using namespace Kelvoda_Plugin_Picasa;

namespace {

const Poco::URI kOrigin("https://picasaweb.google.com/data/feed/api/user/default");

void checkNextLink(const std::string& next) {
    if (!FeedPaging::mayFollow(kOrigin, next, {}, 0)) return;
    Poco::URI uri;
    try {
        uri = Poco::URI(next);
    } catch (const Poco::Exception&) {
        FUZZ_CHECK(false, "an unparsable next link may be followed: " + next);
    }
    FUZZ_CHECK(uri.getScheme() == kOrigin.getScheme() && uri.getHost() == kOrigin.getHost() &&
                   uri.getPort() == kOrigin.getPort(),
               "a next link to another origin may be followed: " + next);
}

// Titles become file names and Data.xml text: whatever the page's encoding,
// what the handlers keep is UTF-8.
void checkText(const std::string& text) {
    FUZZ_CHECK(TextEncoding::isValidUtf8(text), "a kept text is not UTF-8: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool photos = data[0] & 1;
    const std::string page = fuzzText(data + 1, size - 1);
    try {
        if (!photos) {
            AlbumSaxHandler handler;
            FeedPaging::parsePage(page, &handler, &handler);
            checkNextLink(handler.nextBatchUrl());
            for (const auto& [id, album] : handler.getAlbums()) {
                FUZZ_CHECK(id == album.getAlbumID(), "album " + album.getAlbumID() + " filed under " + id);
                checkText(album.getTitle());
                checkText(album.getDescription());
            }
        } else {
            Album album;
            album.setAlbumID("5001");
            album.setTitle("Album");
            PhotoListSaxHandler handler("5001", album);
            FeedPaging::parsePage(page, &handler, &handler);
            checkNextLink(handler.nextBatchUrl());
            for (const auto& [id, photo] : handler.getPhotos()) {
                FUZZ_CHECK(photo.getAlbumID() == "5001", "photo " + id + " read for album " + photo.getAlbumID());
                checkText(photo.getPhotoTitle());
                checkText(photo.getImagePath());
            }
        }
    } catch (const Poco::Exception&) {
        // A page that is not a feed is refused; the run reports it.
    }
    return 0;
}
