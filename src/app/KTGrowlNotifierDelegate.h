#pragma once
#include <memory>

class KTDeviceSettings;

// Where a click on a desktop notification leads; the root window controller
// implements it. Both operations are optional.
class KTGrowlNotifierDelegate {
public:
    virtual ~KTGrowlNotifierDelegate() = default;

    // Show the backup page of the drive (null: the drive is unknown, so
    // nothing is shown).
    virtual void navigateApplicationToDevice(const std::shared_ptr<KTDeviceSettings>& device) { (void)device; }
    // true: back all drives up unless a backup runs; false (or no drive):
    // show the page the start-up rules choose.
    virtual void navigateApplicationWithLandingPagesWithBackup(bool backup) { (void)backup; }
};
