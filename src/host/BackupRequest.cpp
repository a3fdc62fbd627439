/*
 * Carries one backup from the queue to its end. main looks up the plug-in, checks the drive, waits
 * for the password when the drive is locked, announces the start and passes control to
 * beginBackup, which calls the plug-in. Properties are read and written under m_mutex, while the
 * password wait has its own mutex, flag and condition that the notification observer changes from
 * outside. Before the start is announced a cancelled request may simply leave; afterwards the run
 * needs a finish, from the plug-in or from reportFinish.
 */
#include "host/BackupRequest.h"

#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "exception/ExceptionEventArgs.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVLogger.h"
#include "exception/KTRVNSException.h"
#include "host/BackupRequestDelegate.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/PluginRepository.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/MountTable.h"
#include "plugincore/IPlugin.h"
#include "utility/KTNotificationController.h"
#include "utility/Utilities.h"

#include <cxxabi.h>
#include <cstdlib>
#include <filesystem>
#include <typeinfo>

const char* const BackupRequest::kDetailDeviceRemoved = "153";
const char* const BackupRequest::kDetailStopped = "501";
const char* const BackupRequest::kDetailUnexpected = "500";

namespace {
constexpr int kKeySize = 256;
constexpr int kKeyTypeHostSalt = 0;
constexpr std::int32_t kPluginErrorCode = 4;
constexpr std::int32_t kBackupErrorCode = 15;
constexpr int kStatusFailure = 2;

std::string serviceNameOf(const std::shared_ptr<KTServiceSettings>& service) {
    auto name = service ? service->serviceName() : std::nullopt;
    return name.value_or("(null)");
}

// __cxa_demangle returns a malloc'ed buffer, so the text is copied into a string before std::free
// releases it. When demangling fails the buffer is null, which free accepts, and the raw type name
// is used instead.
std::string typeName(const std::type_info& type) {
    int status = 0;
    char* out = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && out) ? out : type.name();
    std::free(out);
    return name;
}

// The exception's name and its call-stack lines joined with "\n".
std::string describeFailure(const std::exception* e) {
    // A null pointer stands for a thrown value that is not a std::exception. It passes both
    // branches, so the result is "(null) " with an empty stack.
    std::string name = "(null)";
    std::string stack;
    if (auto* platform = dynamic_cast<const PlatformException*>(e)) {
        name = platform->name().value_or("(null)");
        for (const auto& line : platform->callStackSymbols()) {
            if (!stack.empty()) stack += "\n";
            stack += line;
        }
    } else if (e) {
        // std::exception is polymorphic, so typeid on the object gives the type actually thrown: a
        // std::runtime_error caught as std::exception is still named std::runtime_error.
        name = typeName(typeid(*e));
    }
    return name + " " + stack;
}
}  // namespace

// The callback captures this without owning it, so the registration must not outlive the object;
// the destructor removes it under the same key.
BackupRequest::BackupRequest() {
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& notification) { deviceAuthenticatedForBackup(notification); },
        kUserGrantedPermissionToBackupLockedDevice);
}

BackupRequest::~BackupRequest() { KTNotificationController::removeObserver(this); }

std::string BackupRequest::itemDatabasePath(const std::optional<std::string>& prefix,
                                            const std::optional<std::string>& serviceId) {
    // Prefix "/data/items_" and id "42" give "/data/items_42.db". A prefix meant as a folder must
    // therefore bring its own trailing slash, and a missing part simply adds nothing.
    return prefix.value_or("") + serviceId.value_or("") + ".db";
}

// The status is failure for every caller; only the detail tells the cases apart. It does not set
// the plug-in finish flag itself, so a caller must not run on into another path that reports,
// which is why beginBackup returns right after its cancelled finish.
void BackupRequest::reportFinish(const std::shared_ptr<KTServiceSettings>& service,
                                 const std::shared_ptr<KTDeviceSettings>& device, const std::string& detail) {
    auto event = std::make_shared<BackupEventArgs>(kStatusFailure, serviceNameOf(service));
    event->setServiceSettings(service);
    event->setDeviceSettings(device);
    event->setDetail(detail);
    if (auto* target = delegate()) target->backupRequestDidBackupComplete(this, event);
}

void BackupRequest::main() {
    // The copies keep both settings objects alive through main and make its checks and its events
    // refer to the same objects, even if a setter replaces the properties meanwhile.
    const auto service = serviceSettings();
    const auto device = deviceSettings();
    const std::string finishedTrace = "Backup Finished for : " + serviceNameOf(service);

    // Serves both catch clauses below. The request is cancelled before the delegate hears of the
    // failure, and the plug-in error goes out before the failed finish.
    auto handleFailure = [&](const std::exception* e) {
        cancel();
        if (auto* target = delegate())
            target->backupRequestDidGetPluginError(
                this, std::make_shared<ExceptionEventArgs>("Error during load plugin", kPluginErrorCode));
        KTRVLogger(std::nullopt, nullptr)
            .logMessage("Error in backup engine process next backup " + describeFailure(e));
        auto event = std::make_shared<BackupEventArgs>(kStatusFailure, serviceNameOf(service));
        event->setServiceSettings(service);
        event->setDeviceSettings(device);
        event->setDetail(kDetailUnexpected);
        if (auto* target = delegate()) target->backupRequestDidBackupComplete(this, event);
        Console::log(finishedTrace);
    };

    try {
        // The cancel checks up to the drive test leave without a finish event, because no start
        // has been announced yet. They are repeated around the plug-in lookup so that a cancel
        // arriving during it is noticed before any error is reported.
        if (isCancelled()) return;
        const auto serviceId = service ? service->serviceID() : std::nullopt;
        if (isCancelled()) return;
        std::shared_ptr<IPlugin> plugin;
        const bool found = serviceId && PluginRepository::sharedInstance()->getPlugin(plugin, *serviceId);
        if (isCancelled()) return;

        // Covers three cases alike: a service without an id, for which no lookup is made, a failed
        // lookup, and a lookup that succeeds but leaves the pointer null.
        if (!found || !plugin) {
            cancel();
            if (auto* target = delegate())
                target->backupRequestDidGetPluginError(
                    this, std::make_shared<ExceptionEventArgs>("Error during load plugin", kPluginErrorCode));
            reportFinish(service, device, kDetailUnexpected);
            Console::log(finishedTrace);
            return;
        }
        if (isCancelled()) return;

        // The drive went away (or was never known) after the request was
        // queued: its volume is no longer mounted there, or it lost its
        // product folder.
        const auto mountPoint = device ? device->mountPoint() : std::nullopt;
        // With an error code, is_directory answers false instead of throwing, so a folder that
        // cannot be examined ends as "153" here and not as "500" through handleFailure.
        std::error_code ec;
        if (!mountPoint || !MountTable::isMountPoint(*mountPoint) ||
            !std::filesystem::is_directory(*mountPoint + "/" + Utilities::PRODUCT_FOLDER, ec)) {
            reportFinish(service, device, kDetailDeviceRemoved);
            return;
        }

        auto* target = delegate();
        // The device is non-null from here on, since a null one has no mount point and has
        // returned above. Only a drive with both flags false is held; if either is true, the
        // request goes straight to the start.
        if (!device->mode() && !device->authenticated()) {
            if (target) target->backupRequestIsWaitingForUserAuthentication(this, true);
            holdBackupUntilUserAuthenticateLockDevice(device);
            if (!device->authenticated()) {
                // No finish event is sent on this path, as the start was never announced; the
                // refusal callback takes its place.
                cancel();
                if (target) {
                    target->backupRequestDidUserRejectBackingDevice(this, device);
                    target->didIgnoreAllServicesInDeviceAfterRejectingLockDevice();
                }
                return;
            }
            // The key and the credentials must be ready before beginBackup, which hands the
            // plug-in this same service and asks for the device key.
            const auto password = device->password();
            device->setAKEK(KTSecurity::sharedInstance().generateKey(password, kKeySize, kKeyTypeHostSalt));
            if (service) service->decryptRequiredCredentialswithAKEK(password);
            if (target) target->decryptAllBackupRequestsForDevicePassword(password);
        }

        if (target) {
            // Sent even when there was no wait, so the delegate must accept a false without an
            // earlier true.
            target->backupRequestIsWaitingForUserAuthentication(this, false);
            target->backupRequest(this, service, device);
        }
        // Whatever the plug-in throws is caught inside beginBackup and does not reach the clauses
        // below.
        beginBackup(plugin);
        Console::log(finishedTrace);
    } catch (const std::exception& e) {
        handleFailure(&e);
    } catch (...) {
        handleFailure(nullptr);
    }
}

void BackupRequest::beginBackup(const std::shared_ptr<IPlugin>& plugin) {
    const auto service = serviceSettings();
    const auto device = deviceSettings();
    auto publish = [](const std::exception* e) {
        KTRVNSException wrapped("Unable to backup", e, kBackupErrorCode);
        ExceptionManager().publishException(wrapped, "");
    };
    try {
        const auto serviceId = service ? service->serviceID() : std::nullopt;
        const auto mountPoint = device ? device->mountPoint() : std::nullopt;
        Console::log("Backup started for : " + serviceNameOf(service));
        const std::string databasePath = itemDatabasePath(metadataFilePath(), serviceId);

        // A cancel can arrive while the start is being announced. Returning here skips the final
        // check at the end, so a single finish with "501" goes out.
        if (isCancelled()) {
            // The start was reported: end the service's run as stopped.
            reportFinish(service, device, kDetailStopped);
            return;
        }

        auto configurationManager = std::make_unique<ConfigurationManager>();
        std::shared_ptr<Settings> configuration = configurationManager->getApplicationConfiguration();
        const auto deviceKey = HostController::sharedInstance()->getAKEKWithDriveLetter(mountPoint.value_or(""));
        // A null plug-in is skipped, and the run then falls through to the final check, which ends
        // it with "500".
        if (plugin) plugin->beginBackup(databasePath, configuration, service, device, deviceKey.value_or(""));
    } catch (const KTRVNSException&) {
        // Already reported where it was raised.
    } catch (const std::exception& e) {
        publish(&e);
    } catch (...) {
        publish(nullptr);
    }
    // A stop on the main thread reports the plug-in's finish there, possibly
    // just after the plug-in has returned, and stops the queue right after:
    // let the main thread finish what it is doing before going on.
    try {
        // Must stay ahead of the finish check: otherwise a finish still being reported on the main
        // thread would be followed by a second one with "500".
        MainThread::instance().postAndWait([] {});
    } catch (...) {
        // No main thread to wait for (the application is going away).
    }
    // The start was reported: a failure here, or a plug-in that broke off
    // without its finish, would leave the service "in progress" and the
    // drive's run without an end.
    if (!pluginFinishReported()) reportFinish(service, device, kDetailUnexpected);
}

void BackupRequest::holdBackupUntilUserAuthenticateLockDevice(const std::shared_ptr<KTDeviceSettings>& device) {
    try {
        {
            // The flag is raised before the prompt is posted; raised afterwards, it would
            // overwrite a quick grant and the wait would never end. The lock is dropped before
            // posting, because a grant sent from within that call would need the same
            // non-recursive mutex.
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_pBackupCondition = std::make_unique<std::condition_variable>();
            m_bBackupWaitForUserpermission = true;
        }
        // Delivered on this thread; the application shows the prompt for this
        // very drive object and returns without waiting for the user.
        KTNotificationController::postServiceNotification(kAskUserPermissionToBackupLockedDevice, this,
                                                          NotificationInfo(device));
        {
            // wait releases the mutex while asleep, which lets the grant in, and the loop sends a
            // spurious wake-up back to sleep.
            std::unique_lock<std::mutex> lock(m_waitMutex);
            while (m_bBackupWaitForUserpermission) m_pBackupCondition->wait(lock);
            m_pBackupCondition.reset();
        }
        Console::log("Back to backup");
    } catch (...) {
        // Unwinding has already released the earlier locks, so locking again is possible. The wait
        // is given up, and main treats a drive that is still locked as refused.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_bBackupWaitForUserpermission = false;
        m_pBackupCondition.reset();
    }
}

void BackupRequest::deviceAuthenticatedForBackup(const KTNotification& notification) {
    (void)notification;
    try {
        // Notifying under the lock keeps the waiter from destroying the condition between the null
        // test and the call.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_bBackupWaitForUserpermission = false;
        if (m_pBackupCondition) m_pBackupCondition->notify_all();
    } catch (const std::exception& failure) {
        Console::log(std::string("The waiting backup could not be woken: ") + failure.what());
    }
}

// --- Properties -----------------------------------------------------------

std::shared_ptr<KTServiceSettings> BackupRequest::serviceSettings() const {
    // The lock covers the pointer, not the settings object behind it, which callers share.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pServiceSettings;
}
void BackupRequest::setServiceSettings(std::shared_ptr<KTServiceSettings> settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pServiceSettings = std::move(settings);
}
std::shared_ptr<KTDeviceSettings> BackupRequest::deviceSettings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pDeviceSettings;
}
void BackupRequest::setDeviceSettings(std::shared_ptr<KTDeviceSettings> settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pDeviceSettings = std::move(settings);
}
std::optional<std::string> BackupRequest::serviceHash() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pServiceHash;
}
void BackupRequest::setServiceHash(std::optional<std::string> hash) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pServiceHash = std::move(hash);
}
std::optional<std::string> BackupRequest::deviceHash() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pDeviceHash;
}
void BackupRequest::setDeviceHash(std::optional<std::string> hash) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pDeviceHash = std::move(hash);
}
std::int32_t BackupRequest::backupRequestSourceType() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iBackupRequestSourceType;
}
void BackupRequest::setBackupRequestSourceType(std::int32_t type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iBackupRequestSourceType = type;
}
std::optional<SHDate> BackupRequest::nextRunTime() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pNextRunTime;
}
void BackupRequest::setNextRunTime(std::optional<SHDate> time) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pNextRunTime = time;
}
bool BackupRequest::isBackupInProgress() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bIsBackupInProgress;
}
void BackupRequest::setIsBackupInProgress(bool inProgress) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bIsBackupInProgress = inProgress;
}
BackupRequestDelegate* BackupRequest::delegate() const {
    // The lock protects reading the pointer, not the delegate's lifetime. main keeps one such
    // pointer across the password wait, so the delegate must outlive a running request.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pDelegate;
}
void BackupRequest::setDelegate(BackupRequestDelegate* delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pDelegate = delegate;
}
std::optional<std::string> BackupRequest::metadataFilePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pMetadataFilePath;
}
void BackupRequest::setMetadataFilePath(std::optional<std::string> path) {
    // beginBackup reads the path once, so it has to be set before the request runs.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pMetadataFilePath = std::move(path);
}
