/*
 * Connects the host's calls to the Gmail core: the constructor hands the base class a table of
 * core entry functions, and backup and sign-in test then run through the base class's shared
 * steps. Only the IMAP check drives the core directly, choosing between the live core and a
 * temporary one by whether it gets the run mutex.
 */
#include "plugins/gmail/facade/GmailPlugin.h"

#include "common/BackupParameters.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "exception/KTRVLogger.h"
#include "plugincore/SignInTestScope.h"
#include "plugins/gmail/core/GmailEntry.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace Kelvoda_Plugin_Gmail {

namespace {

using Buffer = Kelvoda_Plugin_Core::EntryBuffer;

Kelvoda_Plugin_Core::CoreEntries coreEntries() {
    // The two assignments come after the macro has filled the table, so they replace whatever it
    // put in those fields.
    Kelvoda_Plugin_Core::CoreEntries entries = SH_CORE_ENTRIES(Kelvoda_Plugin_Gmail);
    entries.authenticate = &Kelvoda_Plugin_Gmail::authenticate;
    entries.release = &Kelvoda_Plugin_Gmail::releaseObject;
    return entries;
}

}  // namespace

GmailPlugin::GmailPlugin() : BundlePlugin(coreEntries()) {}

// ---- identity and defaults ----

void GmailPlugin::initialize() {
    openCore(configurationFolder(), "Gmail");
    setPKEKDerivedFrom(kPKEKSalt);
}

void GmailPlugin::addPluginSettings(SettingsDictionary& values) {
    values["service.regionalName"] = pluginName();
    // 1 June 2011, local midnight: the first day offered to back up from.
    values["service.backupFrom"] = localMidnight(2011, 6, 1);
}

// ---- sign-in test ----

KTResult GmailPlugin::authenticate(std::shared_ptr<KTServiceSettings> settings) {
    return signInTest(std::move(settings), configurationFolder(), false);
}

int GmailPlugin::checkGmailIMAPStatusFor(const std::string& account, const std::string& password) {
    // Like the sign-in test: its record, stop flag and channel are its own.
    Kelvoda_Plugin_Core::SignInTestScope check;
    int result = 0;
    // The lock is only tried, so the check does not wait for a run that holds the mutex. Once
    // taken, it is kept until the method returns, past the clean-up of the live core.
    std::unique_lock<std::recursive_mutex> noRun(runMutex(), std::try_to_lock);
    void* core = nullptr;
    bool ownCore = false;
    try {
        if (!noRun.owns_lock()) {
            const std::string folder = configurationFolder();
            Buffer createError;
            core = createObject(folder.c_str(), folder.c_str(), createError.data());
            // Set only after createObject has returned: if that call throws, neither clean-up
            // branch below runs and the result is 0.
            ownCore = true;
        } else {
            if (!coreExists()) {
                initialize();
            }
            core = liveCore();
        }
        // Without a core the result stays 0, the same answer as after an exception.
        if (core != nullptr) {
            setAccount(core, account.c_str(), password.c_str());
            bool enabled = false;
            Buffer error;
            result = isImapEnabled(core, enabled, error.data());
        }
    } catch (const std::exception&) {
        result = 0;
    }
    // Clean-up stands after the catch so that an exception cannot skip it. A temporary core is
    // released here; the live one is ended through endCore, and only while the mutex is held.
    if (ownCore) {
        Buffer releaseError;
        releaseObject(core, releaseError.data());
    } else if (noRun.owns_lock()) {
        endCore();
    }
    return result;
}

// ---- backup ----

void GmailPlugin::processBackup(const BackupParameters& parameters) {
    runBackup(parameters, {Access::Password, false, &backupFromText});
}

}  // namespace Kelvoda_Plugin_Gmail
