/*
 * Connects the host's plug-in calls to the Flickr core. Initialization reads the key, secret and
 * default token from the core and must come before the settings methods, which hand those values
 * on as the starting point of a new service. A backup is passed to the shared run frame together
 * with the choices that are particular to this service.
 */
#include "plugins/flickr/facade/FlickrPlugin.h"

#include "common/BackupParameters.h"
#include "common/KTServiceSettings.h"
#include "plugins/flickr/core/FlickrEntry.h"

#include <mutex>

namespace Kelvoda_Plugin_Flickr {

FlickrPlugin::FlickrPlugin() : BundlePlugin(SH_CORE_ENTRIES(Kelvoda_Plugin_Flickr)) {}

// Generates a getter and setter pair that share the credentials mutex. The getter returns a copy
// made under the lock, so a caller never holds a reference to a string that another thread is
// replacing.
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

// ---- identity and defaults ----

void FlickrPlugin::initialize() {
    std::string key;
    std::string secret;
    // The default token is taken over only when a core could be opened; otherwise it keeps the
    // value it had.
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
    // The application id and the frob are passed as absent values here, whereas the dictionary
    // form above carries an empty string for the frob.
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
    // The date conversion is handed over as a function, so the shared frame can call it without
    // knowing this class's text format.
    runBackup(parameters, {Access::OAuthGrant, true, &backupFromText});
}

}  // namespace Kelvoda_Plugin_Flickr
