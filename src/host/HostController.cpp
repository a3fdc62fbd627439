/*
 * Keeps the host's list of drives, the current drive and the user password, and ties the drive
 * manager, the backup engine and the settings files together. Drive reports arrive as delegate
 * calls and backup events as notifications; both change the drive objects in memory, and status
 * changes are then queued to one writer thread per drive. The lists and fields are guarded by
 * m_mutex, which is released before drive files are written or observers called, while a separate
 * lock per mount point keeps writes to a settings file apart. The controller also supplies drive
 * keys, turns error codes into text and decides whether a scheduled backup is due.
 */
#include "host/HostController.h"

#include "common/BackupError.h"
#include "common/DamagedCopy.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "device/DeviceManager.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVLogger.h"
#include "exception/KTRVNSException.h"
#include "host/BackupEngine.h"
#include "host/BackupRequest.h"
#include "host/ConfigurationManager.h"
#include "host/DeviceKeys.h"
#include "host/DriveErrorTexts.h"
#include "host/PluginRepository.h"
#include "host/ServiceFacade.h"
#include "platform/Console.h"
#include "platform/PlatformException.h"
#include "platform/TextSplit.h"
#include "plugincore/IPlugin.h"
#include "utility/KTNotificationController.h"
#include "utility/Utilities.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

const char* const KEYSTOREXML_PATH = "Stratoharbor/Settings/KeyStore.xml";

namespace {

// Guards the shared pointer only, not the controller's own state, which has m_mutex.
std::mutex g_instanceMutex;
HostController* g_instance = nullptr;

const char* const kDeviceInfoKey = "DEVICE";
const char* const kErrorsInfoKey = "ERRORS";
// startScheduledBackup compares this with the formatted date of the last success, so it has to
// keep the format that getDeviceBackupSuccessfullDateToString produces.
const char* const kNeverBackedUpDateText = "01/01/0001";

// The separator stands only between parts, and no parts give an empty string, which the callers
// below treat as no errors left.
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) text += separator;
        text += parts[i];
    }
    return text;
}

// The quiet counterpart of publishWrapped: the stack symbols go to the log without an alert, and
// an exception that carries none adds nothing.
void logCallStack(const PlatformException& e) {
    const auto& symbols = e.callStackSymbols();
    if (symbols.empty()) return;
    KTRVLogger().logMessage(join(symbols, "\n"));
}

// The failure scheme of the operations that report to the user: our own
// exception class is dropped, any other platform failure is wrapped and
// published (error log and alert).
void publishWrapped(const PlatformException& e, const std::string& message, std::int32_t code) {
    if (dynamic_cast<const KTRVNSException*>(&e)) return;
    KTRVNSException wrapped(message, &e, code);
    ExceptionManager().publishException(wrapped, std::string());
}

// The lengths are in seconds: a week is 7 * 86400 = 604800, and a month counts as four weeks, 28 *
// 86400 = 2419200. Any other word gives none, which startScheduledBackup answers with "not due".
std::optional<std::int64_t> frequencyInterval(const std::optional<std::string>& frequency) {
    if (!frequency) return std::nullopt;
    if (*frequency == "Day") return 86400;
    if (*frequency == "Week") return 604800;
    if (*frequency == "Month") return 2419200;
    return std::nullopt;
}

// Settings that failed to load and settings without the key give the same answer, none.
std::optional<std::string> configValue(const std::shared_ptr<ApplicationSettings>& settings, const std::string& key) {
    return settings ? settings->textValue(key) : std::nullopt;
}

// The same disk, or another disk now at the same volume path (the earlier
// one cannot still be mounted there).
bool sameDrive(const KTDeviceSettings& a, const KTDeviceSettings& b) {
    // Missing or empty names are not compared; otherwise two drives without a BSD name would count
    // as the same disk.
    auto bsdA = a.bSDName();
    if (bsdA && !bsdA->empty() && bsdA == b.bSDName()) return true;
    auto mpA = a.mountPoint();
    return mpA && !mpA->empty() && mpA == b.mountPoint();
}

}  // namespace

// One ordered writer per drive (by mount point): a thread of its own that
// runs the drive's status writes one after another in the order they were
// queued. The main thread only queues; it never waits for a writer.
//
// Locking: m_workers, every worker's queue, m_pending and m_stopping are
// touched only under m_mutex, and a worker's thread object only by the
// thread that made it under the lock and by stop() after taking the map
// over under the lock. A task runs without the lock and reaches the
// controller's state through the controller's own m_mutex.
class HostController::StatusWriters {
public:
    using Task = std::function<void()>;

    ~StatusWriters() { stop(); }

    void enqueue(const std::string& drive, Task task) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once stopping has begun a task is dropped without notice and is not counted, so it
        // cannot keep waitIdle from returning.
        if (m_stopping) return;
        // The first task for a drive creates its slot here, and its thread starts just below.
        // Later tasks for the same mount point reuse both.
        auto& worker = m_workers[drive];
        if (!worker) {
            worker = std::make_unique<Worker>();
            // The plain pointer stays valid for the thread because the map holds each Worker
            // through a unique_ptr: neither new map entries nor the swap in stop() move the
            // object.
            Worker* w = worker.get();
            w->thread = std::thread([this, w] { run(*w); });
        }
        worker->tasks.push_back(std::move(task));
        ++m_pending;
        worker->wake.notify_one();
    }

    void waitIdle() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits for the queues of all drives, the task now running included. A task must not call
        // this, since its own count would keep the wait from ending.
        m_idle.wait(lock, [this] { return m_pending == 0; });
    }

    // The destructor calls this again after the controller has done so; the second call finds an
    // empty map and has nothing to join.
    void stop() {
        std::map<std::string, std::unique_ptr<Worker>> workers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            for (auto& [drive, worker] : m_workers) worker->wake.notify_one();
            // Taking the map over keeps the Worker objects alive in this function until their
            // threads have been joined.
            workers.swap(m_workers);
        }
        // Joined without the lock: each worker takes it to finish its queue.
        for (auto& [drive, worker] : workers)
            if (worker->thread.joinable()) worker->thread.join();
    }

private:
    struct Worker {
        std::deque<Task> tasks;
        std::condition_variable wake;
        std::thread thread;
    };

    void run(Worker& worker) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            // The condition is tested again after each wake-up, so one that comes without a task
            // or a stop just goes back to waiting.
            worker.wake.wait(lock, [&] { return m_stopping || !worker.tasks.empty(); });
            if (worker.tasks.empty()) return;  // stopping, and everything queued has been written
            // The task leaves the queue before the lock is released, because enqueue may add to
            // the same queue while the task runs.
            Task task = std::move(worker.tasks.front());
            worker.tasks.pop_front();
            lock.unlock();
            // An exception that left the thread's function would end the process, so it is stopped
            // here.
            try {
                task();
            } catch (...) {
                // A failed status write is dropped; the next one still runs.
            }
            lock.lock();
            // Counted down after the task, failed or not, so that zero means written and not
            // merely taken from the queue.
            if (--m_pending == 0) m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    // Entries are removed only by stop(), so a drive that was written once keeps its thread even
    // after it has been unplugged.
    std::map<std::string, std::unique_ptr<Worker>> m_workers;
    // Tasks queued or running, over all drives together.
    std::size_t m_pending = 0;
    bool m_stopping = false;
};

// ---------------------------------------------------------------------------
// Life

HostController* HostController::sharedInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // The constructor runs with g_instanceMutex held, so nothing it calls may come back to
    // sharedInstance() on this thread: the mutex is not recursive.
    if (!g_instance) g_instance = new HostController();
    return g_instance;
}

void HostController::resetSharedInstance() {
    HostController* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        old = g_instance;
        g_instance = nullptr;
    }
    // Deleted outside the lock. The destructor waits for the writer threads, and a task that asked
    // for the shared instance would otherwise wait for this lock in turn.
    delete old;
}

HostController::HostController()
    : m_serviceFacade(ServiceFacade::sharedServiceFacade()), m_statusWriters(std::make_unique<StatusWriters>()) {
    // The callbacks hold a plain pointer to this object. The same pointer is the observer's
    // identity, by which the destructor removes all three again.
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& n) { didBackupStartForDevice(n); }, kDeviceBackupStartNotification);
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& n) { didBackupFinishWithAllServices(n); },
        kDeviceStoppedBackingupAllServicesNotification);
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& n) { didConfigureService(n); }, kServiceConfiguredNotification);
}

HostController::~HostController() {
    // The order matters: first the sources of new calls are cut off, then the writers finish their
    // queues while the members their tasks use still exist.
    KTNotificationController::removeObserver(this);
    std::set<MainThread::TimerId> timers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        timers.swap(m_scheduleTimers);
    }
    // The ids are taken over under the lock but cancelled without it, because a timer's callback
    // takes m_mutex itself.
    for (auto id : timers) MainThread::instance().cancelTimer(id);
    m_statusWriters->stop();
    auto* manager = DeviceManager::sharedManager();
    // Cleared only if it still points here, so that a delegate set by someone else in the meantime
    // stays in place.
    if (manager->delegate() == this) manager->setDelegate(nullptr);
}

void HostController::startApplication() {
    try {
        BackupEngine::sharedBackupEngine()->initialize();
        auto* manager = DeviceManager::sharedManager();
        // Set before the drives are loaded, so that the reports of this load reach the controller.
        manager->setDelegate(this);
        manager->loadDevices(nullptr);
    } catch (const PlatformException& e) {
        publishWrapped(e, "Error in application startup", 14);
    }
}

// ---------------------------------------------------------------------------
// Fields

HostController::DeviceList HostController::devices() const {
    // Hands out a copy of the list, so callers can walk it without the lock. The drive objects in
    // it are shared, so changes made to them are seen everywhere.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices;
}

void HostController::setDevices(DeviceList devices) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices = std::move(devices);
}

// The current drive may be a different object from the listed one with the same mount point.
// Methods that change a listed drive therefore often update this one as well.
std::shared_ptr<KTDeviceSettings> HostController::currentDevice() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_currentDevice;
}

void HostController::setCurrentDevice(std::shared_ptr<KTDeviceSettings> device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_currentDevice = std::move(device);
}

std::optional<std::string> HostController::userPassword() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userPassword;
}

void HostController::setUserPassword(std::optional<std::string> password) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userPassword = std::move(password);
}

HostControllerDelegate* HostController::delegate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delegate;
}

void HostController::setDelegate(HostControllerDelegate* delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = delegate;
}

// A drive without a mount point matches no text, not even the empty one.
std::shared_ptr<KTDeviceSettings> HostController::firstDeviceWithMountPoint(const std::string& mountPoint) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& device : m_devices)
        if (device && device->mountPoint() == mountPoint) return device;
    return nullptr;
}

// Only takes the drive off the list. Unlike deviceManagerDidRemoveDevice, it sends no
// notification.
void HostController::removeDeviceOfBSDName(const std::string& bsdName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found =
        std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d && d->bSDName() == bsdName; });
    if (found != m_devices.end()) m_devices.erase(found);
}

// ---------------------------------------------------------------------------
// Drive reports

void HostController::deviceManager(DeviceManager* manager, const DeviceList& devices) {
    (void)manager;
    try {
        Console::log("deviceManager:didLoadDevices:");
        {
            // A drive reported again (same BSD name, or same mount point)
            // takes the place of its earlier entry instead of being listed
            // twice.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto add = [this](const std::shared_ptr<KTDeviceSettings>& device) {
                if (!device) return;
                auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                          [&](const auto& d) { return d && sameDrive(*d, *device); });
                if (found != m_devices.end())
                    *found = device;
                else
                    m_devices.push_back(device);
            };
            // The first report fills the list with all its drives. Once there are entries, only
            // the last drive of a report is taken in, as the one that has just arrived.
            if (m_devices.empty()) {
                for (const auto& device : devices) add(device);
            } else if (!devices.empty()) {
                add(devices.back());
            }
        }
        // From here on m_mutex is not held, because saveDeviceServiceSettings below takes it again
        // through firstDeviceWithMountPoint.
        if (!devices.empty()) {
            for (const auto& device : devices) {
                if (!device) continue;
                if (device->configured() && device->mode())
                    device->setConfiguredServices(m_serviceFacade->getConfiguredServices(device));
                // A service left waiting when the application last stopped
                // never ran: it failed.
                const auto services = device->configuredServices();
                std::vector<std::string> neverRan;
                // Walks a copy of the services, since saving one of them replaces the drive's own
                // list while the loop runs.
                for (const auto& service : services) {
                    if (!service || service->backupStatus() != 5) continue;
                    service->setBackupStatus(2);
                    // Written to the drive at once; otherwise the next start would read the
                    // waiting status again and count the service as failed once more.
                    saveDeviceServiceSettings(device->mountPoint().value_or(std::string()), service);
                    // The code form; its text is looked up when shown.
                    neverRan.push_back("501;" + service->serviceID().value_or(std::string()));
                    // Set again with the whole list after each such service, replacing the earlier
                    // error text: services a and b end up as "501;a|501;b".
                    device->setLastBackupError(join(neverRan, "|"));
                    device->setBackupStatus(2);
                }
            }
            Console::log("Devices loaded");
            // Sent once per report and carries only its last drive, even when the report filled
            // the list with several.
            KTNotificationController::postServiceNotification(kDeviceAddedNotification, this,
                                                              NotificationInfo(devices.back()));
        }
    } catch (const PlatformException& e) {
        logCallStack(e);
    }
}

void HostController::didLoadDevices() {
    // Both the delegate and the list are fetched under the lock, but the call is made without it,
    // so the delegate may ask the controller for more.
    if (auto* d = delegate()) d->hostDidLoadDevices(this, devices());
}

void HostController::deviceManagerDidRemoveDevice(DeviceManager* manager, const std::string& bsdName) {
    (void)manager;
    try {
        bool removed = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                      [&](const auto& d) { return d && d->bSDName() == bsdName; });
            if (found != m_devices.end()) {
                m_devices.erase(found);
                removed = true;
            }
        }
        // Waits until the main thread has told the observers. The lock has to be free by then,
        // since an observer may ask for the drive list. A drive that was not listed causes no
        // notification.
        if (removed) MainThread::instance().postAndWait([this, bsdName] { notifyDeviceRemoved(bsdName); });
    } catch (const std::exception& failure) {
        Console::log(std::string("A removed drive could not be dropped: ") + failure.what());
    }
}

void HostController::deviceManagerDidRenameDevices(DeviceManager* manager, const RenameMap& devices) {
    (void)manager;
    if (devices.empty()) return;
    // One rename is handled per call: the first entry of the map, from BSD name to new mount
    // point.
    const std::string bsdName = devices.begin()->first;
    // Goes over a copy of the list, so m_mutex is not held while the main thread is waited for
    // below.
    for (const auto& device : this->devices()) {
        if (!device || device->bSDName() != bsdName) continue;
        auto path = devices.find(bsdName);
        if (path == devices.end() || path->second.empty()) continue;
        device->setMountPoint(path->second);
        auto current = currentDevice();
        // The current drive may be a separate object for the same disk, which would otherwise keep
        // the old path.
        if (current && current->bSDName() == bsdName) current->setMountPoint(path->second);
        RenameMap info{{bsdName, path->second}};
        MainThread::instance().postAndWait([this, info] { notifyDeviceRenamed(info); });
    }
}

// Reached through postAndWait, so observers are called on the main thread. The notification
// carries the BSD name, as the drive is off the list by now.
void HostController::notifyDeviceRemoved(const std::string& bsdName) {
    KTNotificationController::postServiceNotification(kDeviceRemovedNotification, this, NotificationInfo(bsdName));
}

void HostController::notifyDeviceRenamed(const RenameMap& info) {
    NotificationInfo::Dictionary dictionary;
    for (const auto& [bsd, mountPoint] : info) dictionary.emplace(bsd, NotificationInfo(mountPoint));
    KTNotificationController::postServiceNotification(kUSBDeviceMountPointChanged, this,
                                                      NotificationInfo(std::move(dictionary)));
}

// ---------------------------------------------------------------------------
// Keys

std::optional<std::string> HostController::getAKEKWithDriveLetter(const std::string& mountPoint) {
    try {
        // The drive's own key comes first. A drive that is not listed, or has no key or an empty
        // one, gets the shared default key.
        if (auto device = firstDeviceWithMountPoint(mountPoint)) {
            auto akek = device->aKEK();
            if (akek && !akek->empty()) return akek;
        }
        return DeviceKeys::sharedDefaultKey();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> HostController::deviceManagerDidGetAKEK(DeviceManager* manager,
                                                                   const std::string& mountPoint) {
    (void)manager;
    return getAKEKWithDriveLetter(mountPoint);
}

// Without a user password accessKey falls back to the built-in pass phrase, so a key can come back
// even when nothing was typed.
std::optional<std::string> HostController::generateAKEK() { return DeviceKeys::accessKey(userPassword()); }

std::optional<std::string> HostController::generateNewCEK(const std::optional<std::string>& password,
                                                          const std::string& mountPoint) {
    (void)mountPoint;
    // The result depends on the password alone; the mount point does not enter into it.
    return DeviceKeys::contentKey(password);
}

std::optional<std::string> HostController::deviceManagerDidGetCEKWithMountPoint(DeviceManager* manager,
                                                                                const std::string& cek,
                                                                                const std::string& mountPoint) {
    (void)manager;
    (void)cek;
    // The content key handed in is not used: a key is made from the user password held here.
    return generateNewCEK(userPassword(), mountPoint);
}

// ---------------------------------------------------------------------------
// Questions of the drive detection

std::optional<std::string> HostController::getPKEKForService(const std::string& serviceId) {
    try {
        std::shared_ptr<IPlugin> plugin;
        if (!PluginRepository::sharedInstance()->getPlugin(plugin, serviceId) || !plugin) return std::nullopt;
        return plugin->getPKEK();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> HostController::getServiceNameFromServiceSettings(
    const std::string& serviceId, const std::shared_ptr<KTDeviceSettings>& controller) {
    try {
        if (!controller) return std::nullopt;
        // Reads the services anew on each call. As the name lookup of getErrorCodeString this
        // happens once for each coded entry in the error list.
        refreshConfiguredServices(controller);
        std::optional<std::string> name;
        for (const auto& service : controller->configuredServices())
            if (service && service->serviceID() == serviceId) name = service->serviceName();
        return name;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> HostController::applicationCulture() {
    try {
        return configValue(ConfigurationManager().getApplicationConfiguration(), "app.culture");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> HostController::cultureForDevice(const std::string& mountPoint) {
    try {
        // A listed drive answers with its own culture, which may be none; "en-US" stands only for
        // a mount point that is not in the list.
        if (auto device = firstDeviceWithMountPoint(mountPoint)) return device->culture();
        return std::string("en-US");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Settings files

void HostController::refreshConfiguredServices(const std::shared_ptr<KTDeviceSettings>& device) {
    // Replaces the drive's whole service list, so service objects fetched earlier may no longer be
    // the ones the drive holds.
    device->setConfiguredServices(m_serviceFacade->getConfiguredServices(device));
}

bool HostController::saveDeviceServiceSettings(const std::string& mountPoint,
                                               const std::shared_ptr<KTServiceSettings>& service) {
    try {
        auto device = firstDeviceWithMountPoint(mountPoint);
        if (!device) return false;
        const bool written = ConfigurationManager().setServiceConfigurationV2(service, device);
        // Done whether or not the write succeeded, so that the list in memory follows what is
        // stored and not what was meant to be stored. The current drive then gets the same list.
        refreshConfiguredServices(device);
        auto current = currentDevice();
        if (current && current->mountPoint() == mountPoint)
            current->setConfiguredServices(device->configuredServices());
        return written;
    } catch (const PlatformException& e) {
        logCallStack(e);
        return false;
    }
}

bool HostController::saveDeviceSettings(const std::string& mountPoint) {
    try {
        // What is written are the settings of the listed object, so changes made only to a
        // separate current drive object are not included.
        auto device = firstDeviceWithMountPoint(mountPoint);
        if (!device) return false;
        // The whole file is rewritten: keep it apart from single-key writes
        // of the same drive.
        std::lock_guard<std::mutex> lock(*fileLock(mountPoint));
        return ConfigurationManager().setDeviceConfiguration(device);
    } catch (const PlatformException& e) {
        logCallStack(e);
        return false;
    }
}

void HostController::updateDeviceSettings(const std::string& mountPoint, const std::string& key,
                                          const std::string& value) {
    // Every single-key write reads and rewrites the whole file.
    std::lock_guard<std::mutex> lock(*fileLock(mountPoint));
    DeviceManager* manager = DeviceManager::sharedManager();
    // In the usual case this one call does the work. After a failure the repair below goes ahead
    // only if the drive has a settings file that does not read; with no file, or a readable one,
    // the write is given up here.
    if (manager->updateDeviceSettings(mountPoint, key, value)) return;
    // A settings file that no longer reads (cut, garbled) would make every
    // later status write fail the same way: it is kept aside and written
    // again from the drive's settings this process holds, then the write is
    // made; the error log says so.
    if (!manager->isDeviceConfigured(mountPoint) || manager->getDeviceSettingsWithKey(mountPoint, std::nullopt)) return;
    std::shared_ptr<KTDeviceSettings> known;
    {
        // m_mutex is taken while the file lock is already held. Code that holds m_mutex must
        // therefore not wait for a file lock, or the two could block each other.
        std::lock_guard<std::mutex> devices(m_mutex);
        auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                  [&](const auto& d) { return d && d->mountPoint() == mountPoint; });
        if (found != m_devices.end()) known = *found;
    }
    namespace fs = std::filesystem;
    const fs::path file = fs::path(mountPoint) / DEVICE_CONFIGSETTING_PATH;
    std::string report = "The drive's settings file " + file.string() + " does not read";
    if (!known) {
        KTRVLogger(std::nullopt, nullptr)
            .logMessage(report + "; no settings of the drive are known to write it again.");
        return;
    }
    const std::string stamp = damagedCopyStamp();
    fs::path kept = file;
    kept += std::string(".damaged-") + stamp;
    std::error_code ec;
    // Copies instead of moving, so the file is still in its place if it cannot be written again.
    fs::copy_file(file, kept, fs::copy_options::skip_existing, ec);
    if (!ec) report += "; kept as " + kept.filename().string();
    // The whole file has to be restored first, because the single-key write reads it before
    // changing it. If the first step fails, the second is not tried.
    const bool rewritten =
        manager->setDeviceSettings(known, std::nullopt) && manager->updateDeviceSettings(mountPoint, key, value);
    report += rewritten ? "; written again from the drive's settings known to the application."
                        : "; it could not be written again.";
    KTRVLogger(std::nullopt, nullptr).logMessage(report);
    Console::log(report);
}

std::shared_ptr<std::mutex> HostController::fileLock(const std::string& mountPoint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries stay in the map once made. Callers lock the mutex through a temporary shared_ptr
    // that is gone after the statement, so it is the map's reference that keeps a locked mutex
    // alive.
    auto& slot = m_fileLocks[mountPoint];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

// Returns nothing: the services read from the drive are stored in the listed drive and, for the
// same mount point, in the current one.
void HostController::getDeviceServiceSettings(const std::string& mountPoint) {
    try {
        auto device = firstDeviceWithMountPoint(mountPoint);
        if (!device) return;
        refreshConfiguredServices(device);
        auto current = currentDevice();
        if (current && current->mountPoint() == mountPoint)
            current->setConfiguredServices(device->configuredServices());
    } catch (const PlatformException& e) {
        publishWrapped(e, "Error getting device service settings", 12);
    }
}

void HostController::setDeviceSettings(const std::string& mountPoint, const std::string& key,
                                       const SettingValue& value) {
    try {
        auto device = firstDeviceWithMountPoint(mountPoint);
        if (!device) return;
        // Changes the value in memory only. The drive's file keeps its content until
        // saveDeviceSettings or updateDeviceSettings writes it.
        device->settings()[key] = value;
        auto current = currentDevice();
        // The pointers are compared so that the value is set a second time only when the current
        // drive is a separate object.
        if (current && current != device && current->mountPoint() == mountPoint) current->settings()[key] = value;
    } catch (const PlatformException& e) {
        logCallStack(e);
    }
}

SettingValue HostController::getDeviceSettings(const std::string& mountPoint, const std::string& key) {
    try {
        auto device = firstDeviceWithMountPoint(mountPoint);
        // A drive that is not listed and a key that is not set both give a default value, so the
        // caller cannot tell them apart.
        if (!device) return {};
        auto found = device->settings().find(key);
        if (found == device->settings().end()) return {};
        return found->second;
    } catch (const PlatformException& e) {
        logCallStack(e);
        return {};
    }
}

void HostController::startPendingBackups(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device || !device->mountPoint()) return;
    try {
        const std::string mountPoint = *device->mountPoint();
        auto* manager = DeviceManager::sharedManager();
        auto pending = manager->getPendingBackupsSettings(mountPoint);
        if (!pending) return;
        for (const auto& [serviceId, entry] : *pending) {
            (void)entry;
            std::shared_ptr<IPlugin> plugin;
            // A service whose plug-in is not loaded is passed over, and the remaining ones are
            // still queued.
            if (!PluginRepository::sharedInstance()->getPlugin(plugin, serviceId) || !plugin) continue;
            // The service's own settings file, read with its plug-in's salt
            // and the drive's typed password, as the service list reads it.
            auto service =
                manager->getServiceSettings(serviceId, mountPoint, plugin->getPKEKSaltValue(), device->password());
            if (!service) continue;
            auto request = std::make_shared<BackupRequest>();
            request->setDeviceSettings(device);
            request->setServiceSettings(service);
            request->setBackupRequestSourceType(2);
            request->setNextRunTime(DateFormat::now());
            BackupEngine::sharedBackupEngine()->addBackupRequestToQueue(request);
        }
        // Removes the whole list, the services passed over above included, so they are not tried
        // again from it. An exception before this point leaves the list in place.
        manager->deletePendingBackupSettings(mountPoint);
    } catch (const PlatformException& e) {
        publishWrapped(e, "Error in backup", 15);
    }
}

// ---------------------------------------------------------------------------
// Drive status

void HostController::didBackupStartForDevice(const KTNotification& notification) {
    try {
        auto device = notification.info().value(kDeviceInfoKey).object<KTDeviceSettings>();
        if (!device) return;
        device->setBackupStatus(3);
        device->setLastStatusUpdatedTime(DateFormat::now());
        // For a start the writer records the in-progress flag and the update time. The status 3
        // set above is not among the queued writes.
        updateRequiredSettingsForDevice(device, true);
    } catch (const std::exception& failure) {
        Console::log(std::string("The start of a backup could not be recorded: ") + failure.what());
    }
}

void HostController::didBackupFinishWithAllServices(const KTNotification& notification) {
    try {
        const auto& info = notification.info();
        auto device = info.value(kDeviceInfoKey).object<KTDeviceSettings>();
        ErrorList errors;
        if (const auto* list = info.value(kErrorsInfoKey).list())
            for (const auto& item : *list)
                if (auto error = item.object<BackupError>()) errors.push_back(error);
        // Without a drive in the notification the errors are judged against the current drive, in
        // memory only; nothing is queued for its file.
        if (!device) {
            decideDeviceBackupStatusWithErrors(errors);
            return;
        }
        // The run's status is decided on the run's own drive, so that a run
        // of another drive (backing up all drives) does not end up with the
        // current drive's status.
        decideDeviceBackupStatusWithErrors(errors, device);
        // Status 1 is what the decision sets when there were no errors, so a failed run keeps the
        // date of the earlier success.
        if (device->backupStatus() == 1) device->setLastSuccessfullBackupDate(DateFormat::now());
        device->setLastStatusUpdatedTime(DateFormat::now());
        // Has to come last: it copies the error text, status and success date at this moment, and
        // those copies are what reaches the file.
        updateRequiredSettingsForDevice(device, false);
    } catch (const std::exception& failure) {
        Console::log(std::string("The end of a backup could not be recorded: ") + failure.what());
    }
}

void HostController::updateRequiredSettingsForDevice(const std::shared_ptr<KTDeviceSettings>& device,
                                                     bool backupStart) {
    if (!device) return;
    auto mountPoint = device->mountPoint();
    if (!mountPoint) return;
    // What the event decided is taken now, so that each event's writes carry
    // that event's values even when a later event changes the drive first.
    struct Snapshot {
        std::string error;
        std::int32_t status;
        std::optional<SHDate> successDate;
    } snapshot{device->lastBackupError().value_or(std::string()), device->backupStatus(),
               device->lastSuccessfullBackupDate()};
    m_statusWriters->enqueue(*mountPoint, [this, device, backupStart, snapshot, mountPoint] {
        {
            // Held only for the lookup, since updateDeviceSettings below takes m_mutex itself.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                      [&](const auto& d) { return d && d->mountPoint() == mountPoint; });
            // A drive that has left the list by the time its turn comes gets no writes. Otherwise
            // the listed entry is replaced by the event's own object, so the list shows the
            // results of this run.
            if (found == m_devices.end()) return;
            *found = device;
        }
        if (backupStart) {
            updateDeviceSettings(*mountPoint, kBackupInProgressKey, "true");
        } else {
            updateDeviceSettings(*mountPoint, kBackupInProgressKey, "false");
            updateDeviceSettings(*mountPoint, kLastBackupErrorKey, snapshot.error);
            updateDeviceSettings(*mountPoint, kBackupStatusKey, std::to_string(snapshot.status));
            // After a failed run the date is not written, so the file keeps the last successful
            // one.
            if (snapshot.status == 1)
                updateDeviceSettings(*mountPoint, kSuccessBackupDateKey,
                                     Utilities::getDeviceBackupSuccessfullDateToString(snapshot.successDate));
        }
        // The time is taken when the task runs, not when the event happened, so it can lie later
        // than the time set in the drive object.
        updateDeviceSettings(*mountPoint, kLastStatusUpdatedTime, Utilities::getDeviceStatusUpdatedDateTimeString());
    });
}

void HostController::waitForStatusWrites() { m_statusWriters->waitIdle(); }

void HostController::decideDeviceBackupStatusWithErrors(const ErrorList& errors) {
    if (auto current = currentDevice()) decideDeviceBackupStatusWithErrors(errors, current);
}

void HostController::decideDeviceBackupStatusWithErrors(const ErrorList& errors,
                                                        const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    // A run without errors wipes the earlier error text as well. A run with errors does not start
    // from an empty list but merges into what is recorded, as the loop below shows.
    if (errors.empty()) {
        device->setLastBackupError(std::nullopt);
        device->setBackupStatus(1);
        return;
    }
    device->setBackupStatus(2);
    for (const auto& error : errors) {
        if (!error) continue;
        // With "501;a" recorded, error 12 for service b gives "501;a|12;b". A following error 7
        // for a finds a in the list and goes through the replacement, which also checks the other
        // entries again.
        const std::string entry = error->errorCode() + ";" + error->service();
        auto list = device->lastBackupError().value_or(std::string());
        if (list.empty())
            device->setLastBackupError(entry);
        else if (list.find(error->service()) != std::string::npos)
            replacingOriginalErrorWithCurrentError(*error, device);
        else
            device->setLastBackupError(list + "|" + entry);
    }
}

void HostController::replacingOriginalErrorWithCurrentError(const BackupError& error) {
    if (auto current = currentDevice()) replacingOriginalErrorWithCurrentError(error, current);
}

void HostController::replacingOriginalErrorWithCurrentError(const BackupError& error,
                                                            const std::shared_ptr<KTDeviceSettings>& device) {
    std::vector<std::string> kept;
    // Rebuilds the list entry by entry. With "153;|501;a|501;b" recorded and a new error 7 for a,
    // the first entry is dropped, the second becomes "7;a", and the third stays only while b still
    // has status 2. The test for a missing ";" comes first, so entry.back() is not reached for an
    // empty entry.
    for (const auto& entry : splitText(device->lastBackupError().value_or(std::string()), '|')) {
        // A stored sentence (earlier versions) or "153;" without a service
        // stands for the drive having gone mid-run.
        if (entry.find(';') == std::string::npos || entry.back() == ';') {
            device->setLastBackupWasInProgress(false);
        } else if (entry.find(error.service()) != std::string::npos) {
            kept.push_back(error.errorCode() + ";" + error.service());
        } else if (checkIfServiceIsFailed(entry, device)) {
            kept.push_back(entry);
        }
    }
    // If no entry is left this stores an empty text, not none.
    device->setLastBackupError(join(kept, "|"));
}

bool HostController::checkIfServiceIsFailed(const std::string& entry) {
    auto current = currentDevice();
    return current && checkIfServiceIsFailed(entry, current);
}

bool HostController::checkIfServiceIsFailed(const std::string& entry, const std::shared_ptr<KTDeviceSettings>& device) {
    // Reads the services from the drive again for each entry checked, so the answer rests on their
    // stored status and not on an older list.
    refreshConfiguredServices(device);
    for (const auto& service : device->configuredServices()) {
        if (!service) continue;
        auto id = service->serviceID();
        // Empty ids are left out because an empty text is found in every entry and would make any
        // of them look failed.
        if (id && !id->empty() && entry.find(*id) != std::string::npos && service->backupStatus() == 2) return true;
    }
    return false;
}

void HostController::didConfigureService(const KTNotification& notification) {
    (void)notification;
    // The notification's content is not used: the change is credited to the current drive, and
    // without one nothing is recorded.
    auto current = currentDevice();
    if (!current || !current->mountPoint()) return;
    current->setLastStatusUpdatedTime(DateFormat::now());
    queueDeviceWrites(*current->mountPoint(),
                      {{kLastStatusUpdatedTime, Utilities::getDeviceStatusUpdatedDateTimeString()}});
}

void HostController::queueDeviceWrites(const std::string& mountPoint,
                                       std::vector<std::pair<std::string, std::string>> writes) {
    // The pairs go into one task that owns its copies, so the caller's strings may be gone when it
    // runs, and no other task queued for the same drive can come between them.
    m_statusWriters->enqueue(mountPoint, [this, mountPoint, writes = std::move(writes)] {
        for (const auto& [key, value] : writes) updateDeviceSettings(mountPoint, key, value);
    });
}

void HostController::updateDeviceOnServicetermination(const std::shared_ptr<KTServiceSettings>& service) {
    try {
        auto current = currentDevice();
        if (!current || !service) return;
        const std::string mountPoint = current->mountPoint().value_or(std::string());
        const auto serviceId = service->serviceID();

        // Works on a copy and hands it back, so the drive gets the shortened list in one step.
        auto services = current->configuredServices();
        auto found = std::find_if(services.begin(), services.end(),
                                  [&](const auto& s) { return s && s->serviceID() == serviceId; });
        if (found != services.end()) services.erase(found);
        current->setConfiguredServices(services);

        // Without services the drive goes back to a fresh state: no errors, status 4 and the
        // default date. The object and the queued file values are set side by side and have to
        // stay in step, such as 4 here and "4" below.
        if (services.empty()) {
            auto defaultDate = Utilities::getDeviceDefaultBackupDate();
            current->setLastBackupError(std::nullopt);
            current->setBackupStatus(4);
            current->setLastSuccessfullBackupDate(defaultDate);
            current->setLastStatusUpdatedTime(DateFormat::now());
            queueDeviceWrites(
                mountPoint, {{kLastStatusUpdatedTime, Utilities::getDeviceStatusUpdatedDateTimeString()},
                             {kLastBackupErrorKey, ""},
                             {kBackupStatusKey, "4"},
                             {kSuccessBackupDateKey, Utilities::getDeviceBackupSuccessfullDateToString(defaultDate)}});
            return;
        }

        std::vector<std::string> kept;
        const auto list = current->lastBackupError();
        if (list && !list->empty()) {
            for (const auto& entry : splitText(*list, '|')) {
                auto fields = splitText(entry, ';');
                // The service id is the last field, so "501;a" goes when a is removed. A stored
                // sentence without ";" is its own last field and therefore normally stays.
                if (serviceId && fields.back() == *serviceId) continue;
                kept.push_back(entry);
            }
        }
        const std::string remaining = join(kept, "|");
        current->setLastStatusUpdatedTime(DateFormat::now());
        // The file is given the shortened error list even when it is empty, which erases the
        // stored text. The success date is written unchanged.
        queueDeviceWrites(mountPoint, {{kLastStatusUpdatedTime, Utilities::getDeviceStatusUpdatedDateTimeString()},
                                       {kLastBackupErrorKey, remaining},
                                       {kSuccessBackupDateKey, Utilities::getDeviceBackupSuccessfullDateToString(
                                                                   current->lastSuccessfullBackupDate())}});
        if (!remaining.empty()) {
            current->setLastBackupError(remaining);
        } else {
            // In memory "no errors" is none, while the file holds an empty text for it.
            current->setLastBackupError(std::nullopt);
            current->setLastBackupWasInProgress(false);
        }
        std::vector<std::string> ids;
        // Only entries that name a service count towards the status: "501;a" adds "a", while a
        // stored sentence or "153;" adds nothing.
        for (const auto& entry : kept) {
            auto fields = splitText(entry, ';');
            if (fields.size() >= 2 && !fields[1].empty()) ids.push_back(fields[1]);
        }
        current->decideLastBackupStatus(ids);
    } catch (const std::exception& e) {
        Console::log(e.what());
    }
}

void HostController::updateService(const std::string& serviceId, const std::string& mountPoint,
                                   const std::string& value, const std::string& key,
                                   const std::optional<std::string>& passwordKey) {
    (void)passwordKey;
    try {
        for (const auto& device : devices()) {
            if (!device || device->mountPoint() != mountPoint) continue;
            std::optional<std::string> salt;
            std::shared_ptr<IPlugin> plugin;
            if (PluginRepository::sharedInstance()->getPlugin(plugin, serviceId) && plugin)
                salt = plugin->getPKEKSaltValue();
            // Key and value change places: this method takes the value first, the drive manager
            // the key. Without a loaded plug-in the update is still made, with no salt.
            DeviceManager::sharedManager()->updateService(serviceId, mountPoint, key, value, salt);
        }
    } catch (const std::exception& e) {
        Console::log(e.what());
    }
}

// ---------------------------------------------------------------------------
// Error texts

std::optional<std::string> HostController::getErrorCodeString() {
    try {
        auto current = currentDevice();
        if (!current) return std::nullopt;
        // The callback reads the drive's services through the same drive object that is passed in
        // here, and its mount point supplies the volume name for texts about the drive.
        return DriveErrorTexts::listText(
            current->lastBackupError(),
            [&](const std::string& serviceId) { return getServiceNameFromServiceSettings(serviceId, current); },
            current->mountPoint());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string HostController::replaceErrorCodeWithErrorValue(const std::string& code,
                                                           const std::optional<std::string>& serviceName) {
    auto current = currentDevice();
    // Without a current drive there is no mount point, so the volume name in a text about the
    // drive is filled in as empty.
    return DriveErrorTexts::codeText(code, serviceName, current ? current->mountPoint() : std::nullopt);
}

std::string HostController::replaceVariablesInErrorString(const std::optional<std::string>& text,
                                                          const std::optional<std::string>& serviceName) {
    auto current = currentDevice();
    return DriveErrorTexts::fillVariables(text, serviceName, current ? current->mountPoint() : std::nullopt);
}

// ---------------------------------------------------------------------------
// Schedule check

void HostController::monitorScheduledBackup(const std::string& scheduleDate) {
    try {
        // The schedule text is read in this English format regardless of the user's language. Text
        // that does not fit it arms no timer.
        auto date = DateFormat("MMM d, yyyy h:mm a", "en_US").parse(scheduleDate);
        if (!date) return;
        auto left = *date - DateFormat::now();
        // A time that has come already arms nothing; a check without the timer goes through
        // startScheduledBackup directly.
        if (left <= std::chrono::milliseconds::zero()) return;
        const SHDate when = *date;
        auto& mainThread = MainThread::instance();
        // Held until the id is stored below. A timer that fires at once waits for the lock in its
        // callback and so finds its id in the set.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The callback needs its own id, which is known only when startTimer returns, so both
        // sides share this holder.
        auto id = std::make_shared<MainThread::TimerId>(0);
        *id = mainThread.startTimer(left, false, [this, when, id] {
            {
                std::lock_guard<std::mutex> timerLock(m_mutex);
                m_scheduleTimers.erase(*id);
            }
            // Called after the inner lock is released, because it takes m_mutex again through
            // delegate() and currentDevice().
            startScheduledBackup(when, true);
        });
        m_scheduleTimers.insert(*id);
    } catch (const std::exception& failure) {
        Console::log(std::string("The scheduled backup timer could not be armed: ") + failure.what());
    }
}

// Decides only whether a backup is due and tells the delegate; it does not start one itself. Each
// decision, "not due" included, is reported, but a failure is just logged and the delegate hears
// nothing.
void HostController::startScheduledBackup(SHDate scheduleDate, bool isTriggedOnSchedule) {
    try {
        auto* target = delegate();
        auto current = currentDevice();
        if (!current) {
            if (target) target->host(this, false);
            return;
        }
        auto frequency = configValue(ConfigurationManager().getApplicationConfiguration(), "backup.backupFrequency");
        auto seconds = frequencyInterval(frequency);
        if (!seconds) {
            // No known frequency: nothing is due, and the next check still runs.
            if (target) target->host(this, false);
            return;
        }
        const std::chrono::milliseconds interval = std::chrono::seconds(*seconds);
        const SHDate now = DateFormat::now();
        // The last success has to lie after this point to count: with "Day" that is exactly 24
        // hours before now.
        const SHDate windowStart = now - interval;
        // The time at which the run before this one was planned: for "Day" and a schedule of today
        // 20:00, yesterday 20:00.
        const SHDate previousSchedule = scheduleDate - interval;

        const auto success = current->lastSuccessfullBackupDate();
        const std::string successText = Utilities::getDeviceBackupSuccessfullDateToString(success);
        bool due;
        if (successText == kNeverBackedUpDateText) {
            const auto errors = current->lastBackupError();
            // With no success so far, recorded errors, a run that was cut off or a call from the
            // timer each make a backup due without looking at any times.
            if ((errors && !errors->empty()) || current->lastBackupWasInProgress() || isTriggedOnSchedule) {
                Console::log("in if ");
                due = true;
            } else {
                auto statusTime = current->lastStatusUpdatedTime();
                // Asks whether the previous planned time passed without a sign of life. With
                // yesterday 20:00 as that time, a last update yesterday at 18:00 makes the backup
                // due, one at 21:00 does not.
                if (!statusTime || previousSchedule > *statusTime) {
                    due = true;
                } else {
                    Console::log("in else ");
                    due = false;
                }
            }
        } else {
            Console::log("in else if ");
            // With "Day", a success 23 hours ago means not due and one 25 hours ago means due. A
            // success dated in the future also counts as due. The timer flag has no influence in
            // this branch.
            due = !(success && *success > windowStart && *success < now);
        }
        if (target) target->host(this, due);
    } catch (const std::exception& failure) {
        Console::log(std::string("The due-backup check failed: ") + failure.what());
    }
}
