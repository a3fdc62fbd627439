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

namespace Kelvoda_Plugin_Facebook {

// The principal class of the Facebook bundle: answers the host's IPlugin
// operations and drives the service core through its entry functions
// (FacebookEntry.h). Around the core's backup it adds the service folder,
// the access token, the progress timer, one completion report per backup,
// stop, and pause/resume.
class FacebookPlugin : public Kelvoda_Plugin_Core::PluginBase, public IPlugin {
public:
    FacebookPlugin();
    ~FacebookPlugin() override;

    // ---- IPlugin ----
    std::string getId() override { return serviceID(); }
    std::string getTargetHostVersion() override { return targetHostVersion(); }
    std::string getAutheticationMechanism() override { return autheticationMechanism(); }
    std::string getName() override { return pluginName(); }
    std::string getVersion() override { return version(); }
    std::vector<std::string> getSupportedDataType() override;
    std::string getPKEK() override { return PKEK(); }
    std::string getPKEKSaltValue() override;
    std::string getServiceCEK() override { return serviceCEK(); }
    std::string getLegend() override { return legend(); }
    std::string getApplicationID() override { return applicationID(); }
    std::shared_ptr<ServiceSettings> getPluginSettings() override;
    std::shared_ptr<KTServiceSettings> getPluginSettingsV2() override;
    void initialize() override;
    void beginBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
                     std::shared_ptr<KTServiceSettings> serviceSettings,
                     std::shared_ptr<KTDeviceSettings> deviceSettings, const std::string& AKEKKey) override;
    void stopBackup() override;
    void setBackupEventDelegate(BackupEventDelegate* eventDelegate) override { m_pDelegate.store(eventDelegate); }
    // The application signs this service in with its own OAuth flow: YES.
    KTResult authenticate(std::shared_ptr<KTServiceSettings> settings) override;

    // ---- the run and its helpers ----
    void processBackup(const BackupParameters& parameters);
    void pauseBackup() override;
    void unholdWaitingCondition() override;
    void releaseBackupWaitConditionForResume(bool resume) override;
    void startUpdater(double interval, std::shared_ptr<KTDeviceSettings> device);
    void stopUpdater();
    void timerUpdater(std::shared_ptr<KTDeviceSettings> device);
    bool isBackupOn() const;
    static std::string getKeywordString();

    std::string pluginName() const;
    std::string targetHostVersion() const;
    std::string serviceID() const;
    std::string version() const;
    std::string autheticationMechanism() const;
    std::string PKEK() const;
    std::string serviceCEK() const;
    std::string legend() const;
    std::string applicationID() const;
    std::string supportedDataTypes() const;

    // The folder that holds "Facebook_plugin_config.xml", ending with "/":
    // the folder of the loaded module unless a test points it elsewhere.
    static std::string configurationFolder();
    static void setConfigurationFolder(const std::string& folder);
    // "month/day/year" of the backup-from date in the computer's time zone.
    static std::string backupFromText(const std::optional<SHDate>& date);
    static bool hasCore();

private:
    void report(int status, const std::string& detail, std::shared_ptr<KTServiceSettings> service,
                std::shared_ptr<KTDeviceSettings> device);
    void endCore();
    void logError(const std::string& message, const std::exception* inner);
    std::string configValue(void* core, const char* key);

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
    std::string m_pApplicationID;
    std::string m_pkekSalt;
    std::string m_defaultToken;
    std::string m_defaultApiKey;
    std::string m_defaultApiSecret;
    std::unique_ptr<ExceptionManager> m_pExceptionManager;
    mutable std::mutex m_updaterMutex;
    std::optional<MainThread::TimerId> m_pUpdater;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
    std::shared_ptr<KTDeviceSettings> m_pDeviceSettings;
    std::atomic<int> m_runsUnderWay{0};
};

}  // namespace Kelvoda_Plugin_Facebook
