#pragma once
// A loopback stand-in for the update server: HTTPS on 127.0.0.1 with a
// throw-away CA made at start (openssl CLI), serving the feed and update
// files the test sets and recording the paths asked for.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class UpdateFeedStandIn {
public:
    UpdateFeedStandIn();
    ~UpdateFeedStandIn();
    UpdateFeedStandIn(const UpdateFeedStandIn&) = delete;
    UpdateFeedStandIn& operator=(const UpdateFeedStandIn&) = delete;

    // "https://127.0.0.1:<port>"
    std::string origin() const;
    std::filesystem::path caFile() const;

    // What GET <path> answers: 200 with the body.
    void serve(const std::string& path, const std::string& body);
    // What GET <path> answers instead: a status with no body (a redirect
    // status carries a Location to `location`).
    void serveStatus(const std::string& path, int status, const std::string& location = {});

    // Paths asked for, in order.
    std::vector<std::string> requests() const;
    int count(const std::string& path) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// SHA-256 of the bytes, lower-case hex (computed with the openssl tool, so
// the test does not trust the code under test for it).
std::string sha256Hex(const std::string& bytes);
