#pragma once
#include "host/BackupEngineDelegate.h"
#include "host/BackupRequestDelegate.h"
#include "host/BackupRequestQueue.h"
#include "plugincore/IPlugin.h"

#include <any>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class BackupRequest;
class KTServiceSettings;

// The process-wide backup engine. It owns the backup queue, on which backup
// requests run strictly one after another on a worker thread; it knows the
// path prefix of the per-service item databases ("METADATAFILEPATH"); it is
// the delegate of every request it queues and the event delegate of every
// loaded plug-in; and it relays what requests and plug-ins report to its own
// delegate (the service facade), always on the main thread.
//
// Threads: the main thread queues, stops and asks; the worker thread runs the
// requests, which call the BackupRequestDelegate operations, and the plug-ins
// send their finish and waiting events from there. The relays are queued to
// the main thread in call order without waiting, except the start, which
// blocks the worker until the delegate has handled it. The main thread never
// waits for the worker.
class BackupEngine : public BackupRequestQueueDelegate, public BackupRequestDelegate, public BackupEventDelegate {
public:
    // The single engine, created on first use (thread-safe) and kept until
    // the process ends.
    static BackupEngine* sharedBackupEngine();
    // Tests: drops the single engine (cancelling what it holds and waiting for
    // a running request to return) so that the next sharedBackupEngine()
    // makes a fresh one. Plug-ins loaded earlier still point at the old one.
    static void resetSharedBackupEngine();

    BackupEngine(const BackupEngine&) = delete;
    BackupEngine& operator=(const BackupEngine&) = delete;

    // Reads the item-database prefix from the application configuration and
    // loads the plug-ins. Failures reach the caller.
    void initialize();

    // Queues the request (its delegate and path prefix are set first, whether
    // or not it is accepted). Answers how many requests are ahead of it, the
    // running one included (0: it starts at once), or -1 when the queue
    // refused it as a duplicate or a failure occurred.
    int addBackupRequestToQueue(const std::shared_ptr<BackupRequest>& request);
    // clearBackupQueue(true).
    void stopBackup();
    // Cancels every queued request; the flag has no effect.
    void clearBackupQueue(bool flag);
    // Requests the queue still holds, the running one included.
    std::size_t getBackupQueueStatus() const;
    // The queued requests that have not reported their finish yet. A request
    // reports its finish before it leaves the queue, so this is what tells
    // whether a drive's run is over when a finish arrives.
    std::size_t getUnfinishedBackupCount() const;
    // True while a request waits for the device password.
    bool isBackupWaitingForUserAuthentication() const;

    std::optional<std::string> metadataFilepath() const;
    void setMetadataFilepath(std::optional<std::string> path);

    BackupEngineDelegate* delegate() const;
    void setDelegate(BackupEngineDelegate* delegate);

    // No effect; nothing calls them.
    void triggerQueueProcessingIfRequestExist() {}
    void backupRequest_Enqueued(const void* any) { (void)any; }
    void backupEngine_OnBackupStateUpdate(const void* any) { (void)any; }
    void backupEngine_OnPluginError(const void* any) { (void)any; }
    void backupEngine_OnBackupStarted(const void* any) { (void)any; }
    void backupEngine_OnBackupDone(const void* any) { (void)any; }
    bool isImplicitScheduleForServiceExists(const std::shared_ptr<KTServiceSettings>& service) const {
        (void)service;
        return false;
    }

    // --- BackupRequestQueueDelegate: no effect.
    void didEnqueue(BackupRequestQueue* queue) override;

    // --- BackupRequestDelegate (worker thread).
    void backupRequest(BackupRequest* request, const std::shared_ptr<KTServiceSettings>& service,
                       const std::shared_ptr<KTDeviceSettings>& device) override;
    void backupRequestDidBackupComplete(BackupRequest* request, const std::shared_ptr<BackupEventArgs>& event) override;
    void backupRequestDidGetPluginError(BackupRequest* request,
                                        const std::shared_ptr<ExceptionEventArgs>& error) override;
    void backupRequestIsWaitingForUserAuthentication(BackupRequest* request, bool waiting) override;
    void backupRequestDidUserRejectBackingDevice(BackupRequest* request,
                                                 const std::shared_ptr<KTDeviceSettings>& device) override;
    void decryptAllBackupRequestsForDevicePassword(const std::optional<std::string>& password) override;
    void didIgnoreAllServicesInDeviceAfterRejectingLockDevice() override;

    // --- Plug-in events (any thread).
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override;
    void didServiceRerunSchedule(const std::any& object) override;
    void didBackupStateUpdate(double items, double totalBackupSize, std::shared_ptr<KTDeviceSettings> device) override;
    void didBackupStartWaitingOnDevice(std::shared_ptr<KTDeviceSettings> device,
                                       std::shared_ptr<KTServiceSettings> service) override;
    void didBackupAwakeFromWaitingOnDevice(std::shared_ptr<KTDeviceSettings> device,
                                           std::shared_ptr<KTServiceSettings> service) override;

private:
    BackupEngine();
    ~BackupEngine() override;

    // The delegate as the relays reach it; shared with tasks queued to the
    // main thread so that a relay left over after the engine is gone does
    // nothing.
    struct Relay {
        std::atomic<BackupEngineDelegate*> delegate{nullptr};
    };
    // Queues the call to the delegate on the main thread, without waiting.
    template <class F>
    static void relay(std::weak_ptr<Relay> relay, F call);

    std::unique_ptr<BackupRequestQueue> m_pBackupRequestQueue;
    std::shared_ptr<Relay> m_pDelegate;
    mutable std::mutex m_metadataMutex;
    std::optional<std::string> m_pMetadataFilepath;
    std::atomic<bool> m_bBackupWaitForUserpermission{false};
};
