// The launch order, the first-launch gate, the splash, the login-item case
// and the quit gate of the application delegate, with the real engine on
// fake drives.
#include "AppTestSupport.h"
#include "host/ServiceFacadeTestSupport.h"
#include "RecordingAlerts.h"

#include "Console.h"
#include "FakeDiskWatcher.h"
#include "HostController.h"
#include "KTBackupManager.h"
#include "KTExitAppConfirmationController.h"
#include "KTLanguage.h"
#include "KTRootWindowController.h"
#include "KTSplashWindow.h"
#include "Kelvoda_Tidestorage_UIAppDelegate.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using sfsupport::LiveConfig;

namespace {

// A live configuration with the launch keys as given (nothing: key absent).
void writeLaunchConfig(const std::optional<std::string>& launchAtStartup, const std::optional<std::string>& culture) {
    std::string settings =
        "<setting name=\"METADATAFILEPATH\" type=\"string\"><value>Stratoharbor/Settings/</value></setting>"
        "<setting name=\"app.Version\" type=\"string\"><value>1.0</value></setting>";
    if (launchAtStartup)
        settings += "<setting name=\"app.launchAtStartup\" type=\"string\"><value>" + *launchAtStartup +
                    "</value></setting>";
    if (culture)
        settings += "<setting name=\"app.culture\" type=\"string\"><value>" + *culture + "</value></setting>";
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

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() {
        m_disks = std::make_shared<FakeDiskWatcher>();
        DiskWatcher::setFactory(FakeDiskWatcher::factoryFor(m_disks));
        Console::setSink([this](const std::string& line) { m_console.push_back(line); });
        KTLanguage::reset();
    }
    ~AppDelegateTest() override {
        m_delegate.reset();
        KTRootWindowController::resetSharedWindowController();
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
        apptest::pumpFor(50ms);
        KTBackupManager::sharedManager()->setBackInPrgress(false);
        Console::setSink({});
        DiskWatcher::setFactory({});
        KTLanguage::reset();
    }

    Kelvoda_Tidestorage_UIAppDelegate& launch(bool hidden = false, bool writable = true) {
        m_delegate = std::make_unique<Kelvoda_Tidestorage_UIAppDelegate>(hidden);
        m_delegate->setSplashDuration(150ms);
        m_delegate->setUpdateChecksEnabled(false);
        m_delegate->setFoldersWritableCheck([writable] { return writable; });
        m_delegate->setTerminator([this] { ++m_terminations; });
        m_delegate->applicationWillFinishLaunching();
        m_delegate->applicationDidFinishLaunching();
        return *m_delegate;
    }
    static bool rootWindowVisible() {
        return KTRootWindowController::sharedWindowController()->window()->isVisible();
    }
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
};

TEST_F(AppDelegateTest, FirstLaunchStartsTheWizardAloneAndTheSplashPathAfterIt) {
    writeLaunchConfig("false", std::string("en-US"));
    auto& defaults = UserDefaults::standardUserDefaults();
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
    ASSERT_EQ(shown.size(), 1u) << "only the wizard's page is on screen";
    apptest::saveScreenshot(shown.front(), "launch_first_wizard");
    EXPECT_TRUE(logged("Not a login item"));

    // The wizard's end continues as a later launch does.
    app.presentApplicationMainWindow();
    EXPECT_TRUE(app.engineStarted());
    EXPECT_EQ(app.window()->size(), QSize(397, 311));
    EXPECT_TRUE(app.window()->isVisible());
    ASSERT_TRUE(apptest::waitUntil([] { return rootWindowVisible(); }, 5000ms));
    EXPECT_FALSE(app.window()->isVisible());
    for (int position : {0, 2, 4}) EXPECT_TRUE(actions[position]->isEnabled()) << position;
    EXPECT_EQ(m_terminations, 0);
}

TEST_F(AppDelegateTest, FirstLaunchWithoutWritableFoldersTellsTheUserAndQuits) {
    writeLaunchConfig("false", std::nullopt);
    setenv("LANGUAGE", "de", 1);
    auto before = visibleWindows();
    auto& app = launch(false, /*writable*/ false);
    unsetenv("LANGUAGE");

    auto alerts = m_alerts.recorder->alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Strato Harbor\u2122 Software");
    EXPECT_EQ(alerts[0].iconName, "MAC_60-WITH-SHADE-1.png");
    EXPECT_EQ(alerts[0].informativeText, "Ziehen Sie das Strato Harbor\u2122 Symbol zum Programm Ordner");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(m_terminations, 1);
    EXPECT_FALSE(app.engineStarted());
    EXPECT_EQ(visibleWindows(), before) << "no wizard, no splash";
}

TEST_F(AppDelegateTest, AnyLaunchValueButFalseTakesTheSplashPath) {
    struct Case {
        std::optional<std::string> launchAtStartup;
        std::optional<std::string> culture;
        bool languageSelected;
    };
    const std::vector<Case> cases = {
        {std::string("true"), std::string("fr-FR"), true},
        {std::string("true"), std::nullopt, false},
        {std::nullopt, std::string("en-US"), false},
        {std::string("yes"), std::string("en-US"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launchAtStartup.value_or("(absent)") + " / " + c.culture.value_or("(absent)"));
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
        EXPECT_TRUE(app.splashTimerPending());
        EXPECT_FALSE(rootWindowVisible());
        ASSERT_TRUE(apptest::waitUntil([] { return rootWindowVisible(); }, 5000ms));
        EXPECT_FALSE(app.window()->isVisible());
    }
}

TEST_F(AppDelegateTest, ALoginItemStartsTheEngineButShowsNoWindow) {
    writeLaunchConfig("true", std::string("en-US"));
    auto& app = launch(/*hidden*/ true);
    EXPECT_TRUE(app.isLoginItem());
    EXPECT_TRUE(logged("login item"));
    EXPECT_TRUE(app.engineStarted());
    ASSERT_TRUE(apptest::waitUntil([&] { return !app.splashTimerPending(); }, 5000ms));
    apptest::pumpFor(50ms);
    // The main window controller exists (status item, scheduler, prompts)
    // but stays off screen.
    ASSERT_TRUE(KTRootWindowController::hasSharedWindowController());
    EXPECT_NE(KTRootWindowController::sharedWindowController()->statusbarManager(), nullptr);
    EXPECT_FALSE(rootWindowVisible());
    EXPECT_FALSE(app.window()->isVisible());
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
    EXPECT_TRUE(root->exitConfirmation()->window()->isVisible());
    apptest::saveScreenshot(root->exitConfirmation()->window(), "launch_quit_confirmation");
    root->exitConfirmation()->onCancel();
    EXPECT_EQ(root->exitConfirmation(), nullptr);
    EXPECT_EQ(m_terminations, 1);

    // Quit stops the backup, lets it settle for about a second, then ends.
    app.requestTermination();
    ASSERT_NE(root->exitConfirmation(), nullptr);
    auto start = std::chrono::steady_clock::now();
    root->exitConfirmation()->onQuit();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(m_terminations, 2);
    EXPECT_EQ(root->exitConfirmation(), nullptr);
}

TEST(AppDelegateTexts, CrashReportAddressEncodesTheHostName) {
    EXPECT_EQ(Kelvoda_Tidestorage_UIAppDelegate::crashSubmissionURL("https://crash.example", "studio-mac"),
              "https://crash.example/zephyr/fupload?udid=CrashLogs&fname=studio-mac_crashlog.txt");
    EXPECT_EQ(Kelvoda_Tidestorage_UIAppDelegate::crashSubmissionURL("https://crash.example", "a b&c=d"),
              "https://crash.example/zephyr/fupload?udid=CrashLogs&fname=a%20b%26c%3Dd_crashlog.txt");
}
