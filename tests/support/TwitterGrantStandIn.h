#pragma once
// A loopback stand-in for Twitter's PIN-based OAuth 1.0a grant: HTTPS on
// 127.0.0.1 with a CA made at start, "/oauth/request_token" and
// "/oauth/access_token". It recomputes every request's HMAC-SHA1 signature
// from what it received with its own copy of the secrets, checks "oob", the
// request token it issued and the PIN, and records what it was sent.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TwitterGrantStandIn {
public:
    struct Options {
        std::string consumerKey = "stand-in-consumer-key";
        std::string consumerSecret = "stand-in consumer/secret+&=";
        std::string accessToken = "12345-AccessTokenOfTheStandIn";
        std::string accessSecret = "access-secret-of-the-stand-in";
    };
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> oauth;  // the Authorization header's parameters
        bool signatureValid = false;
        std::string refusal;  // empty: accepted
    };
    enum class Switch { None, RefuseRequestToken, ServerError, Silent, NoTokenInReply };

    TwitterGrantStandIn();
    explicit TwitterGrantStandIn(Options options);
    ~TwitterGrantStandIn();
    TwitterGrantStandIn(const TwitterGrantStandIn&) = delete;
    TwitterGrantStandIn& operator=(const TwitterGrantStandIn&) = delete;

    std::string origin() const;  // "https://127.0.0.1:<port>"
    std::filesystem::path caFile() const;
    const Options& options() const;

    // The PIN the authorisation page shows for a request token ("" when the
    // stand-in never issued that token).
    std::string pinFor(const std::string& requestToken) const;
    std::vector<Request> requests() const;
    void setSwitch(Switch s);
    // How long a silent answer waits before it gives up.
    void setSilence(std::chrono::milliseconds silence);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
