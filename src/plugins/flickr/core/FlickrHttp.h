#pragma once
#include "plugincore/HttpConnections.h"
#include "plugincore/PluginHttpState.h"

#include <Poco/URI.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Kelvoda_Plugin_Flickr {

// One REST parameter: name and plain value.
using RequestParameter = std::pair<std::string, std::string>;

// The CA file is the plug-in's only HTTP setting.
struct FlickrHttpSettings {
    // PEM file of the authorities to trust; empty: the system's.
    std::string caFile;
    // Media addresses the service lists may use http; REST calls are held to
    // https by getRest.
    Kelvoda_Plugin_Core::HttpConnections::Settings connectionSettings() const;
};

// The plug-in's signed REST requests and its HTTP(S) access.
//
// A request is signed with the MD5 digest (lower-case hex) of the API secret
// followed by every parameter's name and plain value, the names in ascending
// byte order; the secret itself is never sent. REST requests go only to the
// configured data URL's origin over verified TLS; media bodies may come over
// plain http as well (they carry no token).
class FlickrHttp : public Kelvoda_Plugin_Core::PluginHttpState<FlickrHttpSettings> {
public:
    // Fixed values of the photo-list requests.
    static constexpr const char* kExtras =
        "date_upload, last_update, date_taken, media, url_m, url_o, url_t, tags, description";
    // Largest REST reply read into memory.
    static constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;

    // The signature of the parameters under the secret.
    static std::string signature(const std::string& apiSecret, std::vector<RequestParameter> parameters);

    // The request target: the data URL's path (its own query and fragment
    // dropped), "?method=", then "&name=value" for the other parameters in
    // the order given, then "&api_sig=" and the signature. Values are form
    // encoded, which leaves ids, keys and page numbers as they are.
    static std::string requestTarget(const Poco::URI& dataUrl, const std::string& method,
                                     const std::vector<RequestParameter>& parametersInOrder,
                                     const std::string& signature);

    // Form encoding of one value (space as "+").
    static std::string formEncode(const std::string& value);

    // GET of the target at the data URL's origin; the body (bounded) into
    // body. Answers the status. Only https origins are asked: a plain-http
    // data URL throws Poco::Net::NetException, as does a refused peer.
    static int getRest(const Poco::URI& dataUrl, const std::string& target, std::string& body);

    // The connections every request goes over (connections(): verified TLS
    // for https, against "plugin.caFile" when set, else the system's
    // authorities).
    // Takes "plugin.caFile" from the configuration (absent: system CAs).
    static void loadSettings(Kelvoda_Plugin_Core::PluginCore& core);
    static void setCaFile(const std::string& caFile);
};

}  // namespace Kelvoda_Plugin_Flickr
