#pragma once
// moc cannot read the C++20 concepts these carry; it does not need them.
#ifndef Q_MOC_RUN
#include "utility/KTNotification.h"
#endif
#include "app/StatusItem.h"
#include "platform/MainThread.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class KTStatusbarDelegate;
class QAction;
class QMenu;

// The application's status item: its icon follows the backup status of the
// current drive (animated while a backup runs), its tooltip describes the
// drive whose status changed last, and its menu offers four commands whose
// enabling follows the drives, their services and what the application is
// doing.
//
// A menu item is enabled exactly when it has an action; the "action" of an
// item is the manager operation its choice runs.
//
// Main thread only: notifications posted elsewhere are handed over to the
// main thread first.
class KTStatusbarManager : public QObject {
    Q_OBJECT
public:
    // Menu tags.
    static constexpr int kStratoharborMenuTag = 100;
    static constexpr int kSetupDeviceMenuTag = 300;
    static constexpr int kHelpMenuTag = 400;

    // Registers the manager's eleven observers.
    KTStatusbarManager();
    ~KTStatusbarManager() override;
    KTStatusbarManager(const KTStatusbarManager&) = delete;
    KTStatusbarManager& operator=(const KTStatusbarManager&) = delete;

    KTStatusbarDelegate* delegate() const { return m_delegate; }
    void setDelegate(KTStatusbarDelegate* delegate) { m_delegate = delegate; }

    // Builds the menu and the status item, then sets the enabling.
    void addStatusbarControls();
    // Builds the menu and the status item with the icon of getStatusbarIcon.
    void addApplicationMenu();

    // The icon for the current drive's status, or nothing while the
    // animation (status 3) draws the icon itself; refreshes the tooltip.
    std::optional<std::string> getStatusbarIcon();
    // Shows getStatusbarIcon's image; leaves the image alone without one.
    void updateBackupStatusIcon();
    // Starts (or restarts) the four-frame animation, first frame at once.
    void startAnimationTimer();
    // The animation's step: shows the next frame.
    void updateAnimateImage();
    // The tooltip from the drive whose status was written last.
    void updateStatusIconTooltip();

    // The back-up item gets its action when some drive has a configured
    // service; answers whether it did.
    bool updateBackupMenuState();
    // The back-up item keeps its action only when some unprotected or
    // unlocked drive has an enabled configured service.
    void checkForDisabledServices();
    void enableSetupDeviceOption(bool enable);
    // While the newer-version drive window is open the back-up item has no
    // action, whatever refresh comes in; its closing changes nothing at once
    // (the next refresh decides again).
    void setMenuWhenHigherVersionDevicePopupOpen();
    void enableMenuWhenHigherVersionDevicePopupOpen();
    bool higherVersionWindowOpen() const { return m_higherVersionWindowOpen; }

    // --- Menu actions (sender: the chosen item) -----------------------------
    void openStratoharborWindow(QAction* sender);
    void manageBackup(QAction* sender);
    void setupDevice(QAction* sender);
    void openHelp(QAction* sender);

    // --- Notification handlers ---------------------------------------------
    void didBackupStart(const KTNotification& notification);
    void didBackupFinishForAllServices(const KTNotification& notification);
    void didBackupStop(const KTNotification& notification);
    void didUpdateBackupData(const KTNotification& notification);
    void deviceAdded(const KTNotification& notification);
    // Also called without a notification (by setupDevice).
    void deviceRemoved(const KTNotification* notification);
    void deviceRenamed(const KTNotification& notification);
    void didTerminateService(const KTNotification& notification);
    void didConfigureService(const KTNotification& notification);
    void didExportStarted(const KTNotification& notification);
    void didExportFinished(const KTNotification& notification);

    // --- State ----------------------------------------------------------------
    StatusItem* statusbarItem() const { return m_statusbarItem.get(); }
    QMenu* menu() const { return m_menu.get(); }
    QAction* stratoharborMenu() const { return m_pStratoharborMenu; }
    QAction* backupNowMenu() const { return m_pBackupNowMenu; }
    QAction* setupDeviceMenu() const { return m_pSetupDeviceMenu; }
    QAction* helpMenu() const { return m_pHelpMenu; }
    bool isAnimating() const { return m_animateTimer != 0; }
    int animationCounter() const { return m_iInterval; }
    // An item's tag (0 without one).
    static int tag(const QAction* item);

    // How long the main loop runs after the last drive went away before
    // the icon falls back to the idle image (3 s; tests shorten it).
    void setLastDeviceRemovedWait(std::chrono::milliseconds wait) { m_lastDeviceRemovedWait = wait; }

private:
    using Action = void (KTStatusbarManager::*)(QAction*);
    using Handler = std::function<void(KTStatusbarManager*, const KTNotification&)>;

    void observe(const std::string& name, Handler handler);
    QAction* addItem(const std::string& titleKey, int tag, Action action);
    void setItemAction(QAction* item, Action action);
    void setItemTitle(QAction* item, const std::string& titleKey);
    void stopAnimationTimer();

    KTStatusbarDelegate* m_delegate = nullptr;
    std::unique_ptr<StatusItem> m_statusbarItem;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_pStratoharborMenu = nullptr;
    QAction* m_pBackupNowMenu = nullptr;
    QAction* m_pSetupDeviceMenu = nullptr;
    QAction* m_pHelpMenu = nullptr;
    std::map<const QAction*, Action> m_actions;
    MainThread::TimerId m_animateTimer = 0;
    int m_iInterval = 0;
    std::chrono::milliseconds m_lastDeviceRemovedWait{3000};
    bool m_higherVersionWindowOpen = false;
    // Lets work handed to the main loop find out that the manager is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
