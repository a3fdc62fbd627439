#include "TwitterPlugin.h"

#include "BackupEventArgs.h"
#include "BackupParameters.h"
#include "ExceptionManager.h"
#include "KTDeviceSettings.h"
#include "KTLanguage.h"
#include "KTRVLogger.h"
#include "KTRVNSException.h"
#include "KTSecurity.h"
#include "KTServiceSettings.h"
#include "TwitterEntry.h"
#include "ServiceSettings.h"
#include "Crypto.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

namespace Kelvoda_Plugin_Twitter {

namespace {

// The core of the loaded bundle, or null. Reads and swaps go under
// s_handleMutex so that stop never reaches a core while it is being ended.
std::atomic<void*> s_pTwitterPlugin{nullptr};
std::mutex s_handleMutex;

std::mutex s_folderMutex;
std::string s_configFolderOverride;

// Fresh, empty buffer per call, as the entry functions expect.
struct Buffer {
    std::vector<char> bytes = std::vector<char>(kTwitterBufferSize, '\0');
    char* data() { return bytes.data(); }
    std::string text() const { return std::string(bytes.data()); }
};

std::string joinPathComponent(std::string base, std::string component) {
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    std::size_t start = 0;
    while (start < component.size() && component[start] == '/') {
        ++start;
    }
    return base + "/" + component.substr(start);
}

void moduleAnchor() {}

}  // namespace

TwitterPlugin::TwitterPlugin() : m_pExceptionManager(std::make_unique<ExceptionManager>()) {}

TwitterPlugin::~TwitterPlugin() { stopUpdater(); }

// ---- fields ----

#define TWITTER_TEXT_FIELD(getter, setter, field)         \
    std::string TwitterPlugin::getter() const {           \
        std::lock_guard<std::mutex> lock(m_fieldsMutex); \
        return field;                                    \
    }                                                    \
    void TwitterPlugin::setter(const std::string& v) {    \
        std::lock_guard<std::mutex> lock(m_fieldsMutex); \
        field = v;                                       \
    }

TWITTER_TEXT_FIELD(pluginName, setPluginName, m_pPluginName)
TWITTER_TEXT_FIELD(targetHostVersion, setTargetHostVersion, m_pTargetHostVersion)
TWITTER_TEXT_FIELD(serviceID, setServiceID, m_pServiceID)
TWITTER_TEXT_FIELD(version, setVersion, m_pVersion)
TWITTER_TEXT_FIELD(autheticationMechanism, setAutheticationMechanism, m_pAutheticationMechanism)
TWITTER_TEXT_FIELD(PKEK, setPKEK, m_pPKEK)
TWITTER_TEXT_FIELD(serviceCEK, setServiceCEK, m_pServiceCEK)
TWITTER_TEXT_FIELD(legend, setLegend, m_pLegend)
TWITTER_TEXT_FIELD(supportedDataTypes, setSupportedDataTypes, m_pSupportedDataTypes)
TWITTER_TEXT_FIELD(consumerKey, setConsumerKey, m_pConsumerKey)
TWITTER_TEXT_FIELD(consumerSecret, setConsumerSecret, m_pConsumerSecret)
TWITTER_TEXT_FIELD(PKEKSalt, setPKEKSalt, m_pPKEKSalt)

#undef TWITTER_TEXT_FIELD

std::shared_ptr<KTServiceSettings> TwitterPlugin::serviceSettings() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_pServiceSettings;
}

void TwitterPlugin::setServiceSettings(std::shared_ptr<KTServiceSettings> v) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_pServiceSettings = std::move(v);
}

std::shared_ptr<KTDeviceSettings> TwitterPlugin::deviceSettings() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_pDeviceSettings;
}

void TwitterPlugin::setDeviceSettings(std::shared_ptr<KTDeviceSettings> v) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_pDeviceSettings = std::move(v);
}

// ---- configuration folder ----

std::string TwitterPlugin::configurationFolder() {
    {
        std::lock_guard<std::mutex> lock(s_folderMutex);
        if (!s_configFolderOverride.empty()) {
            return s_configFolderOverride;
        }
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) == 0 || info.dli_fname == nullptr) {
        return "./";
    }
    std::error_code ec;
    std::filesystem::path module = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) {
        module = info.dli_fname;
    }
    return module.parent_path().string() + "/";
}

void TwitterPlugin::setConfigurationFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(s_folderMutex);
    s_configFolderOverride = folder;
    if (!s_configFolderOverride.empty() && s_configFolderOverride.back() != '/') {
        s_configFolderOverride += '/';
    }
}

bool TwitterPlugin::hasCore() { return s_pTwitterPlugin.load() != nullptr; }

// ---- identity and defaults ----

void TwitterPlugin::initialize() {
    const std::string folder = configurationFolder();
    void* core = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_handleMutex);
        core = s_pTwitterPlugin.load();
        if (core == nullptr) {
            Buffer error;
            core = createObject(folder.c_str(), folder.c_str(), error.data());
            s_pTwitterPlugin.store(core);
            if (core == nullptr) {
                logError("Unable to create the Twitter core: " + error.text(), nullptr);
            }
        }
    }
    if (core != nullptr) {
        using Getter = int (*)(void*, char*, char*);
        using Setter = void (TwitterPlugin::*)(const std::string&);
        const std::pair<Getter, Setter> identity[] = {
            {&Kelvoda_Plugin_Twitter::getName, &TwitterPlugin::setPluginName},
            {&Kelvoda_Plugin_Twitter::getVersion, &TwitterPlugin::setVersion},
            {&Kelvoda_Plugin_Twitter::getId, &TwitterPlugin::setServiceID},
            {&Kelvoda_Plugin_Twitter::getTargetHostVersion, &TwitterPlugin::setTargetHostVersion},
            {&Kelvoda_Plugin_Twitter::getAutheticationMechanism, &TwitterPlugin::setAutheticationMechanism},
            {&Kelvoda_Plugin_Twitter::getServiceCEK, &TwitterPlugin::setServiceCEK},
            {&Kelvoda_Plugin_Twitter::getLegend, &TwitterPlugin::setLegend},
            {&Kelvoda_Plugin_Twitter::getConsumerKey, &TwitterPlugin::setConsumerKey},
            {&Kelvoda_Plugin_Twitter::getConsumerSecret, &TwitterPlugin::setConsumerSecret},
            {&Kelvoda_Plugin_Twitter::getSupportedDataTypes, &TwitterPlugin::setSupportedDataTypes},
            {&Kelvoda_Plugin_Twitter::getPKEKSalt, &TwitterPlugin::setPKEKSalt},
        };
        for (const auto& [get, set] : identity) {
            Buffer value;
            Buffer error;
            get(core, value.data(), error.data());
            (this->*set)(value.text());
        }
    }
    const std::string salt = PKEKSalt();
    setPKEK(KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, salt, 256).value_or(""));
    // The application's credentials are configured enciphered under the salt.
    auto decipher = [&salt](const std::string& configured) {
        const std::optional<Crypto::Bytes> cipher = Crypto::base64Decode(configured);
        if (!cipher || configured.empty()) return std::string();
        const std::optional<Crypto::Bytes> plain =
            KTSecurity::sharedInstance().decryptedDataV2(*cipher, std::nullopt, salt, 256, 2);
        return plain ? Crypto::toString(*plain) : std::string();
    };
    setConsumerKey(decipher(consumerKey()));
    setConsumerSecret(decipher(consumerSecret()));
}

std::vector<std::string> TwitterPlugin::getSupportedDataType() {
    std::string types;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        if (m_pSupportedDataTypes.empty()) {
            return {};
        }
        if (m_pSupportedDataTypes.back() == ';') {
            m_pSupportedDataTypes.pop_back();
        }
        types = m_pSupportedDataTypes;
    }
    std::vector<std::string> list;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = types.find(';', start);
        list.push_back(types.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return list;
}

std::shared_ptr<ServiceSettings> TwitterPlugin::getPluginSettings() {
    auto settings = std::make_shared<ServiceSettings>();
    SettingsDictionary& values = settings->settings();
    values["service.serviceId"] = serviceID();
    values["service.name"] = pluginName();
    values["service.regionalName"] = pluginName();
    values["service.CEK"] = serviceCEK();
    values["service.legend"] = legend();
    values["service.enabled"] = std::string("true");
    // 1 January 2001, 00:00 in the computer's time zone.
    std::tm start{};
    start.tm_year = 101;
    start.tm_mon = 0;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&start);
    values["service.backupFrom"] = SHDate(std::chrono::seconds(seconds));
    values["service.autheticationToken"] = std::string();
    values["service.tokenSecret"] = std::string();
    values["service.tokenVerifier"] = std::string();
    values["service.consumerKey"] = consumerKey();
    values["service.consumerSecret"] = consumerSecret();
    values["service.autheticationMechanism"] = autheticationMechanism();
    values["service.backupState"] = std::int64_t{4};
    values["service.backupError"] = std::string();
    return settings;
}

std::shared_ptr<KTServiceSettings> TwitterPlugin::getPluginSettingsV2() {
    auto settings = std::make_shared<KTServiceSettings>();
    settings->setServiceID(serviceID());
    settings->setServiceName(pluginName());
    settings->setCEK(serviceCEK());
    settings->setLegend(legend());
    settings->setEnabled(true);
    const std::vector<std::string> types = getSupportedDataType();
    settings->setDataTypes(types.empty() ? KTServiceSettings::TextList() : KTServiceSettings::TextList(types));
    settings->setAuthMechanism(autheticationMechanism());
    settings->setBackupStatus(4);
    settings->setBackupError(std::nullopt);
    settings->setConfigured(false);
    settings->setServiceConsumerKey(consumerKey());
    settings->setServiceConsumerSecret(consumerSecret());
    settings->setServiceTokenVerifier(std::string());
    settings->setServiceTokenSecret(std::string());
    settings->setServiceOAuthToken(std::string());
    settings->setPKEK(PKEK());
    return settings;
}

KTResult TwitterPlugin::authenticate(std::shared_ptr<KTServiceSettings> /*settings*/) {
    // The service's sign-in is the application's OAuth flow.
    KTResult result;
    result.setStatusCode(1);
    return result;
}

// ---- backup ----

void TwitterPlugin::beginBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
                               std::shared_ptr<KTServiceSettings> serviceSettings,
                               std::shared_ptr<KTDeviceSettings> deviceSettings, const std::string& AKEKKey) {
    try {
        stopUpdater();
        m_bShouldResume = false;
        setBaseAppSettings(appSettings);
        setBaseServiceSettings(serviceSettings);
        setBaseDeviceSettings(deviceSettings);
        setBaseAKEKey(AKEKKey);
        setBaseBackupMetaDataConnectionString(metadataFilePath);
        monitorBandwidth();
        m_bIsStopped = false;
        const std::string mount = deviceSettings ? deviceSettings->mountPoint().value_or("") : std::string();
        BackupParameters parameters(joinPathComponent(mount, metadataFilePath), AKEKKey, serviceSettings,
                                    deviceSettings, appSettings);
        processBackup(parameters);
    } catch (const std::exception& exception) {
        logError("BeginBackup error", &exception);
    }
}

std::string TwitterPlugin::backupFromText(const std::optional<SHDate>& date) {
    // No date means everything: the earliest date the service can hold.
    const SHDate when = date.value_or(SHDate{});
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count());
    std::tm local{};
    if (date.has_value() && localtime_r(&seconds, &local) != nullptr) {
        return std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) + "/" +
               std::to_string(local.tm_year + 1900);
    }
    return "1/1/1970";
}

void TwitterPlugin::processBackup(const BackupParameters& parameters) {
    ++m_runsUnderWay;
    std::shared_ptr<KTServiceSettings> service = parameters.serviceSettings();
    std::shared_ptr<KTDeviceSettings> device = parameters.deviceSettings();
    bool resume = false;
    // A bandwidth pause may land at any step of the run: wherever the run
    // finds the stop flag up, it waits here when the stop was that pause, and
    // a resume runs the whole backup again. Answers whether it paused.
    auto pausedForBandwidth = [&]() {
        if (!m_bIsStopped || !shouldBackupPauseForBandwidth()) {
            return false;
        }
        m_bIsWaiting = true;
        if (waitInPause() && m_bShouldResume) {
            resume = true;
        } else {
            // Ended without a resume, or another wait was already on: this
            // run still reports, once.
            report(2, "501", serviceSettings(), deviceSettings());
        }
        return true;
    };
    try {
        if (!hasCore()) {
            initialize();
        }
        void* core = s_pTwitterPlugin.load();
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

void TwitterPlugin::report(int status, const std::string& detail, std::shared_ptr<KTServiceSettings> service,
                          std::shared_ptr<KTDeviceSettings> device) {
    auto args =
        std::make_shared<BackupEventArgs>(status, service ? service->serviceName().value_or("") : std::string());
    if (service) {
        service->setBackupStatus(status);
    }
    args->setServiceSettings(service);
    args->setDeviceSettings(device);
    args->setDetail(detail);
    if (BackupEventDelegate* target = delegate()) {
        target->didBackupFinish(args);
    }
}

void TwitterPlugin::endCore() {
    stopUpdater();
    std::lock_guard<std::mutex> lock(s_handleMutex);
    void* core = s_pTwitterPlugin.exchange(nullptr);
    if (core != nullptr) {
        Buffer error;
        deleteObject(core, error.data());
    }
}

void TwitterPlugin::logError(const std::string& message, const std::exception* inner) {
    KTRVNSException exception(message, inner);
    m_pExceptionManager->logException(exception);
}

// ---- stop, pause, resume ----

void TwitterPlugin::stopBackup() {
    try {
        stopMonitorBandwidth();
        m_bIsStopped = true;
        m_bIsWaiting = false;
        signalPauseCondition();
        if (hasCore()) {
            pauseBackup();
        } else if (m_runsUnderWay.load() == 0) {
            // No run to report for itself: the stop is answered here, once.
            report(2, "501", serviceSettings(), deviceSettings());
        }
    } catch (const std::exception& exception) {
        logError("Error while stopping backup", &exception);
    }
}

void TwitterPlugin::pauseBackup() {
    stopUpdater();
    m_bIsStopped = true;
    std::lock_guard<std::mutex> lock(s_handleMutex);
    if (void* core = s_pTwitterPlugin.load()) {
        Buffer error;
        Kelvoda_Plugin_Twitter::stopBackup(core, error.data());
    }
}

void TwitterPlugin::unholdWaitingCondition() {
    m_bIsWaiting = false;
    m_bShouldResume = true;
    signalPauseCondition();
}

void TwitterPlugin::releaseBackupWaitConditionForResume(bool resume) {
    m_bShouldResume = resume;
    m_bIsWaiting = false;
    signalPauseCondition();
}

// ---- progress ----

void TwitterPlugin::startUpdater(double /*interval*/, std::shared_ptr<KTDeviceSettings> device) {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    if (m_pUpdater) {
        MainThread::instance().cancelTimer(*m_pUpdater);
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> tick(m_tickMutex);
        generation = ++m_tickGeneration;
    }
    m_pUpdater = MainThread::instance().startTimer(std::chrono::milliseconds(1000), true, [this, device, generation] {
        std::lock_guard<std::mutex> tick(m_tickMutex);
        // A tick of a timer stopped meanwhile reports nothing.
        if (generation == m_tickGeneration) timerUpdater(device);
    });
}

void TwitterPlugin::stopUpdater() {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    if (m_pUpdater) {
        MainThread::instance().cancelTimer(*m_pUpdater);
        m_pUpdater.reset();
    }
    // Waits out a tick in flight; later ticks of the old timer do nothing.
    std::lock_guard<std::mutex> tick(m_tickMutex);
    ++m_tickGeneration;
}

bool TwitterPlugin::isBackupOn() const {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    return m_pUpdater.has_value();
}

void TwitterPlugin::timerUpdater(std::shared_ptr<KTDeviceSettings> device) {
    try {
        double items = 0;
        double bytes = 0;
        Buffer error;
        getProgress(items, bytes, error.data());
        if (BackupEventDelegate* target = delegate()) {
            target->didBackupStateUpdate(items, bytes, device);
        }
    } catch (const std::exception& exception) {
        logError("Error while updating the Twitter backup progress", &exception);
    }
}

}  // namespace Kelvoda_Plugin_Twitter
