// What the Google plug-ins read from Google: the sign-in reply and one page
// of the Docs list feed. A token taken from a reply holds no control
// character, is shorter than the limit and is the rest of an "Auth=" line; every document is filed under its own id,
// its file name is one plain path component, and a next link the paging may follow stays on the feed's origin.
//
// Input: the first byte picks the reader (even: sign-in reply, odd: Docs
// feed page); the rest is the body.
#include "FuzzSupport.h"

#include "plugincore/GoogleClientLogin.h"
#include "plugins/googledocs/core/DocumentSaxHandler.h"
#include "plugins/googledocs/core/GdocsHttp.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

using Kelvoda_Plugin_Core::GoogleClientLogin;
using namespace Kelvoda_Plugin_Gdocs;

namespace {

const Poco::URI kOrigin("https://docs.google.com/feeds/default/private/full");
constexpr std::size_t kLimit = 256;

void checkToken(const std::string& body) {
    std::string token = "untouched";
    if (!GoogleClientLogin::extractToken(body, token, kLimit)) {
        FUZZ_CHECK(token == "untouched", "a refused reply changed the token");
        return;
    }
    FUZZ_CHECK(token.size() < kLimit, "a token of " + std::to_string(token.size()) + " bytes was taken");
    for (unsigned char c : token) FUZZ_CHECK(c >= 0x20 && c != 0x7F, "a token holds a control character");
    const std::string line = "Auth=" + token;
    FUZZ_CHECK(body.rfind(line, 0) == 0 || body.find("\n" + line) != std::string::npos,
               "the token is not a line's rest");
}

void checkFileName(const std::string& name) {
    FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\0') == std::string::npos,
               "a file name is not one path component: " + name);
    FUZZ_CHECK(name != "." && name != "..", "a file name names a folder itself: " + name);
}

void checkFeed(const std::string& page) {
    DocumentSaxHandler handler;
    try {
        handler.parse(page);
    } catch (const Poco::Exception&) {
        return;  // a page that is not a feed is refused whole
    }
    const std::string next = handler.nextBatchUrl();
    if (!next.empty()) {
        try {
            const Poco::URI uri(next);
            if (Kelvoda_Plugin_Core::HttpConnections::sameOrigin(uri, kOrigin)) {
                FUZZ_CHECK(uri.getScheme() == "https" && uri.getHost() == kOrigin.getHost() &&
                               uri.getPort() == kOrigin.getPort(),
                           "a next link to another origin may be followed: " + next);
            }
        } catch (const Poco::Exception&) {
            // An unparsable link is not followed.
        }
    }
    for (const auto& [id, document] : handler.getDocumentList()) {
        FUZZ_CHECK(id == document.getDocumentID(), "document " + document.getDocumentID() + " filed under " + id);
        checkFileName(document.getDocumentTitle());
        checkFileName(document.getResourceDocumentTitle());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string body = fuzzText(data + 1, size - 1);
    if (data[0] & 1) {
        checkFeed(body);
    } else {
        checkToken(body);
    }
    return 0;
}
