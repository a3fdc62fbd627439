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

// The live core of the bundle and its run lock.
Kelvoda_Plugin_Core::CoreSlot s_core;

Kelvoda_Plugin_Core::ConfigurationFolder s_configFolder;

using Buffer = Kelvoda_Plugin_Core::EntryBuffer;

void moduleAnchor() {}

Kelvoda_Plugin_Core::CoreEntries coreEntries() {
    Kelvoda_Plugin_Core::CoreEntries entries = SH_CORE_ENTRIES(Kelvoda_Plugin_Picasa);
    entries.authenticate = &Kelvoda_Plugin_Picasa::authenticate;
    entries.keepConnections = &Kelvoda_Plugin_Picasa::keepConnections;
    entries.release = &Kelvoda_Plugin_Picasa::releaseObject;
    return entries;
}

}  // namespace

std::string PicasaPlugin::configurationFolder() {
    return s_configFolder.get(reinterpret_cast<const void*>(&moduleAnchor));
}

void PicasaPlugin::setConfigurationFolder(const std::string& folder) { s_configFolder.set(folder); }

PicasaPlugin::PicasaPlugin() : ServicePlugin(s_core, coreEntries()) {}

PicasaPlugin::~PicasaPlugin() { stopUpdater(); }

bool PicasaPlugin::hasCore() { return s_core.core.load() != nullptr; }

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
    runBackup(parameters, {Access::Password, false, &backupFromText, [](void* core, CoreRun& run, Buffer& error) {
                               return Kelvoda_Plugin_Picasa::backup(
                                   core, run.metadataPath.data(), run.token.data(), run.from.data(), run.root.data(),
                                   run.cek.data(), run.mount.data(), run.locked, run.culture.data(), error.data());
                           }});
}

}  // namespace Kelvoda_Plugin_Picasa
