/*
 * Carries flat calls on an opaque handle to the GmailPluginCore behind it, and turns outcomes into
 * an integer status and texts copied into the caller's buffers. The core keeps the account between
 * calls: setAccount or authenticate stores the user name and password there and isImapEnabled
 * reads them back, so one of the two has to come first. authenticate also leaves the granted token
 * in the core, where the contacts step finds it. A backup is handed on whole to GmailBackupRun.
 */
#include "plugins/gmail/core/GmailEntry.h"

#include "plugincore/CoreEntryPoints.h"
#include "plugincore/GoogleClientLogin.h"
#include "plugins/gmail/core/ContactsHttp.h"
#include "plugins/gmail/core/EmailProcessorV2.h"
#include "plugins/gmail/core/GmailBackupRun.h"
#include "plugins/gmail/core/GmailPluginCore.h"
#include "plugins/gmail/core/GmailSignIn.h"

#include <Poco/Exception.h>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Gmail {

namespace {

using Kelvoda_Plugin_Core::PluginCore;

// Serves as a template argument of CoreEntryPoints below, so it has to stay a compile-time
// constant.
constexpr Kelvoda_Plugin_Core::EntryTexts kTexts{.service = "GMail",
                                                 .noCore = "No Gmail core object",
                                                 .logSource = "GmailEntry.cpp",
                                                 .stopLine = "Stop backup called gmail Plugin core: "};
using Entries = Kelvoda_Plugin_Core::CoreEntryPoints<GmailPluginCore, kTexts>;

void logInfo(const std::string& message, int line) { Entries::log(message, line); }

int coreFailure(GmailPluginCore& core, const Poco::Exception& exception, const std::string& description, char* error) {
    // The core takes in the exception first; the text and the status are then read back from it,
    // so this call cannot move below them.
    core.handleException("GMail", exception, description + exception.displayText());
    PluginCore::copyToBuffer(core.getExceptionDetails(), error);
    return core.getExceptionCode();
}

}  // namespace

SH_CORE_ENTRY_FUNCTIONS(Entries)

int releaseObject(void* handle, char* error) { return Entries::releaseObject(handle, error); }

void setAccount(void* handle, const char* userName, const char* password) {
    // There is no error buffer or status to report through here, so a null handle is passed over
    // silently. Null texts are stored as empty ones by ToString.
    if (handle == nullptr) return;
    Entries::coreOf(handle)->setUserName(GmailPluginCore::ToString(userName));
    Entries::coreOf(handle)->setPassword(GmailPluginCore::ToString(password));
}

int isImapEnabled(void* handle, bool& enabled, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    logInfo("isImapEnabled() Called", __LINE__);
    GmailPluginCore& core = *Entries::coreOf(handle);
    EmailProcessorV2 processor;
    processor.setImapSettings(core.imapSettings());
    // This call brings no backup-from date, so the processor gets 1 January of year 0, the
    // earliest date Poco accepts.
    processor.initialize(core.getDBConnectionString(), core.getUserName(), core.getPassword(), Poco::DateTime(0, 1, 1));
    return processor.isImapEnabled(enabled, error);
}

int authenticate(void* handle, char* userName, char* password, char* token, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    GmailPluginCore& core = *Entries::coreOf(handle);
    logInfo("GMail Authentication Started.", __LINE__);
    // Stored before the exchange, so the core keeps the account even when the address lookup fails
    // or the service refuses.
    core.setUserName(GmailPluginCore::ToString(userName));
    core.setPassword(GmailPluginCore::ToString(password));

    std::vector<char> endpoint(PluginCore::kBufferSize, '\0');
    const int lookup = core.getValueString("plugin.autheticationUrl", endpoint.data(), error);
    if (lookup != 1) return lookup;
    try {
        // Over the plug-in's verified connections, as the contacts requests
        // go: the process-wide default TLS context is left alone.
        const std::string caFile = core.caFile();
        // The settings are shared by the whole process, so they are replaced only when the
        // authority file differs.
        if (ContactsHttp::settings().caFile != caFile) ContactsHttp::setSettings(ContactsHttpSettings{caFile});
        std::string reply;
        // The reply's status is not what decides: a refusal is a reply without a token.
        Kelvoda_Plugin_Core::GoogleClientLogin::post(
            ContactsHttp::connections(), std::string(endpoint.data()), GmailPluginCore::ToString(userName),
            GmailPluginCore::ToString(password), GmailSignIn::kServiceName, reply);

        std::string granted;
        if (GmailSignIn::extractToken(reply, granted)) {
            core.setAuthToken(granted);
            PluginCore::copyToBuffer(granted, token);
            logInfo("GMail Authentication Successful.", __LINE__);
        } else {
            // A refusal still returns 1 and leaves the token buffer untouched, so the caller has
            // to pass that buffer in empty to recognise it.
            logInfo("GMail Authentication UnSuccessful.", __LINE__);
        }
        return 1;
    } catch (const Poco::Exception& exception) {
        // The display text names the failure, never the form that held the password.
        return coreFailure(core, exception, "Exception occurred while authenticating. ", error);
    }
}

int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    return GmailBackupRun::run(*Entries::coreOf(handle), run, error);
}

}  // namespace Kelvoda_Plugin_Gmail
