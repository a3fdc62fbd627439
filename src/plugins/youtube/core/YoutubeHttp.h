#pragma once
#include "HttpConnections.h"

#include <Poco/URI.h>

#include <cstddef>
#include <istream>
#include <string>

namespace Kelvoda_Plugin_Core {
class PluginCore;
}

namespace Kelvoda_Plugin_Youtube {

// Limits and trust settings of every request the core makes.
struct YoutubeHttpSettings {
    // PEM file of the authorities to trust; empty: the system's.
    std::string caFile;
    // Feed pages followed at most (the first counts).
    int maxPages = 1000;
    // Largest feed page or thumbnail read.
    std::size_t maxBodyBytes = 32 * 1024 * 1024;
};

// The core's HTTP(S) access: verified TLS for https (against the configured
// CA file or the system's authorities), plain for http, bounded reads.
class YoutubeHttp {
public:
    static YoutubeHttpSettings settings();
    static void setSettings(const YoutubeHttpSettings& settings);
    // Takes "plugin.caFile" from the configuration (absent: the system's).
    static void loadSettings(Kelvoda_Plugin_Core::PluginCore& core);

    static Kelvoda_Plugin_Core::HttpConnections& connections();

    // Scheme, host and port (defaults filled in) alike.
    static bool sameOrigin(const Poco::URI& a, const Poco::URI& b);
    // Path (or "/") and query, without a fragment.
    static std::string requestTarget(const Poco::URI& uri);
    // The stream as text; Poco::DataFormatException beyond maxBytes.
    static std::string readBounded(std::istream& in, std::size_t maxBytes);
};

}  // namespace Kelvoda_Plugin_Youtube
