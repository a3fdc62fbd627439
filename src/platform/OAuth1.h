#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// OAuth 1.0a request signing (RFC 5849, HMAC-SHA1) and the synchronous
// token fetch of the PIN-based grant. Every protocol parameter, the verifier
// included, goes in the Authorization header with an empty realm; the
// request body stays empty.
namespace OAuth1 {

using Parameters = std::vector<std::pair<std::string, std::string>>;

struct Consumer {
    std::string key;
    std::string secret;
};

struct Token {
    std::string key;
    std::string secret;
    std::string verifier;  // empty: none
};

// RFC 3986 percent-encoding: everything but ALPHA DIGIT "-" "." "_" "~".
std::string percentEncode(std::string_view text);
// "%XX" sequences and "+" (as a space) decoded.
std::string percentDecode(std::string_view text);

// The signature base string of RFC 5849 section 3.4.1: the upper-case
// method, the base URI (lower-case scheme and host, default port dropped,
// no query) and the sorted, encoded parameters (the query's included).
std::string signatureBaseString(const std::string& method, const std::string& url, const Parameters& parameters);
// Base64 of HMAC-SHA1 under "<consumer secret>&<token secret>", both encoded.
std::string hmacSha1Signature(const std::string& baseString, const std::string& consumerSecret,
                              const std::string& tokenSecret);
// Base64 of HMAC-SHA1 under a signing key the caller has put together (a
// peer that joins its secrets without encoding them signs with this).
std::string hmacSha1SignatureWithKey(const std::string& baseString, const std::string& key);

// The protocol parameters of a request: consumer key, nonce, signature
// method, timestamp, version, then oauth_token (and oauth_verifier when one
// is given) with a token, or oauth_callback="oob" without one.
Parameters protocolParameters(const Consumer& consumer, const std::optional<Token>& token, const std::string& nonce,
                              const std::string& timestamp);
// "OAuth realm=\"\", name=\"value\", ..." with the signature added.
std::string authorizationHeader(const std::string& method, const std::string& url, const Consumer& consumer,
                                const std::optional<Token>& token, const std::string& nonce,
                                const std::string& timestamp);
// The same with a fresh nonce and the current time.
std::string authorizationHeader(const std::string& method, const std::string& url, const Consumer& consumer,
                                const std::optional<Token>& token);

// The token in a form-encoded reply: needs both "oauth_token" and
// "oauth_token_secret" with non-empty values.
std::optional<Token> tokenFromReply(std::string_view body);

// How a fetch ended: finished (an HTTP answer; succeeded when its status is
// below 400) or failed (no whole answer: refused peer, time-out, a body that
// ended before its declared length or ran past 64 KiB...).
struct Outcome {
    bool finished = false;
    bool succeeded = false;
    int status = 0;
    std::string body;
    std::string error;
};

// A signed request sent on the calling thread over verified HTTPS (caFile's
// authorities, or the system's when empty), waiting at most `timeout`.
Outcome fetch(const std::string& method, const std::string& url, const Consumer& consumer,
              const std::optional<Token>& token, const std::string& caFile,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace OAuth1
