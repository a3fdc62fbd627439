// The launch order, the first-launch gate, the splash, the login-item case
// and the quit gate of the application delegate, with the real engine on
// fake drives.
#include "AppTestSupport.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/Kelvoda_Tidestorage_UIAppDelegate.h"
#include "app/KTAboutWindowController.h"
#include "app/KTExitAppConfirmationController.h"
#include "app/KTLaunchTexts.h"
#include "app/KTMenuBar.h"
#include "app/KTRootWindowController.h"
#include "app/KTSplashWindow.h"
#include "app/KTStatusbarManager.h"
#include "app/SettingsPopup.h"
#include "app/StatusItem.h"
#include "appcore/KTAutoUpdater.h"
#include "appcore/KTBackupManager.h"
#include "appcore/SoftwareUpdater.h"
#include "AppSeams.h"
#include "common/KTLanguage.h"
#include "FakeDiskWatcher.h"
#include "host/HostController.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "PlatformSeams.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using sfsupport::LiveConfig;

namespace {

// A live configuration with the launch keys as given (nothing: key absent).
void writeLaunchConfig(const std::optional<std::string>& launchAtStartup, const std::optional<std::string>& culture) {
    // These two settings are written in every case; the launch keys are left out entirely when not
    // given, which is a different case from an empty value. Values are pasted into the XML
    // unescaped, so callers must pass text without markup characters.
    std::string settings =
        "<setting name=\"METADATAFILEPATH\" type=\"string\"><value>Stratoharbor/Settings/</value></setting>"
        "<setting name=\"app.Version\" type=\"string\"><value>1.0</value></setting>";
    if (launchAtStartup)
        settings +=
            "<setting name=\"app.launchAtStartup\" type=\"string\"><value>" + *launchAtStartup + "</value></setting>";
    if (culture) settings += "<setting name=\"app.culture\" type=\"string\"><value>" + *culture + "</value></setting>";
    LiveConfig::write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>" +
                      settings + "</appSettings></Configuration></KtrvSettings>");
}

std::vector<QWidget*> visibleWindows() {
    std::vector<QWidget*> out;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) out.push_back(widget);
    return out;
}

}  // namespace

// Runs the delegate's launch callbacks by hand, without the application's event loop; tests pump
// events themselves when a timer has to fire. The disks are fake and console lines are collected
// before a delegate exists, so nothing logged during launch is missed.
class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() {
        // The fake watcher has to exist before the factory that hands it out, and both before
        // launch() makes a delegate.
        m_disks = std::make_shared<FakeDiskWatcher>();
        m_diskWatcherFactorySeam.emplace(FakeDiskWatcher::factoryFor(m_disks));
        m_consoleSinkSeam.emplace([this](const std::string& line) { m_console.push_back(line); });
        KTLanguage::reset();
    }
    // Teardown order matters: the delegate goes first, then the shared main window controller,
    // then any window still open. Events are pumped while the seams are still in place, so late
    // work still meets the fakes. The backup flag is cleared because the shared manager outlives
    // the test and would make the next quit ask for confirmation.
    ~AppDelegateTest() override {
        m_delegate.reset();
        KTRootWindowController::resetSharedWindowController();
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
        apptest::pumpFor(50ms);
        KTBackupManager::sharedManager()->setBackInPrgress(false);
        // The sink writes to m_console through this fixture, so it is removed while that member
        // still exists.
        m_consoleSinkSeam.reset();
        m_diskWatcherFactorySeam.reset();
        KTLanguage::reset();
        m_systemTrayAvailabilitySeam.reset();
    }

    // realQuit: the application's own quit instead of counting quits.
    Kelvoda_Tidestorage_UIAppDelegate& launch(bool hidden = false, bool realQuit = false) {
        // A second call in one test replaces the delegate: the new one is constructed before the
        // old one is destroyed, so both exist for a moment. A reference returned by an earlier
        // call is dangling afterwards.
        m_delegate = std::make_unique<Kelvoda_Tidestorage_UIAppDelegate>(hidden);
        // Long enough for a test to see the splash before the main window replaces it, short
        // enough not to slow the suite.
        m_delegate->setSplashDuration(150ms);
        m_delegate->setUpdateChecksEnabled(false);
        // Set before the launch callbacks, because launching can itself ask to quit, as it does
        // when a folder cannot be written. With realQuit the counter stays at 0.
        if (!realQuit) m_delegate->setTerminator([this](int) { ++m_terminations; });
        m_delegate->applicationWillFinishLaunching();
        m_delegate->applicationDidFinishLaunching();
        return *m_delegate;
    }
    static bool rootWindowVisible() { return KTRootWindowController::sharedWindowController()->window()->isVisible(); }
    // Finds the text as a case-sensitive substring of a collected line, so callers need not know
    // what surrounds it.
    bool logged(const std::string& line) const {
        for (const auto& l : m_console)
            if (l.find(line) != std::string::npos) return true;
        return false;
    }

    LiveConfig m_config;  // removed again at the end
    std::shared_ptr<FakeDiskWatcher> m_disks;
    RecordingAlerts::Scope m_alerts;
    std::unique_ptr<Kelvoda_Tidestorage_UIAppDelegate> m_delegate;
    std::vector<std::string> m_console;
    int m_terminations = 0;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedDiskWatcherFactory> m_diskWatcherFactorySeam;
    std::optional<ScopedSystemTrayAvailability> m_systemTrayAvailabilitySeam;
};

TEST_F(AppDelegateTest, FirstLaunchStartsTheWizardAloneAndTheSplashPathAfterIt) {
    writeLaunchConfig("false", std::string("en-US"));
    auto& defaults = UserDefaults::standardUserDefaults();
    // The flags are set beforehand so that the checks after launch prove their removal; hasKey
    // tells a removed key from one stored as false.
    for (const char* key : {"BACKUP_SUCCESS_ONCE", "SINGLE_SERVICE_CONFIGURED", "FIRST_DEVICE_DETECTED"})
        defaults.setBool(true, key);

    auto& app = launch();

    for (const char* key : {"BACKUP_SUCCESS_ONCE", "SINGLE_SERVICE_CONFIGURED", "FIRST_DEVICE_DETECTED"})
        EXPECT_FALSE(defaults.hasKey(key)) << key;
    EXPECT_FALSE(app.engineStarted());
    EXPECT_EQ(app.window()->size(), QSize(0, 0));
    // About, Preferences and Hide do nothing while the wizard runs.
    auto actions = app.applicationMenu()->actions();
    for (int position : {0, 2, 4}) EXPECT_FALSE(actions[position]->isEnabled()) << position;
    auto shown = visibleWindows();
    // An assertion that stops the test, since front() below needs an element.
    ASSERT_EQ(shown.size(), 1u) << "only the wizard's page is on screen";
    apptest::saveScreenshot(shown.front(), "launch_first_wizard");
    EXPECT_TRUE(logged("Not a login item"));

    // The wizard's end continues as a later launch does.
    app.presentApplicationMainWindow();
    // The engine starts within the call itself, and the splash window grows from 0 x 0 to its full
    // size. The main window follows only once the splash time has run out, hence the wait.
    EXPECT_TRUE(app.engineStarted());
    EXPECT_EQ(app.window()->size(), QSize(397, 311));
    EXPECT_TRUE(app.window()->isVisible());
    ASSERT_TRUE(apptest::waitUntil([] { return rootWindowVisible(); }, 5000ms));
    EXPECT_FALSE(app.window()->isVisible());
    for (int position : {0, 2, 4}) EXPECT_TRUE(actions[position]->isEnabled()) << position;
    EXPECT_EQ(m_terminations, 0);
}

TEST_F(AppDelegateTest, FirstLaunchWithoutWritableFoldersNamesTheFolderAndEndsTheProcessWithAFailure) {
    // No culture is configured, so the alert's language has to come from the LANGUAGE variable set
    // below.
    writeLaunchConfig("false", std::nullopt);
    // A state folder below a plain file cannot be made, not even by root.
    TempDir home;
    { std::ofstream(home.path() / "file") << "x"; }
    const std::string stateHome = (home.path() / "file" / "state").string();
    // The test environment must define XDG_STATE_HOME: a std::string cannot be built from a null
    // pointer.
    const std::string savedStateHome = std::getenv("XDG_STATE_HOME");
    setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    setenv("LANGUAGE", "de", 1);
    auto before = visibleWindows();
    auto& app = launch(false, /*realQuit*/ true);
    // The environment is put back before the first assertion, so a failing one cannot leave later
    // tests with a blocked state folder.
    unsetenv("LANGUAGE");
    setenv("XDG_STATE_HOME", savedStateHome.c_str(), 1);

    auto alerts = m_alerts.recorder->alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Strato Harbor\u2122 Software");
    EXPECT_EQ(alerts[0].iconName, "MAC_60-WITH-SHADE-1.png");
    const std::string folder = stateHome + "/Stratoharbor";
    EXPECT_EQ(alerts[0].informativeText, KTLaunchTexts::getUnwritableFolderMessage("de", folder));
    // The line above compares with the same function that supplies the message; this fixed German
    // fragment shows that the text really is German and names the folder.
    EXPECT_NE(alerts[0].informativeText.find("Ordner " + folder + " schreiben"), std::string::npos);
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(app.engineStarted());
    EXPECT_EQ(visibleWindows(), before) << "no wizard, no splash";

    // The quit was asked for before the event loop ran, as in main(): the
    // loop must still end, with a failure status, instead of living on
    // without a window.
    QTimer guard;
    guard.setSingleShot(true);
    // If the loop does not end by itself, the guard ends it after five seconds with 99, so a hang
    // shows up as a failed comparison instead of a stuck test run.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    // This needs the real quit chosen at launch; the counting terminator would leave the loop
    // running until the guard fires.
    EXPECT_EQ(QApplication::exec(), Kelvoda_Tidestorage_UIAppDelegate::kExitUnwritableFolder);
}

TEST(AppDelegateFolders, TheFirstFolderThatCannotBeWrittenIsNamed) {
    TempDir home;
    { std::ofstream(home.path() / "file") << "x"; }
    const std::string blocked = (home.path() / "file").string();
    // Both variables must be set in the test environment, and their folders must be writable for
    // the first case to find nothing.
    const std::string config = std::getenv("XDG_CONFIG_HOME"), state = std::getenv("XDG_STATE_HOME");
    struct Case {
        std::string configHome, stateHome;
        std::optional<std::string> unwritable;
    };
    const std::vector<Case> cases = {
        {config, state, std::nullopt},
        {blocked + "/config", state, blocked + "/config/Stratoharbor"},
        {config, blocked + "/state", blocked + "/state/Stratoharbor"},
        {blocked + "/config", blocked + "/state", blocked + "/config/Stratoharbor"},
    };
    for (const auto& c : cases) {
        setenv("XDG_CONFIG_HOME", c.configHome.c_str(), 1);
        setenv("XDG_STATE_HOME", c.stateHome.c_str(), 1);
        auto found = Kelvoda_Tidestorage_UIAppDelegate::unwritableFolder();
        // Restored before the comparison, so each round starts from the original folders and the
        // failure text is built in a normal environment.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.unwritable)
            << c.configHome << " " << c.stateHome;
    }
}

TEST_F(AppDelegateTest, AnyLaunchValueButFalseTakesTheSplashPath) {
    struct Case {
        std::optional<std::string> launchAtStartup;
        std::optional<std::string> culture;
        bool languageSelected;
    };
    // The language is selected only in the case that has both "true" and a culture. A culture
    // alone is not enough: with the launch key absent or "yes", "en-US" selects nothing and the
    // splash shrinks to 0 x 0, though the engine still starts.
    const std::vector<Case> cases = {
        {std::string("true"), std::string("fr-FR"), true},
        {std::string("true"), std::nullopt, false},
        {std::nullopt, std::string("en-US"), false},
        {std::string("yes"), std::string("en-US"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launchAtStartup.value_or("(absent)") + " / " + c.culture.value_or("(absent)"));
        // Without this the French chosen in the first round would still be selected in the second,
        // where no language is expected.
        KTLanguage::reset();
        KTRootWindowController::resetSharedWindowController();
        writeLaunchConfig(c.launchAtStartup, c.culture);
        auto& app = launch();
        EXPECT_TRUE(app.engineStarted());
        EXPECT_EQ(KTLanguage::applicationLanguageFolder().has_value(), c.languageSelected);
        if (c.languageSelected) {
            EXPECT_EQ(KTLanguage::applicationLanguageFolder(), "French");
            EXPECT_EQ(app.window()->size(), QSize(397, 311));
            apptest::saveScreenshot(app.window(), "launch_splash");
        } else {
            // Shrunk to nothing, yet the splash path still runs.
            EXPECT_EQ(app.window()->size(), QSize(0, 0));
        }
        // The main window is held back by this timer, so it must still be hidden here and appear
        // in the wait below.
        EXPECT_TRUE(app.splashTimerPending());
        EXPECT_FALSE(rootWindowVisible());
        ASSERT_TRUE(apptest::waitUntil([] { return rootWindowVisible(); }, 5000ms));
        EXPECT_FALSE(app.window()->isVisible());
    }
}

TEST_F(AppDelegateTest, ALoginItemStartsTheEngineAndStaysReachable) {
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a status area" : "without a status area");
        // emplace removes the previous round's seam before it installs the new one. The lambda
        // copies the loop variable because it stays installed after the round has ended.
        m_systemTrayAvailabilitySeam.emplace([tray] { return tray; });
        KTRootWindowController::resetSharedWindowController();
        writeLaunchConfig("true", std::string("en-US"));
        auto& app = launch(/*hidden*/ true);
        EXPECT_TRUE(app.isLoginItem());
        EXPECT_TRUE(logged("login item"));
        EXPECT_TRUE(app.engineStarted());
        ASSERT_TRUE(apptest::waitUntil([&] { return !app.splashTimerPending(); }, 5000ms));
        // Gives a window that should stay hidden the time to appear, so that the checks below do
        // not pass merely by being early.
        apptest::pumpFor(50ms);
        // The main window controller exists (status item, scheduler, prompts).
        ASSERT_TRUE(KTRootWindowController::hasSharedWindowController());
        auto* root = KTRootWindowController::sharedWindowController();
        EXPECT_NE(root->statusbarManager(), nullptr);
        EXPECT_FALSE(app.window()->isVisible());
        // With a status area the window stays off screen; without one it is
        // the only way back, so it waits minimised.
        EXPECT_EQ(rootWindowVisible(), !tray);
        // Qt counts a minimised window as visible, so without a status area both this check and
        // the one above expect true.
        EXPECT_EQ(root->window()->isMinimized(), !tray);
    }
}

TEST_F(AppDelegateTest, WithoutAStatusAreaTheMainWindowOffersItsMenuAndClosingOrHidingMinimisesIt) {
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a status area" : "without a status area");
        m_systemTrayAvailabilitySeam.emplace([tray] { return tray; });
        KTRootWindowController::resetSharedWindowController();
        writeLaunchConfig("true", std::string("en-US"));
        auto& app = launch();
        ASSERT_TRUE(apptest::waitUntil([] { return rootWindowVisible(); }, 5000ms));
        auto* root = KTRootWindowController::sharedWindowController();
        QMainWindow* window = root->window();

        // The status item's commands, the same actions, in the window's menu bar.
        QMenu* statusMenu = root->statusbarManager()->menu();
        if (tray) {
            EXPECT_EQ(root->statusMenuInWindow(), nullptr);
        } else {
            ASSERT_NE(root->statusMenuInWindow(), nullptr);
            // The lists hold pointers, so equality means the very same actions: enabling or
            // renaming one shows in both menus, with nothing to keep in step.
            EXPECT_EQ(root->statusMenuInWindow()->actions(), statusMenu->actions());
            EXPECT_TRUE(window->menuBar()->actions().contains(root->statusMenuInWindow()->menuAction()));
            EXPECT_EQ(root->statusMenuInWindow()->title().toStdString(),
                      KTLanguage::localizedString("MainMenu_Backup_Text").value_or("?"));
            apptest::saveScreenshot(window, "main_window_without_status_area");
        }

        // The user closes the window from its title bar.
        window->windowHandle()->close();
        apptest::pumpFor(30ms);
        EXPECT_EQ(window->isVisible(), !tray);
        EXPECT_EQ(window->isMinimized(), !tray);

        // Opening it again and hiding the application.
        root->showWindow();
        // Showing must also undo the minimising from the step before, or the hide check below
        // would pass without hideApplication doing anything.
        EXPECT_FALSE(window->isMinimized());
        app.hideApplication();
        EXPECT_EQ(window->isVisible(), !tray);
        EXPECT_EQ(window->isMinimized(), !tray);
        // Ends the round's delegate here, so the next round drops the main window controller with
        // no delegate left that refers to it.
        m_delegate.reset();
    }
}

TEST_F(AppDelegateTest, QuitGateAsksWhileABackupRuns) {
    writeLaunchConfig("true", std::string("en-US"));
    auto& app = launch();
    auto* root = KTRootWindowController::sharedWindowController();

    // Nothing running: the application ends at once, without a window.
    EXPECT_EQ(app.applicationShouldTerminate(), Kelvoda_Tidestorage_UIAppDelegate::TerminateReply::Now);
    app.requestTermination();
    EXPECT_EQ(m_terminations, 1);
    EXPECT_EQ(root->exitConfirmation(), nullptr);

    // A backup runs: the confirmation comes up; Cancel keeps everything.
    KTBackupManager::sharedManager()->setBackInPrgress(true);
    app.requestTermination();
    ASSERT_NE(root->exitConfirmation(), nullptr);
    // A child widget is visible only when its ancestors are, so this also shows that the main
    // window was brought up for the question.
    EXPECT_TRUE(root->exitConfirmation()->window()->isVisible());
    // Inside the main window, centred over its dimmed content: no window of
    // its own for the window manager to place.
    QWidget* question = root->exitConfirmation()->window();
    EXPECT_FALSE(question->isWindow());
    EXPECT_EQ(question->window(), root->window());
    EXPECT_TRUE(root->window()->rect().contains(question->geometry()));
    // Integer centres are rounded, so a widget of odd width in a window of even width can be off
    // by one pixel although it is centred.
    EXPECT_LE(std::abs(question->geometry().center().x() - root->window()->rect().center().x()), 1);
    apptest::saveScreenshot(root->exitConfirmation()->window(), "launch_quit_confirmation");
    apptest::saveScreenshot(root->window(), "main_window_quit_confirmation");
    root->exitConfirmation()->onCancel();
    EXPECT_EQ(root->exitConfirmation(), nullptr);
    EXPECT_EQ(m_terminations, 1);

    // Quit stops the backup, lets it settle for about a second, then ends.
    app.requestTermination();
    ASSERT_NE(root->exitConfirmation(), nullptr);
    auto start = std::chrono::steady_clock::now();
    root->exitConfirmation()->onQuit();
    // The call returns only after the settling time, so the clock is read straight after it and no
    // events need pumping before the count is checked. The bound of 900 ms leaves some slack below
    // the second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(m_terminations, 2);
    EXPECT_EQ(root->exitConfirmation(), nullptr);
}

TEST_F(AppDelegateTest, AboutAndPreferencesSayThatAnUpdateCheckFailedRatherThanThatThereAreNoUpdates) {
    writeLaunchConfig("true", std::string("en-US"));
    auto& app = launch();
    // A loopback port nobody listens on: the feed cannot be read.
    std::uint16_t port = 0;
    {
        // Port 0 lets the system choose a free port. The socket closes at the end of the block,
        // which leaves a number that was just free and has no listener.
        Poco::Net::ServerSocket closed(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = closed.address().port();
    }
    SoftwareUpdater* updater = app.softwareUpdater();
    updater->setFeedURL("https://127.0.0.1:" + std::to_string(port) + "/appcast.xml");
    // Shorter than the ten-second wait below, so a connection that hangs would still end as a
    // failed check before the wait gives up.
    updater->setNetworkTimeout(std::chrono::seconds(5));
    const std::string noUpdates = KTLanguage::localizedString("AboutForm_lblNoUpdates_Text").value_or("");
    const std::string failed = KTLanguage::localizedString("AboutForm_lblUpdateCheckFailed_Text").value_or("");
    ASSERT_FALSE(failed.empty());
    // Opens both windows again on each call, so their texts are those of the current update state;
    // the pair holds the About text first, then the Preferences text.
    auto shown = [&app] {
        app.menuBar()->showAbout();
        app.menuBar()->showPreferenceWindow();
        return std::make_pair(app.aboutWindow()->aboutView()->noUpdateText()->text().toStdString(),
                              app.preferencesWindow()->noSoftwareUpdatetext()->text().toStdString());
    };
    // Before any check nothing says that the check failed.
    EXPECT_EQ(shown(), std::make_pair(noUpdates, noUpdates));

    updater->checkForUpdatesInBackground();
    ASSERT_TRUE(apptest::waitUntil([&] { return !updater->isChecking(); }, 10000ms));
    EXPECT_TRUE(app.autoUpdater()->lastUpdateCheckFailed());
    EXPECT_EQ(shown(), std::make_pair(failed, failed));
    EXPECT_FALSE(app.aboutWindow()->aboutView()->updateLink()->isEnabled());
    apptest::saveScreenshot(app.aboutWindow()->window(), "about_window_update_check_failed");

    // A feed that was read again means that there is nothing to install.
    app.autoUpdater()->updaterDidFinishLoadingAppcast(updater);
    EXPECT_EQ(shown(), std::make_pair(noUpdates, noUpdates));
}

TEST_F(AppDelegateTest, PreferencesIsAPopUpOfTheMainWindowOverItsMiddle) {
    writeLaunchConfig("true", std::string("en-US"));
    auto& app = launch();
    QMainWindow* main = KTRootWindowController::sharedWindowController()->window();
    // The main window is shown by hand, so the test need not wait for the splash. It is moved off
    // the default position so that a pop-up centred on the screen would not pass for one centred
    // on the window.
    main->show();
    main->move(140, 90);
    ASSERT_TRUE(apptest::waitUntil([&] { return main->isVisible(); }));
    app.menuBar()->showPreferenceWindow();
    ASSERT_NE(app.preferencesWindow(), nullptr);
    QWidget* preferences = app.preferencesWindow()->window();
    ASSERT_TRUE(apptest::waitUntil([&] { return preferences->isVisible(); }));
    // A window of its own, owned by the main window.
    EXPECT_TRUE(preferences->isWindow());
    EXPECT_EQ(preferences->parentWidget(), main);
    EXPECT_EQ(preferences->windowType(), Qt::Dialog);
    // The widget parent alone does not show what the window system is told; the transient parent
    // is what lets it keep the pop-up above the main window.
    EXPECT_EQ(preferences->windowHandle()->transientParent(), main->windowHandle());
    const QPoint offset = preferences->frameGeometry().center() - main->frameGeometry().center();
    // The Manhattan length adds both distances: off by 1 across and 1 down gives 2 and passes, 2
    // and 1 gives 3 and fails. Frame geometry includes the title bars, so whole windows are
    // compared.
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
    apptest::saveScreenshot(preferences, "preferences_over_the_main_window");

    // Opened again after the main window moved: over it again.
    main->move(300, 200);
    app.menuBar()->showPreferenceWindow();
    // Fetched again because showing the preferences may have made a new window, which would leave
    // the old pointer dangling.
    preferences = app.preferencesWindow()->window();
    ASSERT_TRUE(apptest::waitUntil([&] { return preferences->isVisible(); }));
    EXPECT_EQ(preferences->parentWidget(), main);
    const QPoint again = preferences->frameGeometry().center() - main->frameGeometry().center();
    EXPECT_LE(again.manhattanLength(), 2) << again.x() << "," << again.y();

    // The main window going first takes the pop-up with it, and the pop-up's
    // owner lets go of it unharmed.
    KTRootWindowController::resetSharedWindowController();
    apptest::pumpFor(20ms);
    m_delegate.reset();
}

TEST(AppDelegateTexts, CrashReportAddressEncodesTheHostName) {
    EXPECT_EQ(Kelvoda_Tidestorage_UIAppDelegate::crashSubmissionURL("https://crash.example", "studio-mac"),
              "https://crash.example/zephyr/fupload?udid=CrashLogs&fname=studio-mac_crashlog.txt");
    // An unencoded "&" would end the fname parameter early, so "a b&c=d" becomes a%20b%26c%3Dd,
    // while the hyphen in the first example stays as it is. The suffix follows the encoded name.
    EXPECT_EQ(Kelvoda_Tidestorage_UIAppDelegate::crashSubmissionURL("https://crash.example", "a b&c=d"),
              "https://crash.example/zephyr/fupload?udid=CrashLogs&fname=a%20b%26c%3Dd_crashlog.txt");
}
