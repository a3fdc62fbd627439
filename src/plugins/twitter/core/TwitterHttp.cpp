/*
 * Supplies the settings Twitter's requests share, the pause between attempts and a size-limited
 * read of response bodies. loadSettings must run before the requests that are to use the
 * configured values.
 */
#include "plugins/twitter/core/TwitterHttp.h"

#include "platform/Clock.h"

#include <Poco/Exception.h>

namespace Kelvoda_Plugin_Twitter {

Kelvoda_Plugin_Core::HttpConnections::Settings TwitterHttpSettings::connectionSettings() const {
    Kelvoda_Plugin_Core::HttpConnections::Settings out;
    out.caFile = caFile;
    out.allowPlainHttp = true;
    // 120 seconds and 0 microseconds.
    out.timeout = Poco::Timespan(120, 0);
    return out;
}

void TwitterHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) {
    // Starting from the current settings keeps maxPageBytes, and also the host when none is
    // configured; caFile is replaced even by an empty value.
    TwitterHttpSettings updated = settings();
    updated.caFile = configValue(core, "plugin.caFile");
    const std::string apiHost = configValue(core, "plugin.apiHost");
    if (!apiHost.empty()) updated.apiHost = apiHost;
    setSettings(updated);
}

void TwitterHttp::sleep(std::chrono::milliseconds duration) { Clock::sleep(duration); }

void TwitterHttp::readBounded(std::istream& in, std::size_t maxBytes, std::string& body) {
    char buffer[8192];
    while (in) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        // Checked before appending, so body never grows past maxBytes, and text already in body
        // counts towards the limit.
        if (body.size() + static_cast<std::size_t>(got) > maxBytes)
            throw Poco::DataFormatException("Response body exceeds the size limit");
        body.append(buffer, static_cast<std::size_t>(got));
    }
    if (in.bad()) throw Poco::IOException("Response body cut off");
}

}  // namespace Kelvoda_Plugin_Twitter
