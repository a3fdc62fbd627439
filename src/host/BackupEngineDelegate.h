#pragma once
#include "utility/NotificationInfo.h"

#include <memory>

class BackupEventArgs;
class ExceptionEventArgs;
class KTDeviceSettings;

// What the backup engine relays to its delegate (the service facade). Every
// operation is optional and arrives on the main thread.
//
// Records: start info {"SERVICE": KTServiceSettings, "DEVICE":
// KTDeviceSettings}; progress info {"TOTAL_BACKUP_ITEM": number,
// "TOTAL_BACKUP_SIZE": number, "DEVICE_SETTINGS": KTDeviceSettings}; waiting
// info {"DEVICE": KTDeviceSettings, "SERVICE": KTServiceSettings}.
class BackupEngineDelegate {
public:
    virtual ~BackupEngineDelegate() = default;

    // A service's backup starts; the backup worker waits until this returns.
    virtual void didBackupStart(const NotificationInfo& startInfo) { (void)startInfo; }
    // A service's backup ended (the plug-in's event, or the request's own when
    // the plug-in was not run).
    virtual void didBackupComplete(const std::shared_ptr<BackupEventArgs>& event) { (void)event; }
    // Declared; the engine never sends it.
    virtual void didGetPluginError(const std::shared_ptr<ExceptionEventArgs>& error) { (void)error; }
    // Progress of the running backup, about once a second.
    virtual void didBackupUpdate(const NotificationInfo& progressInfo) { (void)progressInfo; }
    // The plug-in paused its backup and waits.
    virtual void didBackupStartWaitingWithInfo(const NotificationInfo& waitingInfo) { (void)waitingInfo; }
    // The plug-in resumed.
    virtual void didBackupAwakeFromWaitingWithInfo(const NotificationInfo& waitingInfo) { (void)waitingInfo; }
    // The user did not unlock the protected drive; every queued request has
    // been dropped.
    virtual void didBackFinishRejectingAuthenticationForDevice(const std::shared_ptr<KTDeviceSettings>& device) {
        (void)device;
    }
};
