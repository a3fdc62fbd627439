/*
 * Turns the plug-in's settings into connection settings, reloads the configured CA file and builds
 * the sign-in header value.
 */
#include "plugins/picasa/core/PicasaHttp.h"

#include <Poco/Timespan.h>

namespace Kelvoda_Plugin_Picasa {

Kelvoda_Plugin_Core::HttpConnections::Settings PicasaHttpSettings::connectionSettings() const {
    Kelvoda_Plugin_Core::HttpConnections::Settings out;
    out.caFile = caFile;
    out.allowPlainHttp = true;
    // A stalled server must not hold the backup forever.
    out.timeout = Poco::Timespan(120, 0);
    return out;
}

void PicasaHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) {
    // The whole record is replaced at the end, so it starts as a copy that carries the limits
    // over.
    PicasaHttpSettings updated = settings();
    updated.caFile = configValue(core, "plugin.caFile");
    setSettings(updated);
}

std::string PicasaHttp::authorizationValue(const std::string& token) { return "GoogleLogin auth=" + token; }

}  // namespace Kelvoda_Plugin_Picasa
