/*
 * Supplies the shared plug-in facade with this service's parts: the table of core functions, the
 * key salt, the empty default credentials and the way a backup signs in. initialize(),
 * authenticate() and processBackup() then hand over to the base's methods.
 */
#include "plugins/picasa/facade/PicasaPlugin.h"

#include "common/BackupParameters.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "exception/KTRVLogger.h"
#include "plugincore/SignInTestScope.h"
#include "plugins/picasa/core/PicasaEntry.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace Kelvoda_Plugin_Picasa {

namespace {

Kelvoda_Plugin_Core::CoreEntries coreEntries() {
    Kelvoda_Plugin_Core::CoreEntries entries = SH_CORE_ENTRIES(Kelvoda_Plugin_Picasa);
    // These three are set by hand on top of the macro's table, so the facade reaches the core
    // through function pointers.
    entries.authenticate = &Kelvoda_Plugin_Picasa::authenticate;
    entries.keepConnections = &Kelvoda_Plugin_Picasa::keepConnections;
    entries.release = &Kelvoda_Plugin_Picasa::releaseObject;
    return entries;
}

}  // namespace

PicasaPlugin::PicasaPlugin() : BundlePlugin(coreEntries()) {}

// ---- identity and defaults ----

void PicasaPlugin::initialize() {
    openCore(configurationFolder(), "Picasa");
    setPKEKDerivedFrom(kPKEKSalt);
}

void PicasaPlugin::addPluginSettings(SettingsDictionary& values) {
    values["service.autheticationId"] = std::string();
    values["service.authenticationPwd"] = std::string();
}

// ---- sign-in test ----

KTResult PicasaPlugin::authenticate(std::shared_ptr<KTServiceSettings> settings) {
    return signInTest(std::move(settings), configurationFolder(), false);
}

// ---- backup ----

void PicasaPlugin::processBackup(const BackupParameters& parameters) {
    // backupFromText is passed as a function pointer, so the run can turn its start date into the
    // text the core takes.
    runBackup(parameters, {Access::Password, false, &backupFromText});
}

}  // namespace Kelvoda_Plugin_Picasa
