#pragma once

#include "plugincore/PluginFacade.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// The principal class of the Facebook bundle: answers the host's IPlugin
// operations and drives the service core through its entry functions
// (FacebookEntry.h). The run itself is the frame every facade shares
// (PluginFacade::runBackup); this class gives it Facebook's steps (the
// application's OAuth grant from the service settings, the selected data
// types, the backup-from text, the core's backup entry) and adds the
// defaults a new service starts from, the key and the application id
// deciphered from the configuration.
class FacebookPlugin : public Kelvoda_Plugin_Core::BundlePlugin<FacebookPlugin> {
public:
    FacebookPlugin();

    // ---- IPlugin ----
    std::string getPKEKSaltValue() override;
    std::string getApplicationID() override { return applicationID(); }
    // Makes the core when none exists, reads the identity and the configured
    // defaults, derives the key and deciphers the application id.
    void initialize() override;
    void stopBackup() override { stopRun(coreExists()); }
    // The application signs this service in with its own OAuth flow: YES.
    KTResult authenticate(std::shared_ptr<KTServiceSettings> settings) override;

    void processBackup(const BackupParameters& parameters) override;

    std::string applicationID() const;
    static std::string getKeywordString();

    // "month/day/year" of the backup-from date in the computer's time zone.
    static std::string backupFromText(const std::optional<SHDate>& date);

protected:
    void addPluginSettings(SettingsDictionary& values) override;
    void addPluginSettingsV2(KTServiceSettings& settings) override;

private:
    std::string configValue(void* core, const char* key);

    mutable std::mutex m_configMutex;
    Kelvoda_Plugin_Core::DeferredPlainText m_applicationID;
    std::string m_pkekSalt;
    std::string m_defaultToken;
    std::string m_defaultApiKey;
    std::string m_defaultApiSecret;
};

}  // namespace Kelvoda_Plugin_Facebook
