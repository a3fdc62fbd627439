#include "FlickrPlugin.h"

#include "BackupEventArgs.h"
#include "BackupParameters.h"
#include "Crypto.h"
#include "ExceptionManager.h"
#include "FlickrEntry.h"
#include "KTDeviceSettings.h"
#include "KTLanguage.h"
#include "KTRVLogger.h"
#include "KTRVNSException.h"
#include "KTSecurity.h"
#include "KTServiceSettings.h"
#include "ServiceSettings.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

namespace Kelvoda_Plugin_Flickr {

namespace {

// The core of the loaded bundle, or null. Reads and swaps go under
// s_handleMutex so that stop never reaches a core while it is being ended.
std::atomic<void*> s_pFlickrPlugin{nullptr};
std::mutex s_handleMutex;

// Held by a backup run for its whole length (a resumed run nests on the same
// thread, hence recursive): one run at a time per bundle.
std::recursive_mutex s_runMutex;

std::mutex s_folderMutex;
std::string s_configFolderOverride;

// Fresh, empty buffer per call, as the entry functions expect.
struct Buffer {
    std::vector<char> bytes = std::vector<char>(kFlickrBufferSize, '\0');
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

// The plain text of a configured value: Base64 of the V2 cipher text under
// the plug-in salt and the default pass phrase. Empty when it does not
// decipher.
std::string decipherConfigured(const std::string& configured) {
    const std::optional<Crypto::Bytes> cipher = Crypto::base64Decode(configured);
    if (!cipher || cipher->empty()) return {};
    const std::optional<Crypto::Bytes> plain =
        KTSecurity::sharedInstance().decryptedDataV2(*cipher, std::nullopt, FlickrPlugin::kPKEKSalt, 256, 2);
    return plain ? Crypto::toString(*plain) : std::string();
}

}  // namespace

FlickrPlugin::FlickrPlugin() : m_pExceptionManager(std::make_unique<ExceptionManager>()) {}

FlickrPlugin::~FlickrPlugin() { stopUpdater(); }

// ---- fields ----

#define FLICKR_TEXT_FIELD(getter, setter, field)         \
    std::string FlickrPlugin::getter() const {           \
        std::lock_guard<std::mutex> lock(m_fieldsMutex); \
        return field;                                    \
    }                                                    \
    void FlickrPlugin::setter(const std::string& v) {    \
        std::lock_guard<std::mutex> lock(m_fieldsMutex); \
        field = v;                                       \
    }

FLICKR_TEXT_FIELD(pluginName, setPluginName, m_pPluginName)
FLICKR_TEXT_FIELD(targetHostVersion, setTargetHostVersion, m_pTargetHostVersion)
FLICKR_TEXT_FIELD(serviceID, setServiceID, m_pServiceID)
FLICKR_TEXT_FIELD(version, setVersion, m_pVersion)
FLICKR_TEXT_FIELD(autheticationMechanism, setAutheticationMechanism, m_pAutheticationMechanism)
FLICKR_TEXT_FIELD(PKEK, setPKEK, m_pPKEK)
FLICKR_TEXT_FIELD(serviceCEK, setServiceCEK, m_pServiceCEK)
FLICKR_TEXT_FIELD(legend, setLegend, m_pLegend)
FLICKR_TEXT_FIELD(supportedDataTypes, setSupportedDataTypes, m_pSupportedDataTypes)
FLICKR_TEXT_FIELD(apiKey, setApiKey, m_pApiKey)
FLICKR_TEXT_FIELD(apiSecret, setApiSecret, m_pApiSecret)
FLICKR_TEXT_FIELD(defaultToken, setDefaultToken, m_pDefaultToken)

#undef FLICKR_TEXT_FIELD

std::shared_ptr<KTServiceSettings> FlickrPlugin::serviceSettings() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_pServiceSettings;
}

void FlickrPlugin::setServiceSettings(std::shared_ptr<KTServiceSettings> v) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_pServiceSettings = std::move(v);
}

std::shared_ptr<KTDeviceSettings> FlickrPlugin::deviceSettings() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_pDeviceSettings;
}

void FlickrPlugin::setDeviceSettings(std::shared_ptr<KTDeviceSettings> v) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_pDeviceSettings = std::move(v);
}

// ---- configuration folder ----

std::string FlickrPlugin::configurationFolder() {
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

void FlickrPlugin::setConfigurationFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(s_folderMutex);
    s_configFolderOverride = folder;
    if (!s_configFolderOverride.empty() && s_configFolderOverride.back() != '/') {
        s_configFolderOverride += '/';
    }
}

bool FlickrPlugin::hasCore() { return s_pFlickrPlugin.load() != nullptr; }

// ---- identity and defaults ----

void FlickrPlugin::initialize() {
    const std::string folder = configurationFolder();
    void* core = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_handleMutex);
        core = s_pFlickrPlugin.load();
        if (core == nullptr) {
            Buffer error;
            core = createObject(folder.c_str(), folder.c_str(), error.data());
            s_pFlickrPlugin.store(core);
            if (core == nullptr) {
                logError("Unable to create the Flickr core: " + error.text(), nullptr);
            }
        }
    }
    if (core != nullptr) {
        using Getter = int (*)(void*, char*, char*);
        using Setter = void (FlickrPlugin::*)(const std::string&);
        const std::pair<Getter, Setter> identity[] = {
            {&Kelvoda_Plugin_Flickr::getName, &FlickrPlugin::setPluginName},
            {&Kelvoda_Plugin_Flickr::getVersion, &FlickrPlugin::setVersion},
            {&Kelvoda_Plugin_Flickr::getId, &FlickrPlugin::setServiceID},
            {&Kelvoda_Plugin_Flickr::getTargetHostVersion, &FlickrPlugin::setTargetHostVersion},
            {&Kelvoda_Plugin_Flickr::getAutheticationMechanism, &FlickrPlugin::setAutheticationMechanism},
            {&Kelvoda_Plugin_Flickr::getServiceCEK, &FlickrPlugin::setServiceCEK},
            {&Kelvoda_Plugin_Flickr::getLegend, &FlickrPlugin::setLegend},
            {&Kelvoda_Plugin_Flickr::getApiKey, &FlickrPlugin::setApiKey},
            {&Kelvoda_Plugin_Flickr::getApiSecret, &FlickrPlugin::setApiSecret},
            {&Kelvoda_Plugin_Flickr::getSupportedDataTypes, &FlickrPlugin::setSupportedDataTypes},
            {&Kelvoda_Plugin_Flickr::getDefaultToken, &FlickrPlugin::setDefaultToken},
        };
        for (const auto& [get, set] : identity) {
            Buffer value;
            Buffer error;
            get(core, value.data(), error.data());
            (this->*set)(value.text());
        }
    }
    setPKEK(KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, kPKEKSalt, 256).value_or(""));
    // The configuration holds the application's API key and secret only
    // enciphered; the plain values live in memory, never in a log.
    setApiKey(decipherConfigured(apiKey()));
    setApiSecret(decipherConfigured(apiSecret()));
}

std::vector<std::string> FlickrPlugin::getSupportedDataType() {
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

std::shared_ptr<ServiceSettings> FlickrPlugin::getPluginSettings() {
    auto settings = std::make_shared<ServiceSettings>();
    SettingsDictionary& values = settings->settings();
    values["service.serviceId"] = serviceID();
    values["service.name"] = pluginName();
    values["service.regionalName"] = pluginName();
    values["service.CEK"] = serviceCEK();
    values["service.legend"] = legend();
    values["service.enabled"] = std::string("true");
    values["service.backupFrom"] = defaultBackupFrom();
    values["service.autheticationToken"] = defaultToken();
    values["service.tokenFrob"] = std::string();
    values["service.apiKey"] = apiKey();
    values["service.apiSecret"] = apiSecret();
    const std::vector<std::string> types = getSupportedDataType();
    if (!types.empty()) values["service.userSelectedDataType"] = types;
    values["service.autheticationMechanism"] = autheticationMechanism();
    values["service.backupState"] = std::int64_t{4};
    values["service.backupError"] = std::string();
    return settings;
}

std::shared_ptr<KTServiceSettings> FlickrPlugin::getPluginSettingsV2() {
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
    settings->setPKEK(PKEK());
    settings->setServiceAppID(std::nullopt);
    settings->setServiceAPIKey(apiKey());
    settings->setServiceAPISecret(apiSecret());
    settings->setServiceFrob(std::nullopt);
    return settings;
}

SHDate FlickrPlugin::defaultBackupFrom() {
    // 1 January 2001, start of the day in the computer's time zone.
    std::tm local{};
    local.tm_year = 2001 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 1;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    return SHDate(std::chrono::milliseconds(static_cast<std::int64_t>(seconds) * 1000));
}

KTResult FlickrPlugin::authenticate(std::shared_ptr<KTServiceSettings> /*settings*/) {
    KTResult result;
    result.setStatusCode(1);
    return result;
}

// ---- backup ----

void FlickrPlugin::beginBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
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

std::string FlickrPlugin::backupFromText(const std::optional<SHDate>& date) {
    // No date means everything: the earliest date the service can hold.
    const SHDate when = date.value_or(SHDate{});
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count());
    std::tm local{};
    if (date.has_value() && localtime_r(&seconds, &local) != nullptr) {
        return std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) + "/" +
               std::to_string(local.tm_year + 1900);
    }
    return "1/1/2001";
}

void FlickrPlugin::processBackup(const BackupParameters& parameters) {
    std::lock_guard<std::recursive_mutex> run(s_runMutex);
    ++m_runsUnderWay;
    std::shared_ptr<KTServiceSettings> service = parameters.serviceSettings();
    std::shared_ptr<KTDeviceSettings> device = parameters.deviceSettings();
    bool resume = false;
    // A bandwidth pause may land at any step of the run: wherever the run
    // finds the stop flag up, it waits here when the stop was that pause, and
    // a resume runs the whole backup again. Answers whether it paused.
    auto pausedForBandwidth = [&]() {
        if (!m_bIsStopped || !shouldBackupPauseForBandwidth()) return false;
        m_bIsWaiting = true;
        if (waitInPause()) {
            if (m_bShouldResume) {
                resume = true;
            } else {
                report(2, "501", serviceSettings(), deviceSettings());
            }
        }
        return true;
    };
    try {
        setServiceSettings(service);
        setDeviceSettings(device);
        if (!hasCore()) initialize();
        void* core = s_pFlickrPlugin.load();
        setMountpoint(device ? device->mountPoint().value_or("") : std::string());

        const std::string serviceName = service ? service->serviceName().value_or("") : std::string();
        const std::optional<std::string> culture = device ? device->culture() : std::nullopt;
        const std::string folderName =
            KTLanguage::localizedServiceFolderName(serviceName, culture, false).value_or(serviceName);
        const std::string serviceFolder = mountpoint() + "/Stratoharbor/" + folderName;
        std::string cek = service ? service->cEK().value_or("") : std::string();
        const bool locked = device ? !device->mode() : false;

        std::string dataTypes;
        const KTServiceSettings::TextList selected = service ? service->dataTypes() : std::nullopt;
        if (selected) {
            for (const std::string& type : *selected) dataTypes += type + ";";
        }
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

void FlickrPlugin::report(int status, const std::string& detail, std::shared_ptr<KTServiceSettings> service,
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

void FlickrPlugin::endCore() {
    std::lock_guard<std::mutex> lock(s_handleMutex);
    void* core = s_pFlickrPlugin.exchange(nullptr);
    if (core != nullptr) {
        Buffer error;
        deleteObject(core, error.data());
    }
}

void FlickrPlugin::logError(const std::string& message, const std::exception* inner) {
    KTRVNSException exception(message, inner);
    m_pExceptionManager->logException(exception);
}

// ---- stop, pause, resume ----

void FlickrPlugin::stopBackup() {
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

void FlickrPlugin::pauseBackup() {
    stopUpdater();
    m_bIsStopped = true;
    std::lock_guard<std::mutex> lock(s_handleMutex);
    if (void* core = s_pFlickrPlugin.load()) {
        Buffer error;
        Kelvoda_Plugin_Flickr::stopBackup(core, error.data());
    }
}

void FlickrPlugin::unholdWaitingCondition() {
    m_bIsWaiting = false;
    m_bShouldResume = true;
    signalPauseCondition();
}

void FlickrPlugin::releaseBackupWaitConditionForResume(bool resume) {
    m_bShouldResume = resume;
    m_bIsWaiting = false;
    signalPauseCondition();
}

// ---- progress ----

void FlickrPlugin::startUpdater(double /*interval*/, std::shared_ptr<KTDeviceSettings> device) {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    if (m_pUpdater) {
        MainThread::instance().cancelTimer(*m_pUpdater);
    }
    m_pUpdater = MainThread::instance().startTimer(std::chrono::milliseconds(1000), true,
                                                   [this, device] { timerUpdater(device); });
}

void FlickrPlugin::stopUpdater() {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    if (m_pUpdater) {
        MainThread::instance().cancelTimer(*m_pUpdater);
        m_pUpdater.reset();
    }
}

bool FlickrPlugin::isBackupOn() const {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    return m_pUpdater.has_value();
}

void FlickrPlugin::timerUpdater(std::shared_ptr<KTDeviceSettings> device) {
    try {
        double items = 0;
        double bytes = 0;
        Buffer error;
        getProgress(items, bytes, error.data());
        if (BackupEventDelegate* target = delegate()) {
            target->didBackupStateUpdate(items, bytes, device);
        }
    } catch (const std::exception& exception) {
        logError("Error while updating backup progress", &exception);
    }
}

}  // namespace Kelvoda_Plugin_Flickr
