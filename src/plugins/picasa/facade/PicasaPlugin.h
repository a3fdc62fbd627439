#pragma once

#include "plugincore/PluginFacade.h"

#include <memory>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Picasa {

// The principal class of the Picasa bundle: answers the host's IPlugin
// operations and drives the service core through its entry functions
// (PicasaEntry.h). It holds no service logic. The run itself is the frame
// every facade shares (PluginFacade::runBackup); this class gives it
// Picasa's steps (a sign-in with the account's name and password, the
// backup-from text, the core's backup entry) and adds the defaults a new
// service starts from and the key.
class PicasaPlugin : public Kelvoda_Plugin_Core::BundlePlugin<PicasaPlugin> {
public:
    // The plug-in's fixed salt of its key.
    static constexpr const char* kPKEKSalt = "b7d20a93-5e8c-4f61-9b3a-0c2e7f4d8a15";

    PicasaPlugin();

    // ---- IPlugin ----
    std::string getPKEKSaltValue() override { return kPKEKSalt; }
    // Makes the core when none exists and reads the identity; derives the key.
    void initialize() override;
    void stopBackup() override { stopRun(coreExists()); }
    // The sign-in test. While a backup of this plug-in runs, the test uses a
    // core of its own so the run's core and per-backup record stay intact.
    KTResult authenticate(std::shared_ptr<KTServiceSettings> settings) override;

    void processBackup(const BackupParameters& parameters) override;

    // The month/day/year text the core takes, in the computer's time zone.
    static std::string backupFromText(const std::optional<SHDate>& date) { return monthDayYear(date, "1/1/1970"); }

protected:
    void addPluginSettings(SettingsDictionary& values) override;
};

}  // namespace Kelvoda_Plugin_Picasa
