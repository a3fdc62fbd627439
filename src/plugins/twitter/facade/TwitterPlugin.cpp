#include "TwitterPlugin.h"

#include "BackupParameters.h"
#include "KTDeviceSettings.h"
#include "KTLanguage.h"
#include "KTRVLogger.h"
#include "KTSecurity.h"
#include "KTServiceSettings.h"
#include "TwitterEntry.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

namespace Kelvoda_Plugin_Twitter {

namespace {

// The live core of the bundle and its run lock.
Kelvoda_Plugin_Core::CoreSlot s_core;

Kelvoda_Plugin_Core::ConfigurationFolder s_configFolder;

using Buffer = Kelvoda_Plugin_Core::EntryBuffer;

void moduleAnchor() {}


}  // namespace

TwitterPlugin::TwitterPlugin() : ServicePlugin(s_core, SH_CORE_ENTRIES(Kelvoda_Plugin_Twitter)) {}

TwitterPlugin::~TwitterPlugin() { stopUpdater(); }

// ---- configuration folder ----

std::string TwitterPlugin::configurationFolder() {
    return s_configFolder.get(reinterpret_cast<const void*>(&moduleAnchor));
}

void TwitterPlugin::setConfigurationFolder(const std::string& folder) { s_configFolder.set(folder); }

#define TWITTER_TEXT_FIELD(getter, setter, field)             \
    std::string TwitterPlugin::getter() const {               \
        std::lock_guard<std::mutex> lock(m_credentialsMutex); \
        return field;                                         \
    }                                                         \
    void TwitterPlugin::setter(const std::string& v) {        \
        std::lock_guard<std::mutex> lock(m_credentialsMutex); \
        field = v;                                            \
    }

TWITTER_TEXT_FIELD(consumerKey, setConsumerKey, m_pConsumerKey)
TWITTER_TEXT_FIELD(consumerSecret, setConsumerSecret, m_pConsumerSecret)
TWITTER_TEXT_FIELD(PKEKSalt, setPKEKSalt, m_pPKEKSalt)

#undef TWITTER_TEXT_FIELD

bool TwitterPlugin::hasCore() { return s_core.core.load() != nullptr; }

// ---- identity and defaults ----

void TwitterPlugin::initialize() {
    if (void* core = openCore(configurationFolder(), "Twitter")) {
        setConsumerKey(coreText(core, &Kelvoda_Plugin_Twitter::getConsumerKey));
        setConsumerSecret(coreText(core, &Kelvoda_Plugin_Twitter::getConsumerSecret));
        setPKEKSalt(coreText(core, &Kelvoda_Plugin_Twitter::getPKEKSalt));
    }
    const std::string salt = PKEKSalt();
    setPKEK(KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, salt, 256).value_or(""));
    // The application's credentials are configured enciphered under the salt.
    setConsumerKey(decipherConfigured(consumerKey(), salt));
    setConsumerSecret(decipherConfigured(consumerSecret(), salt));
}

void TwitterPlugin::addPluginSettings(SettingsDictionary& values) {
    values["service.regionalName"] = pluginName();
    // 1 January 2001, 00:00 in the computer's time zone.
    values["service.backupFrom"] = localMidnight(2001, 1, 1);
    values["service.autheticationToken"] = std::string();
    values["service.tokenSecret"] = std::string();
    values["service.tokenVerifier"] = std::string();
    values["service.consumerKey"] = consumerKey();
    values["service.consumerSecret"] = consumerSecret();
}

void TwitterPlugin::addPluginSettingsV2(KTServiceSettings& settings) {
    settings.setServiceConsumerKey(consumerKey());
    settings.setServiceConsumerSecret(consumerSecret());
    settings.setServiceTokenVerifier(std::string());
    settings.setServiceTokenSecret(std::string());
    settings.setServiceOAuthToken(std::string());
}

KTResult TwitterPlugin::authenticate(std::shared_ptr<KTServiceSettings> /*settings*/) {
    // The service's sign-in is the application's OAuth flow.
    KTResult result;
    result.setStatusCode(1);
    return result;
}

// ---- backup ----

void TwitterPlugin::processBackup(const BackupParameters& parameters) {
    ++m_runsUnderWay;
    std::shared_ptr<KTServiceSettings> service = parameters.serviceSettings();
    std::shared_ptr<KTDeviceSettings> device = parameters.deviceSettings();
    bool resume = false;
    // A bandwidth pause may land at any step of the run: wherever the run
    // finds the stop flag up, it waits here when the stop was that pause, and
    // a resume runs the whole backup again. Answers whether it paused.
    auto pausedForBandwidth = [&]() {
        const BandwidthPause pause = awaitBandwidthPause();
        if (pause == BandwidthPause::None) {
            return false;
        }
        if (pause == BandwidthPause::Resume) {
            resume = true;
        } else {
            // Ended without a resume, or another wait was already on: this
            // run still reports, once.
            report(2, "501", serviceSettings(), deviceSettings());
        }
        return true;
    };
    try {
        if (!coreExists()) {
            initialize();
        }
        void* core = liveCore();
        setServiceSettings(service);
        setDeviceSettings(device);
        setMountpoint(device ? device->mountPoint().value_or("") : std::string());

        const std::string serviceName = service ? service->serviceName().value_or("") : std::string();
        const std::optional<std::string> culture = device ? device->culture() : std::nullopt;
        const std::string folderName =
            KTLanguage::localizedServiceFolderName(serviceName, culture, false).value_or(serviceName);
        const std::string serviceFolder = mountpoint() + "/Stratoharbor/" + folderName;
        std::string cek = service ? service->cEK().value_or("") : std::string();
        const bool locked = device ? !device->mode() : false;

        // The credentials count only for the OAuth mechanism; none of them is
        // ever logged.
        const bool oauth = service && service->authMechanism().value_or("") == "OAuth";
        std::string token = oauth ? service->serviceOAuthToken().value_or("") : std::string();
        std::string tokenSecret = oauth ? service->serviceTokenSecret().value_or("") : std::string();
        std::string verifier = oauth ? service->serviceTokenVerifier().value_or("") : std::string();
        std::string consumerSecretText = oauth ? service->serviceConsumerSecret().value_or("") : std::string();
        std::string consumerKeyText = oauth ? service->serviceConsumerKey().value_or("") : std::string();

        if (token.empty()) {
            report(2, "110", service, device);
        } else if (pausedForBandwidth()) {
            // Paused before the run began.
        } else if (m_bIsStopped) {
            report(2, "501", service, device);
        } else if (core == nullptr) {
            // The configuration could not be read: nothing to run with.
            report(2, "500", service, device);
        } else {
            startUpdater(0.5, device);
            std::string from = backupFromText(service->backupFrom());
            std::error_code ec;
            if (!std::filesystem::exists(serviceFolder, ec)) std::filesystem::create_directories(serviceFolder, ec);
            if (pausedForBandwidth()) {
                // Paused before the core's backup began.
            } else if (m_bIsStopped) {
                report(2, "501", service, device);
            } else {
                Buffer error;
                std::string path = parameters.backupMetaDataConnectionString();
                std::string root = serviceFolder;
                std::string mount = mountpoint();
                std::string cultureText = culture.value_or("");
                const int answer = Kelvoda_Plugin_Twitter::backup(
                    core, path.data(), token.data(), tokenSecret.data(), consumerKeyText.data(),
                    consumerSecretText.data(), verifier.data(), from.data(), root.data(), cek.data(), mount.data(),
                    locked, cultureText.data(), error.data());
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
                    logger.logMessage(errorText.empty()
                                          ? "Backup Info " + std::to_string(answer) + " "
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
    endCore();
    --m_runsUnderWay;
}

// ---- stop, pause, resume ----

// ---- progress ----

}  // namespace Kelvoda_Plugin_Twitter
