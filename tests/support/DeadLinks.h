#pragma once
// Addresses of media as old accounts hold them, for the stand-ins to serve in
// their listings: on a host that no longer resolves (a name under ".invalid",
// which never does) and on a port of 127.0.0.1 where nothing listens, so the
// connection is refused at once. Neither ever reaches a server, so a test
// proves that nothing was fetched there by the stand-in's own log.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

enum class DeadLink {
    None,          // the stand-in's own address
    Unresolvable,  // https://media-gone.example.invalid
    Refused,       // https://127.0.0.1:<a port bound but not listening>
};

namespace dead_links {

inline constexpr const char* kUnresolvableHost = "media-gone.example.invalid";

// A port of 127.0.0.1 held for the whole process by a socket that is bound
// and never listens: every connection to it is refused, and no server of the
// tests can take it meanwhile.
inline std::uint16_t refusedPort() {
    static const std::uint16_t port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) throw std::runtime_error("no socket for the refused port");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            throw std::runtime_error("the refused port could not be bound");
        }
        // Kept open on purpose until the process ends.
        return ntohs(address.sin_port);
    }();
    return port;
}

// The host (and port) a dead link names, as an item's failure text names it.
inline std::string hostOf(DeadLink kind) {
    if (kind == DeadLink::Unresolvable) return kUnresolvableHost;
    if (kind == DeadLink::Refused) return "127.0.0.1:" + std::to_string(refusedPort());
    return {};
}

// "https://<host>" for a dead link; `own` for DeadLink::None.
inline std::string origin(DeadLink kind, const std::string& own, const std::string& scheme = "https") {
    if (kind == DeadLink::None) return own;
    return scheme + "://" + hostOf(kind);
}

}  // namespace dead_links
