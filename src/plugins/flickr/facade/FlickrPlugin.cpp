#include "FlickrPlugin.h"

#include "BackupParameters.h"
#include "FlickrEntry.h"
#include "KTDeviceSettings.h"
#include "KTLanguage.h"
#include "KTRVLogger.h"
#include "KTSecurity.h"
#include "KTServiceSettings.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

namespace Kelvoda_Plugin_Flickr {

namespace {

// The live core of the bundle and its run lock.
Kelvoda_Plugin_Core::CoreSlot s_core;

Kelvoda_Plugin_Core::ConfigurationFolder s_configFolder;

using Buffer = Kelvoda_Plugin_Core::EntryBuffer;

void moduleAnchor() {}


}  // namespace

FlickrPlugin::FlickrPlugin() : ServicePlugin(s_core, SH_CORE_ENTRIES(Kelvoda_Plugin_Flickr)) {}

FlickrPlugin::~FlickrPlugin() { stopUpdater(); }

// ---- configuration folder ----

std::string FlickrPlugin::configurationFolder() {
    return s_configFolder.get(reinterpret_cast<const void*>(&moduleAnchor));
}

void FlickrPlugin::setConfigurationFolder(const std::string& folder) { s_configFolder.set(folder); }

#define FLICKR_TEXT_FIELD(getter, setter, field)              \
    std::string FlickrPlugin::getter() const {                \
        std::lock_guard<std::mutex> lock(m_credentialsMutex); \
        return field;                                         \
    }                                                         \
    void FlickrPlugin::setter(const std::string& v) {         \
        std::lock_guard<std::mutex> lock(m_credentialsMutex); \
        field = v;                                            \
    }

FLICKR_TEXT_FIELD(apiKey, setApiKey, m_pApiKey)
FLICKR_TEXT_FIELD(apiSecret, setApiSecret, m_pApiSecret)
FLICKR_TEXT_FIELD(defaultToken, setDefaultToken, m_pDefaultToken)

#undef FLICKR_TEXT_FIELD

bool FlickrPlugin::hasCore() { return s_core.core.load() != nullptr; }

// ---- identity and defaults ----

void FlickrPlugin::initialize() {
    if (void* core = openCore(configurationFolder(), "Flickr")) {
        setApiKey(coreText(core, &Kelvoda_Plugin_Flickr::getApiKey));
        setApiSecret(coreText(core, &Kelvoda_Plugin_Flickr::getApiSecret));
        setDefaultToken(coreText(core, &Kelvoda_Plugin_Flickr::getDefaultToken));
    }
    setPKEK(KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, kPKEKSalt, 256).value_or(""));
    // The configuration holds the application's API key and secret only
    // enciphered; the plain values live in memory, never in a log.
    setApiKey(decipherConfigured(apiKey(), kPKEKSalt));
    setApiSecret(decipherConfigured(apiSecret(), kPKEKSalt));
}

void FlickrPlugin::addPluginSettings(SettingsDictionary& values) {
    values["service.regionalName"] = pluginName();
    values["service.backupFrom"] = defaultBackupFrom();
    values["service.autheticationToken"] = defaultToken();
    values["service.tokenFrob"] = std::string();
    values["service.apiKey"] = apiKey();
    values["service.apiSecret"] = apiSecret();
}

void FlickrPlugin::addPluginSettingsV2(KTServiceSettings& settings) {
    settings.setServiceAppID(std::nullopt);
    settings.setServiceAPIKey(apiKey());
    settings.setServiceAPISecret(apiSecret());
    settings.setServiceFrob(std::nullopt);
}

KTResult FlickrPlugin::authenticate(std::shared_ptr<KTServiceSettings> /*settings*/) {
    KTResult result;
    result.setStatusCode(1);
    return result;
}

// ---- backup ----

void FlickrPlugin::processBackup(const BackupParameters& parameters) {
    std::lock_guard<std::recursive_mutex> run(runMutex());
    ++m_runsUnderWay;
    std::shared_ptr<KTServiceSettings> service = parameters.serviceSettings();
    std::shared_ptr<KTDeviceSettings> device = parameters.deviceSettings();
    bool resume = false;
    // A bandwidth pause may land at any step of the run: wherever the run
    // finds the stop flag up, it waits here when the stop was that pause, and
    // a resume runs the whole backup again. Answers whether it paused.
    auto pausedForBandwidth = [&]() {
        switch (awaitBandwidthPause()) {
        case BandwidthPause::None:
            return false;
        case BandwidthPause::Resume:
            resume = true;
            break;
        case BandwidthPause::Ended:
            report(2, "501", serviceSettings(), deviceSettings());
            break;
        case BandwidthPause::OtherWait:
            break;
        }
        return true;
    };
    try {
        setServiceSettings(service);
        setDeviceSettings(device);
        if (!coreExists()) initialize();
        void* core = liveCore();
        setMountpoint(device ? device->mountPoint().value_or("") : std::string());

        const std::string serviceName = service ? service->serviceName().value_or("") : std::string();
        const std::optional<std::string> culture = device ? device->culture() : std::nullopt;
        const std::string folderName =
            KTLanguage::localizedServiceFolderName(serviceName, culture, false).value_or(serviceName);
        const std::string serviceFolder = mountpoint() + "/Stratoharbor/" + folderName;
        std::string cek = service ? service->cEK().value_or("") : std::string();
        const bool locked = device ? !device->mode() : false;

        std::string dataTypes = dataTypesText(service);
        std::string token, key, secret;
        if (service && service->authMechanism().value_or("") == "OAuth") {
            token = service->serviceOAuthToken().value_or("");
            key = service->serviceAPIKey().value_or("");
            secret = service->serviceAPISecret().value_or("");
        }

        if (dataTypes.empty()) {
            report(2, "500", service, device);
        } else if (token.empty()) {
            report(2, "110", service, device);
        } else if (core == nullptr) {
            // The configuration could not be read: nothing to run with.
            report(2, "500", service, device);
        } else {
            startUpdater(0.5, device);
            std::string from = backupFromText(service ? service->backupFrom() : std::nullopt);
            std::error_code ec;
            std::filesystem::create_directories(serviceFolder, ec);
            if (pausedForBandwidth()) {
                // Paused before the core's backup began.
            } else if (m_bIsStopped) {
                report(2, "501", service, device);
            } else {
                Buffer error;
                std::vector<char> reserved(1000, '\0');
                const std::string path = parameters.backupMetaDataConnectionString();
                const std::string mount = mountpoint();
                const std::string cultureText = culture.value_or("");
                const int answer = Kelvoda_Plugin_Flickr::backup(
                    core, path.c_str(), token.c_str(), from.c_str(), key.c_str(), secret.c_str(), dataTypes.c_str(),
                    reserved.data(), serviceFolder.c_str(), cek.c_str(), mount.c_str(), locked, cultureText.c_str(),
                    error.data());
                if (answer == 1 && !m_bIsStopped) {
                    stopMonitorBandwidth();
                    m_bIsWaiting = false;
                    signalPauseCondition();
                    report(1, "", service, device);
                } else if (pausedForBandwidth()) {
                    // Paused during the core's backup.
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
    if (resume) {
        // The resumed run takes over this backup and sends its one report.
        beginBackup(baseBackupMetaDataConnectionString(), baseAppSettings(), baseServiceSettings(),
                    baseDeviceSettings(), baseAKEKey());
    }
    stopMonitorBandwidth();
    stopUpdater();
    endCore();
    --m_runsUnderWay;
}

// ---- stop, pause, resume ----

// ---- progress ----

}  // namespace Kelvoda_Plugin_Flickr
