#pragma once
// Answers that declare a body far larger than a test may send, as a service
// announces a video or scan of 4 GiB and more: the stand-ins serve such an
// item with its declared length (Content-Length) and its real bytes first,
// then padding, piece by piece, until the client goes away or `cap` bytes
// are out (the body is then cut short). What went out is counted, so a test
// can tell a client that refused the body from one that read it.
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class OversizedBodies {
public:
    // What a client that reads on is sent at most (then the body is cut).
    static constexpr std::uint64_t kCap = 64ull << 20;

    // The item's answers declare that many bytes from now on.
    void declare(const std::string& id, std::uint64_t bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_declared[id] = bytes;
    }
    std::optional<std::uint64_t> declared(const std::string& id) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_declared.find(id);
        if (it == m_declared.end()) return std::nullopt;
        return it->second;
    }
    // Body bytes the item's answers got out to the connection, all together.
    std::uint64_t sent(const std::string& id) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sent.find(id);
        return it == m_sent.end() ? 0 : it->second;
    }

    // Sends the item's answer: status 200, the declared length, `head` and
    // then padding.
    void send(const std::string& id, Poco::Net::HTTPServerResponse& resp, const std::string& contentType,
              const std::string& head) {
        const std::uint64_t declaredBytes = declared(id).value_or(head.size());
        resp.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
        resp.setContentType(contentType);
        resp.setContentLength64(static_cast<Poco::UInt64>(declaredBytes));
        resp.setKeepAlive(false);
        std::string piece(64 * 1024, '\0');
        std::uint64_t out = 0;
        try {
            std::ostream& body = resp.send();
            while (out < declaredBytes && out < kCap && body.good()) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), kCap - out));
                if (out < head.size()) {
                    const std::size_t from = static_cast<std::size_t>(out);
                    const std::size_t headPart = std::min(n, head.size() - from);
                    std::copy_n(head.data() + from, headPart, piece.data());
                    std::fill(piece.begin() + static_cast<std::ptrdiff_t>(headPart), piece.end(), '\0');
                } else {
                    std::fill(piece.begin(), piece.end(), '\0');
                }
                body.write(piece.data(), static_cast<std::streamsize>(n));
                body.flush();
                if (!body.good()) break;
                out += n;
            }
        } catch (...) {
            // The client went away: what went out so far is counted.
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent[id] += out;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::uint64_t> m_declared;
    std::map<std::string, std::uint64_t> m_sent;
};
