#pragma once
#include "plugincore/PluginCoreExport.h"

#include <cstddef>
#include <string>

namespace Kelvoda_Plugin_Core {

class HttpConnections;

// Google's account sign-in for installed applications ("ClientLogin"), as the
// Google plug-ins use it: one form posted over verified HTTPS, whose answer
// carries the service's token on its "Auth=" line. Each plug-in names its
// own Google service ("lh2", "writely", "wise").
class KTRV_CORE_API GoogleClientLogin {
public:
    static constexpr const char* kAccountType = "HOSTED_OR_GOOGLE";
    static constexpr const char* kSource = "Veltrano-KTRV-1.0";
    // A sign-in reply is a few short lines.
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;

    // Form encoding of one value: unreserved characters as they are, a blank
    // as "+", every other octet as %XX.
    static std::string formEncode(const std::string& value);

    // The form body with the account id and password form-encoded.
    static std::string requestBody(const std::string& accountId, const std::string& password,
                                   const std::string& service);

    // The token of a reply body: the rest of the first line that begins with
    // "Auth=", without its line end. False when there is no such line, or the
    // token holds a control character or is not shorter than limit (a cut
    // token is useless).
    static bool extractToken(const std::string& body, std::string& token, std::size_t limit);

    // Posts the form for the service to the address (which must be https:
    // the password never travels in clear text) over the connections, with
    // its Content-Length. Answers the HTTP status; the reply body goes into
    // reply. Throws Poco::Net::NetException for a plain address, and
    // whatever the exchange throws.
    static int post(HttpConnections& connections, const std::string& address, const std::string& accountId,
                    const std::string& password, const std::string& service, std::string& reply);

    // Signs in: true, with the token, only for a 200 answer carrying a valid
    // "Auth=" line. Throws as post does.
    static bool signIn(HttpConnections& connections, const std::string& address, const std::string& accountId,
                       const std::string& password, const std::string& service, std::size_t limit, std::string& token);

    // "GoogleLogin auth=<token>", the Authorization value of a signed-in request.
    static std::string authorizationValue(const std::string& token);
};

}  // namespace Kelvoda_Plugin_Core
