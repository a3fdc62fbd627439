/*
 * Builds the connection settings for the core's requests and refreshes the CA file from the
 * configuration.
 */
#include "plugins/youtube/core/YoutubeHttp.h"

#include <Poco/Timespan.h>

namespace Kelvoda_Plugin_Youtube {

Kelvoda_Plugin_Core::HttpConnections::Settings YoutubeHttpSettings::connectionSettings() const {
    Kelvoda_Plugin_Core::HttpConnections::Settings out;
    out.caFile = caFile;
    out.allowPlainHttp = true;
    out.timeout = Poco::Timespan(120, 0);
    return out;
}

void YoutubeHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) {
    // Starting from the current settings keeps maxPages and maxBodyBytes as they were.
    YoutubeHttpSettings updated = settings();
    updated.caFile = configValue(core, "plugin.caFile");
    setSettings(updated);
}

}  // namespace Kelvoda_Plugin_Youtube
