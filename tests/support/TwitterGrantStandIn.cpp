/*
 * Answers the two token calls of a PIN-based OAuth 1.0a grant on a loopback HTTPS server and keeps
 * a record of what was asked. Each request's Authorization header is split into parameters, its
 * signature is computed again, and a switch chosen by the test can then replace or spoil the
 * answer. The first call issues a token, a secret and a PIN; the second looks them up by token, so
 * its signature depends on what the first one stored. Handlers run on the server's side while the
 * test calls the public methods, which is why tokens, records and switches sit behind one mutex.
 */
#include "TwitterGrantStandIn.h"

#include "LoopbackTls.h"
#include "platform/OAuth1.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <atomic>
#include <thread>

namespace {
// Reads name="value" pairs after the six characters "OAuth ". For example, OAuth realm="",
// oauth_nonce="a%2Fb" gives realm as empty and oauth_nonce as a/b. Parsing stops at the first
// malformed pair and keeps those before it; a repeated name keeps its last value.
std::map<std::string, std::string> headerParameters(const std::string& header) {
    std::map<std::string, std::string> out;
    if (header.rfind("OAuth ", 0) != 0) return out;
    std::size_t at = 6;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ',')) ++at;
        const std::size_t eq = header.find('=', at);
        if (eq == std::string::npos) break;
        const std::string name = header.substr(at, eq - at);
        if (eq + 1 >= header.size() || header[eq + 1] != '"') break;
        const std::size_t close = header.find('"', eq + 2);
        if (close == std::string::npos) break;
        out[OAuth1::percentDecode(name)] = OAuth1::percentDecode(header.substr(eq + 2, close - eq - 2));
        at = close + 1;
    }
    return out;
}
}  // namespace

class TwitterGrantStandIn::Impl {
public:
    explicit Impl(Options o) : options(std::move(o)) {
        // The key and certificate files have to exist before the server is built from them.
        makeTestCertificates(certs.path(), "Twitter Grant Stand-in CA");
        server = std::make_unique<LoopbackHttpsServer>(
            certs.path() / "server.key", certs.path() / "server.pem",
            [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                handle(request, response);
            });
        port = server->port();
    }

    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        Request seen;
        seen.method = request.getMethod();
        seen.path = request.getURI();
        seen.oauth = headerParameters(request.get("Authorization", ""));
        std::string tokenSecret;
        std::string expectedPin;
        // Only the access step has a token secret to look up. For the request step tokenSecret
        // stays empty, and the signature is computed with it that way.
        bool access = seen.path == "/oauth/access_token";
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto issued = seen.oauth.find("oauth_token");
            // An unknown token leaves both strings empty, so its signature is tried with an empty
            // token secret before the PIN check is reached.
            if (access && issued != seen.oauth.end()) {
                auto found = requestTokens.find(issued->second);
                if (found != requestTokens.end()) {
                    tokenSecret = found->second.first;
                    expectedPin = found->second.second;
                }
            }
        }
        // Its own copy of the secrets: the signature must come out the same.
        OAuth1::Parameters parameters;
        std::string signature;
        // OAuth 1.0a leaves the signature itself and realm out of the signed parameters; including
        // either would make every comparison fail.
        for (const auto& [name, value] : seen.oauth)
            if (name == "oauth_signature")
                signature = value;
            else if (name != "realm")
                parameters.emplace_back(name, value);
        const std::string base = OAuth1::signatureBaseString(seen.method, origin() + seen.path, parameters);
        seen.signatureValid =
            !signature.empty() && signature == OAuth1::hmacSha1Signature(base, options.consumerSecret, tokenSecret);

        // Copies are taken under the lock so that the long silent wait below does not hold the
        // mutex and block the test's own calls.
        Switch now;
        std::chrono::milliseconds wait;
        {
            std::lock_guard<std::mutex> lock(mutex);
            now = current;
            wait = silence;
        }
        auto answer = [&](int status, const std::string& body) {
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
            response.setContentType("application/x-www-form-urlencoded");
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            response.send() << body;
        };
        // The request is recorded before the answer goes out, so a client that has its reply can
        // already find the request in requests().
        auto refuse = [&](const std::string& why) {
            seen.refusal = why;
            record(seen);
            answer(401, "error=" + why);
        };
        if (now == Switch::Silent) {
            record(seen);
            // Sleeping in steps of 20 ms lets the destructor's stopping flag end the wait early
            // instead of after the full silence.
            for (auto until = std::chrono::steady_clock::now() + wait;
                 std::chrono::steady_clock::now() < until && !stopping;)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
        }
        if (now == Switch::ServerError) {
            seen.refusal = "server error";
            record(seen);
            answer(500, "");
            return;
        }
        if (seen.method != "POST") return refuse("method");
        // Indexing the map adds an empty entry for a missing parameter, which then shows up in the
        // recorded request. The signature was worked out earlier, so it is not affected.
        if (seen.oauth["oauth_consumer_key"] != options.consumerKey) return refuse("consumer key");
        if (seen.oauth["oauth_signature_method"] != "HMAC-SHA1") return refuse("signature method");
        if (!seen.signatureValid) return refuse("signature");
        if (seen.path == "/oauth/request_token") {
            if (now == Switch::RefuseRequestToken) return refuse("request token refused");
            if (seen.oauth["oauth_callback"] != "oob") return refuse("callback");
            const std::string token = "req-" + std::to_string(++issuedCount);
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The first token is req-1 with PIN 100000 + 7919 = 107919. Entries are not
                // removed after use, so a token can be exchanged again.
                requestTokens[token] = {"secret-of-" + token, std::to_string(100000 + issuedCount * 7919)};
            }
            record(seen);
            // The token is stored and the request counts as accepted, but the reply leaves the
            // token out.
            if (now == Switch::NoTokenInReply) return answer(200, "oauth_callback_confirmed=true");
            return answer(200, "oauth_token=" + token + "&oauth_token_secret=" +
                                   OAuth1::percentEncode("secret-of-" + token) + "&oauth_callback_confirmed=true");
        }
        if (access) {
            // An issued PIN is a number and so never empty, which makes an empty one mean that the
            // token is unknown.
            if (expectedPin.empty()) return refuse("unknown request token");
            if (seen.oauth["oauth_verifier"] != expectedPin) return refuse("wrong PIN");
            record(seen);
            if (now == Switch::NoTokenInReply) return answer(200, "user_id=12345");
            return answer(200, "oauth_token=" + OAuth1::percentEncode(options.accessToken) + "&oauth_token_secret=" +
                                   OAuth1::percentEncode(options.accessSecret) + "&user_id=12345&screen_name=stand_in");
        }
        // Reached by a correctly signed POST to a path other than the two token paths.
        refuse("path");
    }

    void record(const Request& r) {
        std::lock_guard<std::mutex> lock(mutex);
        seenRequests.push_back(r);
    }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port.load()); }

    Options options;
    TempDir certs;
    mutable std::mutex mutex;
    std::map<std::string, std::pair<std::string, std::string>> requestTokens;  // token -> secret, PIN
    std::vector<Request> seenRequests;
    Switch current = Switch::None;
    std::chrono::milliseconds silence{12000};
    std::atomic<int> issuedCount{0};
    // Set by the destructor and polled by silent handlers without the mutex, hence atomic.
    std::atomic<bool> stopping{false};
    // Read by the handlers, which may still be answering while the server
    // is being taken down; declared first, so it outlives the server.
    std::atomic<int> port{0};
    std::unique_ptr<LoopbackHttpsServer> server;
};

TwitterGrantStandIn::TwitterGrantStandIn() : TwitterGrantStandIn(Options()) {}
TwitterGrantStandIn::TwitterGrantStandIn(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}
TwitterGrantStandIn::~TwitterGrantStandIn() {
    // The flag goes first so that silent handlers return soon; the server is then taken down while
    // the rest of Impl still exists for them.
    m_impl->stopping = true;
    m_impl->server.reset();
}
std::string TwitterGrantStandIn::origin() const { return m_impl->origin(); }
std::filesystem::path TwitterGrantStandIn::caFile() const { return m_impl->certs.path() / "ca.pem"; }
const TwitterGrantStandIn::Options& TwitterGrantStandIn::options() const { return m_impl->options; }
std::string TwitterGrantStandIn::pinFor(const std::string& requestToken) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto found = m_impl->requestTokens.find(requestToken);
    return found != m_impl->requestTokens.end() ? found->second.second : std::string();
}
std::vector<TwitterGrantStandIn::Request> TwitterGrantStandIn::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->seenRequests;
}
void TwitterGrantStandIn::setSwitch(Switch s) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Affects requests that have not yet copied the switch; one already waiting keeps its old
    // value.
    m_impl->current = s;
}
void TwitterGrantStandIn::setSilence(std::chrono::milliseconds silence) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->silence = silence;
}
