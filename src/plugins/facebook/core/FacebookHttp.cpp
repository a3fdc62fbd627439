#include "FacebookHttp.h"

#include "PluginCore.h"

#include <Poco/Exception.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace Kelvoda_Plugin_Facebook {

namespace {

std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}

FacebookHttpSettings& stored() {
    static FacebookHttpSettings s;
    return s;
}

Kelvoda_Plugin_Core::HttpConnections::Settings connectionSettings(const FacebookHttpSettings& settings) {
    Kelvoda_Plugin_Core::HttpConnections::Settings out;
    out.caFile = settings.caFile;
    // Media addresses the service lists may be plain http; queries always
    // go out over https (FqlRequest forces the scheme).
    out.allowPlainHttp = true;
    out.timeout = Poco::Timespan(120, 0);
    return out;
}

}  // namespace

FacebookHttpSettings FacebookHttp::settings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return stored();
}

void FacebookHttp::setSettings(const FacebookHttpSettings& settings) {
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        stored() = settings;
    }
    connections().setSettings(connectionSettings(settings));
}

void FacebookHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) {
    std::vector<char> value(Kelvoda_Plugin_Core::PluginCore::kBufferSize, '\0');
    std::vector<char> error(Kelvoda_Plugin_Core::PluginCore::kBufferSize, '\0');
    std::string caFile;
    if (core.getValueString("plugin.caFile", value.data(), error.data()) == 1) caFile = value.data();
    std::string apiHost;
    if (core.getValueString("plugin.apiHost", value.data(), error.data()) == 1) apiHost = value.data();
    long long pauseUnitMs = 1000;
    if (core.getValueString("plugin.queryPauseMs", value.data(), error.data()) == 1 && value[0] != '\0') {
        char* end = nullptr;
        const long long parsed = std::strtoll(value.data(), &end, 10);
        if (end != nullptr && *end == '\0' && parsed >= 0) pauseUnitMs = parsed;
    }
    FacebookHttpSettings updated;
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        stored().caFile = caFile;
        stored().pauseUnitMs = pauseUnitMs;
        if (!apiHost.empty()) stored().apiHost = apiHost;
        updated = stored();
    }
    connections().setSettings(connectionSettings(updated));
}

Kelvoda_Plugin_Core::HttpConnections& FacebookHttp::connections() {
    static Kelvoda_Plugin_Core::HttpConnections connections(connectionSettings(settings()));
    return connections;
}

void FacebookHttp::pause(std::chrono::milliseconds duration) {
    std::function<void(std::chrono::milliseconds)> sleep;
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        sleep = stored().sleep;
    }
    if (sleep) {
        sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

std::string FacebookHttp::readBounded(std::istream& in, std::size_t maxBytes) {
    std::string body;
    char buffer[8192];
    while (in) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        if (body.size() + static_cast<std::size_t>(got) > maxBytes)
            throw Poco::DataFormatException("Response body exceeds the size limit");
        body.append(buffer, static_cast<std::size_t>(got));
    }
    return body;
}

}  // namespace Kelvoda_Plugin_Facebook
