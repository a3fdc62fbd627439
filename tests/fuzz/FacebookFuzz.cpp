// The Facebook FQL answers: the album list, an album's photo list, and the
// video list with its tags and the tagged people's names. Every album is
// filed under its own id with a name that is one plain path component (and
// holds no dot); every photo under "<pid>_<aid>"; a page never counts fewer
// items than it adds; every video's title is one plain component ending in
// ".mp4"; the document reader's child texts are empty where no child was.
//
// Input: the first byte picks the answer (0: album list, 1: photo list,
// 2: video list, video tags and user names, separated by form feeds); the
// rest is the body.
#include "FuzzSupport.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugins/facebook/core/AlbumListSaxHandler.h"
#include "plugins/facebook/core/DownloadVideoListActivityV2.h"
#include "plugins/facebook/core/FqlDocument.h"
#include "plugins/facebook/core/PhotoListSaxHandler.h"

#include <Poco/DOM/Element.h>
#include <Poco/Exception.h>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using namespace Kelvoda_Plugin_Facebook;

namespace {

void checkFileName(const std::string& name) {
    FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\0') == std::string::npos,
               "a name is not one path component: " + name);
    FUZZ_CHECK(name != "." && name != "..", "a name names a folder itself: " + name);
}

void checkAlbums(const std::string& body) {
    Album earlier;
    earlier.setID("100");
    earlier.setName("Earlier");
    AlbumListSaxHandler handler;
    handler.setData({{"100", earlier}});
    try {
        handler.parse(body);
    } catch (const Poco::Exception&) {
        return;
    }
    const auto albums = handler.getAlbumList();
    FUZZ_CHECK(albums.count("100") && albums.at("100").getName() == "Earlier", "a page replaced an earlier album");
    FUZZ_CHECK(albums.size() <= 1 + static_cast<std::size_t>(handler.count()), "a page added more than it counted");
    for (const auto& [id, album] : albums) {
        FUZZ_CHECK(id == album.getID(), "album " + album.getID() + " filed under " + id);
        checkFileName(album.getName());
        FUZZ_CHECK(album.getName().find('.') == std::string::npos, "an album name holds a dot: " + album.getName());
    }
}

void checkPhotos(const std::string& body) {
    PhotoListSaxHandler handler;
    try {
        handler.parse(body);
    } catch (const Poco::Exception&) {
        return;
    }
    const auto photos = handler.getPhotoList();
    FUZZ_CHECK(photos.size() <= static_cast<std::size_t>(handler.nextPhotoSetPresent()),
               "a page added more photos than it counted");
    for (const auto& [id, photo] : photos) {
        FUZZ_CHECK(id == photo.getID() && id == photo.getResourceID() + "_" + photo.getAlbumID(),
                   "photo " + photo.getResourceID() + " of album " + photo.getAlbumID() + " filed under " + id);
    }
}

void checkChildTexts(const FqlDocument& document, const std::string& item, const std::vector<std::string>& children) {
    for (Poco::XML::Element* element : document.elements(item)) {
        FUZZ_CHECK(element->localName() == item || element->nodeName() == item, "an element of another name was read");
        for (const std::string& child : children) {
            bool present = true;
            const std::string text = FqlDocument::childText(element, child, &present);
            FUZZ_CHECK(present || text.empty(), "an absent " + child + " has a text");
        }
    }
}

void checkVideos(const std::string& input) {
    std::vector<std::string> parts(3);
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t end = i == 2 ? std::string::npos : input.find('\f', at);
        parts[i] = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    try {
        const FqlDocument document(parts[0]);
        checkChildTexts(document, "video", {"vid", "title", "description", "src", "updated_time"});
    } catch (const Poco::Exception&) {
    }
    DownloadVideoListActivityV2 activity;
    activity.setData("https://graph.facebook.com/", "token", "", Poco::DateTime(0, 1, 1));
    try {
        bool next = false;
        activity.parseData(parts[0], 0, next);
        activity.parseVideoTags(parts[1]);
        activity.parseUserNamesInTag(parts[2]);
    } catch (const Poco::Exception&) {
        // An answer that fails is retried or ends the list; what was read stays.
    }
    activity.setTags();
    activity.sortVideos();
    for (const auto& [when, video] : activity.getVideos()) {
        (void)when;
        const std::string title = video.getTitle();
        checkFileName(title);
        FUZZ_CHECK(title.size() > 4 && title.compare(title.size() - 4, 4, ".mp4") == 0,
                   "a video title does not name an mp4 file: " + title);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const bool once = [] {
        // Failures are reported without probing the network.
        Kelvoda_Plugin_Core::ExceptionHandlerMac::setNetworkProbe([] { return true; });
        return true;
    }();
    (void)once;
    // An error answer stops the backup; each input starts a running one.
    HostServiceUsageParams::getInstance()->setBackupState(false);
    const std::string body = fuzzText(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            checkAlbums(body);
            break;
        case 1:
            checkPhotos(body);
            break;
        default:
            checkVideos(body);
            break;
    }
    return 0;
}
