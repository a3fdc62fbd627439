/*
 * Supplies the Twitter side of the shared plug-in frame: the credentials, the defaults a new
 * service starts from and the options of a backup run. The configured values are in place once
 * initialize has run, which stores the salt and hands over both consumer texts still enciphered;
 * the two settings methods then read them deciphered. The salt is guarded by m_credentialsMutex,
 * while the consumer texts go straight to their DeferredPlainText members.
 */
#include "plugins/twitter/facade/TwitterPlugin.h"

#include "common/BackupParameters.h"
#include "common/KTServiceSettings.h"
#include "plugins/twitter/core/TwitterEntry.h"

#include <mutex>

namespace Kelvoda_Plugin_Twitter {

TwitterPlugin::TwitterPlugin() : BundlePlugin(SH_CORE_ENTRIES(Kelvoda_Plugin_Twitter)) {}

// The getter returns a copy made under the lock, so a caller keeps a steady text while another
// thread sets the field. The mutex is not recursive: code already holding it must not call these
// accessors.
#define TWITTER_TEXT_FIELD(getter, setter, field)             \
    std::string TwitterPlugin::getter() const {               \
        std::lock_guard<std::mutex> lock(m_credentialsMutex); \
        return field;                                         \
    }                                                         \
    void TwitterPlugin::setter(const std::string& v) {        \
        std::lock_guard<std::mutex> lock(m_credentialsMutex); \
        field = v;                                            \
    }

TWITTER_TEXT_FIELD(PKEKSalt, setPKEKSalt, m_pPKEKSalt)

#undef TWITTER_TEXT_FIELD

std::string TwitterPlugin::consumerKey() const { return m_consumerKey.value(); }
// Takes text that is already plain, unlike initialize, which hands over enciphered text together
// with its salt.
void TwitterPlugin::setConsumerKey(const std::string& v) { m_consumerKey.setPlain(v); }
std::string TwitterPlugin::consumerSecret() const { return m_consumerSecret.value(); }
void TwitterPlugin::setConsumerSecret(const std::string& v) { m_consumerSecret.setPlain(v); }

// ---- identity and defaults ----

void TwitterPlugin::initialize() {
    std::string key;
    std::string secret;
    if (void* core = openCore(configurationFolder(), "Twitter")) {
        key = coreText(core, &Kelvoda_Plugin_Twitter::getConsumerKey);
        secret = coreText(core, &Kelvoda_Plugin_Twitter::getConsumerSecret);
        setPKEKSalt(coreText(core, &Kelvoda_Plugin_Twitter::getPKEKSalt));
    } else {
        key = consumerKey();
        secret = consumerSecret();
    }
    // Read back after the branch, so the key and both credentials use one salt, whether the core
    // gave it or it was set before.
    const std::string salt = PKEKSalt();
    setPKEKDerivedFrom(salt);
    // The application's credentials are configured enciphered under the salt,
    // and deciphered when first used.
    m_consumerKey.setEnciphered(key, salt);
    m_consumerSecret.setEnciphered(secret, salt);
}

void TwitterPlugin::addPluginSettings(SettingsDictionary& values) {
    values["service.regionalName"] = pluginName();
    // 1 January 2001, 00:00 in the computer's time zone.
    values["service.backupFrom"] = localMidnight(2001, 1, 1);
    values["service.autheticationToken"] = std::string();
    values["service.tokenSecret"] = std::string();
    values["service.tokenVerifier"] = std::string();
    values["service.consumerKey"] = consumerKey();
    values["service.consumerSecret"] = consumerSecret();
}

// Gives the same credentials and empty tokens as addPluginSettings, through typed setters; a
// default changed in one needs the same change in the other.
void TwitterPlugin::addPluginSettingsV2(KTServiceSettings& settings) {
    settings.setServiceConsumerKey(consumerKey());
    settings.setServiceConsumerSecret(consumerSecret());
    settings.setServiceTokenVerifier(std::string());
    settings.setServiceTokenSecret(std::string());
    settings.setServiceOAuthToken(std::string());
}

KTResult TwitterPlugin::authenticate(std::shared_ptr<KTServiceSettings> /*settings*/) {
    // The service's sign-in is the application's OAuth flow.
    KTResult result;
    result.setStatusCode(1);
    return result;
}

// ---- backup ----

void TwitterPlugin::processBackup(const BackupParameters& parameters) {
    runBackup(parameters, {Access::OAuthGrant, false, &backupFromText});
}

}  // namespace Kelvoda_Plugin_Twitter
