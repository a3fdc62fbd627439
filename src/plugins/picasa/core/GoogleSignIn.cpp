#include "GoogleSignIn.h"

#include "PicasaEntry.h"
#include "PicasaHttp.h"
#include "PicasaPluginCore.h"

#include "DevLogger.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace Kelvoda_Plugin_Picasa {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::PluginCore;

namespace {

// A ClientLogin reply is a few short lines.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

}  // namespace

std::string GoogleSignIn::formEncode(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string GoogleSignIn::requestBody(const std::string& accountId, const std::string& password) {
    return std::string("accountType=") + kAccountType + "&Email=" + formEncode(accountId) +
           "&Passwd=" + formEncode(password) + "&service=" + kServiceName + "&source=" + kSource;
}

bool GoogleSignIn::extractToken(const std::string& body, std::string& token) {
    static const std::string marker = "Auth=";
    std::size_t lineStart = 0;
    while (lineStart <= body.size()) {
        std::size_t lineEnd = body.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = body.size();
        std::string line = body.substr(lineStart, lineEnd - lineStart);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, marker.size(), marker) == 0) {
            std::string candidate = line.substr(marker.size());
            for (unsigned char c : candidate)
                if (c < 0x20 || c == 0x7F) return false;
            // The caller's buffer must hold it whole; a cut token is useless.
            if (candidate.size() >= kPicasaBufferSize) return false;
            token = candidate;
            return true;
        }
        if (lineEnd == body.size()) break;
        lineStart = lineEnd + 1;
    }
    return false;
}

int authenticate(void* handle, char* userId, char* password, char* token, char* error) {
    auto* core = static_cast<PicasaPluginCore*>(handle);
    if (core == nullptr) {
        PluginCore::copyToBuffer("No plug-in core", error);
        return 0;
    }
    logInfo("Picasa Authentication Started.");

    std::vector<char> endpoint(PluginCore::kBufferSize, '\0');
    const int lookup = core->getValueString("plugin.autheticationUrl", endpoint.data(), error);
    if (lookup != 1) return lookup;
    PicasaHttp::loadSettings(*core);

    try {
        const Poco::URI uri(std::string(endpoint.data()));
        // The password never travels in clear text.
        if (Poco::icompare(uri.getScheme(), "https") != 0)
            throw Poco::Net::NetException("The sign-in address must use https", uri.toString());
        std::string path = uri.getPath();
        if (path.empty()) path = "/";
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Content-type", "application/x-www-form-urlencoded");
        request.setChunkedTransferEncoding(true);
        request.setHost(uri.getHost(), uri.getPort());

        const std::string body =
            GoogleSignIn::requestBody(PicasaPluginCore::ToString(userId), PicasaPluginCore::ToString(password));
        // Sent again only when a kept connection had closed before any
        // answer: a second form merely grants a second token.
        const bool repeatable = true;
        std::string reply;
        const int status = PicasaHttp::connections().exchange(
            uri, request, body,
            [&reply](const Poco::Net::HTTPResponse&, std::istream& in) {
                reply = PicasaHttp::readBounded(in, kMaxReplyBytes);
            },
            &repeatable);

        std::string granted;
        // Only a 200 reply grants a token; "Error=BadAuthentication" comes with 403.
        if (status == Poco::Net::HTTPResponse::HTTP_OK && GoogleSignIn::extractToken(reply, granted)) {
            core->setAuthToken(granted);
            PluginCore::copyToBuffer(granted, token);
            logInfo("Picasa Authentication Successful.");
        } else {
            logInfo("Picasa Authentication Unsuccessful.");
        }
        return 1;
    } catch (const Poco::Exception& e) {
        core->handleException("Picasa", e, "Exception occurred while authenticating. " + e.displayText());
        PluginCore::copyToBuffer(core->getExceptionDetails(), error);
        return core->getExceptionCode();
    }
}

}  // namespace Kelvoda_Plugin_Picasa
