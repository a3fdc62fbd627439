#include "TwitterHttp.h"

#include <Poco/Exception.h>

#include <mutex>
#include <thread>

namespace Kelvoda_Plugin_Twitter {

namespace {

std::mutex& sleepMutex() {
    static std::mutex m;
    return m;
}

TwitterHttp::Sleep& storedSleep() {
    static TwitterHttp::Sleep s;
    return s;
}

}  // namespace

Kelvoda_Plugin_Core::HttpConnections::Settings TwitterHttpSettings::connectionSettings() const {
    Kelvoda_Plugin_Core::HttpConnections::Settings out;
    out.caFile = caFile;
    out.allowPlainHttp = true;
    out.timeout = Poco::Timespan(120, 0);
    return out;
}

void TwitterHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) {
    TwitterHttpSettings updated = settings();
    updated.caFile = configValue(core, "plugin.caFile");
    const std::string apiHost = configValue(core, "plugin.apiHost");
    if (!apiHost.empty()) updated.apiHost = apiHost;
    setSettings(updated);
}

void TwitterHttp::sleep(std::chrono::milliseconds duration) {
    Sleep sleeper;
    {
        std::lock_guard<std::mutex> lock(sleepMutex());
        sleeper = storedSleep();
    }
    if (sleeper) {
        sleeper(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

void TwitterHttp::setSleep(Sleep sleep) {
    std::lock_guard<std::mutex> lock(sleepMutex());
    storedSleep() = std::move(sleep);
}

void TwitterHttp::readBounded(std::istream& in, std::size_t maxBytes, std::string& body) {
    char buffer[8192];
    while (in) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        if (body.size() + static_cast<std::size_t>(got) > maxBytes)
            throw Poco::DataFormatException("Response body exceeds the size limit");
        body.append(buffer, static_cast<std::size_t>(got));
    }
    if (in.bad()) throw Poco::IOException("Response body cut off");
}

}  // namespace Kelvoda_Plugin_Twitter
