#pragma once
#include "plugincore/HttpConnections.h"
#include "plugincore/PluginHttpState.h"

#include <Poco/URI.h>

#include <cstddef>
#include <string>

namespace Kelvoda_Plugin_Youtube {

// Limits and trust settings of every request the core makes.
struct YoutubeHttpSettings {
    // PEM file of the authorities to trust; empty: the system's.
    std::string caFile;
    // Feed pages followed at most (the first counts).
    int maxPages = 1000;
    // Largest feed page or thumbnail read.
    std::size_t maxBodyBytes = 32 * 1024 * 1024;

    // Verified TLS for https; the feed and thumbnails may be configured over
    // http.
    Kelvoda_Plugin_Core::HttpConnections::Settings connectionSettings() const;
};

// The core's HTTP(S) access: verified TLS for https (against the configured
// CA file or the system's authorities), plain for http, bounded reads.
class YoutubeHttp : public Kelvoda_Plugin_Core::PluginHttpState<YoutubeHttpSettings> {
public:
    // Takes "plugin.caFile" from the configuration (absent: the system's).
    static void loadSettings(Kelvoda_Plugin_Core::PluginCore& core);
};

}  // namespace Kelvoda_Plugin_Youtube
