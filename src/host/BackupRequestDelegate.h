#pragma once
#include <memory>
#include <optional>
#include <string>

class BackupEventArgs;
class BackupRequest;
class ExceptionEventArgs;
class KTDeviceSettings;
class KTServiceSettings;

// What a running backup request tells the engine that queued it. Called on
// the queue's worker thread, from inside the request's body.
//
// Operations sharing the first keyword "backupRequest" keep their full names
// after the first one, so backupRequest() is the start of the backup.
class BackupRequestDelegate {
public:
    virtual ~BackupRequestDelegate() = default;

    // The backup of the service on the drive starts now; returns once the
    // application has recorded the start.
    virtual void backupRequest(BackupRequest* request, const std::shared_ptr<KTServiceSettings>& service,
                               const std::shared_ptr<KTDeviceSettings>& device) = 0;
    // The request ended on its own with this event (the plug-in was not run,
    // or the request failed).
    virtual void backupRequestDidBackupComplete(BackupRequest* request,
                                                const std::shared_ptr<BackupEventArgs>& event) = 0;
    // The request found no plug-in or failed outside the plug-in.
    virtual void backupRequestDidGetPluginError(BackupRequest* request,
                                                const std::shared_ptr<ExceptionEventArgs>& error) = 0;
    // The request starts (true) or stops (false) waiting for the device
    // password.
    virtual void backupRequestIsWaitingForUserAuthentication(BackupRequest* request, bool waiting) = 0;
    // The user did not unlock the drive.
    virtual void backupRequestDidUserRejectBackingDevice(BackupRequest* request,
                                                         const std::shared_ptr<KTDeviceSettings>& device) = 0;
    // Decrypt the stored credentials of every queued request with the typed
    // device password.
    virtual void decryptAllBackupRequestsForDevicePassword(const std::optional<std::string>& password) = 0;
    // After a refusal: drop every queued request, of any drive.
    virtual void didIgnoreAllServicesInDeviceAfterRejectingLockDevice() = 0;
};
