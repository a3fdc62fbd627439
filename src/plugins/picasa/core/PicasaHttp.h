#pragma once
#include "plugincore/HttpConnections.h"
#include "plugincore/PluginHttpState.h"

#include <Poco/URI.h>

#include <cstddef>
#include <string>

namespace Kelvoda_Plugin_Picasa {

// Limits and trust settings shared by every request the plug-in makes.
struct PicasaHttpSettings {
    // PEM file of the authorities to trust; empty: the system's authorities.
    std::string caFile;
    // Pages of one feed followed at most (the first page counts).
    int maxPages = 1000;
    // Largest feed page or sign-in reply read into memory.
    std::size_t maxBodyBytes = 32 * 1024 * 1024;

    // Verified TLS for "https" (TlsClient: chain against the CA file or the
    // system's authorities, and the peer's name, for every connection and
    // reconnect), plain for "http" (the configured feed and the addresses it
    // lists may use it).
    Kelvoda_Plugin_Core::HttpConnections::Settings connectionSettings() const;
};

// The plug-in's HTTP(S) access: process-wide settings (thread-safe) and the
// connections every request goes over, kept alive per origin while a
// backup's HttpConnections::Run lives. The sign-in token is sent only to the
// origin it belongs to (HttpConnections::sameOrigin).
class PicasaHttp : public Kelvoda_Plugin_Core::PluginHttpState<PicasaHttpSettings> {
public:
    // Takes "plugin.caFile" from the plug-in's configuration (absent: the
    // system's authorities); the limits keep their values.
    static void loadSettings(Kelvoda_Plugin_Core::PluginCore& core);

    // "GoogleLogin auth=<token>", the Authorization value of a signed-in request.
    static std::string authorizationValue(const std::string& token);
};

}  // namespace Kelvoda_Plugin_Picasa
