/*
 * Turns configuration values into the settings the plug-in's requests share. loadSettings edits a
 * copy of the current settings and stores it back whole, so fields without a key keep their
 * values.
 */
#include "plugins/facebook/core/FacebookHttp.h"

#include "platform/Clock.h"

#include <Poco/Timespan.h>

#include <cstdlib>

namespace Kelvoda_Plugin_Facebook {

Kelvoda_Plugin_Core::HttpConnections::Settings FacebookHttpSettings::connectionSettings() const {
    Kelvoda_Plugin_Core::HttpConnections::Settings out;
    out.caFile = caFile;
    out.allowPlainHttp = true;
    out.timeout = Poco::Timespan(120, 0);
    return out;
}

void FacebookHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) {
    FacebookHttpSettings updated = settings();
    updated.caFile = configValue(core, "plugin.caFile");
    const std::string apiHost = configValue(core, "plugin.apiHost");
    if (!apiHost.empty()) updated.apiHost = apiHost;
    // Reset first, so a rejected text gives 1000 and not an earlier load's value.
    updated.pauseUnitMs = 1000;
    const std::string pause = configValue(core, "plugin.queryPauseMs");
    if (!pause.empty()) {
        char* end = nullptr;
        const long long parsed = std::strtoll(pause.c_str(), &end, 10);
        // The whole text must be a number: "500" gives 500 and "0" no pause, while "500ms" and
        // "-1" leave 1000.
        if (end != nullptr && *end == '\0' && parsed >= 0) updated.pauseUnitMs = parsed;
    }
    setSettings(updated);
}

void FacebookHttp::pause(std::chrono::milliseconds duration) { Clock::sleep(duration); }

}  // namespace Kelvoda_Plugin_Facebook
