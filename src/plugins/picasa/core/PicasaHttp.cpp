#include "PicasaHttp.h"

#include "PluginCore.h"
#include "TlsClient.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/Net/NetException.h>

#include <mutex>
#include <vector>

namespace Kelvoda_Plugin_Picasa {

namespace {

std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}

PicasaHttpSettings& storedSettings() {
    static PicasaHttpSettings s;
    return s;
}

}  // namespace

PicasaHttpSettings PicasaHttp::settings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return storedSettings();
}

void PicasaHttp::setSettings(const PicasaHttpSettings& settings) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    storedSettings() = settings;
}

void PicasaHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) {
    std::vector<char> value(Kelvoda_Plugin_Core::PluginCore::kBufferSize, '\0');
    std::vector<char> error(Kelvoda_Plugin_Core::PluginCore::kBufferSize, '\0');
    std::string caFile;
    if (core.getValueString("plugin.caFile", value.data(), error.data()) == 1) caFile = value.data();
    std::lock_guard<std::mutex> lock(settingsMutex());
    storedSettings().caFile = caFile;
}

bool PicasaHttp::sameOrigin(const Poco::URI& a, const Poco::URI& b) {
    return Poco::icompare(a.getScheme(), b.getScheme()) == 0 && Poco::icompare(a.getHost(), b.getHost()) == 0 &&
           a.getPort() == b.getPort();
}

std::unique_ptr<Poco::Net::HTTPClientSession> PicasaHttp::openSession(const Poco::URI& uri) {
    if (Poco::icompare(uri.getScheme(), "https") == 0)
        return TlsClient::openSession(uri.getHost(), uri.getPort(), settings().caFile);
    if (Poco::icompare(uri.getScheme(), "http") == 0)
        return std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
    throw Poco::Net::NetException("Unsupported address scheme", uri.getScheme());
}

std::string PicasaHttp::requestTarget(const Poco::URI& uri) {
    std::string target = uri.getPathEtc();
    if (target.empty() || target[0] != '/') target = "/" + target;
    // A fragment is never sent.
    const auto hash = target.find('#');
    if (hash != std::string::npos) target.erase(hash);
    return target;
}

std::string PicasaHttp::readBounded(std::istream& in, std::size_t maxBytes) {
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

std::string PicasaHttp::authorizationValue(const std::string& token) {
    return "GoogleLogin auth=" + token;
}

}  // namespace Kelvoda_Plugin_Picasa
