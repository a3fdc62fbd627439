#pragma once

#include "plugincore/PluginFacade.h"

#include <memory>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Gdocs {

// The principal class of the Google Docs bundle: answers the host's IPlugin
// operations and drives the service core through its entry functions
// (GdocsEntry.h). It holds no service logic. The run itself is the frame
// every facade shares (PluginFacade::runBackup); this class gives it Google
// Docs' steps (a sign-in with the account's name and password, the selected
// data types, the backup-from text, the core's backup entry) and adds the defaults a new
// service starts from and the key, whose salt the configuration holds.
class GDocPlugin : public Kelvoda_Plugin_Core::BundlePlugin<GDocPlugin> {
public:
    GDocPlugin();

    // ---- IPlugin ----
    std::string getPKEKSaltValue() override { return pkekSalt(); }
    // Makes the core when none exists and reads the identity; derives the key.
    void initialize() override;
    void stopBackup() override { stopRun(coreExists()); }
    // The sign-in test, on a core of its own: whatever it meets stays away
    // from a backup of this or any plug-in running meanwhile.
    KTResult authenticate(std::shared_ptr<KTServiceSettings> settings) override;

    void processBackup(const BackupParameters& parameters) override;

    // The salt of the plug-in key, read from the configuration.
    std::string pkekSalt() const;
    void setPkekSalt(const std::string& v);

    // The month/day/year text the core takes, in the computer's time zone;
    // no date: the default backup-from date.
    static std::string backupFromText(const std::optional<SHDate>& date) {
        return monthDayYear(date.value_or(defaultBackupFrom()), "1/1/2001");
    }
    // 1 January 2001, at the start of that day in the computer's time zone.
    static SHDate defaultBackupFrom() { return localMidnight(2001, 1, 1); }

protected:
    void addPluginSettings(SettingsDictionary& values) override;

private:
    mutable std::mutex m_saltMutex;
    std::string m_pkekSalt;
};

}  // namespace Kelvoda_Plugin_Gdocs
