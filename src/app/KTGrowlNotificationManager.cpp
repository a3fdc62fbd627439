/*
 * Posts desktop notifications over D-Bus and turns clicks on them into navigation or an update
 * install. A post runs in two asynchronous steps: GetCapabilities is asked first, and its reply
 * triggers notify(), which sends Notify; the reply to that brings the id under which the click
 * context is stored. The service's later signals carry this id, and the stored context decides
 * what a click does. Posting therefore returns before anything is on screen, and an error in
 * either reply ends the post silently. The replies need a running event loop.
 */
#include "app/KTGrowlNotificationManager.h"

#include "appcore/KTBackupManager.h"

#include "app/AppText.h"
#include "app/KTGrowlNotifierDelegate.h"
#include "appcore/KTAutoUpdater.h"
#include "common/KTDeviceSettings.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <filesystem>
#include <mutex>

const char* const kNotifierBackupSucceededNotification = "GROWL_BACKUP_SUCCEEDED";
const char* const kNotifierBackupFailedNotification = "GROWL_BACKUP_FAILED";
const char* const kNotifierBackupInactivityPeriodNotification = "GRWOL_BACKUP_INACTIVITY";
const char* const kNotifierFirstSuitableDeviceInsertedNotification = "GROWL_FIRST_SUITABLE_DEVICE";
const char* const kNotifierUpdateAvailableNotification = "GROWL_UPDATE_AVAILABLE";
const char* const kNotifierAppUpdateAvailableNotification = "KTH_UPDATE_AVAILABLE";
const char* const kNotifierAppUpdateFailedNotification = "KTH_UPDATE_FAILED";

namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
// The service's action key of a click on the notification itself.
const char* const kDefaultAction = "default";
// Where the notification's own name travels, for servers and tools that
// want to tell the application's notifications apart.
const char* const kNameHint = "x-stratoharbor-notification";
// The service's reason for a notification that expired.
constexpr uint kClosedExpired = 1;
constexpr int kCallTimeoutMs = 5000;

const char* const kSuccessOnceDefault = "BACKUP_SUCCESS_ONCE";
const char* const kFirstDeviceDetectedDefault = "FIRST_DEVICE_DETECTED";

std::mutex g_mutex;
KTGrowlNotificationManager* g_manager = nullptr;
QString g_busAddress;
int g_connectionSerial = 0;

using AppText::textStd;

}  // namespace

KTGrowlNotificationManager* KTGrowlNotificationManager::sharedManager() {
    std::lock_guard lock(g_mutex);
    // The constructor runs with g_mutex held, so nothing it calls may lock the mutex again.
    if (!g_manager) g_manager = new KTGrowlNotificationManager();
    return g_manager;
}

std::shared_ptr<BackupResultNotifier> KTGrowlNotificationManager::backupResultNotifier() {
    // The empty deleter keeps the shared pointer from deleting the manager when the last copy
    // goes. Each call makes a separate control block around the same object.
    return std::shared_ptr<BackupResultNotifier>(sharedManager(), [](BackupResultNotifier*) {});
}

void KTGrowlNotificationManager::setBusAddress(const QString& address) {
    std::lock_guard lock(g_mutex);
    g_busAddress = address;
}

void KTGrowlNotificationManager::resetSharedManager() {
    KTGrowlNotificationManager* old = nullptr;
    {
        // The pointer is taken out under the lock, but the backup manager is called and the old
        // manager deleted after the lock is released, so neither step runs with g_mutex held.
        std::lock_guard lock(g_mutex);
        old = g_manager;
        g_manager = nullptr;
    }
    // The backup manager must not keep reporting to the manager that goes.
    if (old && KTBackupManager::sharedManager()->notifier().get() == static_cast<BackupResultNotifier*>(old))
        KTBackupManager::sharedManager()->setNotifier(nullptr);
    delete old;
}

// An empty connection name gives a disconnected placeholder, which loadGrowlFramework() replaces.
KTGrowlNotificationManager::KTGrowlNotificationManager() : m_connection(QString()) {
    setUpdateInstaller(nullptr);
    loadGrowlFramework();
}

KTGrowlNotificationManager::~KTGrowlNotificationManager() {
    // A name is stored only for a private connection made by connectToBus(). The session bus
    // connection is shared within the process and is left open.
    if (!m_connectionName.isEmpty()) QDBusConnection::disconnectFromBus(m_connectionName);
}

void KTGrowlNotificationManager::setUpdateInstaller(std::function<void()> installer) {
    // An empty function selects the default, which is how the constructor sets it up. The updater
    // is looked up at the click, not here, and may be absent.
    m_updateInstaller = installer ? std::move(installer) : std::function<void()>([] {
        if (auto* updater = KTAutoUpdater::autoUpdater()) updater->installUpdate();
    });
}

void KTGrowlNotificationManager::loadGrowlFramework() {
    try {
        // Read without locking because sharedManager() already holds g_mutex around the
        // constructor; std::mutex is not recursive, so locking here would deadlock.
        QString address = g_busAddress;
        if (address.isEmpty()) {
            m_connection = QDBusConnection::sessionBus();
        } else {
            // connectToBus() returns the existing connection when a name is already in use, so the
            // counter gives each manager its own: the first is "stratoharbor-notifications-1", the
            // next ends in 2.
            m_connectionName = QString("stratoharbor-notifications-%1").arg(++g_connectionSerial);
            m_connection = QDBusConnection::connectToBus(address, m_connectionName);
        }
        if (!m_connection.isConnected()) return;
        // Only the current owner of the service's name is heard: another
        // program on the bus cannot click our notifications.
        m_connection.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(onActionInvoked(uint, QString)));
        m_connection.connect(kService, kPath, kInterface, "NotificationClosed", this,
                             SLOT(onNotificationClosed(uint, uint)));
    } catch (const std::exception& failure) {
        // Notices still show; only their clicks go unheard.
        Console::log(std::string("Desktop notice clicks cannot be followed: ") + failure.what());
    }
}

bool KTGrowlNotificationManager::isConnected() const { return m_connection.isConnected(); }

void KTGrowlNotificationManager::postGrowlNotification(const std::string& name, const std::optional<std::string>& title,
                                                       const std::string& description, const std::string& identifier,
                                                       const NotificationInfo& context) {
    if (!m_connection.isConnected()) return;
    // The service is asked afresh each time: it may have come or gone, and
    // its answer says whether the text must be escaped as markup.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    // The watcher is a child of the manager, so destroying the manager also drops replies still
    // under way. The lambda below holds copies because the caller's arguments may be gone when the
    // reply arrives.
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call, kCallTimeoutMs), this);
    QString qName = QString::fromStdString(name);
    QString summary = QString::fromStdString(title.value_or(std::string()));
    QString body = QString::fromStdString(description);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, qName, summary, body, identifier, context](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                QDBusPendingReply<QStringList> capabilities = *finished;
                if (capabilities.isError()) return;  // no service: nothing is shown
                notify(qName, summary, body, identifier, context,
                       capabilities.value().contains(QStringLiteral("body-markup")));
            });
}

void KTGrowlNotificationManager::notify(const QString& name, const QString& summary, const QString& body,
                                        const std::string& identifier, const NotificationInfo& context,
                                        bool bodyMarkup) {
    // A notification with the same identifier still on screen is replaced.
    uint replaces = 0;
    // The id to replace is known only once the reply to the earlier Notify has been handled. Zero
    // asks the service for a new notification, and an empty identifier neither replaces anything
    // nor is remembered.
    if (!identifier.empty()) {
        auto open = m_idsByIdentifier.find(identifier);
        if (open != m_idsByIdentifier.end()) replaces = open->second;
    }
    QStringList actions;
    // Actions travel as pairs of key and label. Without a context the list stays empty, so the
    // notification offers no default action to click.
    if (!context.isNone()) actions << kDefaultAction << QString::fromUtf8(kApplicationName);
    QVariantMap hints;
    // The uchar type matters: it makes the value travel as a D-Bus byte, which the notification
    // specification requires for urgency, where an int would go out as a 32-bit integer.
    hints.insert("urgency", QVariant::fromValue<uchar>(1));  // normal priority
    hints.insert(kNameHint, name);

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    // The arguments must keep the order of the Notify signature; the empty string is the icon. A
    // service that reads the body as markup gets it escaped, so that angle brackets and ampersands
    // show as plain text.
    call << QString::fromUtf8(kApplicationName) << replaces << QString() << summary
         << (bodyMarkup ? body.toHtmlEscaped() : body) << actions << hints << -1;  // -1: not sticky
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier, context, replaces](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) return;
                uint id = reply.value();
                // The service may answer with a new id. If 7 was to be replaced and 9 comes back,
                // the context and identifier entries of 7 are dropped before 9 is recorded. If 7
                // comes back, its context is overwritten, or erased when the new post has none.
                if (replaces != 0 && replaces != id) forget(replaces);
                if (!identifier.empty()) m_idsByIdentifier[identifier] = id;
                if (!context.isNone())
                    m_contexts[id] = context;
                else
                    m_contexts.erase(id);
            });
}

void KTGrowlNotificationManager::forget(uint id) {
    m_contexts.erase(id);
    // The map is keyed by identifier, so finding an id means walking all entries. An id that is
    // not stored changes nothing.
    for (auto it = m_idsByIdentifier.begin(); it != m_idsByIdentifier.end();) {
        if (it->second == id)
            it = m_idsByIdentifier.erase(it);
        else
            ++it;
    }
}

void KTGrowlNotificationManager::postGrowlNotificationForBackupFinishedOnDevice(
    const std::shared_ptr<KTDeviceSettings>& device, bool backupFailed) {
    std::string name = backupFailed ? kNotifierBackupFailedNotification : kNotifierBackupSucceededNotification;
    std::string description;
    if (backupFailed) {
        std::filesystem::path mount(device ? device->mountPoint().value_or(std::string()) : std::string());
        // A path ending in a slash has no filename: "/media/usb/" is cut to "/media/usb", which
        // gives the volume name "usb". A null device, a missing mount point or the root "/" gives
        // an empty name, and the placeholder is then simply removed.
        if (!mount.has_filename()) mount = mount.parent_path();
        description = textStd("Backup_State_Failure_Tray_Message");
        std::string volume = mount.filename().string();
        // The search resumes behind the inserted text. With "usb" placed at position 0 it goes on
        // from 3; a volume that is itself called "{0}" would otherwise be found again and again
        // without end.
        for (std::size_t at = description.find("{0}"); at != std::string::npos;
             at = description.find("{0}", at + volume.size()))
            description.replace(at, 3, volume);
    } else {
        description = textStd("Backup_State_Success_Tray_Message");
    }
    // The name serves as notification name, replacement identifier and click identifier at once. A
    // second failure notice thus replaces an earlier failure notice, but not a success notice.
    NotificationInfo::Dictionary context{{"IDENTIFIER", NotificationInfo(name)}};
    if (device) context.emplace("DEVICE", NotificationInfo(device));
    postGrowlNotification(name, std::nullopt, description, name, NotificationInfo(std::move(context)));
}

void KTGrowlNotificationManager::postGrowlNotificationSuitableDeviceInserted() {
    std::string name = kNotifierFirstSuitableDeviceInsertedNotification;
    postGrowlNotification(name, textStd("WakeupBalloonMaidenBackup_Title"), textStd("WakeupBalloonMaidenBackup_Text"),
                          name, NotificationInfo(NotificationInfo::Dictionary{{"IDENTIFIER", NotificationInfo(name)}}));
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(true, kFirstDeviceDetectedDefault);
    defaults.synchronize();
}

void KTGrowlNotificationManager::postGrowlNotificationForBackupInactivityPeriod() {
    std::string name = kNotifierBackupInactivityPeriodNotification;
    postGrowlNotification(name, textStd("WakeupBalloon40DaysNoBackup_Title"),
                          textStd("WakeupBalloon40DaysNoBackup_Text"), name,
                          NotificationInfo(NotificationInfo::Dictionary{{"IDENTIFIER", NotificationInfo(name)}}));
}

void KTGrowlNotificationManager::postBackupFinishedOnDevice(const std::shared_ptr<KTDeviceSettings>& device,
                                                            bool backupFailed) {
    postGrowlNotificationForBackupFinishedOnDevice(device, backupFailed);
}

void KTGrowlNotificationManager::growlNotificationWasClicked(const NotificationInfo& clickContext) {
    // A context without an identifier yields an empty string, which matches none of the branches
    // below. The same goes for names that have no branch, such as
    // kNotifierAppUpdateFailedNotification: a click on them does nothing.
    std::string identifier = clickContext.value("IDENTIFIER").text().value_or(std::string());
    auto device = clickContext.value("DEVICE").object<KTDeviceSettings>();
    if (identifier == kNotifierBackupSucceededNotification) {
        // Stored before navigating and whether or not a delegate is set, so the click is recorded
        // even when there is nobody to navigate.
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setBool(true, kSuccessOnceDefault);
        defaults.synchronize();
        if (m_delegate) m_delegate->navigateApplicationToDevice(device);
    } else if (identifier == kNotifierBackupFailedNotification) {
        if (m_delegate) m_delegate->navigateApplicationToDevice(device);
    } else if (identifier == kNotifierFirstSuitableDeviceInsertedNotification) {
        if (m_delegate) m_delegate->navigateApplicationWithLandingPagesWithBackup(false);
    } else if (identifier == kNotifierBackupInactivityPeriodNotification) {
        if (m_delegate) m_delegate->navigateApplicationWithLandingPagesWithBackup(true);
    } else if (identifier == kNotifierAppUpdateAvailableNotification) {
        if (m_updateInstaller) m_updateInstaller();
    }
}

void KTGrowlNotificationManager::growlNotificationTimedOut(const NotificationInfo&) {}

void KTGrowlNotificationManager::onActionInvoked(uint id, const QString& actionKey) {
    auto found = m_contexts.find(id);
    // An id that is not in the map, such as that of a notification without a context, is ignored,
    // as is any action key other than the default one.
    if (found == m_contexts.end() || actionKey != kDefaultAction) return;
    // Copied because forget() erases the map entry that found points to. Forgetting before
    // handling also means that a closing signal for the same id finds no context left.
    NotificationInfo context = found->second;
    forget(id);
    growlNotificationWasClicked(context);
}

void KTGrowlNotificationManager::onNotificationClosed(uint id, uint reason) {
    auto found = m_contexts.find(id);
    bool clickable = found != m_contexts.end();
    // The context is copied before forget() makes the iterator invalid.
    NotificationInfo context = clickable ? found->second : NotificationInfo();
    // Done for every reason and also for notifications without a context, so that a later post
    // with the same identifier does not ask to replace one that is already closed.
    forget(id);
    if (reason == kClosedExpired && clickable) growlNotificationTimedOut(context);
}
