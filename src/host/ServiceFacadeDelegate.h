#pragma once
#include "utility/NotificationInfo.h"

#include <memory>
#include <vector>

class BackupEventArgs;
class ExceptionEventArgs;
class KTDeviceSettings;
class ServiceFacade;

// What the service facade tells the application's backup manager about the
// backups it queued. Every operation is optional (empty default bodies) and
// arrives on the main thread; in the operations that begin with "facade" the
// first argument is the facade itself.
//
// Operations sharing the first keyword "facade" keep their full names after
// the first one, so facade() is the start of a service's backup.
class ServiceFacadeDelegate {
public:
    using DeviceList = std::vector<std::shared_ptr<KTDeviceSettings>>;

    virtual ~ServiceFacadeDelegate() = default;

    // A service's backup starts: the start info ("SERVICE": its
    // KTServiceSettings, "DEVICE": the KTDeviceSettings of the drive). The
    // backup worker waits until this has returned.
    virtual void facade(ServiceFacade* facade, const NotificationInfo& startInfo) {
        (void)facade;
        (void)startInfo;
    }
    // A service's backup ended, with the plug-in's event.
    virtual void facadeDidBackFinish(ServiceFacade* facade, const std::shared_ptr<BackupEventArgs>& event) {
        (void)facade;
        (void)event;
    }
    // The user declined to unlock the protected drive.
    virtual void facadeDidBackFinishRejectingAuthenticationForDevice(ServiceFacade* facade,
                                                                     const std::shared_ptr<KTDeviceSettings>& device) {
        (void)facade;
        (void)device;
    }
    // Progress: "TOTAL_BACKUP_ITEM" and "TOTAL_BACKUP_SIZE" (numbers),
    // "DEVICE_SETTINGS" (the drive).
    virtual void facadeDidUpdateFileSize(ServiceFacade* facade, const NotificationInfo& progressInfo) {
        (void)facade;
        (void)progressInfo;
    }
    // The plug-in paused its backup: "DEVICE" and "SERVICE".
    virtual void didBackupStartWaitingWithInfo(const NotificationInfo& waitingInfo) { (void)waitingInfo; }
    // The plug-in resumed: "DEVICE" and "SERVICE".
    virtual void didBackupAwakeFromWaitingWithInfo(const NotificationInfo& waitingInfo) { (void)waitingInfo; }

    // Declared for the application; the facade never sends these.
    virtual void facadeDidGetPluginError(ServiceFacade* facade, const std::shared_ptr<ExceptionEventArgs>& error) {
        (void)facade;
        (void)error;
    }
    virtual void facadeDidLoadDevices(ServiceFacade* facade, const DeviceList& devices) {
        (void)facade;
        (void)devices;
    }
    virtual void facadeTotalItemSizeForDevice(ServiceFacade* facade, double totalItem, double size,
                                              const std::shared_ptr<KTDeviceSettings>& device) {
        (void)facade;
        (void)totalItem;
        (void)size;
        (void)device;
    }
};
