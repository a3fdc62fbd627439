/*
 * Signs in to a Google service by posting one URL-encoded form and reading the token from the
 * reply. signIn runs the whole path: post builds the body with requestBody and sends it through
 * the caller's HttpConnections, then extractToken searches the reply if the status is 200.
 * authorizationValue turns the token into the header value for later requests. The class keeps no
 * state, so the caller holds the token.
 */
#include "plugincore/GoogleClientLogin.h"

#include "plugincore/HttpConnections.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <istream>

namespace Kelvoda_Plugin_Core {

std::string GoogleClientLogin::formEncode(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Three characters per octet is the worst case, so the string need not grow while it is
    // filled.
    out.reserve(value.size() * 3);
    // Unsigned, so that octets from 0x80 up give table indexes 8 to 15 in c >> 4 and not negative
    // ones: 0xC3 becomes "%C3".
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

std::string GoogleClientLogin::requestBody(const std::string& accountId, const std::string& password,
                                           const std::string& service) {
    // The two constants go in unencoded, so they may hold only characters formEncode would leave
    // alone.
    return std::string("accountType=") + kAccountType + "&Email=" + formEncode(accountId) +
           "&Passwd=" + formEncode(password) + "&service=" + formEncode(service) + "&source=" + kSource;
}

bool GoogleClientLogin::extractToken(const std::string& body, std::string& token, std::size_t limit) {
    static const std::string marker = "Auth=";
    std::size_t lineStart = 0;
    // The <= lets an empty body, or the empty rest after a final line feed, pass once and leave
    // through the break below.
    while (lineStart <= body.size()) {
        std::size_t lineEnd = body.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = body.size();
        std::string line = body.substr(lineStart, lineEnd - lineStart);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, marker.size(), marker) == 0) {
            std::string candidate = line.substr(marker.size());
            // The first "Auth=" line decides: a refusal here ends the search, and token keeps its
            // earlier value.
            for (unsigned char c : candidate)
                if (c < 0x20 || c == 0x7F) return false;
            // With a limit of 8, a token of 7 characters passes and one of 8 is refused.
            if (candidate.size() >= limit) return false;
            token = candidate;
            return true;
        }
        if (lineEnd == body.size()) break;
        lineStart = lineEnd + 1;
    }
    return false;
}

int GoogleClientLogin::post(HttpConnections& connections, const std::string& address, const std::string& accountId,
                            const std::string& password, const std::string& service, std::string& reply) {
    const Poco::URI uri(address);
    // Checked before the form is built, so for a refused address the password is never put into a
    // request.
    if (Poco::icompare(uri.getScheme(), "https") != 0)
        throw Poco::Net::NetException("The sign-in address must use https", uri.toString());
    // The form goes to the path alone; the address's query is not part of it.
    std::string path = uri.getPath();
    if (path.empty()) path = "/";

    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Content-type", "application/x-www-form-urlencoded");
    const std::string body = requestBody(accountId, password, service);
    // A declared length only: HTTP/1.1 forbids it beside chunked transfer.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    request.setHost(uri.getHost(), uri.getPort());

    // Sent again only when a kept connection had closed before any answer:
    // a second form merely grants a second token.
    const bool repeatable = true;
    // Cleared first, so an exchange that throws before reading leaves no earlier reply behind.
    reply.clear();
    return connections.exchange(
        uri, request, body,
        [&reply](const Poco::Net::HTTPResponse& response, std::istream& in) {
            // A reply cut short could hold a token cut short.
            reply = HttpConnections::readBounded(response, in, kMaxReplyBytes);
        },
        &repeatable);
}

bool GoogleClientLogin::signIn(HttpConnections& connections, const std::string& address, const std::string& accountId,
                               const std::string& password, const std::string& service, std::size_t limit,
                               std::string& token) {
    std::string reply;
    const int status = post(connections, address, accountId, password, service, reply);
    // Only a 200 reply grants a token; "Error=BadAuthentication" comes with 403.
    return status == Poco::Net::HTTPResponse::HTTP_OK && extractToken(reply, token, limit);
}

std::string GoogleClientLogin::authorizationValue(const std::string& token) { return "GoogleLogin auth=" + token; }

}  // namespace Kelvoda_Plugin_Core
