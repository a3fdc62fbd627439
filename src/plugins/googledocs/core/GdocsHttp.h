#pragma once
#include "plugincore/HttpConnections.h"
#include "plugincore/PluginHttpState.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include <cstddef>
#include <string>

namespace Kelvoda_Plugin_Gdocs {

// The CA file is the plug-in's only HTTP setting.
struct GdocsHttpSettings {
    // PEM file of the authorities to trust; empty: the system's.
    std::string caFile;
    Kelvoda_Plugin_Core::HttpConnections::Settings connectionSettings() const;
};

// The plug-in's HTTPS access: kept connections whose TLS always verifies the
// peer (TlsClient, per connection: the configured CA file or the system's
// authorities), bounded reads, and the origin rule for the sign-in token.
class GdocsHttp : public Kelvoda_Plugin_Core::PluginHttpState<GdocsHttpSettings> {
public:
    // Pages of one feed followed at most (the first page counts).
    static constexpr int kMaxPages = 10000;
    // Largest feed page read into memory.
    static constexpr std::size_t kMaxPageBytes = 32 * 1024 * 1024;
    // Time limit of every send and receive.
    static constexpr int kTimeoutSeconds = 60;

    // Takes "plugin.caFile" from the configuration (absent: the system's
    // authorities) for connections made from now on.
    static void loadSettings(Kelvoda_Plugin_Core::PluginCore& core);
    // The same with the CA file given (empty: the system's authorities).
    static void setCaFile(const std::string& caFile);

    // The absolute-form request target: the whole address without fragment.
    static std::string absoluteTarget(const Poco::URI& uri);
    // The signed GET every feed page and export is fetched with; one sent
    // ahead is taken only by the same request (token included).
    static Poco::Net::HTTPRequest signedGet(const Poco::URI& uri, const std::string& token);
};

}  // namespace Kelvoda_Plugin_Gdocs
