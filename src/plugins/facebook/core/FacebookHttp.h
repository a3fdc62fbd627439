#pragma once
#include "plugincore/HttpConnections.h"
#include "plugincore/PluginHttpState.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// Settings shared by every request of the plug-in.
struct FacebookHttpSettings {
    // PEM file of the authorities to trust; empty: the system's.
    std::string caFile;
    // Pages of one list followed at most.
    int maxPages = 10000;
    // Largest list answer read into memory.
    std::size_t maxBodyBytes = 64 * 1024 * 1024;
    // Redirects a media request follows at most.
    int maxRedirects = 5;
    // The service's built-in API host ("https://host[:port]") that the
    // first-generation lists ask at "/method/fql.query".
    std::string apiHost = "https://api.facebook.com";
    // The pause between sending a query and reading its answer: attempt x
    // this many milliseconds ("plugin.queryPauseMs", default 1000).
    long long pauseUnitMs = 1000;

    // Media addresses the service lists may be plain http; queries always go
    // out over https (FqlRequest forces the scheme).
    Kelvoda_Plugin_Core::HttpConnections::Settings connectionSettings() const;
};

// The plug-in's HTTP(S) access: kept connections whose TLS always verifies
// the peer (TlsClient, against the CA file or the system's authorities),
// each connection with a context of its own.
class FacebookHttp : public Kelvoda_Plugin_Core::PluginHttpState<FacebookHttpSettings> {
public:
    // Takes "plugin.caFile" (absent: the system's authorities) and
    // "plugin.apiHost" (absent: the built-in host) and "plugin.queryPauseMs"
    // (absent or not a number: 1000) from the configuration.
    static void loadSettings(Kelvoda_Plugin_Core::PluginCore& core);
    // Waits the pause on the Clock.
    static void pause(std::chrono::milliseconds duration);
};

}  // namespace Kelvoda_Plugin_Facebook
