// The YouTube uploads feed and the sign-in reply as the service sends them:
// every video of a page is filed under its own id with a title fit for a
// file name, texts stay UTF-8 where the page was; a token read from a reply
// is one line that the reply holds after "Auth=" and fits its buffer.
//
// Input: the first byte picks the parser (even: feed page, odd: sign-in
// reply); the rest is the body.
#include "FuzzSupport.h"

#include "platform/TextEncoding.h"
#include "plugincore/GoogleClientLogin.h"
#include "plugins/youtube/core/DownloadVideoListActivity.h"
#include "plugins/youtube/core/YoutubeEntry.h"

#include <Poco/Exception.h>

using namespace Kelvoda_Plugin_Youtube;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string body = fuzzText(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        DownloadVideoListActivity::VideosById videos;
        std::string next;
        try {
            DownloadVideoListActivity::parsePage(body, videos, next);
        } catch (const Poco::Exception&) {
            // A page that is not a feed fails its attempt.
            return 0;
        }
        const bool utf8 = TextEncoding::isValidUtf8(body);
        for (const auto& [id, video] : videos) {
            FUZZ_CHECK(id == video.getVideoID(), "video " + video.getVideoID() + " filed under " + id);
            const std::string title = video.getVideoTitle();
            FUZZ_CHECK(title.find_first_of("\\/:*?\"<>|#") == std::string::npos, "a title keeps a separator: " + title);
            FUZZ_CHECK(title == video.getResourceVideoTitle(), "title and resource title differ: " + title);
            if (utf8) FUZZ_CHECK(TextEncoding::isValidUtf8(title), "a title is not UTF-8: " + title);
        }
    } else {
        std::string token;
        if (Kelvoda_Plugin_Core::GoogleClientLogin::extractToken(body, token, kYoutubeBufferSize)) {
            FUZZ_CHECK(token.size() < kYoutubeBufferSize, "a token does not fit its buffer");
            FUZZ_CHECK(token.find('\n') == std::string::npos && token.find('\r') == std::string::npos,
                       "a token spans lines");
            FUZZ_CHECK(body.find("Auth=" + token) != std::string::npos, "a token the reply does not hold");
        }
    }
    return 0;
}
