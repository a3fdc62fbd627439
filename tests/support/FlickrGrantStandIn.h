#pragma once
// A loopback stand-in for Flickr's frob-based authorisation: HTTPS on
// 127.0.0.1 with a CA made at start, "/services/rest/" answering
// flickr.auth.getFrob and flickr.auth.getToken. It checks api_key, the frob
// and api_sig (recomputed with its own copy of the secret), answers
// getToken with <rsp stat="fail"> until the test approves, and records each
// call with its time and whether another was under way.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class FlickrGrantStandIn {
public:
    struct Options {
        std::string apiKey = "stand-in-api-key";
        std::string sharedSecret = "stand-in-shared-secret";
        std::string frob = "72157-stand-in-frob";
        std::string token = "72157-stand-in-token-of-the-user";
    };
    struct Call {
        std::string method;
        std::string frob;  // the frob argument ("" when none)
        bool signatureValid = false;
        bool overlapped = false;  // another call was under way when it came
        std::chrono::steady_clock::time_point at;
    };
    enum class Switch { None, FrobFails, NoFrob, NoToken };

    FlickrGrantStandIn();
    explicit FlickrGrantStandIn(Options options);
    ~FlickrGrantStandIn();
    FlickrGrantStandIn(const FlickrGrantStandIn&) = delete;
    FlickrGrantStandIn& operator=(const FlickrGrantStandIn&) = delete;

    std::string restUrl() const;  // https://127.0.0.1:<port>/services/rest/
    std::string authUrl() const;  // https://127.0.0.1:<port>/services/auth/
    std::filesystem::path caFile() const;
    const Options& options() const;

    // From now on getToken answers with the token.
    void approve();
    void setSwitch(Switch s);
    std::vector<Call> calls() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
