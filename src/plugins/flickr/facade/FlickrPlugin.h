#pragma once

#include "plugincore/PluginFacade.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Flickr {

// The principal class of the Flickr bundle: answers the host's IPlugin
// operations and drives the service core through its entry functions
// (FlickrEntry.h). It holds no service logic. The run itself is the frame
// every facade shares (PluginFacade::runBackup); this class gives it
// Flickr's steps (the OAuth grant the application obtained, from the service
// settings; the selected data types; the backup-from text; the core's
// backup entry) and adds the defaults a new service starts from, the key and
// the API key and secret deciphered from the configuration.
class FlickrPlugin : public Kelvoda_Plugin_Core::BundlePlugin<FlickrPlugin> {
public:
    // The plug-in's fixed salt of its key.
    static constexpr const char* kPKEKSalt = "2d93c0f6-7a48-4e61-b8c2-5f0a9e3d6b17";

    FlickrPlugin();

    // ---- IPlugin ----
    std::string getPKEKSaltValue() override { return kPKEKSalt; }
    // Makes the core when none exists, reads the identity, derives the key
    // and deciphers the API key and secret.
    void initialize() override;
    void stopBackup() override { stopRun(coreExists()); }
    // The application signs the user in itself: nothing to test here.
    KTResult authenticate(std::shared_ptr<KTServiceSettings> settings) override;

    void processBackup(const BackupParameters& parameters) override;

    std::string apiKey() const;
    void setApiKey(const std::string& v);
    std::string apiSecret() const;
    void setApiSecret(const std::string& v);
    std::string defaultToken() const;
    void setDefaultToken(const std::string& v);

    // The month/day/year text the core takes, in the computer's time zone.
    static std::string backupFromText(const std::optional<SHDate>& date) { return monthDayYear(date, "1/1/2001"); }

    // 1 January 2001 at the start of the day, local time.
    static SHDate defaultBackupFrom() { return localMidnight(2001, 1, 1); }

protected:
    void addPluginSettings(SettingsDictionary& values) override;
    void addPluginSettingsV2(KTServiceSettings& settings) override;

private:
    mutable std::mutex m_credentialsMutex;
    Kelvoda_Plugin_Core::DeferredPlainText m_apiKey;
    Kelvoda_Plugin_Core::DeferredPlainText m_apiSecret;
    std::string m_pDefaultToken;
};

}  // namespace Kelvoda_Plugin_Flickr
