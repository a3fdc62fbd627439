#pragma once
#include "HttpConnections.h"

#include <Poco/URI.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

namespace Kelvoda_Plugin_Core {
class PluginCore;
}

namespace Kelvoda_Plugin_Picasa {

// Limits and trust settings shared by every request the plug-in makes.
struct PicasaHttpSettings {
    // PEM file of the authorities to trust; empty: the system's authorities.
    std::string caFile;
    // Pages of one feed followed at most (the first page counts).
    int maxPages = 1000;
    // Largest feed page or sign-in reply read into memory.
    std::size_t maxBodyBytes = 32 * 1024 * 1024;
};

// The plug-in's HTTP(S) access: connections whose TLS always verifies the peer,
// bounded reads, and the origin rule for the sign-in token (it is sent only to
// the origin it belongs to).
class PicasaHttp {
public:
    // Process-wide settings (thread-safe).
    static PicasaHttpSettings settings();
    static void setSettings(const PicasaHttpSettings& settings);
    // Takes "plugin.caFile" from the plug-in's configuration (absent: the
    // system's authorities); the limits keep their values.
    static void loadSettings(Kelvoda_Plugin_Core::PluginCore& core);

    // True when scheme, host and port (defaults filled in) are the same.
    static bool sameOrigin(const Poco::URI& a, const Poco::URI& b);

    // The connections every request of the plug-in goes over: verified TLS
    // for "https" (TlsClient: chain against the configured CA file or the
    // system's authorities, and the peer's name, for every connection and
    // reconnect), plain for "http"; any other scheme throws
    // Poco::Net::NetException, and so does a refused peer. Kept alive per
    // origin while a backup's HttpConnections::Run lives; the settings above
    // (CA file) apply to it.
    static Kelvoda_Plugin_Core::HttpConnections& connections();

    // The request target of a URI: its path (or "/") and query.
    static std::string requestTarget(const Poco::URI& uri);

    // The whole stream as text; throws Poco::DataFormatException when it holds
    // more than maxBytes.
    static std::string readBounded(std::istream& in, std::size_t maxBytes);

    // "GoogleLogin auth=<token>", the Authorization value of a signed-in request.
    static std::string authorizationValue(const std::string& token);
};

}  // namespace Kelvoda_Plugin_Picasa
