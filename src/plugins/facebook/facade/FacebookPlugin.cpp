#include "FacebookPlugin.h"

#include "AppPaths.h"
#include "BackupEventArgs.h"
#include "BackupParameters.h"
#include "Crypto.h"
#include "ExceptionManager.h"
#include "FacebookEntry.h"
#include "KTDeviceSettings.h"
#include "KTLanguage.h"
#include "KTRVLogger.h"
#include "KTRVNSException.h"
#include "KTResult.h"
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

namespace Kelvoda_Plugin_Facebook {

namespace {

// The core of the loaded bundle, or null. One lock guards it for the run,
// for stop and for the progress timer: the core is never ended while one of
// them uses it.
std::atomic<void*> s_pFacebookPlugin{nullptr};
std::recursive_mutex s_handleMutex;
std::mutex s_folderMutex;
std::string s_configFolderOverride;

struct Buffer {
    explicit Buffer(std::size_t size = kFacebookBufferSize) : bytes(size, '\0') {}
    std::vector<char> bytes;
    char* data() { return bytes.data(); }
    std::string text() const { return std::string(bytes.data()); }
};

std::string joinPathComponent(std::string base, std::string component) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::size_t start = 0;
    while (start < component.size() && component[start] == '/') ++start;
    return base + "/" + component.substr(start);
}

void moduleAnchor() {}

}  // namespace

FacebookPlugin::FacebookPlugin() : m_pExceptionManager(std::make_unique<ExceptionManager>()) {}

FacebookPlugin::~FacebookPlugin() { stopUpdater(); }

#define FACEBOOK_TEXT_FIELD(getter, field)               \
    std::string FacebookPlugin::getter() const {         \
        std::lock_guard<std::mutex> lock(m_fieldsMutex); \
        return field;                                    \
    }
FACEBOOK_TEXT_FIELD(pluginName, m_pPluginName)
FACEBOOK_TEXT_FIELD(targetHostVersion, m_pTargetHostVersion)
FACEBOOK_TEXT_FIELD(serviceID, m_pServiceID)
FACEBOOK_TEXT_FIELD(version, m_pVersion)
FACEBOOK_TEXT_FIELD(autheticationMechanism, m_pAutheticationMechanism)
FACEBOOK_TEXT_FIELD(PKEK, m_pPKEK)
FACEBOOK_TEXT_FIELD(serviceCEK, m_pServiceCEK)
FACEBOOK_TEXT_FIELD(legend, m_pLegend)
FACEBOOK_TEXT_FIELD(applicationID, m_pApplicationID)
FACEBOOK_TEXT_FIELD(supportedDataTypes, m_pSupportedDataTypes)
#undef FACEBOOK_TEXT_FIELD

std::string FacebookPlugin::getPKEKSaltValue() {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_pkekSalt;
}

std::string FacebookPlugin::configurationFolder() {
    {
        std::lock_guard<std::mutex> lock(s_folderMutex);
        if (!s_configFolderOverride.empty()) return s_configFolderOverride;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) == 0 || info.dli_fname == nullptr) return "./";
    std::error_code ec;
    std::filesystem::path module = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) module = info.dli_fname;
    return module.parent_path().string() + "/";
}

void FacebookPlugin::setConfigurationFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(s_folderMutex);
    s_configFolderOverride = folder;
    if (!s_configFolderOverride.empty() && s_configFolderOverride.back() != '/') s_configFolderOverride += '/';
}

bool FacebookPlugin::hasCore() { return s_pFacebookPlugin.load() != nullptr; }

std::string FacebookPlugin::configValue(void* core, const char* key) {
    Buffer value;
    Buffer error;
    getConfigurationValue(core, key, value.data(), error.data());
    return value.text();
}

void FacebookPlugin::initialize() {
    const std::string folder = configurationFolder();
    std::lock_guard<std::recursive_mutex> lock(s_handleMutex);
    void* core = s_pFacebookPlugin.load();
    if (core == nullptr) {
        Buffer error;
        // The developer log goes with the other logs; the configuration
        // lies beside the module.
        std::error_code ec;
        std::filesystem::create_directories(AppPaths::stateDir(), ec);
        const std::string logFolder = AppPaths::stateDir().string();
        core = createObject(logFolder.c_str(), folder.c_str(), error.data());
        s_pFacebookPlugin.store(core);
        if (core == nullptr) {
            logError("Unable to create the Facebook core: " + error.text(), nullptr);
            return;
        }
    }
    using Getter = int (*)(void*, char*, char*);
    const std::pair<Getter, std::string*> identity[] = {
        {&Kelvoda_Plugin_Facebook::getName, &m_pPluginName},
        {&Kelvoda_Plugin_Facebook::getVersion, &m_pVersion},
        {&Kelvoda_Plugin_Facebook::getId, &m_pServiceID},
        {&Kelvoda_Plugin_Facebook::getTargetHostVersion, &m_pTargetHostVersion},
        {&Kelvoda_Plugin_Facebook::getAutheticationMechanism, &m_pAutheticationMechanism},
        {&Kelvoda_Plugin_Facebook::getServiceCEK, &m_pServiceCEK},
        {&Kelvoda_Plugin_Facebook::getLegend, &m_pLegend},
        {&Kelvoda_Plugin_Facebook::getApplicationID, &m_pApplicationID},
        {&Kelvoda_Plugin_Facebook::getSupportedDataTypes, &m_pSupportedDataTypes},
    };
    for (const auto& [get, field] : identity) {
        Buffer value;
        Buffer error;
        get(core, value.data(), error.data());
        std::lock_guard<std::mutex> fields(m_fieldsMutex);
        *field = value.text();
    }
    const std::string salt = configValue(core, "plugin.PKEKSalt");
    const std::string token = configValue(core, "plugin.defaultAccessToken");
    const std::string apiKey = configValue(core, "plugin.defaultApiKey");
    const std::string apiSecret = configValue(core, "plugin.defaultApiSecret");
    const KTSecurity& security = KTSecurity::sharedInstance();
    const std::string pkek = security.generateKeySaltEncryptionSize(std::nullopt, salt, 256).value_or("");
    // The configured application id is enciphered under the key salt.
    std::string applicationId;
    {
        std::lock_guard<std::mutex> fields(m_fieldsMutex);
        applicationId = m_pApplicationID;
    }
    std::string deciphered;
    if (const auto bytes = Crypto::base64Decode(applicationId)) {
        if (const auto plain = security.decryptedDataV2(*bytes, std::nullopt, salt, 256, 2)) {
            deciphered = Crypto::toString(*plain);
        }
    }
    std::lock_guard<std::mutex> fields(m_fieldsMutex);
    m_pkekSalt = salt;
    m_defaultToken = token;
    m_defaultApiKey = apiKey;
    m_defaultApiSecret = apiSecret;
    m_pPKEK = pkek;
    m_pApplicationID = deciphered;
}

std::vector<std::string> FacebookPlugin::getSupportedDataType() {
    std::string types;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        if (m_pSupportedDataTypes.empty()) return {};
        if (m_pSupportedDataTypes.back() == ';') m_pSupportedDataTypes.pop_back();
        types = m_pSupportedDataTypes;
    }
    std::vector<std::string> list;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = types.find(';', start);
        list.push_back(types.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return list;
}

std::shared_ptr<ServiceSettings> FacebookPlugin::getPluginSettings() {
    auto settings = std::make_shared<ServiceSettings>();
    SettingsDictionary& values = settings->settings();
    values["service.serviceId"] = serviceID();
    values["service.name"] = pluginName();
    values["service.regionalName"] = pluginName();
    values["service.CEK"] = serviceCEK();
    values["service.legend"] = legend();
    values["service.enabled"] = std::string("true");
    values["service.backupFrom"] = SHDate(std::chrono::sys_days(std::chrono::year(2001) / 1 / 1));
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        values["service.autheticationToken"] = m_defaultToken;
        values["service.apiKey"] = m_defaultApiKey;
        values["service.apiSecret"] = m_defaultApiSecret;
    }
    values["service.applicationId"] = applicationID();
    const std::vector<std::string> types = getSupportedDataType();
    if (!types.empty()) values["service.userSelectedDataType"] = types;
    values["service.autheticationMechanism"] = autheticationMechanism();
    values["service.backupState"] = std::int64_t{4};
    values["service.backupError"] = std::string();
    return settings;
}

std::shared_ptr<KTServiceSettings> FacebookPlugin::getPluginSettingsV2() {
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
    settings->setServiceAppID(applicationID());
    return settings;
}

KTResult FacebookPlugin::authenticate(std::shared_ptr<KTServiceSettings> /*settings*/) {
    KTResult result;
    result.setStatusCode(1);
    return result;
}

void FacebookPlugin::beginBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
                                 std::shared_ptr<KTServiceSettings> serviceSettings,
                                 std::shared_ptr<KTDeviceSettings> deviceSettings, const std::string& AKEKKey) {
    try {
        m_bIsStopped = false;
        m_bShouldResume = false;
        stopUpdater();
        setBaseBackupMetaDataConnectionString(metadataFilePath);
        setBaseAppSettings(appSettings);
        setBaseServiceSettings(serviceSettings);
        setBaseDeviceSettings(deviceSettings);
        setBaseAKEKey(AKEKKey);
        monitorBandwidth();
        const std::string mount = deviceSettings ? deviceSettings->mountPoint().value_or("") : std::string();
        BackupParameters parameters(joinPathComponent(mount, metadataFilePath), AKEKKey, serviceSettings,
                                    deviceSettings, appSettings);
        processBackup(parameters);
    } catch (const std::exception& exception) {
        logError("BeginBackup error", &exception);
    }
}

std::string FacebookPlugin::backupFromText(const std::optional<SHDate>& date) {
    const SHDate when = date.value_or(SHDate(std::chrono::sys_days(std::chrono::year(2001) / 1 / 1)));
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count());
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return "1/1/2001";
    return std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) + "/" +
           std::to_string(local.tm_year + 1900);
}

void FacebookPlugin::processBackup(const BackupParameters& parameters) {
    ++m_runsUnderWay;
    std::shared_ptr<KTServiceSettings> service = parameters.serviceSettings();
    std::shared_ptr<KTDeviceSettings> device = parameters.deviceSettings();
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        m_pServiceSettings = service;
        m_pDeviceSettings = device;
    }
    try {
        if (!hasCore()) initialize();
        setMountpoint(device ? device->mountPoint().value_or("") : std::string());
        const std::string serviceName = service ? service->serviceName().value_or("") : std::string();
        const std::optional<std::string> culture = device ? device->culture() : std::nullopt;
        const std::string folderName =
            KTLanguage::localizedServiceFolderName(serviceName, culture, false).value_or(serviceName);
        const std::string serviceRoot = mountpoint() + "/Stratoharbor/" + folderName;
        const std::string cek = service ? service->cEK().value_or("") : std::string();
        const bool locked = device ? !device->mode() : false;

        std::string typeList;
        if (service) {
            for (const std::string& type : service->dataTypes().value_or(KTServiceSettings::TextList::value_type()))
                typeList += type + ";";
        }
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
            std::string from = backupFromText(service ? service->backupFrom() : std::nullopt);
            std::error_code ec;
            std::filesystem::create_directories(serviceRoot, ec);
            if (m_bIsStopped) {
                report(2, "501", service, device);
            } else {
                Buffer error;
                Buffer output(kFacebookOutputSize);
                std::string path = parameters.backupMetaDataConnectionString();
                std::string root = serviceRoot;
                std::string mount = mountpoint();
                std::string cekText = cek;
                std::string cultureText = culture.value_or("");
                int answer = 0;
                {
                    // Only this run ends the core, so it need not hold the
                    // lock while the core works (stop and progress take it).
                    void* core = s_pFacebookPlugin.load();
                    answer = core == nullptr
                                 ? 500
                                 : Kelvoda_Plugin_Facebook::backup(core, path.data(), token.data(), from.data(),
                                                                   typeList.data(), output.data(), root.data(),
                                                                   cekText.data(), mount.data(), locked,
                                                                   cultureText.data(), error.data());
                }
                if (answer == 1 && !m_bIsStopped) {
                    stopMonitorBandwidth();
                    m_bIsWaiting = false;
                    signalPauseCondition();
                    report(1, "", service, device);
                } else if (m_bIsStopped && shouldBackupPauseForBandwidth()) {
                    m_bIsWaiting = true;
                    if (!waitInPause()) {
                        // Another wait is on: this run ends, and says so.
                        report(2, "501", service, device);
                    } else if (m_bShouldResume) {
                        resume = true;
                    } else {
                        report(2, "501", service, device);
                    }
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
    stopUpdater();
    endCore();
    if (resume) {
        beginBackup(baseBackupMetaDataConnectionString(), baseAppSettings(), baseServiceSettings(),
                    baseDeviceSettings(), baseAKEKey());
    }
    --m_runsUnderWay;
}

void FacebookPlugin::report(int status, const std::string& detail, std::shared_ptr<KTServiceSettings> service,
                            std::shared_ptr<KTDeviceSettings> device) {
    auto args =
        std::make_shared<BackupEventArgs>(status, service ? service->serviceName().value_or("") : std::string());
    if (service) service->setBackupStatus(status);
    args->setServiceSettings(service);
    args->setDeviceSettings(device);
    args->setDetail(detail);
    if (BackupEventDelegate* target = m_pDelegate.load()) target->didBackupFinish(args);
}

void FacebookPlugin::endCore() {
    std::lock_guard<std::recursive_mutex> lock(s_handleMutex);
    void* core = s_pFacebookPlugin.exchange(nullptr);
    Buffer error;
    deleteObject(core, error.data());
}

void FacebookPlugin::logError(const std::string& message, const std::exception* inner) {
    KTRVNSException exception(message, inner);
    m_pExceptionManager->logException(exception);
}

void FacebookPlugin::stopBackup() {
    try {
        stopMonitorBandwidth();
        m_bIsStopped = true;
        m_bIsWaiting = false;
        signalPauseCondition();
        if (hasCore()) {
            pauseBackup();
        } else if (m_runsUnderWay.load() == 0) {
            std::shared_ptr<KTServiceSettings> service;
            std::shared_ptr<KTDeviceSettings> device;
            {
                std::lock_guard<std::mutex> lock(m_fieldsMutex);
                service = m_pServiceSettings;
                device = m_pDeviceSettings;
            }
            report(2, "501", service, device);
        }
    } catch (const std::exception& exception) {
        logError("Error while stopping backup", &exception);
    }
}

void FacebookPlugin::pauseBackup() {
    m_bIsStopped = true;
    stopUpdater();
    std::lock_guard<std::recursive_mutex> lock(s_handleMutex);
    if (void* core = s_pFacebookPlugin.load()) {
        Buffer error;
        Kelvoda_Plugin_Facebook::stopBackup(core, error.data());
    }
}

void FacebookPlugin::unholdWaitingCondition() {
    m_bIsWaiting = false;
    m_bShouldResume = true;
    signalPauseCondition();
}

void FacebookPlugin::releaseBackupWaitConditionForResume(bool resume) {
    m_bShouldResume = resume;
    m_bIsWaiting = false;
    signalPauseCondition();
}

void FacebookPlugin::startUpdater(double /*interval*/, std::shared_ptr<KTDeviceSettings> device) {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    if (m_pUpdater) MainThread::instance().cancelTimer(*m_pUpdater);
    m_pUpdater = MainThread::instance().startTimer(std::chrono::milliseconds(1000), true,
                                                   [this, device] { timerUpdater(device); });
}

void FacebookPlugin::stopUpdater() {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    if (m_pUpdater) {
        MainThread::instance().cancelTimer(*m_pUpdater);
        m_pUpdater.reset();
    }
}

bool FacebookPlugin::isBackupOn() const {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    return m_pUpdater.has_value();
}

void FacebookPlugin::timerUpdater(std::shared_ptr<KTDeviceSettings> device) {
    try {
        double items = 0;
        double bytes = 0;
        {
            // A core being ended waits for this firing, and a firing after
            // it finds no core.
            std::lock_guard<std::recursive_mutex> lock(s_handleMutex);
            if (s_pFacebookPlugin.load() == nullptr) return;
            Buffer error;
            getProgress(items, bytes, error.data());
        }
        if (BackupEventDelegate* target = m_pDelegate.load()) target->didBackupStateUpdate(items, bytes, device);
    } catch (const std::exception& exception) {
        logError("Error inside Facebook Backup Updater method ", &exception);
    }
}

std::string FacebookPlugin::getKeywordString() {
    return "TidestorageKey=Tidestorage||FacebookKey=My Facebook Items||ImagesKey=Photos||ThumbnailKey=Thumbnail||"
           "ContactsKey=Friends||ResourcesKey=Resources||MessagesKey=Messages||InboxKey=Inbox||OutboxKey=Outbox||"
           "VideosKey=Videos||WallMessagesKey=WallMessages||Sun=Sun||Mon=Mon||Tue=Tue||Wed=Wed||Thu=Thu||Fri=Fri||"
           "Sat=Sat||Jan=Jan||Feb=Feb||Mar=Mar||Apr=Apr||May=May||Jun=Jun||Jul=Jul||Aug=Aug||Sep=Sep||Oct=Oct||"
           "Nov=Nov||Dec=Dec||AM=AM||PM=PM||";
}

}  // namespace Kelvoda_Plugin_Facebook
