/*
 * Connects queued backup requests and plug-in events to a single delegate. A request comes in
 * through addBackupRequestToQueue, which makes the engine its delegate, so its callbacks return
 * here and are passed on to the engine's own delegate. Events go through relay, which posts to the
 * main thread and returns at once; the start event instead blocks its caller. Requests take the
 * metadata path when they are queued, so initialize or setMetadataFilepath has to come before the
 * first of them.
 */
#include "host/BackupEngine.h"

#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "exception/ExceptionEventArgs.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVNSException.h"
#include "host/BackupRequest.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/PluginRepository.h"
#include "platform/MainThread.h"
#include "platform/MountTable.h"
#include "platform/ProcessMemory.h"

namespace {
std::mutex g_sharedMutex;
// A plain pointer has no destructor at exit, so the end of the process does not wait for a running
// request; resetSharedBackupEngine is what deletes the engine.
BackupEngine* g_shared = nullptr;

NotificationInfo waitingInfo(const std::shared_ptr<KTDeviceSettings>& device,
                             const std::shared_ptr<KTServiceSettings>& service) {
    return NotificationInfo::Dictionary{{"DEVICE", device}, {"SERVICE", service}};
}
}  // namespace

BackupEngine* BackupEngine::sharedBackupEngine() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (!g_shared) g_shared = new BackupEngine();  // lives until the process ends
    return g_shared;
}

void BackupEngine::resetSharedBackupEngine() {
    BackupEngine* engine = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_sharedMutex);
        // The engine is taken out under the lock but deleted after it is released. The destructor
        // waits for a running request, and if that request's thread called sharedBackupEngine
        // while the lock was held, both would wait forever.
        std::swap(engine, g_shared);
    }
    delete engine;
}

BackupEngine::BackupEngine()
    : m_pBackupRequestQueue(std::make_unique<BackupRequestQueue>()), m_pDelegate(std::make_shared<Relay>()) {
    m_pBackupRequestQueue->setDelegate(this);
}

BackupEngine::~BackupEngine() {
    // Cancelling first leaves only the running request to wait for. The queue is then reset by
    // hand because it is the first member declared and would otherwise be destroyed last, after
    // the relay and the mutex that a running request's callbacks still use.
    m_pBackupRequestQueue->clearQueue(true);
    m_pBackupRequestQueue.reset();  // waits for a running request
}

template <class F>
void BackupEngine::relay(std::weak_ptr<Relay> weak, F call) {
    MainThread::instance().post([weak, call = std::move(call)]() {
        // The delegate is read when the task runs, not when it is posted, so replacing or clearing
        // it also affects events already queued. The weak reference fails to lock once the engine
        // has released its Relay, and the task then does nothing.
        auto relay = weak.lock();
        if (!relay) return;
        if (auto* delegate = relay->delegate.load()) call(*delegate);
    });
}

void BackupEngine::initialize() {
    // Before the plug-ins and their threads start allocating.
    ProcessMemory::keepFreedMemoryForReuse();
    auto configurationManager = std::make_unique<ConfigurationManager>();
    auto configuration = configurationManager->getApplicationConfiguration();
    std::optional<std::string> path;
    if (configuration) {
        auto it = configuration->settings().find("METADATAFILEPATH");
        if (it != configuration->settings().end())
            if (auto* setting = std::get_if<ConfigSetting>(&it->second)) path = setting->value();
    }
    // A missing configuration, a missing key or a value that is not a ConfigSetting leaves the
    // path empty, and that replaces any path set earlier. The path is stored before the plug-ins
    // load, so it is in place when they start.
    setMetadataFilepath(path);
    PluginRepository::sharedInstance()->loadPlugins(configuration);
}

int BackupEngine::addBackupRequestToQueue(const std::shared_ptr<BackupRequest>& request) {
    try {
        if (!request) return -1;
        // Delegate and path are set before queuing, because an accepted request may start on the
        // worker thread at once.
        request->setDelegate(this);
        request->setMetadataFilePath(metadataFilepath());
        // Counted before queuing, so the request does not count itself: with one running and two
        // waiting the answer is 3, and with an empty queue 0.
        auto ahead = m_pBackupRequestQueue->count();
        if (!m_pBackupRequestQueue->enQueue(request)) return -1;
        return static_cast<int>(ahead);
    } catch (const KTRVNSException&) {
        // A KTRVNSException becomes -1 without being published here; other standard exceptions are
        // wrapped with code 15, whose alert key is "UNABLE_TO_BACKUP", and published.
        return -1;
    } catch (const std::exception& e) {
        KTRVNSException wrapped("Unable to add to backup queue", &e, 15);
        ExceptionManager().publishException(wrapped, "");
        return -1;
    }
}

void BackupEngine::stopBackup() { clearBackupQueue(true); }

void BackupEngine::clearBackupQueue(bool flag) { m_pBackupRequestQueue->clearQueue(flag); }

std::size_t BackupEngine::getBackupQueueStatus() const { return m_pBackupRequestQueue->count(); }

// With one request running and two waiting this gives 3; once the running one is marked as
// reported it gives 2, while getBackupQueueStatus still counts it until it leaves the queue.
std::size_t BackupEngine::getUnfinishedBackupCount() const {
    std::size_t count = 0;
    for (const auto& request : m_pBackupRequestQueue->getQueuedElements())
        if (request && !request->pluginFinishReported()) ++count;
    return count;
}

bool BackupEngine::isBackupWaitingForUserAuthentication() const { return m_bBackupWaitForUserpermission.load(); }

// Returned by value, so the caller's copy stays valid when another thread sets a new path after
// the lock is released.
std::optional<std::string> BackupEngine::metadataFilepath() const {
    std::lock_guard<std::mutex> lock(m_metadataMutex);
    return m_pMetadataFilepath;
}

void BackupEngine::setMetadataFilepath(std::optional<std::string> path) {
    std::lock_guard<std::mutex> lock(m_metadataMutex);
    m_pMetadataFilepath = std::move(path);
}

BackupEngineDelegate* BackupEngine::delegate() const { return m_pDelegate->delegate.load(); }
void BackupEngine::setDelegate(BackupEngineDelegate* delegate) { m_pDelegate->delegate.store(delegate); }

void BackupEngine::didEnqueue(BackupRequestQueue* queue) { (void)queue; }

// --- Request events ------------------------------------------------------

void BackupEngine::backupRequest(BackupRequest* request, const std::shared_ptr<KTServiceSettings>& service,
                                 const std::shared_ptr<KTDeviceSettings>& device) {
    (void)request;
    NotificationInfo startInfo = NotificationInfo::Dictionary{{"SERVICE", service}, {"DEVICE", device}};
    // The task shares ownership of the Relay, so it needs no access to the engine. As the calling
    // thread blocks until the task has run, the main thread must not be waiting for that thread,
    // or neither could go on.
    auto target = m_pDelegate;
    // The application records the start before the plug-in begins.
    MainThread::instance().postAndWait([target, startInfo]() {
        if (auto* delegate = target->delegate.load()) delegate->didBackupStart(startInfo);
    });
}

void BackupEngine::backupRequestDidBackupComplete(BackupRequest* request,
                                                  const std::shared_ptr<BackupEventArgs>& event) {
    // A request that ends without its plug-in still ends its drive's run.
    if (request) request->setPluginFinishReported();
    // The request is marked before the event is posted, so a delegate that asks
    // getUnfinishedBackupCount on hearing of the completion no longer finds it counted.
    relay(m_pDelegate, [event](BackupEngineDelegate& delegate) { delegate.didBackupComplete(event); });
}

void BackupEngine::backupRequestDidGetPluginError(BackupRequest* request,
                                                  const std::shared_ptr<ExceptionEventArgs>& error) {
    (void)request;
    (void)error;
}

void BackupEngine::backupRequestIsWaitingForUserAuthentication(BackupRequest* request, bool waiting) {
    (void)request;
    m_bBackupWaitForUserpermission.store(waiting);
}

void BackupEngine::backupRequestDidUserRejectBackingDevice(BackupRequest* request,
                                                           const std::shared_ptr<KTDeviceSettings>& device) {
    // A refusal also ends the wait for the password, so the flag is cleared here at once, ahead of
    // the delayed notice.
    m_bBackupWaitForUserpermission.store(false);
    // The block captures this weak reference instead of the engine, and relay is static, so
    // neither the completion block nor the task it posts needs the engine to be alive.
    std::weak_ptr<Relay> weak = m_pDelegate;
    auto post = [weak, device]() {
        relay(weak, [device](BackupEngineDelegate& delegate) {
            delegate.didBackFinishRejectingAuthenticationForDevice(device);
        });
    };
    // The application asks the queue whether anything is left when it hears
    // of the refusal, so it hears once the refusing request has left.
    if (request)
        request->addCompletionBlock(post);
    else
        post();
}

// The password is offered to the settings of each queued request without comparing devices; a
// request without service settings is passed over.
void BackupEngine::decryptAllBackupRequestsForDevicePassword(const std::optional<std::string>& password) {
    for (const auto& request : m_pBackupRequestQueue->getQueuedElements())
        if (auto service = request->serviceSettings()) service->decryptRequiredCredentialswithAKEK(password);
}

// Cancels the whole queue, whichever device a request belongs to.
void BackupEngine::didIgnoreAllServicesInDeviceAfterRejectingLockDevice() { m_pBackupRequestQueue->clearQueue(true); }

// --- Plug-in events ------------------------------------------------------

void BackupEngine::didBackupFinish(std::shared_ptr<BackupEventArgs> args) {
    // Plug-ins report their finish while their backup runs: it belongs to the
    // running request.
    std::shared_ptr<KTDeviceSettings> device = args ? args->deviceSettings() : nullptr;
    for (const auto& request : m_pBackupRequestQueue->getQueuedElements()) {
        if (request->isExecuting()) {
            request->setPluginFinishReported();
            // The event's own device takes precedence; the running request's fills in when the
            // plug-in sent none, so that the mount check below has a drive to look at. Requests
            // run one at a time, so the search stops at the first one executing.
            if (!device) device = request->deviceSettings();
            break;
        }
    }
    // A run that failed while its drive went is reported as the drive's
    // going, not as whatever the plug-in met first on the way (the item
    // database's I/O error, a file it could not open).
    if (args && args->backupStatus() == 2 && device) {
        // If the device's mount point is no longer in use as one, the plug-in's detail is
        // overwritten; without a known mount point it stays. This happens before the relay, so the
        // delegate sees the final detail.
        const auto mountPoint = device->mountPoint();
        if (mountPoint && !MountTable::isMountPoint(*mountPoint)) args->setDetail(BackupRequest::kDetailDeviceRemoved);
    }
    relay(m_pDelegate, [args](BackupEngineDelegate& delegate) { delegate.didBackupComplete(args); });
}

void BackupEngine::didServiceRerunSchedule(const std::any& object) { (void)object; }

void BackupEngine::didBackupStateUpdate(double items, double totalBackupSize,
                                        std::shared_ptr<KTDeviceSettings> device) {
    // The two numbers are copied into the dictionary, so each posted update keeps the values of
    // its own moment; the device is shared, not copied.
    NotificationInfo progressInfo = NotificationInfo::Dictionary{
        {"TOTAL_BACKUP_ITEM", items}, {"TOTAL_BACKUP_SIZE", totalBackupSize}, {"DEVICE_SETTINGS", device}};
    relay(m_pDelegate, [progressInfo](BackupEngineDelegate& delegate) { delegate.didBackupUpdate(progressInfo); });
}

void BackupEngine::didBackupStartWaitingOnDevice(std::shared_ptr<KTDeviceSettings> device,
                                                 std::shared_ptr<KTServiceSettings> service) {
    // The waiting state goes onto the drive being backed up (never the drive
    // the application happens to show), so a run that ends during the wait
    // is known as unfinished at the next start.
    if (device && service) {
        // Without a mount point nothing is saved, but the delegate is still told of the wait.
        // Saving comes before the relay and runs on the calling thread.
        if (const auto mountPoint = device->mountPoint())
            HostController::sharedInstance()->saveDeviceServiceSettings(*mountPoint, service);
    }
    auto info = waitingInfo(device, service);
    relay(m_pDelegate, [info](BackupEngineDelegate& delegate) { delegate.didBackupStartWaitingWithInfo(info); });
}

void BackupEngine::didBackupAwakeFromWaitingOnDevice(std::shared_ptr<KTDeviceSettings> device,
                                                     std::shared_ptr<KTServiceSettings> service) {
    // Waking up is only relayed; unlike the start of the wait, it saves nothing to the drive.
    auto info = waitingInfo(device, service);
    relay(m_pDelegate, [info](BackupEngineDelegate& delegate) { delegate.didBackupAwakeFromWaitingWithInfo(info); });
}
