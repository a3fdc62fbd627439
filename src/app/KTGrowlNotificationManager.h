#pragma once
#include "appcore/BackupResultNotifier.h"
// moc cannot read the C++20 concepts these carry; it does not need them.
#ifndef Q_MOC_RUN
#include "utility/NotificationInfo.h"
#endif

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KTDeviceSettings;
class KTGrowlNotifierDelegate;

// The application's notification names; each is also the identifier that a
// click brings back.
extern const char* const kNotifierBackupSucceededNotification;              // "GROWL_BACKUP_SUCCEEDED"
extern const char* const kNotifierBackupFailedNotification;                 // "GROWL_BACKUP_FAILED"
extern const char* const kNotifierBackupInactivityPeriodNotification;       // "GRWOL_BACKUP_INACTIVITY"
extern const char* const kNotifierFirstSuitableDeviceInsertedNotification;  // "GROWL_FIRST_SUITABLE_DEVICE"
extern const char* const kNotifierUpdateAvailableNotification;              // "GROWL_UPDATE_AVAILABLE"
extern const char* const kNotifierAppUpdateAvailableNotification;           // "KTH_UPDATE_AVAILABLE"
extern const char* const kNotifierAppUpdateFailedNotification;              // "KTH_UPDATE_FAILED"

// Desktop notifications of backup results, the first suitable drive, a long
// time without a backup and software updates, through the desktop's
// org.freedesktop.Notifications service on the session bus. The service is
// looked for at each post: without it nothing is shown and nothing is
// reported. A click on a notification that carries a click context comes
// back as the service's "default" action and is turned into navigation.
//
// Main thread only; the bus replies and signals arrive there too.
class KTGrowlNotificationManager : public QObject, public BackupResultNotifier {
    Q_OBJECT
public:
    static constexpr const char* kApplicationName = "Strato Harbor\u2122";

    // The single manager, made (and connected to the bus) on first use.
    static KTGrowlNotificationManager* sharedManager();
    // The single manager as the backup manager's notifier (not owning: the
    // manager lives until the process ends).
    static std::shared_ptr<BackupResultNotifier> backupResultNotifier();
    // Tests: the bus the next manager connects to (empty: the session bus),
    // and dropping the manager so that the next use makes a fresh one.
    static void setBusAddress(const QString& address);
    static void resetSharedManager();

    KTGrowlNotificationManager(const KTGrowlNotificationManager&) = delete;
    KTGrowlNotificationManager& operator=(const KTGrowlNotificationManager&) = delete;
    ~KTGrowlNotificationManager() override;

    KTGrowlNotifierDelegate* delegate() const { return m_delegate; }
    void setDelegate(KTGrowlNotifierDelegate* delegate) { m_delegate = delegate; }

    // What a click on "KTH_UPDATE_AVAILABLE" runs: the updater's install by
    // default; tests record it instead.
    void setUpdateInstaller(std::function<void()> installer);

    // Connects to the bus and listens for the service's clicks and
    // closings; run once, by the constructor.
    void loadGrowlFramework();
    // Whether a bus connection exists (the service itself may still be
    // missing).
    bool isConnected() const;

    // Posts one notification: a missing title is shown empty; a click
    // context (a dictionary with "IDENTIFIER" and possibly "DEVICE") makes
    // the notification clickable; a later post with the same identifier
    // replaces one still on screen.
    void postGrowlNotification(const std::string& name, const std::optional<std::string>& title,
                               const std::string& description, const std::string& identifier,
                               const NotificationInfo& context);
    void postGrowlNotificationForBackupFinishedOnDevice(const std::shared_ptr<KTDeviceSettings>& device,
                                                        bool backupFailed);
    // Also records "FIRST_DEVICE_DETECTED", shown or not.
    void postGrowlNotificationSuitableDeviceInserted();
    void postGrowlNotificationForBackupInactivityPeriod();

    // BackupResultNotifier.
    void postBackupFinishedOnDevice(const std::shared_ptr<KTDeviceSettings>& device, bool backupFailed) override;

    // The service's answers: the user clicked a notification, or it timed
    // out. The click context decides what happens.
    void growlNotificationWasClicked(const NotificationInfo& clickContext);
    void growlNotificationTimedOut(const NotificationInfo& clickContext);

    // The notifications still on screen that a click would act on.
    std::size_t pendingClickContexts() const { return m_contexts.size(); }

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    KTGrowlNotificationManager();
    void notify(const QString& name, const QString& summary, const QString& body, const std::string& identifier,
                const NotificationInfo& context, bool bodyMarkup);
    void forget(uint id);

    KTGrowlNotifierDelegate* m_delegate = nullptr;
    std::function<void()> m_updateInstaller;
    QDBusConnection m_connection;
    QString m_connectionName;
    // Notifications on screen: their click contexts and identifiers.
    std::map<uint, NotificationInfo> m_contexts;
    std::map<std::string, uint> m_idsByIdentifier;
};
