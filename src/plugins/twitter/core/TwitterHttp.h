#pragma once
#include "plugincore/HttpConnections.h"
#include "plugincore/PluginHttpState.h"

#include <chrono>
#include <cstddef>
#include <istream>
#include <string>

namespace Kelvoda_Plugin_Twitter {

// Settings every request of the plug-in shares.
struct TwitterHttpSettings {
    // PEM file of the authorities to trust; empty: the system's.
    std::string caFile;
    // Host (and port, when not the scheme's default) that the signature base
    // string names as the API's origin.
    std::string apiHost = "api.twitter.com";
    // Largest timeline page read into memory.
    std::size_t maxPageBytes = 16 * 1024 * 1024;

    // Verified TLS for "https"; the configured addresses and the links in
    // statuses may be plain http.
    Kelvoda_Plugin_Core::HttpConnections::Settings connectionSettings() const;
};

// The plug-in's HTTP(S) access: each request follows its address's scheme,
// "https" over TLS verified by TlsClient; any other scheme is refused.
// Connections are kept per origin while an HttpConnections::Run lives (the
// timeline walk holds one). Pauses between attempts wait on the Clock.
class TwitterHttp : public Kelvoda_Plugin_Core::PluginHttpState<TwitterHttpSettings> {
public:
    // "plugin.caFile" and "plugin.apiHost" from the configuration (absent:
    // the system's authorities, the default host).
    static void loadSettings(Kelvoda_Plugin_Core::PluginCore& core);

    // The pause between attempts, on the Clock.
    static void sleep(std::chrono::milliseconds duration);

    // The whole stream as text, up to maxBytes (Poco::DataFormatException
    // beyond); what was read stays in body when the read fails.
    static void readBounded(std::istream& in, std::size_t maxBytes, std::string& body);
};

}  // namespace Kelvoda_Plugin_Twitter
