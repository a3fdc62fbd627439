#include "plugins/flickr/facade/FlickrPlugin.h"

#include "common/BackupParameters.h"
#include "common/KTServiceSettings.h"
#include "plugins/flickr/core/FlickrEntry.h"

#include <mutex>
#include <vector>

namespace Kelvoda_Plugin_Flickr {

namespace {

// The live core of the bundle and its run lock.
Kelvoda_Plugin_Core::CoreSlot s_core;

Kelvoda_Plugin_Core::ConfigurationFolder s_configFolder;

using Buffer = Kelvoda_Plugin_Core::EntryBuffer;

void moduleAnchor() {}

}  // namespace

FlickrPlugin::FlickrPlugin() : ServicePlugin(s_core, SH_CORE_ENTRIES(Kelvoda_Plugin_Flickr)) {}

FlickrPlugin::~FlickrPlugin() { stopUpdater(); }

// ---- configuration folder ----

std::string FlickrPlugin::configurationFolder() {
    return s_configFolder.get(reinterpret_cast<const void*>(&moduleAnchor));
}

void FlickrPlugin::setConfigurationFolder(const std::string& folder) { s_configFolder.set(folder); }

#define FLICKR_TEXT_FIELD(getter, setter, field)              \
    std::string FlickrPlugin::getter() const {                \
        std::lock_guard<std::mutex> lock(m_credentialsMutex); \
        return field;                                         \
    }                                                         \
    void FlickrPlugin::setter(const std::string& v) {         \
        std::lock_guard<std::mutex> lock(m_credentialsMutex); \
        field = v;                                            \
    }

FLICKR_TEXT_FIELD(defaultToken, setDefaultToken, m_pDefaultToken)

#undef FLICKR_TEXT_FIELD

std::string FlickrPlugin::apiKey() const { return m_apiKey.value(); }
void FlickrPlugin::setApiKey(const std::string& v) { m_apiKey.setPlain(v); }
std::string FlickrPlugin::apiSecret() const { return m_apiSecret.value(); }
void FlickrPlugin::setApiSecret(const std::string& v) { m_apiSecret.setPlain(v); }

bool FlickrPlugin::hasCore() { return s_core.core.load() != nullptr; }

// ---- identity and defaults ----

void FlickrPlugin::initialize() {
    std::string key;
    std::string secret;
    if (void* core = openCore(configurationFolder(), "Flickr")) {
        key = coreText(core, &Kelvoda_Plugin_Flickr::getApiKey);
        secret = coreText(core, &Kelvoda_Plugin_Flickr::getApiSecret);
        setDefaultToken(coreText(core, &Kelvoda_Plugin_Flickr::getDefaultToken));
    } else {
        key = apiKey();
        secret = apiSecret();
    }
    setPKEKDerivedFrom(kPKEKSalt);
    // The configuration holds the application's API key and secret only
    // enciphered; the plain values live in memory, never in a log, and are
    // worked out when first used.
    m_apiKey.setEnciphered(key, kPKEKSalt);
    m_apiSecret.setEnciphered(secret, kPKEKSalt);
}

void FlickrPlugin::addPluginSettings(SettingsDictionary& values) {
    values["service.regionalName"] = pluginName();
    values["service.backupFrom"] = defaultBackupFrom();
    values["service.autheticationToken"] = defaultToken();
    values["service.tokenFrob"] = std::string();
    values["service.apiKey"] = apiKey();
    values["service.apiSecret"] = apiSecret();
}

void FlickrPlugin::addPluginSettingsV2(KTServiceSettings& settings) {
    settings.setServiceAppID(std::nullopt);
    settings.setServiceAPIKey(apiKey());
    settings.setServiceAPISecret(apiSecret());
    settings.setServiceFrob(std::nullopt);
}

KTResult FlickrPlugin::authenticate(std::shared_ptr<KTServiceSettings> /*settings*/) {
    KTResult result;
    result.setStatusCode(1);
    return result;
}

// ---- backup ----

void FlickrPlugin::processBackup(const BackupParameters& parameters) {
    runBackup(parameters, {Access::OAuthGrant, true, &backupFromText, [](void* core, CoreRun& run, Buffer& error) {
                               std::vector<char> reserved(1000, '\0');
                               return Kelvoda_Plugin_Flickr::backup(
                                   core, run.metadataPath.c_str(), run.token.c_str(), run.from.c_str(),
                                   run.apiKey.c_str(), run.apiSecret.c_str(), run.dataTypes.c_str(), reserved.data(),
                                   run.root.c_str(), run.cek.c_str(), run.mount.c_str(), run.locked,
                                   run.culture.c_str(), error.data());
                           }});
}

}  // namespace Kelvoda_Plugin_Flickr
