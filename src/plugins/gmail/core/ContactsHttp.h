#pragma once
#include "plugincore/HttpConnections.h"
#include "plugincore/PluginHttpState.h"

#include <optional>
#include <string>

namespace Kelvoda_Plugin_Gmail {

// Trust settings of the contacts requests.
struct ContactsHttpSettings {
    // PEM file of the authorities to trust; empty: the system's authorities.
    std::string caFile;
    // https only, verified by TlsClient on every connection and reconnect.
    Kelvoda_Plugin_Core::HttpConnections::Settings connectionSettings() const;
};

// Signed-in GETs of the contacts feed and photos over the plug-in's kept
// connections (HttpConnections: one per origin while a Run lives). The token
// goes only to the origin (scheme, host, port) of the configured feed
// address, and only over https; a request elsewhere is not sent.
class ContactsHttp : public Kelvoda_Plugin_Core::PluginHttpState<ContactsHttpSettings> {
public:
    struct Reply {
        int status = 0;
        std::string body;
    };
    // caFile: the authorities the connections trust (empty: the system's).
    ContactsHttp(std::string feedUrl, std::string token, std::string caFile);
    // True when the address is https at the feed's origin.
    bool mayReceiveToken(const std::string& url) const;
    // None when the address may not receive the token; throws Poco
    // exceptions for network, TLS and HTTP failures. Bodies above the limit,
    // and bodies shorter than their declared length, are a failure.
    std::optional<Reply> get(const std::string& url) const;

    static constexpr std::size_t kMaxBody = 64u * 1024u * 1024u;

private:
    std::string m_feedUrl;
    std::string m_token;
    std::string m_caFile;
};

}  // namespace Kelvoda_Plugin_Gmail
