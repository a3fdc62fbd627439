/*
 * Carries the service-independent work of a plug-in facade: finding the configuration folder,
 * holding the core handle, testing a sign-in, building default settings, and starting, stopping,
 * pausing and reporting a backup. A backup enters through startBackup, which keeps its inputs,
 * takes the service folder's lock and hands over to processBackup. The run and the threads that
 * stop or resume it meet in the stop and resume flags and in a count of ended waits that
 * awaitBandwidthPause compares. The slot's core handle is made, stopped and destroyed under
 * handleMutex. The progress timer has to be stopped before that core is destroyed, an order
 * endCore keeps.
 */
#include "plugincore/PluginFacade.h"

#include "common/BackupEventArgs.h"
#include "common/BackupParameters.h"
#include "common/DriveLock.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "common/ServiceSettings.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVLogger.h"
#include "exception/KTRVNSException.h"
#include "platform/Crypto.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/SignInTestScope.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <utility>

namespace Kelvoda_Plugin_Core {

// ---- configuration folder ----

std::string ConfigurationFolder::get(const void* anchor) const {
    {
        // The lock covers just the override; the module lookup below uses no shared state and runs
        // without it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_override.empty()) {
            return m_override;
        }
    }
    // dladdr names the loaded module whose address range contains the anchor. When it finds none,
    // the current directory stands in.
    Dl_info info{};
    if (dladdr(anchor, &info) == 0 || info.dli_fname == nullptr) {
        return "./";
    }
    // The error_code overload keeps canonical from throwing; if the path cannot be resolved, the
    // loader's own name for the module is used. A module at /opt/app/p/x.so gives "/opt/app/p/".
    std::error_code ec;
    std::filesystem::path module = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) {
        module = info.dli_fname;
    }
    return module.parent_path().string() + "/";
}

void ConfigurationFolder::set(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_override = folder;
    // An empty text gets no slash, because get() takes an empty override to mean that none is set.
    if (!m_override.empty() && m_override.back() != '/') {
        m_override += '/';
    }
}

// ---- fields ----

PluginFacade::PluginFacade(CoreSlot& slot, const CoreEntries& entries)
    : m_slot(slot), m_entries(entries), m_pExceptionManager(std::make_unique<ExceptionManager>()) {}

// The timer's callback captures this object, so the timer has to end before the members it uses
// are destroyed.
PluginFacade::~PluginFacade() { stopUpdater(); }

// Defines a getter and setter pair under m_fieldsMutex. The getter returns a copy, so the caller's
// text stays unchanged when another thread sets the field.
#define FACADE_TEXT_FIELD(getter, setter, field)         \
    std::string PluginFacade::getter() const {           \
        std::lock_guard<std::mutex> lock(m_fieldsMutex); \
        return field;                                    \
    }                                                    \
    void PluginFacade::setter(const std::string& v) {    \
        std::lock_guard<std::mutex> lock(m_fieldsMutex); \
        field = v;                                       \
    }

FACADE_TEXT_FIELD(pluginName, setPluginName, m_pPluginName)
FACADE_TEXT_FIELD(targetHostVersion, setTargetHostVersion, m_pTargetHostVersion)
FACADE_TEXT_FIELD(serviceID, setServiceID, m_pServiceID)
FACADE_TEXT_FIELD(version, setVersion, m_pVersion)
FACADE_TEXT_FIELD(autheticationMechanism, setAutheticationMechanism, m_pAutheticationMechanism)
std::string PluginFacade::PKEK() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    // The derivation runs under the fields lock, so simultaneous first readers derive the key once
    // and other field accessors wait meanwhile. The salt is taken out before deriving; a
    // derivation that yields nothing leaves an empty key, which is kept until a setter is called.
    if (m_pkekSaltPending) {
        const std::string salt = std::exchange(m_pkekSaltPending, std::nullopt).value();
        m_pPKEK = KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, salt, 256).value_or("");
    }
    return m_pPKEK;
}
void PluginFacade::setPKEK(const std::string& v) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    // A salt left pending would make the next PKEK() call replace the key set here with a derived
    // one.
    m_pkekSaltPending.reset();
    m_pPKEK = v;
}
void PluginFacade::setPKEKDerivedFrom(const std::string& salt) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_pkekSaltPending = salt;
    m_pPKEK.clear();
}
FACADE_TEXT_FIELD(serviceCEK, setServiceCEK, m_pServiceCEK)
FACADE_TEXT_FIELD(legend, setLegend, m_pLegend)
FACADE_TEXT_FIELD(supportedDataTypes, setSupportedDataTypes, m_pSupportedDataTypes)

#undef FACADE_TEXT_FIELD

std::shared_ptr<KTServiceSettings> PluginFacade::serviceSettings() const {
    // The caller gets its own shared reference, so the settings object outlives a replacement made
    // by the setter.
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_pServiceSettings;
}

void PluginFacade::setServiceSettings(std::shared_ptr<KTServiceSettings> v) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_pServiceSettings = std::move(v);
}

std::shared_ptr<KTDeviceSettings> PluginFacade::deviceSettings() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_pDeviceSettings;
}

void PluginFacade::setDeviceSettings(std::shared_ptr<KTDeviceSettings> v) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_pDeviceSettings = std::move(v);
}

// ---- the core ----

void* PluginFacade::openCore(const std::string& folder, const std::string& label, const std::string& logFolder) {
    void* live = nullptr;
    {
        // Checking and creating under one lock keeps two callers from making two cores. A failed
        // create stores null, so the next call tries again.
        std::lock_guard<std::mutex> lock(m_slot.handleMutex);
        live = m_slot.core.load();
        if (live == nullptr) {
            EntryBuffer error;
            const std::string& log = logFolder.empty() ? folder : logFolder;
            live = m_entries.create(log.c_str(), folder.c_str(), error.data());
            m_slot.core.store(live);
            if (live == nullptr) {
                logError("Unable to create the " + label + " core: " + error.text(), nullptr);
            }
        }
    }
    // The identity is read again even when the core existed already, since that core may have been
    // made through another facade object sharing the slot.
    if (live != nullptr) {
        using Setter = void (PluginFacade::*)(const std::string&);
        const std::pair<CoreEntries::Text, Setter> identity[] = {
            {m_entries.name, &PluginFacade::setPluginName},
            {m_entries.version, &PluginFacade::setVersion},
            {m_entries.id, &PluginFacade::setServiceID},
            {m_entries.targetHostVersion, &PluginFacade::setTargetHostVersion},
            {m_entries.autheticationMechanism, &PluginFacade::setAutheticationMechanism},
            {m_entries.serviceCEK, &PluginFacade::setServiceCEK},
            {m_entries.legend, &PluginFacade::setLegend},
            {m_entries.supportedDataTypes, &PluginFacade::setSupportedDataTypes},
        };
        for (const auto& [get, set] : identity) {
            (this->*set)(coreText(live, get));
        }
    }
    return live;
}

std::string PluginFacade::coreText(void* core, CoreEntries::Text get) {
    // The entry's status is not looked at: the buffer starts zeroed, so an entry that writes
    // nothing yields an empty text.
    EntryBuffer value;
    EntryBuffer error;
    get(core, value.data(), error.data());
    return value.text();
}

void PluginFacade::endCore() {
    // Comes before the handle lock is taken: stopUpdater waits for a tick that is reading, and
    // after it no timer tick reads the core about to go.
    stopUpdater();
    std::lock_guard<std::mutex> lock(m_slot.handleMutex);
    // The handle is swapped for null and destroyed under one lock, so stopCore sees either a whole
    // core or none. A second call finds null and destroys nothing.
    void* live = m_slot.core.exchange(nullptr);
    if (live != nullptr) {
        EntryBuffer error;
        m_entries.destroy(live, error.data());
    }
}

void PluginFacade::stopCore() {
    // Held across the stop entry, so endCore cannot destroy the core until that call has returned.
    std::lock_guard<std::mutex> lock(m_slot.handleMutex);
    if (void* live = m_slot.core.load()) {
        EntryBuffer error;
        m_entries.stop(live, error.data());
    }
}

void PluginFacade::readProgress(double& items, double& bytes) {
    EntryBuffer error;
    // The progress entry takes no handle, so this reads totals that are not tied to the core in
    // the slot.
    m_entries.progress(items, bytes, error.data());
}

KTResult PluginFacade::signInTest(std::shared_ptr<KTServiceSettings> settings, const std::string& folder,
                                  bool ownCoreAlways) {
    // Whatever the test meets stays in its own state, away from the record,
    // stop flag and channel of a backup running meanwhile.
    SignInTestScope scope;
    KTResult result;
    // The entry takes non-const character pointers, so the credentials are copied into local
    // strings; null settings or absent fields become empty texts.
    std::string user = settings ? settings->authID().value_or("") : std::string();
    std::string password = settings ? settings->authPassword().value_or("") : std::string();
    auto signIn = [&](void* handle) {
        EntryBuffer token;
        EntryBuffer error;
        result.setStatusCode(m_entries.authenticate(handle, user.data(), password.data(), token.data(), error.data()));
        result.setErrorMessage(error.text());
        result.setExtra(token.text());
    };
    // A successful try_lock means no run on another thread holds the lock, and it is kept until
    // this method returns, so such a run cannot begin on the shared core during the test. With
    // ownCoreAlways the lock is not even tried.
    std::unique_lock<std::recursive_mutex> noRun(m_slot.runMutex, std::defer_lock);
    if (ownCoreAlways || !noRun.try_lock()) {
        // A core of its own, ended without touching a run's per-backup record.
        EntryBuffer createError;
        // Declared outside the try block so that a core already created is still released when the
        // sign-in throws.
        void* own = nullptr;
        try {
            own = m_entries.create(folder.c_str(), folder.c_str(), createError.data());
            if (own == nullptr) {
                result.setErrorMessage(createError.text());
            } else {
                signIn(own);
            }
        } catch (const std::exception& exception) {
            logError("Unable to Authenticate to cloud service", &exception);
        }
        if (own != nullptr) {
            EntryBuffer releaseError;
            m_entries.release(own, releaseError.data());
        }
        return result;
    }
    try {
        if (!coreExists()) {
            initialize();
        }
        signIn(liveCore());
    } catch (const std::exception& exception) {
        logError("Unable to Authenticate to cloud service", &exception);
    }
    // Reached after an exception too, so the next run or test starts from a new core.
    endCore();
    return result;
}

// ---- settings offered ----

std::vector<std::string> PluginFacade::supportedDataTypeList() {
    std::string types;
    {
        // The field itself loses its trailing separator, so later supportedDataTypes() calls
        // return the shortened text. The splitting works on a copy, outside the lock.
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
        // "a;b;" has become "a;b" by now: the first pass takes "a" and moves start to 2, the
        // second finds no separator, takes "b" and ends. Adjacent separators, as in "a;;b", give
        // an empty entry between them.
        const std::size_t end = types.find(';', start);
        list.push_back(types.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return list;
}

std::shared_ptr<ServiceSettings> PluginFacade::makePluginSettings() {
    auto settings = std::make_shared<ServiceSettings>();
    SettingsDictionary& values = settings->settings();
    values["service.serviceId"] = serviceID();
    values["service.name"] = pluginName();
    values["service.CEK"] = serviceCEK();
    values["service.legend"] = legend();
    values["service.enabled"] = std::string("true");
    const std::vector<std::string> types = supportedDataTypeList();
    // The key is left out altogether when the core names no data types.
    if (!types.empty()) {
        values["service.userSelectedDataType"] = types;
    }
    values["service.autheticationMechanism"] = autheticationMechanism();
    values["service.backupState"] = std::int64_t{4};
    values["service.backupError"] = std::string();
    // Called last, so a bundle can replace a common value as well as add its own.
    addPluginSettings(values);
    return settings;
}

std::shared_ptr<KTServiceSettings> PluginFacade::makePluginSettingsV2() {
    auto settings = std::make_shared<KTServiceSettings>();
    settings->setServiceID(serviceID());
    settings->setServiceName(pluginName());
    settings->setCEK(serviceCEK());
    settings->setLegend(legend());
    settings->setEnabled(true);
    const std::vector<std::string> types = supportedDataTypeList();
    settings->setDataTypes(types.empty() ? KTServiceSettings::TextList() : KTServiceSettings::TextList(types));
    settings->setAuthMechanism(autheticationMechanism());
    settings->setBackupStatus(4);
    settings->setBackupError(std::nullopt);
    settings->setConfigured(false);
    // This read triggers the derivation of a key still pending; makePluginSettings does not ask
    // for the key and so does not pay for it.
    settings->setPKEK(PKEK());
    addPluginSettingsV2(*settings);
    return settings;
}

// ---- backup ----

std::string PluginFacade::serviceFolderName(const std::shared_ptr<KTServiceSettings>& service,
                                            const std::shared_ptr<KTDeviceSettings>& device) {
    // A null service counts as an empty name and a null device as no culture. When no localized
    // name is found, the service's own name is used.
    const std::string serviceName = service ? service->serviceName().value_or("") : std::string();
    const std::optional<std::string> culture = device ? device->culture() : std::nullopt;
    return KTLanguage::localizedServiceFolderName(serviceName, culture, false).value_or(serviceName);
}

void PluginFacade::startBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
                               std::shared_ptr<KTServiceSettings> serviceSettings,
                               std::shared_ptr<KTDeviceSettings> deviceSettings, const std::string& AKEKKey) {
    try {
        // A timer left from an earlier run would otherwise go on reporting during this one's setup
        // and lock wait.
        stopUpdater();
        m_bShouldResume = false;
        setBaseAppSettings(appSettings);
        setBaseServiceSettings(serviceSettings);
        setBaseDeviceSettings(deviceSettings);
        setBaseAKEKey(AKEKKey);
        setBaseBackupMetaDataConnectionString(metadataFilePath);
        const std::string mount = deviceSettings ? deviceSettings->mountPoint().value_or("") : std::string();
        // One writer per service folder: a second one (another session, another
        // program) waits a while, then reports the drive busy and touches
        // nothing. A resumed run shares the lock of the run it resumes.
        // The user's stop ends the wait; the run reports it (as one under way).
        DriveLock::Outcome outcome = DriveLock::Outcome::Failed;
        std::unique_ptr<DriveLock> folderLock;
        if (!mount.empty()) {
            // The wait below polls this flag, so one left up by an earlier stop would end it at
            // once.
            m_bIsStopped = false;
            // Counting the wait as a run makes stopRun leave the report to this method, which
            // would otherwise be sent twice.
            ++m_runsUnderWay;
            folderLock =
                DriveLock::acquire(DriveLock::folderLockPath(mount, serviceFolderName(serviceSettings, deviceSettings)),
                                   DriveLock::waitLimit(), outcome, [this] { return m_bIsStopped.load(); });
            --m_runsUnderWay;
        }
        if (outcome != DriveLock::Outcome::Held && m_bIsStopped) {
            report(2, "501", serviceSettings, deviceSettings);
            return;
        }
        // Busy is the one lock outcome that ends the backup by itself. Without a mount point no
        // lock is tried, the outcome stays Failed, and the run goes on.
        if (outcome == DriveLock::Outcome::Busy) {
            report(2, std::to_string(ErrorCode::kDriveBusy), serviceSettings, deviceSettings);
            return;
        }
        monitorBandwidth();
        m_bIsStopped = false;
        BackupParameters parameters(joinPathComponent(mount, metadataFilePath), AKEKKey, serviceSettings,
                                    deviceSettings, appSettings);
        // The channel reads a damaged catalogue's lost entries from its rows.
        HostServiceUsageParams::getInstance()->setItemDatabasePath(parameters.backupMetaDataConnectionString());
        // folderLock is a local, so the service folder stays locked until processBackup has
        // returned.
        processBackup(parameters);
    } catch (const std::exception& exception) {
        logError("BeginBackup error", &exception);
    }
}

PluginFacade::BandwidthPause PluginFacade::awaitBandwidthPause() {
    // A stop counts as a bandwidth pause if the flag is up and the bandwidth check asks for a
    // pause; otherwise the caller treats it as an ordinary stop.
    if (!m_bIsStopped || !shouldBackupPauseForBandwidth()) {
        return BandwidthPause::None;
    }
    // A wait that was ended before the run got here (a resume or stop racing
    // ahead of it) is not waited for again.
    const auto endedAlready = [this] { return m_waitEnds.load() != m_waitEndsAtPause.load(); };
    bool waited = true;
    // If the pause began at count 3 and a resume has since raised it to 4, the counts differ and
    // the wait is skipped.
    if (!endedAlready()) {
        m_bIsWaiting = true;
        // An end counted between the two checks had its cleared flag overwritten by the line
        // above, so the count is compared again and the flag taken back down.
        if (endedAlready()) {
            m_bIsWaiting = false;
        }
        waited = waitInPause();
    }
    if (!waited) {
        return BandwidthPause::OtherWait;
    }
    // Also decides for a wait that was skipped, because the resume flag is written before the
    // count is raised.
    return m_bShouldResume ? BandwidthPause::Resume : BandwidthPause::Ended;
}

void PluginFacade::report(int status, const std::string& detail, std::shared_ptr<KTServiceSettings> service,
                          std::shared_ptr<KTDeviceSettings> device) {
    auto args =
        std::make_shared<BackupEventArgs>(status, service ? service->serviceName().value_or("") : std::string());
    // The status goes into the settings before the delegate is called, so the delegate finds both
    // in agreement.
    if (service) {
        service->setBackupStatus(status);
    }
    args->setServiceSettings(service);
    args->setDeviceSettings(device);
    args->setDetail(detail);
    // The pointer is loaded once, so a delegate cleared by another thread after the check does not
    // turn this call into one on null.
    if (BackupEventDelegate* target = delegate()) {
        target->didBackupFinish(args);
    }
}

void PluginFacade::logError(const std::string& message, const std::exception* inner) {
    KTRVNSException exception(message, inner);
    m_pExceptionManager->logException(exception);
}

// ---- stop, pause, resume ----

void PluginFacade::stopRun(bool coreExists) {
    try {
        stopMonitorBandwidth();
        // Raised before the signal, so a paused run that wakes finds the stop flag up.
        m_bIsStopped = true;
        m_bIsWaiting = false;
        signalPauseCondition();
        if (coreExists) {
            // pauseBackup records the current count of ended waits, say 5. The increment further
            // down makes it 6, and that difference tells awaitBandwidthPause not to wait.
            pauseBackup();
        } else if (m_runsUnderWay.load() == 0) {
            // No run to report for itself: the stop is answered here, once.
            report(2, "501", serviceSettings(), deviceSettings());
        }
        // Counted after the pause it may have sent, so a run about to wait
        // sees that this stop ended its wait already.
        ++m_waitEnds;
        signalPauseCondition();
    } catch (const std::exception& exception) {
        logError("Error while stopping backup", &exception);
    }
}

void PluginFacade::pauseBackup() {
    // Recorded before the flag goes up: a run that sees the flag then compares against this
    // pause's count, and a resume arriving afterwards shows as a difference.
    m_waitEndsAtPause = m_waitEnds.load();
    stopUpdater();
    // Goes up before the core is told to stop, so a run whose backup entry returns because of that
    // stop finds the reason already set.
    m_bIsStopped = true;
    stopCore();
}

void PluginFacade::unholdWaitingCondition() {
    m_bIsWaiting = false;
    m_bShouldResume = true;
    ++m_waitEnds;
    signalPauseCondition();
}

void PluginFacade::releaseBackupWaitConditionForResume(bool resume) {
    // Written before the count is raised, since a run that sees the count change goes on to read
    // this decision. False makes awaitBandwidthPause answer Ended, true Resume.
    m_bShouldResume = resume;
    m_bIsWaiting = false;
    ++m_waitEnds;
    signalPauseCondition();
}

// ---- progress ----

void PluginFacade::startUpdater(double /*interval*/, std::shared_ptr<KTDeviceSettings> device) {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    // Cancelling the earlier timer first keeps one timer per facade, so progress is not reported
    // twice a second.
    if (m_pUpdater) {
        MainThread::instance().cancelTimer(*m_pUpdater);
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> tick(m_tickMutex);
        // The callback carries the number it was made with. If this one is 7, a leftover tick of
        // timer 6 no longer matches and returns without reading.
        generation = ++m_tickGeneration;
    }
    m_pUpdater = MainThread::instance().startTimer(std::chrono::milliseconds(1000), true,
                                                   [this, device, generation] { progressTick(device, generation); });
}

void PluginFacade::stopUpdater() {
    {
        // This lock is released before the tick lock is taken, so isBackupOn() and startUpdater()
        // are not held up while a tick finishes reading.
        std::lock_guard<std::mutex> lock(m_updaterMutex);
        if (m_pUpdater) {
            MainThread::instance().cancelTimer(*m_pUpdater);
            m_pUpdater.reset();
        }
    }
    // Waits out a tick reading the totals; later ticks of the old timer read nothing.
    std::lock_guard<std::mutex> tick(m_tickMutex);
    ++m_tickGeneration;
}

bool PluginFacade::isBackupOn() const {
    std::lock_guard<std::mutex> lock(m_updaterMutex);
    // Tells whether the progress timer is set, so a run that has not started its timer yet answers
    // false.
    return m_pUpdater.has_value();
}

// Without a generation the check for an outdated timer is skipped, so this reports even when no
// timer is set.
void PluginFacade::timerUpdater(std::shared_ptr<KTDeviceSettings> device) { progressTick(std::move(device), {}); }

void PluginFacade::progressTick(std::shared_ptr<KTDeviceSettings> device, std::optional<std::uint64_t> generation) {
    try {
        double items = 0;
        double bytes = 0;
        {
            // A tick of a timer stopped meanwhile reads and reports nothing;
            // the delegate is told outside the lock, so it may stop the run.
            std::lock_guard<std::mutex> tick(m_tickMutex);
            if (generation && *generation != m_tickGeneration) {
                return;
            }
            // Runs under m_tickMutex, which is not recursive: an override of readProgress must not
            // call stopUpdater or endCore, as both take the same lock.
            readProgress(items, bytes);
        }
        if (BackupEventDelegate* target = delegate()) {
            target->didBackupStateUpdate(items, bytes, device);
        }
    } catch (const std::exception& exception) {
        logError("Error while updating backup progress", &exception);
    }
}

// ---- helpers ----

std::string PluginFacade::monthDayYear(const std::optional<SHDate>& date, const std::string& none) {
    if (!date) {
        return none;
    }
    // floor rounds toward the past, which matters before 1970: -1500 ms becomes -2 s, where a
    // plain cast would cut it to -1 s.
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count());
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return none;
    }
    // tm counts months from 0 and years from 1900, so month 0, day 5, year 124 becomes "1/5/2024",
    // without leading zeros.
    return std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) + "/" +
           std::to_string(local.tm_year + 1900);
}

SHDate PluginFacade::localMidnight(int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    // -1 lets mktime work out whether daylight saving time applies on that day; a fixed 0 or 1
    // could move the result by an hour.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    return SHDate(std::chrono::milliseconds(static_cast<std::int64_t>(seconds) * 1000));
}

std::string PluginFacade::dataTypesText(const std::shared_ptr<KTServiceSettings>& service) {
    std::string text;
    if (service) {
        // value_or returns a vector of its own, which the loop keeps alive. The types "a" and "b"
        // give "a;b;"; a null service or an absent list gives an empty text.
        for (const std::string& type : service->dataTypes().value_or(std::vector<std::string>())) {
            text += type + ";";
        }
    }
    return text;
}

std::string PluginFacade::decipherConfigured(const std::string& configured, const std::string& salt) {
    const std::optional<Crypto::Bytes> cipher = Crypto::base64Decode(configured);
    // Text that is not Base64, an empty cipher text and a failed decryption all come back as an
    // empty text, so callers cannot tell them apart.
    if (!cipher || cipher->empty()) {
        return {};
    }
    const std::optional<Crypto::Bytes> plain =
        KTSecurity::sharedInstance().decryptedDataV2(*cipher, std::nullopt, salt, 256, 2);
    return plain ? Crypto::toString(*plain) : std::string();
}

void DeferredPlainText::setEnciphered(std::string configured, std::string salt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_configured = std::move(configured);
    m_salt = std::move(salt);
    // Dropping the cached text makes the next value() decipher the new input instead of returning
    // the old result.
    m_plain.reset();
}

void DeferredPlainText::setPlain(std::string plain) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_configured.clear();
    m_salt.clear();
    m_plain = std::move(plain);
}

std::string DeferredPlainText::value() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Deciphering happens under the lock, so simultaneous first readers do the work once. A
    // failure is cached as an empty text and not tried again until a setter is called.
    if (!m_plain) m_plain = PluginFacade::decipherConfigured(m_configured, m_salt);
    return *m_plain;
}

std::string PluginFacade::joinPathComponent(std::string base, std::string component) {
    // Slashes are stripped where the two parts meet, not inside them: "/mnt/d//" and "/a/b.db"
    // give "/mnt/d/a/b.db". An empty base, or one made of slashes alone, gives a path from the
    // root, such as "/a/b.db".
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    std::size_t start = 0;
    while (start < component.size() && component[start] == '/') {
        ++start;
    }
    return base + "/" + component.substr(start);
}

}  // namespace Kelvoda_Plugin_Core
