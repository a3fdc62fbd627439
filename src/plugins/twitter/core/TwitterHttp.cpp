#include "TwitterHttp.h"

#include "PluginCore.h"

#include <Poco/Exception.h>

#include <mutex>
#include <thread>
#include <vector>

namespace Kelvoda_Plugin_Twitter {

namespace {

std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}

TwitterHttpSettings& storedSettings() {
    static TwitterHttpSettings s;
    return s;
}

TwitterHttp::Sleep& storedSleep() {
    static TwitterHttp::Sleep s;
    return s;
}

Kelvoda_Plugin_Core::HttpConnections::Settings connectionSettings(const TwitterHttpSettings& settings) {
    Kelvoda_Plugin_Core::HttpConnections::Settings out;
    out.caFile = settings.caFile;
    // The configured addresses and the links in statuses may be plain http.
    out.allowPlainHttp = true;
    out.timeout = Poco::Timespan(120, 0);
    return out;
}

}  // namespace

TwitterHttpSettings TwitterHttp::settings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return storedSettings();
}

void TwitterHttp::setSettings(const TwitterHttpSettings& settings) {
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        storedSettings() = settings;
    }
    connections().setSettings(connectionSettings(settings));
}

void TwitterHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) {
    std::vector<char> value(Kelvoda_Plugin_Core::PluginCore::kBufferSize, '\0');
    std::vector<char> error(Kelvoda_Plugin_Core::PluginCore::kBufferSize, '\0');
    TwitterHttpSettings updated = settings();
    updated.caFile.clear();
    if (core.getValueString("plugin.caFile", value.data(), error.data()) == 1) updated.caFile = value.data();
    value.assign(value.size(), '\0');
    if (core.getValueString("plugin.apiHost", value.data(), error.data()) == 1 && value[0] != '\0')
        updated.apiHost = value.data();
    setSettings(updated);
}

Kelvoda_Plugin_Core::HttpConnections& TwitterHttp::connections() {
    static Kelvoda_Plugin_Core::HttpConnections connections(connectionSettings(settings()));
    return connections;
}

void TwitterHttp::sleep(std::chrono::milliseconds duration) {
    Sleep sleeper;
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        sleeper = storedSleep();
    }
    if (sleeper) {
        sleeper(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

void TwitterHttp::setSleep(Sleep sleep) {
    std::lock_guard<std::mutex> lock(settingsMutex());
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
