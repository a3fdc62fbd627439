#pragma once
#include <memory>

class KTDeviceSettings;

// Where the backup manager hands the desktop notice of a finished drive. The
// application installs the notifier that shows the notice; without one
// nothing is shown, as when the desktop has no notification service.
class BackupResultNotifier {
public:
    virtual ~BackupResultNotifier() = default;

    // A drive's backup ended; backupFailed tells which notice to show.
    virtual void postBackupFinishedOnDevice(const std::shared_ptr<KTDeviceSettings>& device, bool backupFailed) {
        (void)device;
        (void)backupFailed;
    }
};
