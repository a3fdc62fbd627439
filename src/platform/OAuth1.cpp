/*
 * Signs requests with OAuth 1.0 HMAC-SHA1 and sends them over HTTPS. fetch asks the shorter
 * authorizationHeader for a header; that one adds a nonce and the time and passes on to the longer
 * one, which collects the protocol parameters, joins them with the URL's query into a base string,
 * signs it and writes it all into one header value. The reply comes back as raw text in an
 * Outcome, and tokenFromReply is the separate step that turns such a body into a token. No state
 * is kept between calls.
 */
#include "platform/OAuth1.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Crypto.h"
#include "platform/HttpBody.h"
#include "platform/TlsClient.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>
#include <sstream>

namespace OAuth1 {

namespace {
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

std::string hexOf(const Crypto::Bytes& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    for (auto b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

Parameters queryParameters(const std::string& query) {
    Parameters out;
    std::size_t start = 0;
    // An empty query gives no parameters. After a trailing '&', start equals the size, and the
    // last round finds an empty pair, skips it and ends.
    while (start <= query.size() && !query.empty()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            // Only the first '=' splits, so "a=b=c" gives the value "b=c"; a pair without '=' gets
            // an empty value.
            const std::size_t eq = pair.find('=');
            out.emplace_back(percentDecode(pair.substr(0, eq)),
                             eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1)));
        }
        if (end == query.size()) break;
        start = end + 1;
    }
    return out;
}
}  // namespace

std::string percentEncode(std::string_view text) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: isalnum is undefined for negative values, and the shift below
    // has to give an index from 0 to 15. A space (0x20) becomes "%20", not "+".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' counts only with two hex digits after it; "%zz" or a "%4" at the end is copied as
        // it stands.
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() + 0 &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string signatureBaseString(const std::string& method, const std::string& url, const Parameters& parameters) {
    Poco::URI uri(url);
    std::string scheme = uri.getScheme();
    std::string host = uri.getHost();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string base = scheme + "://" + host;
    const bool defaultPort = (scheme == "https" && uri.getPort() == 443) || (scheme == "http" && uri.getPort() == 80);
    if (!defaultPort) base += ":" + std::to_string(uri.getPort());
    base += uri.getPath().empty() ? "/" : uri.getPath();

    // The query is decoded here and encoded again below, so "a+b" and "a%20b" both end as "a%20b"
    // and the spelling in the URL does not change the signature.
    Parameters all = queryParameters(uri.getRawQuery());
    for (const auto& p : parameters) all.push_back(p);
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto& [name, value] : all) encoded.emplace_back(percentEncode(name), percentEncode(value));
    // The sort must come after the encoding, because the order is that of the encoded bytes. Pairs
    // compare by name, then by value, which gives repeated names a fixed order too.
    std::sort(encoded.begin(), encoded.end());
    std::string normalized;
    for (const auto& [name, value] : encoded) normalized += (normalized.empty() ? "" : "&") + name + "=" + value;

    std::string upper = method;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The parameters are encoded a second time here, so a space that is already "%20" becomes
    // "%2520", and the '&' and '=' between parameters are escaped as well.
    return upper + "&" + percentEncode(base) + "&" + percentEncode(normalized);
}

std::string hmacSha1Signature(const std::string& baseString, const std::string& consumerSecret,
                              const std::string& tokenSecret) {
    // The '&' is there even when the token secret is empty: the consumer secret "s" alone gives
    // the key "s&".
    return hmacSha1SignatureWithKey(baseString, percentEncode(consumerSecret) + "&" + percentEncode(tokenSecret));
}

std::string hmacSha1SignatureWithKey(const std::string& baseString, const std::string& key) {
    return Crypto::base64Encode(Crypto::hmac(Crypto::Digest::Sha1, Crypto::toBytes(key), Crypto::toBytes(baseString)));
}

Parameters protocolParameters(const Consumer& consumer, const std::optional<Token>& token, const std::string& nonce,
                              const std::string& timestamp) {
    Parameters p;
    p.emplace_back("oauth_consumer_key", consumer.key);
    p.emplace_back("oauth_nonce", nonce);
    p.emplace_back("oauth_signature_method", "HMAC-SHA1");
    p.emplace_back("oauth_timestamp", timestamp);
    p.emplace_back("oauth_version", "1.0");
    if (token) {
        p.emplace_back("oauth_token", token->key);
        if (!token->verifier.empty()) p.emplace_back("oauth_verifier", token->verifier);
    } else {
        p.emplace_back("oauth_callback", "oob");
    }
    return p;
}

std::string authorizationHeader(const std::string& method, const std::string& url, const Consumer& consumer,
                                const std::optional<Token>& token, const std::string& nonce,
                                const std::string& timestamp) {
    Parameters p = protocolParameters(consumer, token, nonce, timestamp);
    const std::string signature =
        hmacSha1Signature(signatureBaseString(method, url, p), consumer.secret, token ? token->secret : std::string());
    // Added only after signing, since the signature cannot cover itself. The realm is not among
    // the signed parameters either.
    p.emplace_back("oauth_signature", signature);
    std::string header = "OAuth realm=\"\"";
    for (const auto& [name, value] : p) header += ", " + percentEncode(name) + "=\"" + percentEncode(value) + "\"";
    return header;
}

std::string authorizationHeader(const std::string& method, const std::string& url, const Consumer& consumer,
                                const std::optional<Token>& token) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::wall().time_since_epoch());
    // 16 random bytes become 32 hex digits, which percentEncode leaves unchanged.
    return authorizationHeader(method, url, consumer, token, hexOf(Crypto::randomBytes(16)),
                               std::to_string(seconds.count()));
}

std::optional<Token> tokenFromReply(std::string_view body) {
    Token token;
    // If a name is repeated, its last value wins. The verifier stays empty, as the reply is not
    // searched for one.
    for (const auto& [name, value] : queryParameters(std::string(body))) {
        if (name == "oauth_token") token.key = value;
        if (name == "oauth_token_secret") token.secret = value;
    }
    if (token.key.empty() || token.secret.empty()) return std::nullopt;
    return token;
}

Outcome fetch(const std::string& method, const std::string& url, const Consumer& consumer,
              const std::optional<Token>& token, const std::string& caFile, std::chrono::milliseconds timeout) {
    Outcome outcome;
    std::shared_ptr<TlsClient::Session> session;
    try {
        Poco::URI uri(url);
        // Checked before a session is opened, so no signed header is made for another scheme.
        if (uri.getScheme() != "https") {
            outcome.error = "only https addresses are asked";
            return outcome;
        }
        session = TlsClient::openSession(uri.getHost(), uri.getPort(), caFile);
        // Timespan takes seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
        session->setTimeout(Poco::Timespan(static_cast<long>(timeout.count() / 1000),
                                           static_cast<long>((timeout.count() % 1000) * 1000)));
        Poco::Net::HTTPRequest request(method, uri.getPathAndQuery().empty() ? "/" : uri.getPathAndQuery(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Authorization", authorizationHeader(method, url, consumer, token));
        request.set("Cache-Control", "no-cache");
        request.setContentLength(0);
        // The exchange runs beside the caller, which waits at most `timeout`
        // for it: a TLS read does not always give up on its own.
        auto exchange = std::async(std::launch::async, [session, request]() mutable {
            Outcome done;
            try {
                session->sendRequest(request);
                Poco::Net::HTTPResponse response;
                std::istream& in = session->receiveResponse(response);
                // A cut reply is no answer: its token would be cut too.
                done.body = HttpBody::read(response, in, kMaxReplyBytes);
                // Set only once the whole body has been read: if that read throws, finished stays
                // false and status stays 0, although a status line had already arrived.
                done.finished = true;
                done.status = static_cast<int>(response.getStatus());
                // A redirect such as 302 counts as succeeded and is not followed here.
                done.succeeded = done.status < 400;
            } catch (const Poco::Exception& e) {
                done.error = e.displayText();
            } catch (const std::exception& e) {
                done.error = e.what();
            }
            return done;
        });
        if (exchange.wait_for(timeout) == std::future_status::timeout) {
            // Aborting the session is meant to end the worker's blocked call. The wait is still
            // needed because the worker goes on using the session until it returns; whatever it
            // produces by then is dropped in favour of the time-out error.
            session->abort();
            exchange.wait();
            outcome.error = "no answer within " + std::to_string(timeout.count()) + " ms";
            return outcome;
        }
        return exchange.get();
    } catch (const Poco::Exception& e) {
        outcome.error = e.displayText();
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

}  // namespace OAuth1
