#include "KTRootWindowController.h"

#include "HostController.h"
#include "Kelvoda_Tidestorage_UIAppDelegate.h"
#include "KTAutoUpdater.h"
#include "KTBackupManager.h"
#include "KTBackupScheduler.h"
#include "KTDeviceSettings.h"
#include "KTExitAppConfirmationController.h"
#include "KTGrowlNotificationManager.h"
#include "KTLanguage.h"
#include "KTNotificationController.h"
#include "KTStatusbarManager.h"
#include "KTUtilities.h"
#include "MainThread.h"
#include "NotificationNames.h"
#include "PasswordScreenController.h"
#include "StatusItem.h"
#include "UnSupportedDeviceController.h"
#include "UtilitySettings.h"

#include <QDesktopServices>
#include <QUrl>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {
KTRootWindowController* g_controller = nullptr;
// The scheduler is started once, by the first main window.
bool g_schedulerStarted = false;
// The newer-version window sits at the main window's centre less this.
constexpr int kUnsupportedOffsetX = 200;
constexpr int kUnsupportedOffsetY = 136;
}  // namespace

KTRootWindowController* KTRootWindowController::sharedWindowController() {
    if (!g_controller) g_controller = new KTRootWindowController();
    return g_controller;
}

void KTRootWindowController::resetSharedWindowController() {
    delete g_controller;
    g_controller = nullptr;
    if (g_schedulerStarted) {
        KTBackupScheduler::resetSharedManager();
        g_schedulerStarted = false;
    }
}

bool KTRootWindowController::hasSharedWindowController() { return g_controller != nullptr; }

KTRootWindowController::KTRootWindowController() : m_window(std::make_unique<QMainWindow>()) {
    m_window->setWindowTitle("Strato Harbor\u2122");
    m_window->resize(780, 520);
    m_content = new QLabel(m_window.get());
    m_content->setAlignment(Qt::AlignCenter);
    m_window->setCentralWidget(m_content);
    m_cover = new QWidget(m_window.get());
    m_cover->setStyleSheet("background-color: rgba(0, 0, 0, 90);");
    m_cover->hide();
    m_window->installEventFilter(this);
    refreshContent();

    KTNotificationController::registerObserver(
        this,
        [this](const KTNotification& n) {
            auto device = n.info().object<KTDeviceSettings>();
            if (!device) return;
            // Posted on the poster's thread; the window belongs to the main thread.
            if (MainThread::instance().isMainThread())
                showUnsupportedDeviceWindow(device);
            else
                MainThread::instance().post([device] {
                    if (g_controller) g_controller->showUnsupportedDeviceWindow(device);
                });
        },
        kHigherVersionDeviceInserted);
    // A waiting backup asks on the engine's thread; the prompt is opened on
    // the main thread.
    KTNotificationController::registerObserver(
        this,
        [](const KTNotification& n) {
            auto device = n.info().object<KTDeviceSettings>();
            if (!device) return;
            MainThread::instance().post([device] {
                if (g_controller) g_controller->showPasswordScreen(device);
            });
        },
        kAskUserPermissionToBackupLockedDevice);
    windowDidLoad();
}

void KTRootWindowController::windowDidLoad() {
    m_statusbar = std::make_unique<KTStatusbarManager>();
    m_statusbar->setDelegate(this);
    m_statusbar->addStatusbarControls();
    if (!g_schedulerStarted) {
        g_schedulerStarted = true;
        KTBackupScheduler::sharedManager()->monitorScheduledBackup();
    }
    KTGrowlNotificationManager::sharedManager()->setDelegate(this);
    if (KTUtilities::isBackupTakenBefore40Days())
        KTGrowlNotificationManager::sharedManager()->postGrowlNotificationForBackupInactivityPeriod();
    if (auto device = KTAutoUpdater::autoUpdater()->lastHigherVersionDevice())
        KTNotificationController::postServiceNotification(kHigherVersionDeviceInserted, KTAutoUpdater::autoUpdater(),
                                                          device);
    if (auto* app = Kelvoda_Tidestorage_UIAppDelegate::shared()) {
        // The application menu lives in the main window's menu bar here.
        app->retranslateApplicationMenu();
        m_window->menuBar()->addMenu(app->applicationMenu());
        app->setApplicationMenuActionsEnabled(true);
    }
    if (!StatusItem::systemTrayAvailable()) {
        // The same actions as the status item's menu, so their enabling and
        // titles follow it.
        m_statusMenuInWindow = m_window->menuBar()->addMenu(
            QString::fromStdString(KTLanguage::localizedString("MainMenu_Backup_Text").value_or("")));
        m_statusMenuInWindow->addActions(m_statusbar->menu()->actions());
    }
}

bool KTRootWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Closing only minimises the window where there is no status area to
    // bring it back from; the application ends through its quit command.
    if (watched == m_window.get() && event->type() == QEvent::Close && !StatusItem::systemTrayAvailable()) {
        event->ignore();
        minimizeWindow();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void KTRootWindowController::minimizeWindow() { m_window->showMinimized(); }

KTRootWindowController::~KTRootWindowController() {
    KTNotificationController::removeObserver(this);
    if (KTGrowlNotificationManager::sharedManager()->delegate() == this)
        KTGrowlNotificationManager::sharedManager()->setDelegate(nullptr);
    delete m_exitController;
    delete m_unsupportedController;
    // An unanswered prompt answers a waiting backup as a refusal.
    delete m_passwordScreen;
}

QMainWindow* KTRootWindowController::window() const { return m_window.get(); }

void KTRootWindowController::showWindow() {
    refreshContent();
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void KTRootWindowController::addDeviceListController(bool show) {
    if (show) refreshContent();
}

void KTRootWindowController::decideWindowToBePresentedAtStartup() { refreshContent(); }

void KTRootWindowController::refreshContent() {
    QString text;
    auto drives = HostController::sharedInstance()->devices();
    if (drives.empty()) {
        text = QString::fromStdString(KTLanguage::localizedString("MainWindow_ConnectDrive_Text").value_or(""));
    } else {
        for (const auto& drive : drives)
            if (drive) text += QString::fromStdString(drive->mountPoint().value_or("")) + "\n";
    }
    m_content->setText(text);
}

bool KTRootWindowController::coverShown() const { return m_cover->isVisible(); }

void KTRootWindowController::showCover(bool show) {
    if (show) {
        m_cover->setGeometry(m_window->rect());
        m_cover->raise();
        m_cover->show();
    } else {
        m_cover->hide();
    }
}

// --- Quit confirmation ----------------------------------------------------------

void KTRootWindowController::showExitConfirmationWindow(bool show) {
    if (show) {
        if (m_exitController) return;
        m_exitController = new KTExitAppConfirmationController(m_window.get());
        m_exitController->setDelegate(this);
        m_exitController->window()->show();
        m_exitController->window()->raise();
        return;
    }
    if (!m_exitController) return;
    // Released from inside its own button's click: the window goes later.
    m_exitController->window()->hide();
    delete m_exitController;
    m_exitController = nullptr;
}

void KTRootWindowController::exitController(KTExitAppConfirmationController*, bool shouldExitApp) {
    showExitConfirmationWindow(false);
    auto* app = Kelvoda_Tidestorage_UIAppDelegate::shared();
    if (!shouldExitApp) {
        if (app) app->replyToApplicationShouldTerminate(false);
        return;
    }
    auto* manager = KTBackupManager::sharedManager();
    if (manager->backupAllDevices())
        manager->manageBackupForAllDevices(false);
    else
        manager->manageBackup();
    // Lets the stopping backup's main-thread work run before the process ends.
    MainThread::instance().runFor(std::chrono::milliseconds(1000));
    if (app) app->replyToApplicationShouldTerminate(true);
}

// --- Newer-version drive window ---------------------------------------------------

void KTRootWindowController::showUnsupportedDeviceWindow(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    closeUnsupportedDeviceWindow();
    showCover(true);
    m_unsupportedController = new UnSupportedDeviceController(device, m_window.get());
    m_unsupportedController->setDelegate(this);
    QWidget* window = m_unsupportedController->window();
    QPoint centre = m_window->geometry().center();
    window->move(centre.x() - kUnsupportedOffsetX, centre.y() - kUnsupportedOffsetY);
    window->show();
    window->raise();
    if (m_statusbar) m_statusbar->setMenuWhenHigherVersionDevicePopupOpen();
    addDeviceListController(true);
}

void KTRootWindowController::closeUnsupportedDeviceWindow() {
    if (!m_unsupportedController) return;
    m_unsupportedController->window()->hide();
    delete m_unsupportedController;
    m_unsupportedController = nullptr;
    if (m_statusbar) m_statusbar->enableMenuWhenHigherVersionDevicePopupOpen();
}

void KTRootWindowController::controller(UnSupportedDeviceController* controller, bool) {
    auto* updater = KTAutoUpdater::autoUpdater();
    if (updater->isUpdateAvailable()) {
        updater->installUpdate();
        showCover(false);
        closeUnsupportedDeviceWindow();
        return;
    }
    std::string text = KTLanguage::localizedString("Error_600").value_or("Error_600");
    if (controller) controller->showErrorMessage(text);
}

void KTRootWindowController::controllerShouldExit(UnSupportedDeviceController*, bool) {
    showCover(false);
    closeUnsupportedDeviceWindow();
    // Quitting goes through the quit gate: a running backup is confirmed.
    if (auto* app = Kelvoda_Tidestorage_UIAppDelegate::shared())
        app->requestTermination();
    else
        QApplication::quit();
}

void KTRootWindowController::controllerShouldIgnore(UnSupportedDeviceController* controller, bool) {
    std::shared_ptr<KTDeviceSettings> ignored = controller ? controller->deviceSettings() : nullptr;
    if (ignored && ignored->bSDName()) HostController::sharedInstance()->removeDeviceOfBSDName(*ignored->bSDName());
    showCover(false);
    closeUnsupportedDeviceWindow();
    decideWindowToBePresentedAtStartup();
    auto appVersion = KTUtilities::applicationConfigValue("app.Version").value_or("");
    for (const auto& drive : HostController::sharedInstance()->devices()) {
        if (!drive || drive == ignored) continue;
        if (KTAutoUpdater::compareVersion(appVersion, drive->version().value_or("")) < 0) {
            KTNotificationController::postServiceNotification(kHigherVersionDeviceInserted,
                                                              KTAutoUpdater::autoUpdater(), drive);
            break;
        }
    }
}

// --- Status item -------------------------------------------------------------------

void KTRootWindowController::didCloseDeviceFullBubbleAndStopAnimation() {}

void KTRootWindowController::didOpenManageBackup(KTStatusbarManager*) {}

void KTRootWindowController::didOpenStratoharborWindow(KTStatusbarManager*) {
    decideWindowToBePresentedAtStartup();
    showWindow();
}

void KTRootWindowController::didOpenDeviceSetup(KTStatusbarManager*) {
    if (m_unsupportedController) {
        showCover(false);
        closeUnsupportedDeviceWindow();
    }
    if (m_passwordScreen) {
        showCover(false);
        closePasswordScreen();
    }
    addDeviceListController(true);
    showWindow();
}

QString KTRootWindowController::helpPageAddress() {
    QString base = QString::fromStdString(UtilitySettings::resourceValue("shell.helpBaseURL").value_or(""));
    while (base.endsWith('/')) base.chop(1);
    return base + "/app/answers/detail/a_id/1120/";
}

void KTRootWindowController::didOpenHelp(KTStatusbarManager*) {
    QString address = helpPageAddress();
    QUrl url(address);
    // Only a web page of the configured server is handed to the browser.
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http")) return;
    if (m_urlOpener)
        m_urlOpener(address);
    else
        QDesktopServices::openUrl(url);
}

// --- Desktop notices ------------------------------------------------------------------

void KTRootWindowController::navigateApplicationToDevice(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device || !device->bSDName()) return;
    auto* host = HostController::sharedInstance();
    for (const auto& drive : host->devices()) {
        if (drive && drive->bSDName() == device->bSDName()) {
            host->setCurrentDevice(drive);
            setShowingBackupWindow(true);
            showWindow();
            return;
        }
    }
}

void KTRootWindowController::navigateApplicationWithLandingPagesWithBackup(bool backup) {
    auto* manager = KTBackupManager::sharedManager();
    if (backup && !HostController::sharedInstance()->devices().empty()) {
        if (!manager->backInPrgress()) manager->manageBackupForAllDevices(true);
        return;
    }
    decideWindowToBePresentedAtStartup();
    showWindow();
}

// --- Device password prompt -----------------------------------------------------

void KTRootWindowController::showPasswordScreen(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    // One prompt at a time: a second request for the same drive waits on
    // the answer of the one on screen.
    if (m_passwordScreen) {
        auto shown = m_passwordScreen->deviceSettings();
        // A prompt that has already answered cannot answer the new request.
        if (shown && shown->mountPoint() == device->mountPoint() && !m_passwordScreen->isFinished()) return;
        closePasswordScreen();
    }
    showCover(true);
    m_passwordScreen = new PasswordScreenController(device, this, m_window.get());
    m_passwordScreen->placeOver(m_window.get());
    m_passwordScreen->window()->show();
    m_passwordScreen->window()->raise();
}

void KTRootWindowController::closePasswordScreen() {
    if (!m_passwordScreen) return;
    PasswordScreenController* prompt = m_passwordScreen;
    m_passwordScreen = nullptr;
    // Whatever it still has queued must not reach this controller.
    prompt->setDelegate(nullptr);
    if (prompt->window()) prompt->window()->hide();
    prompt->deleteLater();
}

void KTRootWindowController::removeDriveFromHost(const std::shared_ptr<KTDeviceSettings>& device) {
    if (device && device->bSDName()) HostController::sharedInstance()->removeDeviceOfBSDName(*device->bSDName());
}

void KTRootWindowController::controller(PasswordScreenController* prompt, bool isAuthenticated) {
    // A prompt that was already closed speaks for nobody.
    if (prompt != m_passwordScreen) return;
    auto device = prompt ? prompt->deviceSettings() : nullptr;
    if (device) device->setAuthenticated(isAuthenticated);
    if (!isAuthenticated) return;
    HostController::sharedInstance()->setCurrentDevice(device);
    showCover(false);
    closePasswordScreen();
    setShowingBackupWindow(true);
    showWindow();
    if (m_statusbar) m_statusbar->updateBackupStatusIcon();
}

void KTRootWindowController::controllerShouldDismissAuthDialogBox(PasswordScreenController* prompt, bool) {
    // A prompt that was already closed speaks for nobody.
    if (prompt != m_passwordScreen) return;
    auto device = prompt ? prompt->deviceSettings() : nullptr;
    showCover(false);
    closePasswordScreen();
    removeDriveFromHost(device);
    decideWindowToBePresentedAtStartup();
}

void KTRootWindowController::closeAuthenticationWindowIfOpenedWhileBackup(PasswordScreenController* prompt) {
    // A prompt that was already closed speaks for nobody.
    if (prompt != m_passwordScreen) return;
    auto device = prompt ? prompt->deviceSettings() : nullptr;
    showCover(false);
    closePasswordScreen();
    if (HostController::sharedInstance()->devices().size() == 1 && device) {
        HostController::sharedInstance()->setCurrentDevice(device);
        setShowingBackupWindow(true);
        showWindow();
    }
}

void KTRootWindowController::decideWindowToPresentOnCancelingAuthController(PasswordScreenController* prompt) {
    // A prompt that was already closed speaks for nobody.
    if (prompt != m_passwordScreen) return;
    auto device = prompt ? prompt->deviceSettings() : nullptr;
    showCover(false);
    closePasswordScreen();
    removeDriveFromHost(device);
    decideWindowToBePresentedAtStartup();
}
