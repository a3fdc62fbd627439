#pragma once
#include <memory>
#include <string>

class KTServiceSettings;
class KTDeviceSettings;
class Settings;

// What one backup of one service runs with. The plug-in builds it when the
// run starts and keeps it until the run ends. The settings are shared, not
// copied: a copy of the parameters refers to the same settings objects, so a
// status the plug-in writes into its service settings is seen by the host.
class BackupParameters {
public:
    // All fields empty.
    BackupParameters() = default;
    // The item database path, the drive's AKEK and the three settings.
    BackupParameters(std::string backupMetaDataConnectionString, std::string AKEKey,
                     std::shared_ptr<KTServiceSettings> serviceSettings,
                     std::shared_ptr<KTDeviceSettings> deviceSettings, std::shared_ptr<Settings> appSettings);

    // Path of the service's item database on the drive.
    const std::string& backupMetaDataConnectionString() const { return m_pBackupMetaDataConnectionString; }
    void setBackupMetaDataConnectionString(std::string path) { m_pBackupMetaDataConnectionString = std::move(path); }

    const std::shared_ptr<KTServiceSettings>& serviceSettings() const { return m_pServiceSettings; }
    void setServiceSettings(std::shared_ptr<KTServiceSettings> settings) { m_pServiceSettings = std::move(settings); }

    const std::shared_ptr<KTDeviceSettings>& deviceSettings() const { return m_pDeviceSettings; }
    void setDeviceSettings(std::shared_ptr<KTDeviceSettings> settings) { m_pDeviceSettings = std::move(settings); }

    // The application configuration.
    const std::shared_ptr<Settings>& appSettings() const { return m_pAppSettings; }
    void setAppSettings(std::shared_ptr<Settings> settings) { m_pAppSettings = std::move(settings); }

    // The drive's device key; empty when the drive has none.
    const std::string& AKEKey() const { return m_pAKEKey; }
    void setAKEKey(std::string key) { m_pAKEKey = std::move(key); }

private:
    std::string m_pBackupMetaDataConnectionString;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
    std::shared_ptr<KTDeviceSettings> m_pDeviceSettings;
    std::shared_ptr<Settings> m_pAppSettings;
    std::string m_pAKEKey;
};
