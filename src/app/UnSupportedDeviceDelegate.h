#pragma once
#include <memory>

class KTDeviceSettings;
class UnSupportedDeviceController;

// Told the user's answer in the window about a drive set up by a newer
// version; the root window controller implements it. Each answer is sent
// with true.
class UnSupportedDeviceDelegate {
public:
    virtual ~UnSupportedDeviceDelegate() = default;
    // Upgrade the application.
    virtual void controller(UnSupportedDeviceController* controller, bool setToUpgrade) = 0;
    // Quit the application.
    virtual void controllerShouldExit(UnSupportedDeviceController* controller, bool shouldExit) = 0;
    // Leave the drive alone.
    virtual void controllerShouldIgnore(UnSupportedDeviceController* controller, bool shouldIgnore) = 0;
    // Declared for a newer-version drive that arrives during a backup; the
    // window never sends it.
    virtual void unsupportedDeviceInsertedWhileBackup(const std::shared_ptr<KTDeviceSettings>& device) { (void)device; }
};
