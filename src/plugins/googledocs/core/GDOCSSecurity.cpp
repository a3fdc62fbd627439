/*
 * Signs an account in to Google Docs and keeps what later downloads need to sign in again. The
 * free function authenticate() reads two addresses from the plug-in settings, signs in at the
 * first for the token it hands to the caller, then has a GDOCSSecurity object sign in at the
 * second for the token it stores. The account and address must be set on that object beforehand,
 * because its own authenticate() works from the stored fields. Poco exceptions become a false or
 * an error code at these two functions.
 */
#include "plugins/googledocs/core/GDOCSSecurity.h"

#include "plugins/googledocs/core/GdocsEntry.h"
#include "plugins/googledocs/core/GdocsHttp.h"
#include "plugins/googledocs/core/GdocsPluginCore.h"

#include "plugincore/DevLogger.h"
#include "plugincore/GoogleClientLogin.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/SignInTestScope.h"

#include <Poco/Exception.h>

#include <vector>

namespace Kelvoda_Plugin_Gdocs {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::GoogleClientLogin;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

// Set once, inside getInstance(), and not deleted in this file, so the pointer handed out stays
// valid for later callers.
GDOCSSecurity* GDOCSSecurity::_gdocsSecurityObj = nullptr;
int GDOCSSecurity::_nCount = 0;

namespace {

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

}  // namespace

GDOCSSecurity::GDOCSSecurity() : m_exceptionHandler("GDoc") {}

GDOCSSecurity* GDOCSSecurity::getInstance() {
    static std::once_flag made;
    // call_once lets one thread build the object while others arriving at the same time wait, so
    // the plain pointer read below always sees the finished object.
    std::call_once(made, [] {
        _gdocsSecurityObj = new GDOCSSecurity();
        ++_nCount;
    });
    return _gdocsSecurityObj;
}

bool GDOCSSecurity::authenticate(const std::string& serviceName, bool isSpreadSheet) {
    std::string user;
    std::string password;
    std::string url;
    {
        // The lock covers just the copying. The sign-in then runs without blocking other threads,
        // and the token setters below can take the same non-recursive mutex, which would deadlock
        // if it were still held here.
        std::lock_guard<std::mutex> lock(m_mutex);
        user = m_userName;
        password = m_password;
        url = m_signInUrl;
    }
    try {
        std::string token;
        if (!GoogleClientLogin::signIn(GdocsHttp::connections(), url, user, password, serviceName, kGdocsBufferSize,
                                       token)) {
            return false;
        }
        if (isSpreadSheet) {
            setSpreadSheetAuthToken(token);
        } else {
            setAuthToken(token);
        }
        return true;
    } catch (const Poco::Exception& e) {
        // Other exception types, such as std::bad_alloc, are not caught and reach the caller.
        m_exceptionHandler.handleException(e, "Exception occurred in GDOCSSecurity::authenticate(): " + e.displayText(),
                                           HostServiceUsageParams::getInstance()->getRetryAttempts());
        return false;
    }
}

// Writes a setter and a getter for one field, both under the mutex. The getter returns a copy made
// while the lock is held, so a later set on another thread cannot change the caller's string.
#define GDOCS_SECURITY_FIELD(getter, setter, field)        \
    void GDOCSSecurity::setter(const std::string& value) { \
        std::lock_guard<std::mutex> lock(m_mutex);         \
        field = value;                                     \
    }                                                      \
    std::string GDOCSSecurity::getter() const {            \
        std::lock_guard<std::mutex> lock(m_mutex);         \
        return field;                                      \
    }

GDOCS_SECURITY_FIELD(getAuthToken, setAuthToken, m_authToken)
GDOCS_SECURITY_FIELD(getSpreadSheetAuthToken, setSpreadSheetAuthToken, m_spreadSheetAuthToken)
GDOCS_SECURITY_FIELD(getSignInUrl, setSignInUrl, m_signInUrl)

#undef GDOCS_SECURITY_FIELD

void GDOCSSecurity::setUserName(const std::string& userName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userName = userName;
}

void GDOCSSecurity::setPassword(const std::string& password) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_password = password;
}

// Any non-zero value turns keeping on. The first argument is ignored, so the setting is not tied
// to one core object.
int keepConnections(void*, int keep) {
    GdocsHttp::keepConnections(keep != 0);
    return 1;
}

int authenticate(void* handle, char* userName, char* password, char* token, char* error) {
    auto* core = static_cast<GdocsPluginCore*>(handle);
    if (core == nullptr) {
        PluginCore::copyToBuffer("No Google Docs core object", error);
        return 0;
    }
    logInfo("GDoc Authentication Started.");

    std::vector<char> endpoint(PluginCore::kBufferSize, '\0');
    const int lookup = core->getValueString("plugin.autheticationUrl", endpoint.data(), error);
    // Any result but 1 goes back unchanged as this function's own, and no sign-in has been tried
    // by then.
    if (lookup != 1) return lookup;
    std::vector<char> securityEndpoint(PluginCore::kBufferSize, '\0');
    const int securityLookup = core->getValueString("plugin.clientLoginUrl", securityEndpoint.data(), error);
    if (securityLookup != 1) return securityLookup;
    GdocsHttp::loadSettings(*core);

    // A sign-in test must leave the backup's account and tokens as they are.
    GDOCSSecurity ownSecurity;
    // The test's object lives on this call's stack, so the account and token put in it are gone on
    // return.
    GDOCSSecurity* security =
        Kelvoda_Plugin_Core::SignInTestScope::active() ? &ownSecurity : GDOCSSecurity::getInstance();
    try {
        const std::string user = GdocsPluginCore::ToString(userName);
        const std::string secret = GdocsPluginCore::ToString(password);
        security->setUserName(user);
        security->setPassword(secret);
        security->setSignInUrl(std::string(securityEndpoint.data()));

        std::string granted;
        if (GoogleClientLogin::signIn(GdocsHttp::connections(), std::string(endpoint.data()), user, secret, "writely",
                                      kGdocsBufferSize, granted)) {
            PluginCore::copyToBuffer(granted, token);
            security->authenticate("writely", false);
            logInfo("GDoc Authentication Successful.");
        } else {
            logInfo("GDoc Authentication UnSuccessful.");
        }
        // A refused sign-in returns 1 as well, with the token buffer not written; only the token
        // tells the caller which it was.
        return 1;
    } catch (const Poco::Exception& e) {
        core->handleException("GDoc", e, "Exception occurred while authenticating. " + e.displayText());
        PluginCore::copyToBuffer(core->getExceptionDetails(), error);
        return core->getExceptionCode();
    }
}

}  // namespace Kelvoda_Plugin_Gdocs
