/*
 * Binds the Google Docs entry functions to the shared plug-in frame. The constructor hands the
 * base class a table of core entries, and sign-in tests and backups then go through the base
 * class's routines. The key depends on initialize, which reads the salt from the core first and
 * sets the key from it.
 */
#include "plugins/googledocs/facade/GDocPlugin.h"

#include "common/BackupParameters.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "exception/KTRVLogger.h"
#include "plugincore/SignInTestScope.h"
#include "plugins/googledocs/core/GdocsEntry.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace Kelvoda_Plugin_Gdocs {

namespace {

// The three assignments come after the macro's initialisation, so they replace whatever it put in
// those slots.
Kelvoda_Plugin_Core::CoreEntries coreEntries() {
    Kelvoda_Plugin_Core::CoreEntries entries = SH_CORE_ENTRIES(Kelvoda_Plugin_Gdocs);
    entries.authenticate = &Kelvoda_Plugin_Gdocs::authenticate;
    entries.keepConnections = &Kelvoda_Plugin_Gdocs::keepConnections;
    entries.release = &Kelvoda_Plugin_Gdocs::releaseObject;
    return entries;
}

}  // namespace

GDocPlugin::GDocPlugin() : BundlePlugin(coreEntries()) {}

// Returns a copy made under the lock, so a concurrent setPkekSalt cannot change the text a caller
// holds.
std::string GDocPlugin::pkekSalt() const {
    std::lock_guard<std::mutex> lock(m_saltMutex);
    return m_pkekSalt;
}

void GDocPlugin::setPkekSalt(const std::string& v) {
    std::lock_guard<std::mutex> lock(m_saltMutex);
    m_pkekSalt = v;
}

// ---- identity and defaults ----

void GDocPlugin::initialize() {
    // With a null core the stored salt stays as it was, and the key follows from that value.
    if (void* core = openCore(configurationFolder(), "Google Docs")) {
        setPkekSalt(coreText(core, &Kelvoda_Plugin_Gdocs::getPKEKSalt));
    }
    // Drives written earlier depend on the salt: without it there is no key.
    const std::string salt = pkekSalt();
    if (salt.empty())
        setPKEK("");
    else
        setPKEKDerivedFrom(salt);
}

void GDocPlugin::addPluginSettings(SettingsDictionary& values) {
    values["service.autheticationId"] = std::string();
    values["service.authenticationPwd"] = std::string();
    // The same date backupFromText falls back on when none is given.
    values["service.backupFrom"] = defaultBackupFrom();
}

// ---- sign-in test ----

KTResult GDocPlugin::authenticate(std::shared_ptr<KTServiceSettings> settings) {
    return signInTest(std::move(settings), configurationFolder(), true);
}

// ---- backup ----

void GDocPlugin::processBackup(const BackupParameters& parameters) {
    runBackup(parameters, {Access::Password, false, &backupFromText});
}

}  // namespace Kelvoda_Plugin_Gdocs
