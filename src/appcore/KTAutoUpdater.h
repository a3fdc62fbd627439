#pragma once
#include "appcore/AppUpdateNotifier.h"
#include "appcore/SoftwareUpdater.h"
#include "platform/DateFormat.h"
#include "platform/MainThread.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class KTDeviceSettings;
class KTNotification;

// The application's side of software updates: the install decision, the
// carry-over of the configuration across an update, the relaunch hold while
// a backup runs, the drive version checks, and the version comparison that
// the rest of the application uses.
//
// It is the delegate of a SoftwareUpdater and answers its questions on the
// main thread. It observes "BACKUP_START", "BACKUP_STOPPED_FOR_ALL_SERVICES"
// and "DEVICE_ADDED" from construction until destruction.
class KTAutoUpdater : public SoftwareUpdaterDelegate {
public:
    // The user default holding the configuration text saved just before an
    // install; empty when nothing waits to be carried over.
    static constexpr const char* kPreInstallApplicationConfigKey = "PreInstallApplicationConfig";
    // The keys whose values survive an update, each between "|".
    static constexpr const char* APP_KEYS_TO_BE_UPGRADED =
        "|appUpdate.checkUpdate|appUpdate.dayOfWeek|appUpdate.timeOfDay|backup.politeness|"
        "backup.politenessThreshhold_kbps|app.culture|app.launchAtStartup|backup.backupFrequency|"
        "backup.weeklyBackupDay|backup.dayTime|backup.lastBackupDate|";
    // The reminder's date-time form.
    static constexpr const char* kUpdateDateFormat = "yyyy-MM-dd HH:mm:ss ZZZ";

    // Answers the updater's questions (becomes its delegate).
    explicit KTAutoUpdater(SoftwareUpdater* updater);
    ~KTAutoUpdater() override;
    KTAutoUpdater(const KTAutoUpdater&) = delete;
    KTAutoUpdater& operator=(const KTAutoUpdater&) = delete;

    // The application's updater delegate: the one the application set, or
    // one made on first use as the delegate of SoftwareUpdater::sharedUpdater().
    static KTAutoUpdater* autoUpdater();
    // The application delegate hands over the one it keeps (null: none).
    static void setApplicationAutoUpdater(KTAutoUpdater* updater);

    SoftwareUpdater* updater() const { return m_updater; }
    // Where the desktop notices go; null shows nothing.
    void setNotifier(std::shared_ptr<AppUpdateNotifier> notifier) { m_notifier = std::move(notifier); }
    // How long after the reminder the notice appears (15 s).
    std::chrono::milliseconds noticeDelay() const { return m_noticeDelay; }
    void setNoticeDelay(std::chrono::milliseconds delay) { m_noticeDelay = delay; }

    // An update newer than the running version has been announced.
    bool isUpdateAvailable() const;
    // The last check could not read the feed, so whether an update exists is
    // not known; false before the first check and after one that read it.
    bool lastUpdateCheckFailed() const { return m_lastCheckFailed; }
    // The user asked for the update: install it now.
    void installUpdate();
    // The install may go ahead without waiting for the user.
    bool doNotWaitForUserpermission() const { return m_doNotWaitForUserpermission; }
    bool backupInProgress() const { return m_backupInProgress; }

    // The weekly reminder: records the check time, and shows the notice when
    // the last reminder is a week or more away.
    void updateConfigAndNotify();
    // Shows the "update available" notice.
    void showGrowlNotification();

    // The last drive found written by a newer version, or none.
    std::shared_ptr<KTDeviceSettings> lastHigherVersionDevice() const;
    void setLastHigherVersionDevice(std::shared_ptr<KTDeviceSettings> device);

    // 1 when version a is newer, -1 when b is newer, 0 when equal or b is
    // empty; components are compared as integers, missing ones count as 0
    // ("1.2" < "1.2.5").
    static int compareVersion(const std::string& a, const std::string& b);

    // "yyyy-MM-dd HH:mm:ss ZZZ" in the default locale and time zone.
    static std::optional<SHDate> dateFromString(const std::string& text);
    static std::string stringFromDate(SHDate date);
    // Whole calendar days from the start of the first date's day to the start
    // of the second's, in the default time zone (negative when from is later).
    static long daysBetweenDate(SHDate from, SHDate to);

    // Carries the user's settings saved before an update into the new
    // configuration; called first thing at launch.
    static void updateFromPreInstallApplicationConfiguration();

    // --- Notification handlers ----------------------------------------------
    void deviceAdded(const KTNotification& notification);
    void didBackupStart(const KTNotification& notification);
    void didBackupFinishForAllServices(const KTNotification& notification);

    // Tests: replaces the step that writes an upgraded drive's settings
    // (ConfigurationManager::setDeviceConfiguration); empty restores it.
    void setDeviceConfigurationWriter(std::function<bool(const std::shared_ptr<KTDeviceSettings>&)> writer) {
        m_deviceWriter = std::move(writer);
    }

    // --- SoftwareUpdaterDelegate ------------------------------------------------
    bool updaterShouldPromptForPermissionToCheckForUpdates(SoftwareUpdater* updater) override;
    void updaterDidFinishLoadingAppcast(SoftwareUpdater* updater) override;
    void updaterDidFailToLoadAppcast(SoftwareUpdater* updater, const std::string& error) override;
    void updaterDidFindValidUpdate(SoftwareUpdater* updater, const SoftwareUpdateItem& item) override;
    void updaterDidNotFindUpdate(SoftwareUpdater* updater) override;
    bool updaterShouldInstallUpdate(SoftwareUpdater* updater, const SoftwareUpdateItem& item) override;
    bool updaterShouldPostponeRelaunchForUpdate(SoftwareUpdater* updater, const SoftwareUpdateItem& item,
                                                std::function<void()> invocation) override;
    void updaterWillRelaunchApplication(SoftwareUpdater* updater) override;
    void updaterDidAbortWithError(SoftwareUpdater* updater, const std::string& error) override;

protected:
    // The delegate of SoftwareUpdater::sharedUpdater().
    KTAutoUpdater();

private:
    std::string runningVersion() const;
    void savePreInstallApplicationConfiguration();
    void upgradeDevice(const std::shared_ptr<KTDeviceSettings>& device, const std::string& appVersion);

    bool m_appUpdateAvailable = false;
    bool m_lastCheckFailed = false;
    bool m_doNotWaitForUserpermission = false;
    bool m_backupInProgress = false;
    std::function<void()> m_invocation;
    std::shared_ptr<KTDeviceSettings> m_lastHigherVersionDevice;

    SoftwareUpdater* m_updater = nullptr;
    std::shared_ptr<AppUpdateNotifier> m_notifier;
    std::chrono::milliseconds m_noticeDelay{15000};
    MainThread::TimerId m_noticeTimer = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::function<bool(const std::shared_ptr<KTDeviceSettings>&)> m_deviceWriter;
};
