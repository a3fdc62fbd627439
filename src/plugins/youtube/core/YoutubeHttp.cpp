#include "YoutubeHttp.h"

#include "PluginCore.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

#include <mutex>
#include <vector>

namespace Kelvoda_Plugin_Youtube {

namespace {

std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}

YoutubeHttpSettings& storedSettings() {
    static YoutubeHttpSettings s;
    return s;
}

Kelvoda_Plugin_Core::HttpConnections::Settings connectionSettings(const YoutubeHttpSettings& settings) {
    Kelvoda_Plugin_Core::HttpConnections::Settings out;
    out.caFile = settings.caFile;
    // The feed and thumbnails may be configured over http.
    out.allowPlainHttp = true;
    out.timeout = Poco::Timespan(120, 0);
    return out;
}

}  // namespace

YoutubeHttpSettings YoutubeHttp::settings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return storedSettings();
}

void YoutubeHttp::setSettings(const YoutubeHttpSettings& settings) {
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        storedSettings() = settings;
    }
    connections().setSettings(connectionSettings(settings));
}

void YoutubeHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) {
    std::vector<char> value(Kelvoda_Plugin_Core::PluginCore::kBufferSize, '\0');
    std::vector<char> error(Kelvoda_Plugin_Core::PluginCore::kBufferSize, '\0');
    std::string caFile;
    if (core.getValueString("plugin.caFile", value.data(), error.data()) == 1) caFile = value.data();
    YoutubeHttpSettings updated;
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        storedSettings().caFile = caFile;
        updated = storedSettings();
    }
    connections().setSettings(connectionSettings(updated));
}

Kelvoda_Plugin_Core::HttpConnections& YoutubeHttp::connections() {
    static Kelvoda_Plugin_Core::HttpConnections connections(connectionSettings(settings()));
    return connections;
}

bool YoutubeHttp::sameOrigin(const Poco::URI& a, const Poco::URI& b) {
    return Poco::icompare(a.getScheme(), b.getScheme()) == 0 && Poco::icompare(a.getHost(), b.getHost()) == 0 &&
           a.getPort() == b.getPort();
}

std::string YoutubeHttp::requestTarget(const Poco::URI& uri) {
    std::string target = uri.getPathEtc();
    if (target.empty() || target[0] != '/') target = "/" + target;
    const auto hash = target.find('#');
    if (hash != std::string::npos) target.erase(hash);
    return target;
}

std::string YoutubeHttp::readBounded(std::istream& in, std::size_t maxBytes) {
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

}  // namespace Kelvoda_Plugin_Youtube
