#pragma once
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Gmail {

// Signed-in GETs of the contacts feed and photos. The token goes only to the
// origin (scheme, host, port) of the configured feed address, over verified
// TLS (the CA file, or the system's authorities); a request elsewhere is not
// sent.
class ContactsHttp {
public:
    struct Reply {
        int status = 0;
        std::string body;
    };
    ContactsHttp(std::string feedUrl, std::string token, std::string caFile);
    // True when the address is https at the feed's origin.
    bool mayReceiveToken(const std::string& url) const;
    // None when the address may not receive the token; throws Poco
    // exceptions for network, TLS and HTTP failures. Bodies above the limit
    // are a failure.
    std::optional<Reply> get(const std::string& url) const;

    static constexpr std::size_t kMaxBody = 64u * 1024u * 1024u;

private:
    std::string m_feedUrl;
    std::string m_token;
    std::string m_caFile;
};

}  // namespace Kelvoda_Plugin_Gmail
