// The token in an OAuth 1.0a reply (request and access token answers of
// Twitter and the other OAuth services): a form-encoded body. A token read
// has both its key and its secret, reads back the same when written out
// again, and signs requests whose Authorization header stays one line of
// printable ASCII, so a reply cannot add header lines to later requests.
//
// Input: the reply body.
#include "FuzzSupport.h"

#include "platform/OAuth1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body = fuzzText(data, size);
    const auto token = OAuth1::tokenFromReply(body);
    if (!token) return 0;
    FUZZ_CHECK(!token->key.empty() && !token->secret.empty(), "a token without key or secret");

    const std::string written = "oauth_token=" + OAuth1::percentEncode(token->key) +
                                "&oauth_token_secret=" + OAuth1::percentEncode(token->secret);
    const auto again = OAuth1::tokenFromReply(written);
    FUZZ_CHECK(again.has_value(), "a token written out again does not read: " + written);
    FUZZ_CHECK(again->key == token->key && again->secret == token->secret,
               "a token written out again reads differently: " + written);

    const OAuth1::Consumer consumer{"consumer-key", "consumer-secret"};
    const std::string header =
        OAuth1::authorizationHeader("GET", "https://api.example.com/1/statuses", consumer, token, "nonce", "1");
    for (unsigned char c : header)
        FUZZ_CHECK(c >= 0x20 && c < 0x7f, "the Authorization header holds a byte outside printable ASCII: " + header);
    return 0;
}
