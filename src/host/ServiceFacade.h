#pragma once
#include "device/DeviceManagerDelegate.h"
#include "host/BackupEngineDelegate.h"
#include "host/ServiceFacadeDelegate.h"
#include "utility/NotificationInfo.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class KTDeviceSettings;
class KTServiceSettings;

// The process-wide entry through which the application starts and stops
// backups and hears how they go. For a drive it lists the services set up on
// it (settings read from the drive, credentials decrypted with the typed
// device password), queues one BackupRequest per enabled service in the
// order of the configuration's "ServiceList", and passes every engine event
// on to its delegate, the application's backup manager, on the main thread.
//
// It is also a drive-detection delegate whose answers do nothing; the host
// controller holds that role in the running system.
//
// The facade keeps no state besides its delegate pointer, so concurrent
// getConfiguredServices calls (main thread, backup worker) are independent.
class ServiceFacade : public DeviceManagerDelegate, public BackupEngineDelegate {
public:
    using ServiceList = std::vector<std::shared_ptr<KTServiceSettings>>;

    // The single facade, created on first use (thread-safe), never destroyed.
    // Tests reset it with setDelegate(nullptr): it holds nothing else.
    static ServiceFacade* sharedServiceFacade();

    ServiceFacade(const ServiceFacade&) = delete;
    ServiceFacade& operator=(const ServiceFacade&) = delete;

    // The receiver of the backup events; not owned.
    ServiceFacadeDelegate* delegate() const;
    void setDelegate(ServiceFacadeDelegate* delegate);

    // The drive's services whose settings files lie on it and whose plug-in
    // is loaded, in the drive manager's order, each marked configured. A new
    // list on every call; a failure ends the walk with what was gathered
    // (an unexpected one published as error 9).
    ServiceList getConfiguredServices(const std::shared_ptr<KTDeviceSettings>& device);

    // Queues one request per enabled configured service, configured services
    // in "ServiceList" order. True when at least one was handed to backUp.
    bool startBackup(const std::shared_ptr<KTDeviceSettings>& device);

    // Queues one request for the service on the listed drive with that mount
    // point (no drive when none matches: the request then ends at once).
    // The engine's answer: the request's queue position, or -1 when it was
    // not queued (a failure here answers -1 too).
    int backUp(const std::shared_ptr<KTServiceSettings>& service, const std::string& mountPoint);

    // Cancels every queued request.
    void stopBackup();

    // Makes the facade the drive manager's delegate and starts detection.
    // Nothing in the application calls it.
    void loadAttachedDevices();

    // --- BackupEngineDelegate: each event is passed on at once, on the
    // calling (main) thread.
    void didBackupStart(const NotificationInfo& startInfo) override;
    void didBackupComplete(const std::shared_ptr<BackupEventArgs>& event) override;
    void didGetPluginError(const std::shared_ptr<ExceptionEventArgs>& error) override;
    void didBackupUpdate(const NotificationInfo& progressInfo) override;
    void didBackupStartWaitingWithInfo(const NotificationInfo& waitingInfo) override;
    void didBackupAwakeFromWaitingWithInfo(const NotificationInfo& waitingInfo) override;
    void didBackFinishRejectingAuthenticationForDevice(const std::shared_ptr<KTDeviceSettings>& device) override;

    // --- DeviceManagerDelegate: no effect.
    void deviceManager(DeviceManager* manager, const DeviceList& devices) override;
    void deviceManagerDidRemoveDevice(DeviceManager* manager, const std::string& bsdName) override;

private:
    ServiceFacade() = default;
    ~ServiceFacade() override = default;

    std::atomic<ServiceFacadeDelegate*> m_pDelegate{nullptr};
};
