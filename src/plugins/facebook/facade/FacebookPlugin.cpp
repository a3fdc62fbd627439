#include "FacebookPlugin.h"

#include "AppPaths.h"
#include "BackupParameters.h"
#include "FacebookEntry.h"
#include "KTDeviceSettings.h"
#include "KTLanguage.h"
#include "KTRVLogger.h"
#include "KTSecurity.h"
#include "KTServiceSettings.h"

#include <chrono>
#include <filesystem>
#include <mutex>

namespace Kelvoda_Plugin_Facebook {

namespace {

// The live core of the bundle and its run lock.
Kelvoda_Plugin_Core::CoreSlot s_core;

Kelvoda_Plugin_Core::ConfigurationFolder s_configFolder;

using Buffer = Kelvoda_Plugin_Core::EntryBuffer;

void moduleAnchor() {}

// 1 January 2001, 00:00 UTC: the default start of a backup.
SHDate defaultBackupFrom() { return SHDate(std::chrono::sys_days(std::chrono::year(2001) / 1 / 1)); }

}  // namespace

FacebookPlugin::FacebookPlugin() : ServicePlugin(s_core, SH_CORE_ENTRIES(Kelvoda_Plugin_Facebook)) {}

FacebookPlugin::~FacebookPlugin() { stopUpdater(); }

// ---- configuration ----

std::string FacebookPlugin::configurationFolder() {
    return s_configFolder.get(reinterpret_cast<const void*>(&moduleAnchor));
}

void FacebookPlugin::setConfigurationFolder(const std::string& folder) { s_configFolder.set(folder); }

bool FacebookPlugin::hasCore() { return s_core.core.load() != nullptr; }

std::string FacebookPlugin::applicationID() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_pApplicationID;
}

std::string FacebookPlugin::getPKEKSaltValue() {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_pkekSalt;
}

std::string FacebookPlugin::configValue(void* core, const char* key) {
    Buffer value(kFacebookBufferSize);
    Buffer error(kFacebookBufferSize);
    getConfigurationValue(core, key, value.data(), error.data());
    return value.text();
}

// ---- identity and defaults ----

void FacebookPlugin::initialize() {
    // The developer log goes with the other logs; the configuration lies
    // beside the module.
    std::error_code ec;
    std::filesystem::create_directories(AppPaths::stateDir(), ec);
    void* core = openCore(configurationFolder(), "Facebook", AppPaths::stateDir().string());
    if (core == nullptr) {
        return;
    }
    const std::string applicationId = coreText(core, &Kelvoda_Plugin_Facebook::getApplicationID);
    const std::string salt = configValue(core, "plugin.PKEKSalt");
    const std::string token = configValue(core, "plugin.defaultAccessToken");
    const std::string apiKey = configValue(core, "plugin.defaultApiKey");
    const std::string apiSecret = configValue(core, "plugin.defaultApiSecret");
    setPKEK(KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, salt, 256).value_or(""));
    // The configured application id is enciphered under the key salt.
    const std::string deciphered = decipherConfigured(applicationId, salt);
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_pkekSalt = salt;
    m_defaultToken = token;
    m_defaultApiKey = apiKey;
    m_defaultApiSecret = apiSecret;
    m_pApplicationID = deciphered;
}

void FacebookPlugin::addPluginSettings(SettingsDictionary& values) {
    values["service.regionalName"] = pluginName();
    values["service.backupFrom"] = defaultBackupFrom();
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        values["service.autheticationToken"] = m_defaultToken;
        values["service.apiKey"] = m_defaultApiKey;
        values["service.apiSecret"] = m_defaultApiSecret;
    }
    values["service.applicationId"] = applicationID();
}

void FacebookPlugin::addPluginSettingsV2(KTServiceSettings& settings) { settings.setServiceAppID(applicationID()); }

KTResult FacebookPlugin::authenticate(std::shared_ptr<KTServiceSettings> /*settings*/) {
    KTResult result;
    result.setStatusCode(1);
    return result;
}

std::string FacebookPlugin::backupFromText(const std::optional<SHDate>& date) {
    return monthDayYear(date.value_or(defaultBackupFrom()), "1/1/2001");
}

// ---- backup ----

void FacebookPlugin::processBackup(const BackupParameters& parameters) {
    ++m_runsUnderWay;
    std::shared_ptr<KTServiceSettings> service = parameters.serviceSettings();
    std::shared_ptr<KTDeviceSettings> device = parameters.deviceSettings();
    bool resume = false;
    setServiceSettings(service);
    setDeviceSettings(device);
    try {
        if (!coreExists()) initialize();
        setMountpoint(device ? device->mountPoint().value_or("") : std::string());
        const std::string serviceName = service ? service->serviceName().value_or("") : std::string();
        const std::optional<std::string> culture = device ? device->culture() : std::nullopt;
        const std::string folderName =
            KTLanguage::localizedServiceFolderName(serviceName, culture, false).value_or(serviceName);
        const std::string serviceRoot = mountpoint() + "/Stratoharbor/" + folderName;
        const bool locked = device ? !device->mode() : false;

        std::string typeList = dataTypesText(service);
        std::string token;
        if (service && service->authMechanism().value_or("") == "OAuth") {
            token = service->serviceOAuthToken().value_or("");
        }

        if (typeList.empty()) {
            report(2, "500", service, device);
        } else if (token.empty()) {
            report(2, "110", service, device);
        } else {
            startUpdater(0.5, device);
            std::string from = backupFromText(service->backupFrom());
            std::error_code ec;
            std::filesystem::create_directories(serviceRoot, ec);
            if (m_bIsStopped) {
                // Stopped before the core's backup began: no wait, one report.
                report(2, "501", service, device);
            } else {
                Buffer error(kFacebookBufferSize);
                Buffer output(kFacebookOutputSize);
                std::string path = parameters.backupMetaDataConnectionString();
                std::string root = serviceRoot;
                std::string mount = mountpoint();
                std::string cek = service->cEK().value_or("");
                std::string cultureText = culture.value_or("");
                // Only this run ends the core, so it need not hold the lock
                // while the core works (stop and progress take it).
                void* core = liveCore();
                const int answer = core == nullptr
                                       ? 500
                                       : Kelvoda_Plugin_Facebook::backup(
                                             core, path.data(), token.data(), from.data(), typeList.data(),
                                             output.data(), root.data(), cek.data(), mount.data(), locked,
                                             cultureText.data(), error.data());
                const bool succeeded = answer == 1 && !m_bIsStopped;
                const BandwidthPause pause = succeeded ? BandwidthPause::None : awaitBandwidthPause();
                if (succeeded) {
                    stopMonitorBandwidth();
                    m_bIsWaiting = false;
                    signalPauseCondition();
                    report(1, "", service, device);
                } else if (pause == BandwidthPause::Resume) {
                    resume = true;
                } else if (pause != BandwidthPause::None) {
                    // Ended without a resume, or another wait was on already:
                    // this run still reports, once.
                    report(2, "501", service, device);
                } else {
                    stopMonitorBandwidth();
                    const std::string errorText = error.text();
                    KTRVLogger logger(std::nullopt, nullptr);
                    logger.logMessage(errorText.empty() ? "Backup Info " + std::to_string(answer) + " "
                                                        : "Backup Info " + std::to_string(answer) + " : " + errorText);
                    report(2, m_bIsStopped ? "501" : std::to_string(answer), service, device);
                }
            }
        }
    } catch (const std::exception& exception) {
        logError("Error in Backup in ProcessBackup method", &exception);
        report(2, "500", service, device);
    }
    // The core is ended before a resumed run makes a fresh one.
    endCore();
    if (resume) {
        // The resumed run takes over this backup and sends its one report.
        beginBackup(baseBackupMetaDataConnectionString(), baseAppSettings(), baseServiceSettings(),
                    baseDeviceSettings(), baseAKEKey());
    }
    --m_runsUnderWay;
}

std::string FacebookPlugin::getKeywordString() {
    return "TidestorageKey=Tidestorage||FacebookKey=My Facebook Items||ImagesKey=Photos||ThumbnailKey=Thumbnail||"
           "ContactsKey=Friends||ResourcesKey=Resources||MessagesKey=Messages||InboxKey=Inbox||OutboxKey=Outbox||"
           "VideosKey=Videos||WallMessagesKey=WallMessages||Sun=Sun||Mon=Mon||Tue=Tue||Wed=Wed||Thu=Thu||Fri=Fri||"
           "Sat=Sat||Jan=Jan||Feb=Feb||Mar=Mar||Apr=Apr||May=May||Jun=Jun||Jul=Jul||Aug=Aug||Sep=Sep||Oct=Oct||"
           "Nov=Nov||Dec=Dec||AM=AM||PM=PM||";
}

}  // namespace Kelvoda_Plugin_Facebook
