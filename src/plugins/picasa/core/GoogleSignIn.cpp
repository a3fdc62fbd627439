/*
 * Signs in with an account id and password, leaving the encoding, request body and token parsing
 * to GoogleClientLogin. authenticate reads the endpoint from the core, loads the connection
 * settings, signs in over the plug-in's shared connections, and puts a granted token both in the
 * core and in the caller's buffer. Poco exceptions from the sign-in become a return code and an
 * error text.
 */
#include "plugins/picasa/core/GoogleSignIn.h"

#include "plugins/picasa/core/PicasaEntry.h"
#include "plugins/picasa/core/PicasaHttp.h"
#include "plugins/picasa/core/PicasaPluginCore.h"

#include "plugincore/DevLogger.h"
#include "plugincore/GoogleClientLogin.h"

#include <Poco/Exception.h>

#include <vector>

namespace Kelvoda_Plugin_Picasa {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::GoogleClientLogin;
using Kelvoda_Plugin_Core::PluginCore;

namespace {

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

}  // namespace

std::string GoogleSignIn::formEncode(const std::string& value) { return GoogleClientLogin::formEncode(value); }

std::string GoogleSignIn::requestBody(const std::string& accountId, const std::string& password) {
    return GoogleClientLogin::requestBody(accountId, password, kServiceName);
}

bool GoogleSignIn::extractToken(const std::string& body, std::string& token) {
    // The caller's buffer must hold it whole.
    return GoogleClientLogin::extractToken(body, token, kPicasaBufferSize);
}

// The handle is ignored: the switch acts on the connections shared by the plug-in, not on one
// core. Any nonzero keep turns it on.
int keepConnections(void*, int keep) {
    PicasaHttp::keepConnections(keep != 0);
    return 1;
}

int authenticate(void* handle, char* userId, char* password, char* token, char* error) {
    auto* core = static_cast<PicasaPluginCore*>(handle);
    if (core == nullptr) {
        PluginCore::copyToBuffer("No plug-in core", error);
        return 0;
    }
    logInfo("Picasa Authentication Started.");

    std::vector<char> endpoint(PluginCore::kBufferSize, '\0');
    // Anything but 1 ends the call before a connection is used, and the lookup's own code goes
    // back unchanged.
    const int lookup = core->getValueString("plugin.autheticationUrl", endpoint.data(), error);
    if (lookup != 1) return lookup;
    PicasaHttp::loadSettings(*core);

    try {
        std::string granted;
        if (GoogleClientLogin::signIn(PicasaHttp::connections(), std::string(endpoint.data()),
                                      PicasaPluginCore::ToString(userId), PicasaPluginCore::ToString(password),
                                      GoogleSignIn::kServiceName, kPicasaBufferSize, granted)) {
            core->setAuthToken(granted);
            PluginCore::copyToBuffer(granted, token);
            logInfo("Picasa Authentication Successful.");
        } else {
            // This path also returns 1 and leaves token unwritten, so the return code alone does
            // not tell a caller that a token was granted.
            logInfo("Picasa Authentication Unsuccessful.");
        }
        return 1;
    } catch (const Poco::Exception& e) {
        // Has to come first, since the text and code handed back below are read from the core.
        core->handleException("Picasa", e, "Exception occurred while authenticating. " + e.displayText());
        PluginCore::copyToBuffer(core->getExceptionDetails(), error);
        return core->getExceptionCode();
    }
}

}  // namespace Kelvoda_Plugin_Picasa
