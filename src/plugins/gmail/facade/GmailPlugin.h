#pragma once

#include "plugincore/PluginFacade.h"

#include <memory>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Gmail {

// The principal class of the Gmail bundle: answers the host's IPlugin
// operations and the settings page's IMAP check, and drives the service core
// through its entry functions (GmailEntry.h). It holds no service logic. The
// run itself is the frame every facade shares (PluginFacade::runBackup);
// this class gives it Gmail's steps (a sign-in with the account's name and
// password, the selected data types, the backup-from text, the core's backup
// entry) and adds the defaults a new service starts from and the key.
class GmailPlugin : public Kelvoda_Plugin_Core::BundlePlugin<GmailPlugin> {
public:
    // The plug-in's fixed salt of its key.
    static constexpr const char* kPKEKSalt = "3b7e0a62-58f3-4c1d-9e2b-a16c07d4f835";

    GmailPlugin();

    // ---- IPlugin ----
    std::string getPKEKSaltValue() override { return kPKEKSalt; }
    // Makes the core when none exists and reads the identity; derives the key.
    void initialize() override;
    void stopBackup() override { stopRun(coreExists()); }
    // The sign-in test. While a backup of this plug-in runs, the test uses a
    // core of its own so the run's core and per-backup record stay intact.
    KTResult authenticate(std::shared_ptr<KTServiceSettings> settings) override;
    // The settings page's IMAP check; kept apart from a running backup the
    // same way as the sign-in test. 1, 516, 500, a network error code, or 0.
    int checkGmailIMAPStatusFor(const std::string& account, const std::string& password) override;

    void processBackup(const BackupParameters& parameters) override;

    // The month/day/year text the core takes, in the computer's time zone.
    static std::string backupFromText(const std::optional<SHDate>& date) { return monthDayYear(date, "1/1/1970"); }

protected:
    void addPluginSettings(SettingsDictionary& values) override;
};

}  // namespace Kelvoda_Plugin_Gmail
