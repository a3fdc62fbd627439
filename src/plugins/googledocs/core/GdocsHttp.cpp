#include "GdocsHttp.h"

#include "PluginCore.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>

#include <vector>

namespace Kelvoda_Plugin_Gdocs {

namespace {

Kelvoda_Plugin_Core::HttpConnections::Settings connectionSettings(const std::string& caFile) {
    Kelvoda_Plugin_Core::HttpConnections::Settings out;
    out.caFile = caFile;
    out.allowPlainHttp = false;
    out.timeout = Poco::Timespan(GdocsHttp::kTimeoutSeconds, 0);
    return out;
}

}  // namespace

void GdocsHttp::loadSettings(Kelvoda_Plugin_Core::PluginCore& core) {
    std::vector<char> value(Kelvoda_Plugin_Core::PluginCore::kBufferSize, '\0');
    std::vector<char> error(Kelvoda_Plugin_Core::PluginCore::kBufferSize, '\0');
    std::string caFile;
    if (core.getValueString("plugin.caFile", value.data(), error.data()) == 1) caFile = value.data();
    setCaFile(caFile);
}

void GdocsHttp::setCaFile(const std::string& caFile) {
    // Unchanged settings keep the open connections.
    if (connections().settings().caFile != caFile) connections().setSettings(connectionSettings(caFile));
}

Kelvoda_Plugin_Core::HttpConnections& GdocsHttp::connections() {
    static Kelvoda_Plugin_Core::HttpConnections connections(connectionSettings({}));
    return connections;
}

bool GdocsHttp::sameOrigin(const Poco::URI& a, const Poco::URI& b) {
    return Poco::icompare(a.getScheme(), b.getScheme()) == 0 && Poco::icompare(a.getHost(), b.getHost()) == 0 &&
           a.getPort() == b.getPort();
}

std::string GdocsHttp::absoluteTarget(const Poco::URI& uri) {
    Poco::URI copy(uri);
    copy.setFragment("");
    return copy.toString();
}

std::string GdocsHttp::readBounded(std::istream& in, std::size_t maxBytes) {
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

}  // namespace Kelvoda_Plugin_Gdocs
