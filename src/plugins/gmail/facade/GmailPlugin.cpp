#include "GmailPlugin.h"

#include "BackupEventArgs.h"
#include "BackupParameters.h"
#include "ExceptionManager.h"
#include "KTDeviceSettings.h"
#include "KTLanguage.h"
#include "KTRVLogger.h"
#include "KTRVNSException.h"
#include "KTSecurity.h"
#include "KTServiceSettings.h"
#include "GmailEntry.h"
#include "ServiceSettings.h"
#include "SignInTestScope.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

namespace Kelvoda_Plugin_Gmail {

namespace {

// The core of the loaded bundle, or null. Reads and swaps go under
// s_handleMutex so that stop never reaches a core while it is being ended.
std::atomic<void*> s_pGmailPlugin{nullptr};
std::mutex s_handleMutex;

// Held by a backup run for its whole length (a resumed run nests on the same
// thread, hence recursive). A sign-in test that finds it taken works on a
// core of its own, so the run's core and per-backup record stay untouched.
std::recursive_mutex s_runMutex;

std::mutex s_folderMutex;
std::string s_configFolderOverride;

// Fresh, empty buffer per call, as the entry functions expect.
struct Buffer {
    std::vector<char> bytes = std::vector<char>(kGmailBufferSize, '\0');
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

// 1 June 2011, local midnight: the first day offered to back up from.
SHDate defaultBackupFrom() {
    std::tm local{};
    local.tm_year = 2011 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 1;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    return SHDate(std::chrono::seconds(seconds));
}

}  // namespace

GmailPlugin::GmailPlugin() : m_pExceptionManager(std::make_unique<ExceptionManager>()) {}

GmailPlugin::~GmailPlugin() { stopUpdater(); }

// ---- fields ----

#define GMAIL_TEXT_FIELD(getter, setter, field)         \
    std::string GmailPlugin::getter() const {           \
        std::lock_guard<std::mutex> lock(m_fieldsMutex); \
        return field;                                    \
    }                                                    \
    void GmailPlugin::setter(const std::string& v) {    \
        std::lock_guard<std::mutex> lock(m_fieldsMutex); \
        field = v;                                       \
    }

GMAIL_TEXT_FIELD(pluginName, setPluginName, m_pPluginName)
GMAIL_TEXT_FIELD(targetHostVersion, setTargetHostVersion, m_pTargetHostVersion)
GMAIL_TEXT_FIELD(serviceID, setServiceID, m_pServiceID)
GMAIL_TEXT_FIELD(version, setVersion, m_pVersion)
GMAIL_TEXT_FIELD(autheticationMechanism, setAutheticationMechanism, m_pAutheticationMechanism)
GMAIL_TEXT_FIELD(PKEK, setPKEK, m_pPKEK)
GMAIL_TEXT_FIELD(serviceCEK, setServiceCEK, m_pServiceCEK)
GMAIL_TEXT_FIELD(legend, setLegend, m_pLegend)
GMAIL_TEXT_FIELD(supportedDataTypes, setSupportedDataTypes, m_pSupportedDataTypes)

#undef GMAIL_TEXT_FIELD

std::shared_ptr<KTServiceSettings> GmailPlugin::serviceSettings() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_pServiceSettings;
}

void GmailPlugin::setServiceSettings(std::shared_ptr<KTServiceSettings> v) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_pServiceSettings = std::move(v);
}

std::shared_ptr<KTDeviceSettings> GmailPlugin::deviceSettings() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_pDeviceSettings;
}

void GmailPlugin::setDeviceSettings(std::shared_ptr<KTDeviceSettings> v) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_pDeviceSettings = std::move(v);
}

// ---- configuration folder ----

std::string GmailPlugin::configurationFolder() {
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

void GmailPlugin::setConfigurationFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(s_folderMutex);
    s_configFolderOverride = folder;
    if (!s_configFolderOverride.empty() && s_configFolderOverride.back() != '/') {
        s_configFolderOverride += '/';
    }
}

bool GmailPlugin::hasCore() { return s_pGmailPlugin.load() != nullptr; }

// ---- identity and defaults ----

void GmailPlugin::initialize() {
    const std::string folder = configurationFolder();
    void* core = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_handleMutex);
        core = s_pGmailPlugin.load();
        if (core == nullptr) {
            Buffer error;
            core = createObject(folder.c_str(), folder.c_str(), error.data());
            s_pGmailPlugin.store(core);
            if (core == nullptr) {
                logError("Unable to create the Gmail core: " + error.text(), nullptr);
            }
        }
    }
    if (core != nullptr) {
        using Getter = int (*)(void*, char*, char*);
        using Setter = void (GmailPlugin::*)(const std::string&);
        const std::pair<Getter, Setter> identity[] = {
            {&Kelvoda_Plugin_Gmail::getName, &GmailPlugin::setPluginName},
            {&Kelvoda_Plugin_Gmail::getVersion, &GmailPlugin::setVersion},
            {&Kelvoda_Plugin_Gmail::getId, &GmailPlugin::setServiceID},
            {&Kelvoda_Plugin_Gmail::getTargetHostVersion, &GmailPlugin::setTargetHostVersion},
            {&Kelvoda_Plugin_Gmail::getAutheticationMechanism, &GmailPlugin::setAutheticationMechanism},
            {&Kelvoda_Plugin_Gmail::getServiceCEK, &GmailPlugin::setServiceCEK},
            {&Kelvoda_Plugin_Gmail::getLegend, &GmailPlugin::setLegend},
            {&Kelvoda_Plugin_Gmail::getSupportedDataTypes, &GmailPlugin::setSupportedDataTypes},
        };
        for (const auto& [get, set] : identity) {
            Buffer value;
            Buffer error;
            get(core, value.data(), error.data());
            (this->*set)(value.text());
        }
    }
    setPKEK(KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, kPKEKSalt, 256).value_or(""));
}

std::vector<std::string> GmailPlugin::getSupportedDataType() {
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

std::shared_ptr<ServiceSettings> GmailPlugin::getPluginSettings() {
    auto settings = std::make_shared<ServiceSettings>();
    SettingsDictionary& values = settings->settings();
    values["service.serviceId"] = serviceID();
    values["service.name"] = pluginName();
    values["service.regionalName"] = pluginName();
    values["service.CEK"] = serviceCEK();
    values["service.legend"] = legend();
    values["service.enabled"] = std::string("true");
    values["service.backupFrom"] = defaultBackupFrom();
    const std::vector<std::string> types = getSupportedDataType();
    if (!types.empty()) {
        values["service.userSelectedDataType"] = types;
    }
    values["service.autheticationMechanism"] = autheticationMechanism();
    values["service.backupState"] = std::int64_t{4};
    values["service.backupError"] = std::string();
    return settings;
}

std::shared_ptr<KTServiceSettings> GmailPlugin::getPluginSettingsV2() {
    auto settings = std::make_shared<KTServiceSettings>();
    settings->setServiceID(serviceID());
    settings->setServiceName(pluginName());
    settings->setCEK(serviceCEK());
    settings->setLegend(legend());
    settings->setEnabled(true);
    settings->setAuthID(std::nullopt);
    settings->setAuthPassword(std::nullopt);
    const std::vector<std::string> types = getSupportedDataType();
    settings->setDataTypes(types.empty() ? KTServiceSettings::TextList() : KTServiceSettings::TextList(types));
    settings->setAuthMechanism(autheticationMechanism());
    settings->setBackupStatus(4);
    settings->setBackupError(std::nullopt);
    settings->setConfigured(false);
    settings->setPKEK(PKEK());
    return settings;
}

// ---- sign-in test ----

KTResult GmailPlugin::authenticate(std::shared_ptr<KTServiceSettings> settings) {
    // Whatever the test meets stays in its own state, away from the record,
    // stop flag and channel of a backup running meanwhile.
    Kelvoda_Plugin_Core::SignInTestScope signInTest;
    KTResult result;
    std::unique_lock<std::recursive_mutex> noRun(s_runMutex, std::try_to_lock);
    if (!noRun.owns_lock()) {
        // A backup of this plug-in is under way: sign in on a core of our own
        // and end it without touching the run's per-backup record.
        const std::string folder = configurationFolder();
        Buffer createError;
        void* own = createObject(folder.c_str(), folder.c_str(), createError.data());
        try {
            if (own == nullptr) {
                result.setErrorMessage(createError.text());
            } else {
                Buffer token;
                Buffer error;
                std::string user = settings ? settings->authID().value_or("") : std::string();
                std::string password = settings ? settings->authPassword().value_or("") : std::string();
                result.setStatusCode(
                    Kelvoda_Plugin_Gmail::authenticate(own, user.data(), password.data(), token.data(), error.data()));
                result.setErrorMessage(error.text());
                result.setExtra(token.text());
            }
        } catch (const std::exception& exception) {
            logError("Unable to Authenticate to cloud service", &exception);
        }
        Buffer releaseError;
        releaseObject(own, releaseError.data());
        return result;
    }

    try {
        if (!hasCore()) {
            initialize();
        }
        void* core = s_pGmailPlugin.load();
        Buffer token;
        Buffer error;
        std::string user = settings ? settings->authID().value_or("") : std::string();
        std::string password = settings ? settings->authPassword().value_or("") : std::string();
        const int status =
            Kelvoda_Plugin_Gmail::authenticate(core, user.data(), password.data(), token.data(), error.data());
        result.setStatusCode(status);
        result.setErrorMessage(error.text());
        result.setExtra(token.text());
    } catch (const std::exception& exception) {
        logError("Unable to Authenticate to cloud service", &exception);
    }
    endCore();
    return result;
}

int GmailPlugin::checkGmailIMAPStatusFor(const std::string& account, const std::string& password) {
    // Like the sign-in test: its record, stop flag and channel are its own.
    Kelvoda_Plugin_Core::SignInTestScope check;
    int result = 0;
    std::unique_lock<std::recursive_mutex> noRun(s_runMutex, std::try_to_lock);
    void* core = nullptr;
    bool ownCore = false;
    try {
        if (!noRun.owns_lock()) {
            const std::string folder = configurationFolder();
            Buffer createError;
            core = createObject(folder.c_str(), folder.c_str(), createError.data());
            ownCore = true;
        } else {
            if (!hasCore()) {
                initialize();
            }
            core = s_pGmailPlugin.load();
        }
        if (core != nullptr) {
            setAccount(core, account.c_str(), password.c_str());
            bool enabled = false;
            Buffer error;
            result = isImapEnabled(core, enabled, error.data());
        }
    } catch (const std::exception&) {
        result = 0;
    }
    if (ownCore) {
        Buffer releaseError;
        releaseObject(core, releaseError.data());
    } else if (noRun.owns_lock()) {
        endCore();
    }
    return result;
}

// ---- backup ----

void GmailPlugin::beginBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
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

std::string GmailPlugin::backupFromText(const std::optional<SHDate>& date) {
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

std::string GmailPlugin::dataTypesText(const std::shared_ptr<KTServiceSettings>& service) {
    std::string text;
    if (service) {
        for (const std::string& type : service->dataTypes().value_or(std::vector<std::string>())) {
            text += type + ";";
        }
    }
    return text;
}

void GmailPlugin::processBackup(const BackupParameters& parameters) {
    std::lock_guard<std::recursive_mutex> run(s_runMutex);
    ++m_runsUnderWay;
    std::shared_ptr<KTServiceSettings> service = parameters.serviceSettings();
    std::shared_ptr<KTDeviceSettings> device = parameters.deviceSettings();
    bool signingIn = false;
    bool resume = false;
    // A bandwidth pause may land at any step of the run: wherever the run
    // finds the stop flag up, it waits here when the stop was that pause, and
    // a resume runs the whole backup again. Answers whether it paused.
    auto pausedForBandwidth = [&]() {
        if (!m_bIsStopped || !shouldBackupPauseForBandwidth()) {
            return false;
        }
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
        if (!hasCore()) {
            initialize();
        }
        void* core = s_pGmailPlugin.load();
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

        if (pausedForBandwidth()) {
            // Paused before the sign-in.
        } else if (m_bIsStopped) {
            report(2, "501", service, device);
        } else if (core == nullptr) {
            // The configuration could not be read: nothing to run with.
            report(2, "500", service, device);
        } else {
            Buffer token;
            Buffer error;
            int status = 0;
            signingIn = true;
            std::string user = service ? service->authID().value_or("") : std::string();
            std::string password = service ? service->authPassword().value_or("") : std::string();
            status =
                Kelvoda_Plugin_Gmail::authenticate(core, user.data(), password.data(), token.data(), error.data());
            signingIn = false;
            const std::string tokenText = token.text();
            if (pausedForBandwidth()) {
                // A pause during the sign-in is no refused sign-in.
            } else if (status != 1 || tokenText.size() <= 10) {
                // A completed exchange without a usable token is a refused sign-in.
                report(2, (status == 0 || status == 1) ? "110" : std::to_string(status), service, device);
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
                    std::string path = parameters.backupMetaDataConnectionString();
                    std::string root = serviceFolder;
                    std::string mount = mountpoint();
                    std::string cultureText = culture.value_or("");
                    std::string types = dataTypesText(service);
                    const int answer = Kelvoda_Plugin_Gmail::backup(core, path.data(), token.data(), from.data(),
                                                                    types.data(), root.data(), cek.data(),
                                                                    mount.data(), locked, cultureText.data(),
                                                                    error.data());
                    if (answer == 1 && !m_bIsStopped) {
                        if (service) {
                            service->setBackupStatus(1);
                        }
                        stopMonitorBandwidth();
                        m_bIsWaiting = false;
                        signalPauseCondition();
                        report(1, "", service, device);
                    } else if (pausedForBandwidth()) {
                        // Paused during the core's backup.
                    } else {
                        if (service) {
                            service->setBackupStatus(2);
                        }
                        const std::string errorText = error.text();
                        KTRVLogger logger(std::nullopt, nullptr);
                        logger.logMessage(errorText.empty()
                                              ? "Backup Info " + std::to_string(answer) + " "
                                              : "Backup Info " + std::to_string(answer) + " : " + errorText);
                        report(2, m_bIsStopped ? "501" : std::to_string(answer), service, device);
                    }
                }
            }
        }
    } catch (const std::exception& exception) {
        if (signingIn) {
            logError("Unable to Authenticate to cloud service", &exception);
            report(2, "110", service, device);
        } else {
            logError("Error in Backup in ProcessBackup method", &exception);
            report(2, "500", service, device);
        }
    }
    if (resume) {
        // The resumed run takes over this backup and sends its one report.
        beginBackup(baseBackupMetaDataConnectionString(), baseAppSettings(), baseServiceSettings(),
                    baseDeviceSettings(), baseAKEKey());
    }
    // Whatever the outcome, politeness stops sampling when the run ends.
    stopMonitorBandwidth();
    stopUpdater();
    endCore();
    --m_runsUnderWay;
}

void GmailPlugin::report(int status, const std::string& detail, std::shared_ptr<KTServiceSettings> service,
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

void GmailPlugin::endCore() {
    std::lock_guard<std::mutex> lock(s_handleMutex);
    void* core = s_pGmailPlugin.exchange(nullptr);
    if (core != nullptr) {
        Buffer error;
        deleteObject(core, error.data());
    }
}

void GmailPlugin::logError(const std::string& message, const std::exception* inner) {
    KTRVNSException exception(message, inner);
    m_pExceptionManager->logException(exception);
}

// ---- stop, pause, resume ----

void GmailPlugin::stopBackup() {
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

void GmailPlugin::pauseBackup() {
    stopUpdater();
    m_bIsStopped = true;
    std::lock_guard<std::mutex> lock(s_handleMutex);
    if (void* core = s_pGmailPlugin.load()) {
        Buffer error;
        Kelvoda_Plugin_Gmail::stopBackup(core, error.data());
    }
}

void GmailPlugin::unholdWaitingCondition() {
    m_bIsWaiting = false;
    m_bShouldResume = true;
    signalPauseCondition();
}

void GmailPlugin::releaseBackupWaitConditionForResume(bool resume) {
    m_bShouldResume = resume;
    m_bIsWaiting = false;
    signalPauseCondition();
}

// ---- progress ----

void GmailPlugin::startUpdater(double /*interval*/, std::shared_ptr<KTDeviceSettings> device) {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    if (m_pUpdater) {
        MainThread::instance().cancelTimer(*m_pUpdater);
    }
    m_pUpdater = MainThread::instance().startTimer(std::chrono::milliseconds(1000), true,
                                                   [this, device] { timerUpdater(device); });
}

void GmailPlugin::stopUpdater() {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    if (m_pUpdater) {
        MainThread::instance().cancelTimer(*m_pUpdater);
        m_pUpdater.reset();
    }
}

bool GmailPlugin::isBackupOn() const {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    return m_pUpdater.has_value();
}

void GmailPlugin::timerUpdater(std::shared_ptr<KTDeviceSettings> device) {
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

}  // namespace Kelvoda_Plugin_Gmail
