#pragma once
#include <memory>
#include <string>

class KTDeviceSettings;

// The application's side of software updates: the install decision, the
// carry-over of the configuration across an update, the relaunch hold while
// a backup runs, the drive version checks, and the version comparison that
// the rest of the application uses.
class KTAutoUpdater {
public:
    virtual ~KTAutoUpdater();

    // The application's updater delegate, made on first use.
    static KTAutoUpdater* autoUpdater();

    // An update newer than the running version has been announced.
    bool isUpdateAvailable() const;
    // The user asked for the update: install it now.
    void installUpdate();

    // The last drive found written by a newer version, or none.
    std::shared_ptr<KTDeviceSettings> lastHigherVersionDevice() const;
    void setLastHigherVersionDevice(std::shared_ptr<KTDeviceSettings> device);

    // 1 when version a is newer, -1 when b is newer, 0 when equal; missing
    // components count as 0 ("1.2" < "1.2.5").
    static int compareVersion(const std::string& a, const std::string& b);

    // Carries the user's settings saved before an update into the new
    // configuration; called first thing at launch.
    static void updateFromPreInstallApplicationConfiguration();

protected:
    KTAutoUpdater();

private:
    bool m_appUpdateAvailable = false;
    bool m_doNotWaitForUserpermission = false;
    std::shared_ptr<KTDeviceSettings> m_lastHigherVersionDevice;
};
