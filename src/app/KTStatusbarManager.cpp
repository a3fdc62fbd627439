/*
 * Keeps the status item's menu, icon and tooltip in step with drives and backups. Notifications
 * arrive through observe, which moves them to the main thread before a handler touches the
 * interface; menu clicks go through the action table to the backup manager or the delegate. The
 * back-up item's tag tells whether a click starts or stops a backup, and setItemAction is the one
 * place that enables or disables items. Work that runs later checks the shared alive flag first,
 * since the manager may be gone by then. addStatusbarControls has to run before there is a menu or
 * an icon to update.
 */
#include "app/KTStatusbarManager.h"

#include "app/AppText.h"
#include "app/KTStatusbarDelegate.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "host/HostController.h"
#include "host/ServiceFacade.h"
#include "utility/KTNotificationController.h"

#include <QAction>
#include <QMenu>

namespace {

const char* const kProductName = "Strato Harbor\u2122";
const char* const kIdleImage = "16.png";
constexpr std::chrono::milliseconds kAnimationStep{300};

using AppText::textStd;

}  // namespace

// Observing begins here, before addStatusbarControls has built anything, so a handler can run
// without a menu or status item. That is why the helpers test their item and the icon code tests
// m_statusbarItem.
KTStatusbarManager::KTStatusbarManager() {
    observe("BACKUP_START", &KTStatusbarManager::didBackupStart);
    observe("BACKUP_STOPPED_FOR_ALL_SERVICES", &KTStatusbarManager::didBackupFinishForAllServices);
    observe("BACKUP_FINISH", &KTStatusbarManager::didBackupStop);
    observe("TOOLTIP_UPDATE", &KTStatusbarManager::didUpdateBackupData);
    observe("DEVICE_ADDED", &KTStatusbarManager::deviceAdded);
    // deviceRemoved takes a pointer because setupDevice also calls it without a notification; the
    // lambda adapts the reference.
    observe("DEVICE_REMOVED", [](KTStatusbarManager* self, const KTNotification& n) { self->deviceRemoved(&n); });
    observe("USB_MOUNT_POINT_CHANGED", &KTStatusbarManager::deviceRenamed);
    observe("SERVICE_BACKUP_TERMIATE", &KTStatusbarManager::didTerminateService);
    observe("SERVICE_CONFIGURED", &KTStatusbarManager::didConfigureService);
    observe("EXPORT_STARTED", &KTStatusbarManager::didExportStarted);
    observe("EXPORT_FINISHED", &KTStatusbarManager::didExportFinished);
}

// The flag is cleared before anything is torn down, so tasks already queued on the main thread
// find it false and do nothing.
KTStatusbarManager::~KTStatusbarManager() {
    *m_alive = false;
    KTNotificationController::removeObserver(this);
    stopAnimationTimer();
    // The item lets go of the menu before the menu goes.
    m_statusbarItem.reset();
}

// Wraps a handler so that it runs on the main thread: at once when the notification is raised
// there, otherwise as a posted task. The task holds its own copy of the notification because it
// runs after this callback has returned.
void KTStatusbarManager::observe(const std::string& name, Handler handler) {
    std::weak_ptr<bool> alive = m_alive;
    KTNotificationController::registerObserver(
        this,
        [this, alive, handler](const KTNotification& notification) {
            MainThread& main = MainThread::instance();
            if (main.isMainThread()) {
                handler(this, notification);
                return;
            }
            // Menus and the status item belong to the main thread.
            main.post([this, alive, handler, notification] {
                auto living = alive.lock();
                // Both tests are needed: the lock fails once the flag itself is gone, and the
                // value is false from the start of the destructor.
                if (living && *living) handler(this, notification);
            });
        },
        name);
}

// --- Building ---------------------------------------------------------------

void KTStatusbarManager::addStatusbarControls() {
    // The menu comes first because the later steps change its items. checkForDisabledServices
    // comes last so that its stricter rule, an enabled service on an accessible drive, decides the
    // back-up item rather than the looser one in updateBackupMenuState.
    addApplicationMenu();
    updateBackupMenuState();
    enableSetupDeviceOption(true);
    checkForDisabledServices();
}

void KTStatusbarManager::addApplicationMenu() {
    // A second call replaces the menu and the item rather than adding
    // another set.
    m_statusbarItem.reset();
    // The keys are the old menu's actions, which die with that menu, so no entry may outlast it.
    m_actions.clear();
    m_menu = std::make_unique<QMenu>();
    m_pStratoharborMenu =
        addItem("TrayMenu_OpenExplorer_Text", kStratoharborMenuTag, &KTStatusbarManager::openStratoharborWindow);
    m_menu->addSeparator();
    // Tag 0 means that a click starts a backup; didBackupStart changes it to 1, which makes the
    // next click a stop.
    m_pBackupNowMenu = addItem("TrayMenu_BackupNow_Text", 0, &KTStatusbarManager::manageBackup);
    m_pSetupDeviceMenu =
        addItem("TrayMenu_BackupOnNewDrive_Text", kSetupDeviceMenuTag, &KTStatusbarManager::setupDevice);
    m_menu->addSeparator();
    m_pHelpMenu = addItem("TrayMenu_Help_Text", kHelpMenuTag, &KTStatusbarManager::openHelp);

    m_statusbarItem = StatusItem::create();
    m_statusbarItem->setMenu(m_menu.get());
    // Asked for only after the item exists, because getStatusbarIcon also sets the tooltip and may
    // draw the first animation frame on it.
    if (auto image = getStatusbarIcon()) m_statusbarItem->setImageName(*image);
}

QAction* KTStatusbarManager::addItem(const std::string& titleKey, int tag, Action action) {
    QAction* item = m_menu->addAction(QString::fromStdString(textStd(titleKey)));
    item->setData(tag);
    connect(item, &QAction::triggered, this, [this, item] {
        // The action is looked up at the click, not bound at connection time, so setItemAction can
        // exchange or remove it without reconnecting the signal.
        auto found = m_actions.find(item);
        if (found != m_actions.end() && found->second) (this->*(found->second))(item);
    });
    setItemAction(item, action);
    return item;
}

void KTStatusbarManager::setItemAction(QAction* item, Action action) {
    if (!item) return;
    // No refresh may give the back-up item back while a newer-version drive
    // window is open: this application must not write to that drive.
    if (item == m_pBackupNowMenu && m_higherVersionWindowOpen) action = nullptr;
    // The table entry and the enabled state change together; a null action is what makes an item
    // disabled.
    m_actions[item] = action;
    item->setEnabled(action != nullptr);
}

void KTStatusbarManager::setItemTitle(QAction* item, const std::string& titleKey) {
    if (item) item->setText(QString::fromStdString(textStd(titleKey)));
}

int KTStatusbarManager::tag(const QAction* item) { return item ? item->data().toInt() : 0; }

// --- Icon, animation, tooltip -------------------------------------------------

std::optional<std::string> KTStatusbarManager::getStatusbarIcon() {
    // More than a query: besides choosing the image for the current drive, this starts or stops
    // the animation and refreshes the tooltip. Without a current drive the status counts as 0 and
    // gives the idle image.
    auto device = HostController::sharedInstance()->currentDevice();
    int status = device ? device->backupStatus() : 0;
    std::optional<std::string> image;
    switch (status) {
        case 1:
            image = "checkmark.png";
            break;
        case 2:
            image = "exclamation.png";
            break;
        // No image is chosen here, since the animation started below draws its own frames. Callers
        // must leave the icon alone when the result is empty.
        case 3:
            break;
        case 4:
            image = "clock.png";
            break;
        case 5:
        case 6:
            image = "Hourglass.png";
            break;
        default:
            image = kIdleImage;
            break;
    }
    if (status == 3)
        startAnimationTimer();
    else
        stopAnimationTimer();
    updateStatusIconTooltip();
    return image;
}

void KTStatusbarManager::updateBackupStatusIcon() {
    auto image = getStatusbarIcon();
    if (image && m_statusbarItem) m_statusbarItem->setImageName(*image);
}

void KTStatusbarManager::startAnimationTimer() {
    m_iInterval = 0;
    // Cancelling first means that a repeated start replaces the running timer instead of adding a
    // second one that could no longer be cancelled.
    stopAnimationTimer();
    std::weak_ptr<bool> alive = m_alive;
    m_animateTimer = MainThread::instance().startTimer(kAnimationStep, true, [this, alive] {
        auto living = alive.lock();
        if (living && *living) updateAnimateImage();
    });
    // Draws frame 1 right away; otherwise the previous icon would stay for the first 300
    // milliseconds.
    updateAnimateImage();
}

void KTStatusbarManager::stopAnimationTimer() {
    // Zero stands for no running timer, so stopping twice is harmless.
    if (m_animateTimer == 0) return;
    MainThread::instance().cancelTimer(m_animateTimer);
    m_animateTimer = 0;
}

void KTStatusbarManager::updateAnimateImage() {
    // Counts before drawing, so the frames run 1, 2, 3, 4 and then 1 again: after frame 4 the
    // counter returns to 0. At 300 milliseconds a frame, one round takes 1.2 seconds.
    ++m_iInterval;
    if (m_statusbarItem) m_statusbarItem->setImageName("download-animation-" + std::to_string(m_iInterval) + ".png");
    if (m_iInterval > 3) m_iInterval = 0;
}

void KTStatusbarManager::updateStatusIconTooltip() {
    // Finds the configured drive with the most recent status time. Drives without a time are
    // passed over, and if none is left the tooltip is the product name alone.
    std::shared_ptr<KTDeviceSettings> latest;
    std::optional<SHDate> latestTime;
    for (const auto& device : HostController::sharedInstance()->devices()) {
        if (!device || !device->configured()) continue;
        auto time = device->lastStatusUpdatedTime();
        if (!time) continue;
        // Strictly later only: on equal times the drive met first stays.
        if (!latestTime || *time > *latestTime) {
            latest = device;
            latestTime = time;
        }
    }
    std::string tooltip = kProductName;
    if (latest) tooltip += " \n" + KTUtilities::statusTooltipMessageForDevice(latest);
    if (m_statusbarItem) m_statusbarItem->setToolTip(QString::fromStdString(tooltip));
}

// --- Enabling -------------------------------------------------------------------

bool KTStatusbarManager::updateBackupMenuState() {
    // One configured service on one drive is enough here, even if the service is disabled or the
    // drive is locked. The result is also returned, so that manageBackup can give up when nothing
    // is configured.
    bool anyConfigured = false;
    for (const auto& device : HostController::sharedInstance()->devices()) {
        if (device && !ServiceFacade::sharedServiceFacade()->getConfiguredServices(device).empty()) {
            anyConfigured = true;
            break;
        }
    }
    setItemAction(m_pBackupNowMenu, anyConfigured ? &KTStatusbarManager::manageBackup : nullptr);
    return anyConfigured;
}

void KTStatusbarManager::checkForDisabledServices() {
    // Stricter than updateBackupMenuState: the service must also be enabled, and its drive must
    // have its mode set or be authenticated. Callers that use both run this one last, as the later
    // call overwrites the item's action.
    bool anyEnabled = false;
    for (const auto& device : HostController::sharedInstance()->devices()) {
        // A protected drive counts only once the user has unlocked it.
        if (!device || !(device->mode() || device->authenticated())) continue;
        for (const auto& service : ServiceFacade::sharedServiceFacade()->getConfiguredServices(device)) {
            if (service && service->enabled()) {
                anyEnabled = true;
                break;
            }
        }
        if (anyEnabled) break;
    }
    setItemAction(m_pBackupNowMenu, anyEnabled ? &KTStatusbarManager::manageBackup : nullptr);
}

void KTStatusbarManager::enableSetupDeviceOption(bool enable) {
    setItemAction(m_pSetupDeviceMenu, enable ? &KTStatusbarManager::setupDevice : nullptr);
}

void KTStatusbarManager::setMenuWhenHigherVersionDevicePopupOpen() {
    // Set before the item is changed, and kept until the window closes, so that setItemAction
    // turns every later attempt to enable the item into a disable.
    m_higherVersionWindowOpen = true;
    setItemAction(m_pBackupNowMenu, nullptr);
}

void KTStatusbarManager::enableMenuWhenHigherVersionDevicePopupOpen() {
    // The item stays as it is; the next refresh decides again.
    m_higherVersionWindowOpen = false;
}

// --- Menu actions ---------------------------------------------------------------

void KTStatusbarManager::openStratoharborWindow(QAction*) {
    if (m_delegate) m_delegate->didOpenStratoharborWindow(this);
    if (m_delegate) m_delegate->didCloseDeviceFullBubbleAndStopAnimation();
}

void KTStatusbarManager::manageBackup(QAction*) {
    // Checked again at the click, because the drives may have changed since the last refresh; with
    // nothing configured this also disables the item.
    if (!updateBackupMenuState()) return;
    if (tag(m_pBackupNowMenu) == 0) {
        // Title and tag are left alone here; they change when BACKUP_START arrives.
        KTBackupManager::sharedManager()->manageBackupForAllDevices(true);
    } else {
        // The mark is set ahead of the stop request, so it is already in place when the stopping
        // begins.
        KTBackupManager::sharedManager()->markStopAskedByUser();
        KTBackupManager::sharedManager()->manageBackupForAllDevices(false);
        // Unlike a start, a stop resets title and tag at once, without waiting for the
        // notification that all services have stopped.
        setItemTitle(m_pBackupNowMenu, "TrayMenu_BackupNow_Text");
        m_pBackupNowMenu->setData(0);
    }
    if (m_delegate) m_delegate->didOpenManageBackup(this);
}

void KTStatusbarManager::setupDevice(QAction*) {
    std::weak_ptr<bool> alive = m_alive;
    if (m_delegate) m_delegate->didOpenDeviceSetup(this);
    // Borrows the removal handler for its refresh of menu and tooltip. With no drive connected
    // this includes its wait and disables the set-up item.
    deviceRemoved(nullptr);
    // The wait inside deviceRemoved may have outlived the manager.
    auto living = alive.lock();
    if (!living || !*living) return;
    checkForDisabledServices();
    if (m_delegate) m_delegate->didCloseDeviceFullBubbleAndStopAnimation();
}

void KTStatusbarManager::openHelp(QAction*) {
    if (m_delegate) m_delegate->didOpenHelp(this);
}

// --- Notification handlers --------------------------------------------------------

void KTStatusbarManager::didBackupStart(const KTNotification&) {
    setItemTitle(m_pBackupNowMenu, "TrayMenu_StopBackup_Text");
    if (m_pBackupNowMenu) m_pBackupNowMenu->setData(1);
    startAnimationTimer();
}

void KTStatusbarManager::didBackupFinishForAllServices(const KTNotification&) {
    setItemTitle(m_pBackupNowMenu, "TrayMenu_BackupNow_Text");
    if (m_pBackupNowMenu) m_pBackupNowMenu->setData(0);
    // Leaves the animation unless the current drive's status is still 3, because the icon is
    // chosen afresh from that status.
    updateBackupStatusIcon();
}

void KTStatusbarManager::didBackupStop(const KTNotification&) {}

void KTStatusbarManager::didUpdateBackupData(const KTNotification&) { updateStatusIconTooltip(); }

void KTStatusbarManager::deviceAdded(const KTNotification& notification) {
    if (notification.info().object<KTDeviceSettings>()) {
        enableSetupDeviceOption(true);
        checkForDisabledServices();
    }
    updateStatusIconTooltip();
    checkForDisabledServices();
}

void KTStatusbarManager::deviceRemoved(const KTNotification*) {
    // Only the loss of the last drive needs the wait and the idle icon; while others remain, the
    // set-up item stays available.
    if (!HostController::sharedInstance()->devices().empty()) {
        enableSetupDeviceOption(true);
    } else {
        setItemAction(m_pSetupDeviceMenu, nullptr);
        // Lets the main window's own handling of the removal run before the
        // icon falls back to the idle image.
        std::weak_ptr<bool> alive = m_alive;
        // Other main thread work runs during this wait and may destroy the manager, so no member
        // may be touched until the flag has been checked.
        MainThread::instance().runFor(m_lastDeviceRemovedWait);
        auto living = alive.lock();
        if (!living || !*living) return;
        if (m_statusbarItem) m_statusbarItem->setImageName(kIdleImage);
    }
    updateBackupMenuState();
    updateStatusIconTooltip();
    checkForDisabledServices();
}

void KTStatusbarManager::deviceRenamed(const KTNotification&) {}

void KTStatusbarManager::didTerminateService(const KTNotification&) {
    updateBackupMenuState();
    updateStatusIconTooltip();
    checkForDisabledServices();
}

void KTStatusbarManager::didConfigureService(const KTNotification&) {
    setItemAction(m_pBackupNowMenu, &KTStatusbarManager::manageBackup);
    updateStatusIconTooltip();
    // This check has the last word over the enabling above: if the only configured service is
    // disabled, the item ends up disabled.
    checkForDisabledServices();
}

void KTStatusbarManager::didExportStarted(const KTNotification&) { setItemAction(m_pBackupNowMenu, nullptr); }

// An open newer-version drive window still wins, since setItemAction then replaces this action
// with null.
void KTStatusbarManager::didExportFinished(const KTNotification&) {
    // Deliberately without checking the services again.
    setItemAction(m_pBackupNowMenu, &KTStatusbarManager::manageBackup);
}
