#include "plugins/gmail/core/GmailEntry.h"

#include "plugincore/CoreBackupRun.h"
#include "plugincore/CoreEntryPoints.h"
#include "plugincore/DevLogger.h"
#include "plugincore/GoogleClientLogin.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/SetAsideCopies.h"
#include "plugins/gmail/core/ContactsHttp.h"
#include "plugins/gmail/core/EmailProcessorV2.h"
#include "plugins/gmail/core/GmailDbInterface.h"
#include "plugins/gmail/core/GmailPluginCore.h"
#include "plugins/gmail/core/GmailRebuild.h"
#include "plugins/gmail/core/GmailSignIn.h"

#include <Poco/Exception.h>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Gmail {

namespace {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

constexpr Kelvoda_Plugin_Core::EntryTexts kTexts{.service = "GMail",
                                                 .noCore = "No Gmail core object",
                                                 .logSource = "GmailEntry.cpp",
                                                 .stopLine = "Stop backup called gmail Plugin core: "};
using Entries = Kelvoda_Plugin_Core::CoreEntryPoints<GmailPluginCore, kTexts>;

void logInfo(const std::string& message, int line) { Entries::log(message, line); }

int coreFailure(GmailPluginCore& core, const Poco::Exception& exception, const std::string& description, char* error) {
    core.handleException("GMail", exception, description + exception.displayText());
    PluginCore::copyToBuffer(core.getExceptionDetails(), error);
    return core.getExceptionCode();
}

}  // namespace

SH_CORE_ENTRY_FUNCTIONS(Entries)

int releaseObject(void* handle, char* error) { return Entries::releaseObject(handle, error); }

void setAccount(void* handle, const char* userName, const char* password) {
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
    processor.initialize(core.getDBConnectionString(), core.getUserName(), core.getPassword(), Poco::DateTime(0, 1, 1));
    return processor.isImapEnabled(enabled, error);
}

int authenticate(void* handle, char* userName, char* password, char* token, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    GmailPluginCore& core = *Entries::coreOf(handle);
    logInfo("GMail Authentication Started.", __LINE__);
    core.setUserName(GmailPluginCore::ToString(userName));
    core.setPassword(GmailPluginCore::ToString(password));

    std::vector<char> endpoint(PluginCore::kBufferSize, '\0');
    const int lookup = core.getValueString("plugin.autheticationUrl", endpoint.data(), error);
    if (lookup != 1) return lookup;
    try {
        // Over the plug-in's verified connections, as the contacts requests
        // go: the process-wide default TLS context is left alone.
        const std::string caFile = core.caFile();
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
            logInfo("GMail Authentication UnSuccessful.", __LINE__);
        }
        return 1;
    } catch (const Poco::Exception& exception) {
        // The display text names the failure, never the form that held the password.
        return coreFailure(core, exception, "Exception occurred while authenticating. ", error);
    }
}

int backup(void* handle, char* connectionString, char* token, char* backupFrom, char* dataTypes, char* pluginRoot,
           char* CEK, char* mountPoint, bool deviceLocked, char* culture, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    GmailPluginCore& core = *Entries::coreOf(handle);
    const Kelvoda_Plugin_Core::CoreRunPlace place{pluginRoot, CEK, mountPoint, deviceLocked, culture};
    return Kelvoda_Plugin_Core::CoreBackupRun(core, "GMail")
        .settlesSetAsideCopies(Kelvoda_Plugin_Core::SetAsideCopies::kSuffix)
        .rebuildsWith(std::make_shared<GmailRebuild>())
        .run(place, error, [&] {
            HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
            core.setDBConnectionString(GmailPluginCore::ToString(connectionString));
            core.setAuthToken(GmailPluginCore::ToString(token));
            GmailDbInterface database;
            const Poco::DateTime from = database.convertToDateTime(GmailPluginCore::ToString(backupFrom));

            std::string types = GmailPluginCore::ToString(dataTypes);
            if (!types.empty()) logInfo("User Selected Data Types - " + types, __LINE__);
            // An unusable contacts address is a configuration error before any
            // request, not a run that silently backs up no contacts.
            if (types.find("Contacts;") != std::string::npos) core.contactsFeedUrl();
            for (std::size_t at = types.find(';'); at != std::string::npos; at = types.find(';')) {
                const std::string name = types.substr(0, at);
                if (!params->isBackupStopped()) {
                    if (name == "Contacts") {
                        core.backupContacts(core, from, error);
                    } else if (name == "Messages") {
                        core.backupEmails(core, from);
                    }
                }
                types.erase(0, at + 1);
            }
            core.triggerFinishBackup();
            return 1;
        });
}

}  // namespace Kelvoda_Plugin_Gmail
