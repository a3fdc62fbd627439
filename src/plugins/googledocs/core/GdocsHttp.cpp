/*
 * Supplies the plug-in's connection settings and builds its signed feed requests. The CA file is
 * the one setting that varies; a change of it replaces the shared settings from which connections
 * are made.
 */
#include "plugins/googledocs/core/GdocsHttp.h"

#include "plugincore/GoogleClientLogin.h"

#include <Poco/Exception.h>
#include <Poco/Timespan.h>

namespace Kelvoda_Plugin_Gdocs {

Kelvoda_Plugin_Core::HttpConnections::Settings GdocsHttpSettings::connectionSettings() const {
    Kelvoda_Plugin_Core::HttpConnections::Settings out;
    out.caFile = caFile;
    // Plain HTTP stays off, as requests carry the sign-in token in a header.
    out.allowPlainHttp = false;
    out.timeout = Poco::Timespan(GdocsHttp::kTimeoutSeconds, 0);
    return out;
}

void GdocsHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) { setCaFile(configValue(core, "plugin.caFile")); }

void GdocsHttp::setCaFile(const std::string& caFile) {
    // Unchanged settings keep the open connections.
    if (settings().caFile != caFile) setSettings(GdocsHttpSettings{caFile});
}

std::string GdocsHttp::absoluteTarget(const Poco::URI& uri) {
    Poco::URI copy(uri);
    // A fragment is meant for the client alone and is not part of a request target.
    copy.setFragment("");
    return copy.toString();
}

Poco::Net::HTTPRequest GdocsHttp::signedGet(const Poco::URI& uri, const std::string& token) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, absoluteTarget(uri),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Authorization", Kelvoda_Plugin_Core::GoogleClientLogin::authorizationValue(token));
    request.set("GData-Version", "3.0");
    // Asks the server to leave the connection open so that a later request can use it.
    request.setKeepAlive(true);
    return request;
}

}  // namespace Kelvoda_Plugin_Gdocs
