// The Facebook wall, message and friend answers. Stream answers: every post
// kept holds a message or a medium and at most one link, its own document
// holds exactly that one post, its photo and video counts equal the media of
// those kinds, and a photo's id is its pid, "_" and its album id.
//
// Input: the first byte picks the answer (0: stream); the rest is the body.
#include "FuzzSupport.h"

#include "DownloadWallMessageListActivity.h"
#include "ExceptionHandlerMac.h"
#include "HostServiceUsageParams.h"

#include <Poco/Exception.h>

#include <algorithm>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using namespace Kelvoda_Plugin_Facebook;

namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

void checkStream(const std::string& body) {
    DownloadWallMessageListActivity list;
    list.setData("", "", "", Poco::DateTime(0, 1, 1));
    std::vector<WallMessageResources> posts;
    try {
        posts = list.parseStreamPosts(body);
    } catch (const Poco::Exception&) {
        // A malformed answer fails the attempt; nothing is kept.
        return;
    }
    for (const WallMessageResources& post : posts) {
        const auto& media = post.getWallMedia();
        FUZZ_CHECK(!media.empty() || !post.getMessage().empty(), "an empty post was kept: " + post.getPostID());
        FUZZ_CHECK(post.getLinkCount() <= 1, "a post with two links was kept: " + post.getPostID());
        const std::string inner = post.getInnerXML();
        FUZZ_CHECK(inner.rfind("<?xml", 0) == 0, "a post document lacks its declaration");
        FUZZ_CHECK(occurrences(inner, "<stream_post>") == 1, "a post document holds another post");
        const auto photos = std::count_if(media.begin(), media.end(), [](const auto& m) { return m.getType() == "photo"; });
        const auto videos = std::count_if(media.begin(), media.end(), [](const auto& m) { return m.getType() == "video"; });
        FUZZ_CHECK(post.photoCount() == photos, "photo count differs from the photos kept");
        FUZZ_CHECK(post.videoCount() == videos, "video count differs from the videos kept");
        for (const auto& m : media) {
            if (m.getType() != "photo" || m.getResourcePhotoID().empty()) continue;
            FUZZ_CHECK(m.getPhotoID() == m.getResourcePhotoID() + "_" + m.getAlbumID(),
                       "photo id " + m.getPhotoID() + " is not pid and album id");
        }
    }
    list.sortWallMessages(posts);
    for (const auto& [id, post] : list.getWallMessageList()) {
        FUZZ_CHECK(id == post.getPostID(), "a post filed under another id: " + id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const bool once = [] {
        Kelvoda_Plugin_Core::ExceptionHandlerMac::setNetworkProbe([] { return true; });
        return true;
    }();
    (void)once;
    HostServiceUsageParams::getInstance()->setBackupState(false);
    const std::string body = fuzzText(data + 1, size - 1);
    switch (data[0] % 1) {
        default: checkStream(body); break;
    }
    return 0;
}
