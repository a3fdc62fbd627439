#pragma once

#include "DateFormat.h"
#include "IPlugin.h"
#include "MainThread.h"
#include "PluginBase.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class BackupParameters;
class ExceptionManager;
class KTServiceSettings;
class KTDeviceSettings;
class Settings;
class ServiceSettings;

namespace Kelvoda_Plugin_Gmail {

// The principal class of the Gmail bundle: answers the host's IPlugin
// operations and the settings page's IMAP check, and drives the service core
// through its entry functions (GmailEntry.h). It holds no service logic: around the core's backup it
// adds the service folder, the sign-in, the progress timer, the one
// completion report per backup, stop, and pause/resume.
class GmailPlugin : public Kelvoda_Plugin_Core::PluginBase, public IPlugin {
public:
    // The plug-in's fixed salt of its key.
    static constexpr const char* kPKEKSalt = "3b7e0a62-58f3-4c1d-9e2b-a16c07d4f835";

    GmailPlugin();
    ~GmailPlugin() override;

    // ---- IPlugin ----
    std::string getId() override { return serviceID(); }
    std::string getTargetHostVersion() override { return targetHostVersion(); }
    std::string getAutheticationMechanism() override { return autheticationMechanism(); }
    std::string getName() override { return pluginName(); }
    std::string getVersion() override { return version(); }
    // The data types split at ";"; a trailing ";" is dropped from the field.
    std::vector<std::string> getSupportedDataType() override;
    std::string getPKEK() override { return PKEK(); }
    std::string getPKEKSaltValue() override { return kPKEKSalt; }
    std::string getServiceCEK() override { return serviceCEK(); }
    std::string getLegend() override { return legend(); }
    std::shared_ptr<ServiceSettings> getPluginSettings() override;
    std::shared_ptr<KTServiceSettings> getPluginSettingsV2() override;
    // Makes the core when none exists and reads the identity; derives the key.
    void initialize() override;
    void beginBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
                     std::shared_ptr<KTServiceSettings> serviceSettings,
                     std::shared_ptr<KTDeviceSettings> deviceSettings, const std::string& AKEKKey) override;
    void stopBackup() override;
    void setBackupEventDelegate(BackupEventDelegate* eventDelegate) override { setDelegate(eventDelegate); }
    // The sign-in test. While a backup of this plug-in runs, the test uses a
    // core of its own so the run's core and per-backup record stay intact.
    KTResult authenticate(std::shared_ptr<KTServiceSettings> settings) override;
    // The settings page's IMAP check; kept apart from a running backup the
    // same way as the sign-in test. 1, 516, 500, a network error code, or 0.
    int checkGmailIMAPStatusFor(const std::string& account, const std::string& password) override;

    // ---- the run and its helpers ----
    void processBackup(const BackupParameters& parameters);
    void pauseBackup() override;
    void unholdWaitingCondition() override;
    void releaseBackupWaitConditionForResume(bool resume) override;
    // One-second progress timer on the main loop; the interval is not used.
    void startUpdater(double interval, std::shared_ptr<KTDeviceSettings> device);
    void stopUpdater();
    void timerUpdater(std::shared_ptr<KTDeviceSettings> device);
    bool isBackupOn() const;

    // ---- fields ----
    BackupEventDelegate* delegate() const { return m_pDelegate.load(); }
    void setDelegate(BackupEventDelegate* eventDelegate) { m_pDelegate.store(eventDelegate); }
    std::string pluginName() const;
    void setPluginName(const std::string& v);
    std::string targetHostVersion() const;
    void setTargetHostVersion(const std::string& v);
    std::string serviceID() const;
    void setServiceID(const std::string& v);
    std::string version() const;
    void setVersion(const std::string& v);
    std::string autheticationMechanism() const;
    void setAutheticationMechanism(const std::string& v);
    std::string PKEK() const;
    void setPKEK(const std::string& v);
    std::string serviceCEK() const;
    void setServiceCEK(const std::string& v);
    std::string legend() const;
    void setLegend(const std::string& v);
    std::string supportedDataTypes() const;
    void setSupportedDataTypes(const std::string& v);
    std::shared_ptr<KTServiceSettings> serviceSettings() const;
    void setServiceSettings(std::shared_ptr<KTServiceSettings> v);
    std::shared_ptr<KTDeviceSettings> deviceSettings() const;
    void setDeviceSettings(std::shared_ptr<KTDeviceSettings> v);

    // The folder that holds "Gmail_plugin_config.xml", ending with "/": the
    // folder of the loaded module. Tests point it elsewhere; an empty text
    // restores the default.
    static std::string configurationFolder();
    static void setConfigurationFolder(const std::string& folder);

    // The month/day/year text the core takes, in the computer's time zone.
    static std::string backupFromText(const std::optional<SHDate>& date);
    // The selected data types, each followed by ";".
    static std::string dataTypesText(const std::shared_ptr<KTServiceSettings>& service);

    // Whether a core handle exists now (tests).
    static bool hasCore();

private:
    void report(int status, const std::string& detail, std::shared_ptr<KTServiceSettings> service,
                std::shared_ptr<KTDeviceSettings> device);
    void endCore();
    void logError(const std::string& message, const std::exception* inner);

    std::atomic<BackupEventDelegate*> m_pDelegate{nullptr};
    mutable std::mutex m_fieldsMutex;
    std::string m_pPluginName;
    std::string m_pTargetHostVersion;
    std::string m_pServiceID;
    std::string m_pVersion;
    std::string m_pAutheticationMechanism;
    std::string m_pPKEK;
    std::string m_pServiceCEK;
    std::string m_pLegend;
    std::string m_pSupportedDataTypes;
    std::unique_ptr<ExceptionManager> m_pExceptionManager;
    mutable std::mutex m_updaterMutex;
    std::optional<MainThread::TimerId> m_pUpdater;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
    std::shared_ptr<KTDeviceSettings> m_pDeviceSettings;
    // Depth of runs under way (a resumed run nests inside the paused one).
    std::atomic<int> m_runsUnderWay{0};
};

} // namespace Kelvoda_Plugin_Gmail
