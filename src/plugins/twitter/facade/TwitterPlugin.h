#pragma once

#include "plugincore/PluginFacade.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Twitter {

// The principal class of the Twitter bundle: answers the host's IPlugin
// operations and drives the service core through its entry functions
// (TwitterEntry.h). It holds no service logic. The run itself is the frame
// every facade shares (PluginFacade::runBackup); this class gives it
// Twitter's steps (the OAuth grant the application's own flow obtained, from
// the service settings; the backup-from text; the core's backup entry) and
// adds the defaults a new service starts from, the key, and the consumer key
// and secret deciphered from the configuration.
class TwitterPlugin : public Kelvoda_Plugin_Core::BundlePlugin<TwitterPlugin> {
public:
    TwitterPlugin();

    // ---- IPlugin ----
    std::string getPKEKSaltValue() override { return PKEKSalt(); }
    // Makes the core when none exists and reads the identity; derives the key.
    void initialize() override;
    void stopBackup() override { stopRun(coreExists()); }
    // Answers success without contacting the service.
    KTResult authenticate(std::shared_ptr<KTServiceSettings> settings) override;

    void processBackup(const BackupParameters& parameters) override;

    // The application's OAuth credentials, deciphered from the configuration.
    std::string consumerKey() const;
    void setConsumerKey(const std::string& v);
    std::string consumerSecret() const;
    void setConsumerSecret(const std::string& v);
    // The plug-in's salt (configuration "plugin.PKEKSalt").
    std::string PKEKSalt() const;
    void setPKEKSalt(const std::string& v);

    // The month/day/year text the core takes, in the computer's time zone.
    static std::string backupFromText(const std::optional<SHDate>& date) { return monthDayYear(date, "1/1/1970"); }

protected:
    void addPluginSettings(SettingsDictionary& values) override;
    void addPluginSettingsV2(KTServiceSettings& settings) override;

private:
    mutable std::mutex m_credentialsMutex;
    Kelvoda_Plugin_Core::DeferredPlainText m_consumerKey;
    Kelvoda_Plugin_Core::DeferredPlainText m_consumerSecret;
    std::string m_pPKEKSalt;
};

}  // namespace Kelvoda_Plugin_Twitter
