// Flickr's REST replies (frob, token and check answers of the sign-in), read
// into paths below <rsp>. Only a reply with stat="ok" reads; each path names
// elements from the root down ("auth/token"), none empty; reading the same
// body twice gives the same reply.
//
// Input: the reply body.
#include "FuzzSupport.h"

#include "platform/FlickrApi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body = fuzzText(data, size);
    const auto reply = FlickrApi::parseReply(body);
    if (!reply) return 0;
    FUZZ_CHECK(body.find("ok") != std::string::npos, "a reply read without stat=\"ok\"");
    for (const auto& [path, value] : *reply) {
        FUZZ_CHECK(!path.empty() && path.front() != '/' && path.back() != '/' && path.find("//") == std::string::npos,
                   "a path with an empty element name: " + path);
        const auto parent = path.rfind('/');
        if (parent != std::string::npos)
            FUZZ_CHECK(reply->count(path.substr(0, parent)) == 1, "a path without its parent: " + path);
    }
    const auto again = FlickrApi::parseReply(body);
    FUZZ_CHECK(again == reply, "the same reply read twice differs");
    return 0;
}
