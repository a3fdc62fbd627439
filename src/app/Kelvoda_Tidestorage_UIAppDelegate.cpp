#include "app/Kelvoda_Tidestorage_UIAppDelegate.h"

#include "app/KTAboutWindowController.h"
#include "app/KTFirstLaunchWizard.h"
#include "app/KTGrowlNotificationManager.h"
#include "app/KTLaunchTexts.h"
#include "app/KTMenuBar.h"
#include "app/KTRootWindowController.h"
#include "app/KTSplashWindow.h"
#include "app/PreferenceDelegate.h"
#include "app/QtAlertPresenter.h"
#include "app/SettingsPopup.h"
#include "app/StatusItem.h"
#include "appcore/AppUpdateNotifier.h"
#include "appcore/KTAutoUpdater.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "appcore/SoftwareUpdater.h"
#include "common/ApplicationSettings.h"
#include "common/KTApplicationLinksSettings.h"
#include "common/KTLanguage.h"
#include "crashlogger/CrashReporter.h"
#include "crashlogger/QMCrashManager.h"
#include "exception/ExceptionManager.h"
#include "exception/KTExceptionHandler.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/PlatformException.h"
#include "platform/UserDefaults.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"
#include "utility/UncaughtExceptionHandler.h"
#include "utility/UtilitySettings.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QUrl>
#include <QWidget>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

namespace {

Kelvoda_Tidestorage_UIAppDelegate* g_delegate = nullptr;

const char* const kAlertIcon = "MAC_60-WITH-SHADE-1.png";
// Seven days between automatic update checks.
constexpr std::chrono::seconds kUpdateCheckInterval{604800};

// The updater's notices go to the desktop notification manager; a click on
// the update notice installs the update.
class UpdateNoticeRelay : public AppUpdateNotifier {
public:
    void postGrowlNotification(const std::string& name, const std::string& title, const std::string& description,
                               const std::string& identifier, const std::optional<Context>& context) override {
        NotificationInfo clickContext;
        if (context) {
            NotificationInfo::Dictionary dictionary;
            for (const auto& [key, value] : *context) dictionary.emplace(key, NotificationInfo(value));
            clickContext = NotificationInfo(std::move(dictionary));
        }
        KTGrowlNotificationManager::sharedManager()->postGrowlNotification(name, title, description, identifier,
                                                                           clickContext);
    }
};

}  // namespace

Kelvoda_Tidestorage_UIAppDelegate::Kelvoda_Tidestorage_UIAppDelegate(bool startedHidden)
    : m_startedHidden(startedHidden) {
    g_delegate = this;
    m_window = std::make_unique<KTSplashWindow>();
    installMenuHandler();
    m_applicationMenu = std::make_unique<QMenu>("Strato Harbor\u2122");
    m_aboutAction = m_applicationMenu->addAction("About Strato Harbor\u2122");
    m_applicationMenu->addSeparator();
    m_preferencesAction = m_applicationMenu->addAction("Preferences\u2026");
    m_applicationMenu->addSeparator();
    m_hideAction = m_applicationMenu->addAction("Hide Strato Harbor\u2122");
    m_applicationMenu->addSeparator();
    m_quitAction = m_applicationMenu->addAction("Quit Strato Harbor\u2122");
    connect(m_quitAction, &QAction::triggered, this, [this] { requestTermination(); });
    setApplicationMenuActionsEnabled(true);
}

void Kelvoda_Tidestorage_UIAppDelegate::retranslateApplicationMenu() {
    // Before a language is chosen the English texts stay.
    auto set = [](QAction* action, const char* key, const QString& suffix = {}) {
        if (auto text = KTLanguage::localizedString(key); text && !text->empty())
            action->setText(QString::fromStdString(*text) + suffix);
    };
    set(m_aboutAction, "AboutFrom_lblAboutFormTitle_Text");
    set(m_preferencesAction, "Preference_Text", QString::fromUtf8("\u2026"));
    set(m_hideAction, "AppMenu_Hide_Text");
    set(m_quitAction, "AppMenu_Quit_Text");
}

// The Preferences window reports a saved schedule to the menu handler,
// which announces it.
class Kelvoda_Tidestorage_UIAppDelegate::PreferenceRelay : public PreferenceDelegate {
public:
    explicit PreferenceRelay(KTMenuBar* menu) : m_menu(menu) {}
    void preference(SettingsPopup* controller, const NotificationInfo& didChangeSchedule) override {
        m_menu->preference(controller, didChangeSchedule);
    }

private:
    KTMenuBar* m_menu;
};

void Kelvoda_Tidestorage_UIAppDelegate::installMenuHandler() {
    m_menuBar = std::make_unique<KTMenuBar>();
    m_preferenceRelay = std::make_unique<PreferenceRelay>(m_menuBar.get());
    m_menuBar->setAboutWindowOpener([this] {
        if (!m_about) m_about = std::make_unique<AboutStratoharbor>();
        m_about->showAboutWindow();
    });
    m_menuBar->setPreferenceWindowOpener([this](KTMenuBar*, const KTPreferenceWindowSettings& settings) {
        // A fresh window each time; the previous one goes once control has
        // left it (it may be the one whose OK is running).
        if (m_preferences) {
            m_preferences->close();
            m_preferences.release()->deleteLater();
        }
        // A pop-up of the main window, as its other pop-ups are.
        m_preferences = std::make_unique<SettingsPopup>(KTRootWindowController::sharedWindowController()->window());
        m_preferences->setDelegate(m_preferenceRelay.get());
        m_preferences->setNumberOfUpdates(settings.numberOfUpdates ? 1 : 0);
        m_preferences->setUpdateCheckFailed(settings.updateCheckFailed);
        m_preferences->setDeviceLockMode(settings.deviceLockMode);
        m_preferences->setBackupFrequencyChosen(settings.backupFrequencyChosen);
        m_preferences->setBackupDayChosen(settings.backupDayChosen);
        m_preferences->setBackupDayTimeChosen(settings.backupDayTimeChosen);
        m_preferences->setLastSchedule(settings.backupFrequencyChosen, settings.backupDayChosen,
                                       settings.backupDayTimeChosen);
        m_preferences->scheduleBackupViewWithFrequency(settings.backupFrequencyChosen);
        m_preferences->showWindow();
    });
}

Kelvoda_Tidestorage_UIAppDelegate::~Kelvoda_Tidestorage_UIAppDelegate() {
    if (g_delegate == this) g_delegate = nullptr;
    if (m_crashDelegate && QMCrashManager::sharedCrashManager()->delegate() == this)
        QMCrashManager::sharedCrashManager()->setDelegate(nullptr);
    ExceptionManager::setQuitRequestHandler({});
    if (m_ownedAutoUpdater) KTAutoUpdater::setApplicationAutoUpdater(nullptr);
    if (m_softwareUpdater) m_softwareUpdater->stop();
    if (m_splashTimer) MainThread::instance().cancelTimer(m_splashTimer);
}

Kelvoda_Tidestorage_UIAppDelegate* Kelvoda_Tidestorage_UIAppDelegate::shared() { return g_delegate; }

void Kelvoda_Tidestorage_UIAppDelegate::setApplicationMenuActionsEnabled(bool enabled) {
    for (QAction* action : {m_aboutAction, m_preferencesAction, m_hideAction}) {
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        action->setEnabled(enabled);
    }
    if (!enabled) return;
    connect(m_aboutAction, &QAction::triggered, m_menuBar.get(), &KTMenuBar::showAbout);
    connect(m_preferencesAction, &QAction::triggered, m_menuBar.get(), &KTMenuBar::showPreferenceWindow);
    connect(m_hideAction, &QAction::triggered, this, [this] { hideApplication(); });
}

// --- Launch -------------------------------------------------------------------

void Kelvoda_Tidestorage_UIAppDelegate::applicationWillFinishLaunching() {
    KTAutoUpdater::updateFromPreInstallApplicationConfiguration();

    // The feed comes from the application links ("app.shUpdateURL").
    // Ours, so that its worker is joined when the application goes.
    m_ownedSoftwareUpdater = std::make_unique<SoftwareUpdater>();
    m_softwareUpdater = m_ownedSoftwareUpdater.get();
    m_softwareUpdater->configureFromSettings();
    m_softwareUpdater->setAutomaticallyChecksForUpdates(true);
    m_softwareUpdater->setUpdateCheckInterval(kUpdateCheckInterval);
    m_softwareUpdater->setAutomaticallyDownloadsUpdates(true);
    if (!m_autoUpdater) {
        m_ownedAutoUpdater = std::make_unique<KTAutoUpdater>(m_softwareUpdater);
        m_autoUpdater = m_ownedAutoUpdater.get();
        KTAutoUpdater::setApplicationAutoUpdater(m_autoUpdater);
    }
    m_autoUpdater->setNotifier(std::make_shared<UpdateNoticeRelay>());
    if (m_updateChecksEnabled) m_softwareUpdater->start();

    auto culture = KTUtilities::applicationConfigValue("app.culture");
    auto launchAtStartup = KTUtilities::applicationConfigValue("app.launchAtStartup");
    if (culture && launchAtStartup == std::optional<std::string>("true")) {
        KTLanguage::setApplicationLangauge(culture);
    } else {
        // The wizard chooses the language; the splash stays invisible until then.
        m_window->shrinkToZeroSize();
    }
}

std::string Kelvoda_Tidestorage_UIAppDelegate::crashSubmissionURL(const std::string& base,
                                                                  const std::string& hostName) {
    // The host name goes into a query: encode it so it cannot change the address.
    QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(hostName + "_crashlog.txt"));
    return base + "/zephyr/fupload?udid=CrashLogs&fname=" + encoded.toStdString();
}

void Kelvoda_Tidestorage_UIAppDelegate::applicationDidFinishLaunching() {
    Console::log("Now starting the crash logger");
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    auto* crash = QMCrashManager::sharedCrashManager();
    crash->setSubmissionURL(
        crashSubmissionURL(UtilitySettings::resourceValue("shell.crashReportBaseURL").value_or(""), host));
    crash->setAutoSubmitDeviceUDID(true);
    crash->setLoggingEnabled(false);
    crash->setLogCrashThreadStacks(false);
    crash->setDelegate(this);
    m_crashDelegate = true;
    // Automatic submission only saves reports on this computer without
    // asking; nothing uploads them.
    crash->setAutoSubmitCrashReport(true);
    crash->setShowAlwaysButton(true);

    KTExceptionHandler::sharedHandler().registerExceptionHandler();
    // The terminate handlers installed from here on replace the crash
    // reporter's; they hand it the uncaught exception before they abort.
    KTExceptionHandler::setUncaughtExceptionRecorder(&CrashReporter::recordCurrentException);
    InstallUncaughtExceptionHandler();
    // A failure that must end the application asks through the quit gate.
    ExceptionManager::setQuitRequestHandler([] {
        MainThread::instance().post([] {
            if (auto* app = Kelvoda_Tidestorage_UIAppDelegate::shared()) app->requestTermination();
        });
    });
    // Finished drives are reported as desktop notices.
    KTBackupManager::sharedManager()->setNotifier(KTGrowlNotificationManager::backupResultNotifier());

    if (m_startedHidden) {
        Console::log("login item");
        m_pIsLoginItem = true;
    } else {
        Console::log("Not a login item");
        m_pIsLoginItem = false;
    }
    presentApplicationWindowV2();
}

std::optional<std::filesystem::path> Kelvoda_Tidestorage_UIAppDelegate::unwritableFolder() {
    // The application folder may be read-only; what it writes goes to the
    // user's folders, which must be writable.
    for (const auto& dir : {AppPaths::configDir(), AppPaths::stateDir()}) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec || ::access(dir.c_str(), W_OK) != 0) return dir;
    }
    return std::nullopt;
}

void Kelvoda_Tidestorage_UIAppDelegate::presentApplicationWindowV2() {
    try {
        if (KTUtilities::applicationConfigValue("app.launchAtStartup") == std::optional<std::string>("false")) {
            if (auto folder = unwritableFolder()) {
                Console::log("Stratoharbor cannot write to " + folder->string());
                AlertRequest alert;
                alert.title = QtAlertPresenter::kDefaultTitle;
                alert.iconName = kAlertIcon;
                alert.informativeText = getUnwritableFolderMessage(folder->string());
                alert.buttons = {"OK"};
                AlertPresenter::instance().runModal(alert);
                terminate(kExitUnwritableFolder);
                return;
            }
            // The page on screen keeps the wizard alive; it tells this
            // delegate when set-up is done.
            auto wizard = std::make_shared<KTFirstLaunchWizard>();
            wizard->setDelegate(this);
            wizard->launchWelcomeSetupScreen();
            auto& defaults = UserDefaults::standardUserDefaults();
            defaults.removeObjectForKey("BACKUP_SUCCESS_ONCE");
            defaults.removeObjectForKey("SINGLE_SERVICE_CONFIGURED");
            defaults.removeObjectForKey("FIRST_DEVICE_DETECTED");
            defaults.synchronize();
            setApplicationMenuActionsEnabled(false);
        } else {
            presentSplashScreenV2();
        }
    } catch (const PlatformException&) {
        // The launch step ends here.
    }
}

void Kelvoda_Tidestorage_UIAppDelegate::presentSplashScreenV2() {
    try {
        setApplicationMenuActionsEnabled(false);
        m_window->show();
        HostController::sharedInstance()->startApplication();
        m_engineStarted = true;
        m_splashTimerPending = true;
        m_splashTimer = MainThread::instance().startTimer(m_splashDuration, false, [this] {
            m_splashTimer = 0;
            m_splashTimerPending = false;
            removeSplashScreenV2();
        });
    } catch (const PlatformException& failure) {
        Console::log(std::string("The engine could not be started: ") + failure.what());
    }
}

void Kelvoda_Tidestorage_UIAppDelegate::removeSplashScreenV2() {
    try {
        m_window->hide();
        if (m_softwareUpdater && m_updateChecksEnabled) m_softwareUpdater->checkForUpdatesInBackground();
        // The main window controller also owns the status item, the
        // scheduler and the password prompt of a waiting backup: a login
        // item needs it too, only not on screen.
        auto* root = KTRootWindowController::sharedWindowController();
        if (!m_pIsLoginItem)
            root->showWindow();
        else if (!StatusItem::systemTrayAvailable())
            // Nothing else would lead back to the application.
            root->minimizeWindow();
    } catch (const PlatformException& failure) {
        Console::log(std::string("The main window could not be shown: ") + failure.what());
    }
}

void Kelvoda_Tidestorage_UIAppDelegate::presentApplicationMainWindow() {
    // The culture may have changed in the wizard.
    m_window->setBackgroundFromSplashImage();
    m_window->restoreFrame();
    presentSplashScreenV2();
}

// --- Quit ---------------------------------------------------------------------

Kelvoda_Tidestorage_UIAppDelegate::TerminateReply Kelvoda_Tidestorage_UIAppDelegate::applicationShouldTerminate() {
    if (!KTBackupManager::sharedManager()->backInPrgress()) return TerminateReply::Now;
    KTRootWindowController::sharedWindowController()->showExitConfirmationWindow(true);
    return TerminateReply::Later;
}

void Kelvoda_Tidestorage_UIAppDelegate::requestTermination() {
    if (m_terminationPending) return;
    switch (applicationShouldTerminate()) {
        case TerminateReply::Now:
            terminate();
            break;
        case TerminateReply::Later:
            m_terminationPending = true;
            break;
        case TerminateReply::Cancel:
            break;
    }
}

void Kelvoda_Tidestorage_UIAppDelegate::replyToApplicationShouldTerminate(bool shouldTerminate) {
    m_terminationPending = false;
    if (shouldTerminate) terminate();
}

void Kelvoda_Tidestorage_UIAppDelegate::terminate(int exitCode) {
    if (m_terminate) {
        m_terminate(exitCode);
        return;
    }
    // Drive status written on the host's threads must reach the drive
    // before the process goes.
    HostController::sharedInstance()->waitForStatusWrites();
    // A quit asked for during the launch comes before the event loop runs,
    // and a loop that is not running ignores it: queue it, so the loop ends
    // as soon as it starts (or at once when it already runs).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

void Kelvoda_Tidestorage_UIAppDelegate::applicationWillResignActive() {
    KTNotificationController::postServiceNotification(kUserClickedOutsideApplicationWindow, this, NotificationInfo{});
}

void Kelvoda_Tidestorage_UIAppDelegate::applicationShouldOpenUntitledFile() {
    KTRootWindowController::sharedWindowController()->showWindow();
}

void Kelvoda_Tidestorage_UIAppDelegate::activateFromAnotherLaunch() {
    if (m_engineStarted && !m_splashTimerPending) {
        unhideApplication();
        return;
    }
    // Still starting (the wizard or the splash): what is on screen comes forward.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || StatusItem::isStatusAreaWidget(widget)) continue;
        widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
        widget->raise();
        widget->activateWindow();
    }
}

void Kelvoda_Tidestorage_UIAppDelegate::hideApplication() {
    applicationWillHide();
    // Without a status area the main window, minimised, is the way back.
    QWidget* keep = nullptr;
    if (!StatusItem::systemTrayAvailable() && KTRootWindowController::hasSharedWindowController())
        keep = KTRootWindowController::sharedWindowController()->window();
    // The application's windows only: the status item stays where it is.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget != keep && !StatusItem::isStatusAreaWidget(widget)) widget->hide();
    if (keep) KTRootWindowController::sharedWindowController()->minimizeWindow();
}

void Kelvoda_Tidestorage_UIAppDelegate::unhideApplication() {
    applicationWillUnhide();
    KTRootWindowController::sharedWindowController()->showWindow();
    applicationDidUnhide();
}

void Kelvoda_Tidestorage_UIAppDelegate::applicationWillHide() {
    Console::log("Application is going be hidden");
    auto* root = KTRootWindowController::sharedWindowController();
    if (root->hiddenWhileBackup()) root->setShowingBackupWindow(false);
}

void Kelvoda_Tidestorage_UIAppDelegate::applicationWillUnhide() {
    Console::log("Application is going be unhidden");
    auto* root = KTRootWindowController::sharedWindowController();
    if (root->hiddenWhileBackup()) root->addDeviceListController(true);
}

void Kelvoda_Tidestorage_UIAppDelegate::applicationDidUnhide() {
    auto* root = KTRootWindowController::sharedWindowController();
    if (root->hiddenWhileBackup()) {
        root->decideWindowToBePresentedAtStartup();
        root->setHiddenWhileBackup(false);
    }
}

std::string Kelvoda_Tidestorage_UIAppDelegate::getUnwritableFolderMessage(const std::string& folder) {
    return KTLaunchTexts::getUnwritableFolderMessage(folder);
}
