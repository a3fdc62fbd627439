/*
 * Builds, signs and sends the plug-in's REST requests and supplies the settings of its
 * connections. A caller gets a signature over the plain values, passes it to requestTarget(),
 * which encodes those values, and sends the result with getRest(). The CA file set by
 * loadSettings() or setCaFile() is shared by the connections.
 */
#include "plugins/flickr/core/FlickrHttp.h"

#include "platform/FlickrApi.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include <algorithm>
#include <cstdio>

namespace Kelvoda_Plugin_Flickr {

std::string FlickrHttp::signature(const std::string& apiSecret, std::vector<RequestParameter> parameters) {
    try {
        return FlickrApi::apiSig(apiSecret, std::move(parameters));
    } catch (const std::runtime_error& failure) {
        // Poco::Exception does not derive from std::runtime_error, so a handler for Poco
        // exceptions would miss the original type.
        throw Poco::RuntimeException(failure.what());
    }
}

std::string FlickrHttp::formEncode(const std::string& value) {
    std::string out;
    // The byte must be unsigned: a negative char would print as eight hex digits and not fit the
    // buffer. A UTF-8 "é" comes out as "%C3%A9".
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '@') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            // Room for "%", two hex digits and the closing NUL.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

std::string FlickrHttp::requestTarget(const Poco::URI& dataUrl, const std::string& method,
                                      const std::vector<RequestParameter>& parametersInOrder,
                                      const std::string& signature) {
    std::string target = dataUrl.getPath();
    // An address without a path still needs a leading "/", so the target then starts with
    // "/?method=".
    if (target.empty() || target[0] != '/') target = "/" + target;
    target += "?method=" + formEncode(method);
    for (const auto& [name, value] : parametersInOrder) target += "&" + name + "=" + formEncode(value);
    target += "&api_sig=" + signature;
    return target;
}

int FlickrHttp::getRest(const Poco::URI& dataUrl, const std::string& target, std::string& body) {
    // The token travels with every REST call: never in clear.
    if (Poco::icompare(dataUrl.getScheme(), "https") != 0)
        throw Poco::Net::NetException("The service address must use https");
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    // Emptied before the exchange, so a call that throws does not leave an earlier reply in the
    // caller's string.
    body.clear();
    return connections().exchange(dataUrl, request, {}, [&](const Poco::Net::HTTPResponse& response, std::istream& in) {
        body = Kelvoda_Plugin_Core::HttpConnections::readBounded(response, in, kMaxBodyBytes);
    });
}

Kelvoda_Plugin_Core::HttpConnections::Settings FlickrHttpSettings::connectionSettings() const {
    Kelvoda_Plugin_Core::HttpConnections::Settings out;
    out.caFile = caFile;
    out.allowPlainHttp = true;
    // A stalled server must not hold the backup forever.
    out.timeout = Poco::Timespan(120, 0);
    return out;
}

void FlickrHttp::setCaFile(const std::string& caFile) { setSettings(FlickrHttpSettings{caFile}); }

void FlickrHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) { setCaFile(configValue(core, "plugin.caFile")); }

}  // namespace Kelvoda_Plugin_Flickr
