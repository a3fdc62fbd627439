// Backups through the main window with the real engine and the scripted
// test plug-in: the header bar's button starts one on the shown drive, and
// sleep or quitting stops one under way.
#include "AppTestSupport.h"
#include "FakeDeviceViews.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/KTHeaderBarViewController.h"
#include "app/KTRootWindowController.h"
#include "app/KTServiceListViewController.h"
#include "app/KTStatusbarManager.h"
#include "app/QtWebView.h"
#include "app/SleepWatcher.h"
#include "appcore/BackupResultNotifier.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "AppSeams.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "platform/WebView.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace sfsupport;
using namespace std::chrono_literals;

namespace {

HostController* host() { return HostController::sharedInstance(); }
KTRootWindowController* root() { return KTRootWindowController::sharedWindowController(); }

// Stands in for logind: the test says when the computer goes to sleep.
struct FakeSleepWatcher : SleepWatcher {
    void start(Handler willSleep) override { *handler = std::move(willSleep); }
    std::shared_ptr<Handler> handler = std::make_shared<Handler>();
};

class MainWindowBackupTest : public ::testing::Test {
protected:
    MainWindowBackupTest() : m_config({"a"}), m_plugins({{"a", "Picasa"}}) {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        setenv(testplugin::kScriptEnv, (m_files / "script.txt").c_str(), 1);
        writeTextFile(m_files / "script.txt", "a waitstop 60000\n");
        m_sleepWatcherMakerSeam.emplace([this] {
            auto watcher = std::make_unique<FakeSleepWatcher>();
            m_sleep = watcher->handler;
            return watcher;
        });
        m_drive.device->setBSDName("sdb");
        m_drive.device->setBackupStatus(4);
        setUpService(m_drive, serviceRecord("a", "Picasa", 4));
        host()->setDevices({m_drive.device});
        KTNotificationController::registerObserver(
            this, [this](const KTNotification&) { ++m_progress; }, kBackupFileSizeUpdateNotification);
    }
    ~MainWindowBackupTest() override {
        KTNotificationController::removeObserver(this);
        BackupEngine::sharedBackupEngine()->stopBackup();
        apptest::waitUntil([] { return BackupEngine::sharedBackupEngine()->getBackupQueueStatus() == 0; });
        KTRootWindowController::resetSharedWindowController();
        apptest::pumpFor(50ms);
        m_sleepWatcherMakerSeam.reset();
        KTBackupManager::resetSharedManager();
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        unsetenv(testplugin::kScriptEnv);
        KTLanguage::reset();
    }
    // Starts a backup of the shown drive from the header bar and waits until
    // the plug-in reports from inside it, where it honours a stop.
    void startBackupFromHeaderBar() {
        root()->window()->show();
        ASSERT_TRUE(root()->showingBackupWindow());
        QPushButton* button = root()->headerBar()->outlet_backupAlternateButton();
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(apptest::waitUntil([this] { return m_progress.load() > 0; }));
        EXPECT_TRUE(KTBackupManager::sharedManager()->backInPrgress());
        ASSERT_TRUE(apptest::waitUntil([] { return root()->backingUpAnimation() != nullptr; }));
        auto* cell = root()->serviceList()->cellForRow(0);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->backupStatus(), 3);
        apptest::saveScreenshot(root()->window(), "main_window_backing_up");
    }
    static bool stopped() {
        return BackupEngine::sharedBackupEngine()->getBackupQueueStatus() == 0 &&
               !KTBackupManager::sharedManager()->backInPrgress();
    }

    TempDir m_files;
    LiveConfig m_config;
    TestPlugins m_plugins;
    RecordingAlerts::Scope m_alerts;
    mwtest::FakeDeviceViewsScope m_views;
    Drive m_drive;
    std::shared_ptr<SleepWatcher::Handler> m_sleep;
    std::atomic<int> m_progress{0};

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedSleepWatcherMaker> m_sleepWatcherMakerSeam;
};

}  // namespace

TEST_F(MainWindowBackupTest, SleepStopsTheBackupUnderWay) {
    startBackupFromHeaderBar();
    ASSERT_TRUE(m_sleep && *m_sleep);
    (*m_sleep)();
    EXPECT_TRUE(apptest::waitUntil(stopped));
    EXPECT_TRUE(apptest::waitUntil([] { return root()->backingUpAnimation() == nullptr; }));
    // Asleep with nothing running: nothing starts.
    (*m_sleep)();
    apptest::pumpFor(100ms);
    EXPECT_TRUE(stopped());
}

TEST_F(MainWindowBackupTest, QuittingStopsTheBackupUnderWay) {
    startBackupFromHeaderBar();
    root()->showExitConfirmationWindow(true);
    ASSERT_NE(root()->exitConfirmation(), nullptr);
    root()->exitController(root()->exitConfirmation(), true);
    EXPECT_EQ(root()->exitConfirmation(), nullptr);
    EXPECT_TRUE(apptest::waitUntil(stopped));
}

// A backup the user stops says so, and what it kept; a stop nobody asked
// for (the plug-in's own, as when its drive went away, or the computer going
// to sleep) keeps the text that asks to check the drive.
TEST_F(MainWindowBackupTest, AStopTheUserAskedForSaysTheBackupWasStopped) {
    struct Notices : BackupResultNotifier {
        void postBackupFinishedOnDevice(const std::shared_ptr<KTDeviceSettings>&, bool failed) override {
            (failed ? failures : successes) += 1;
        }
        int failures = 0;
        int successes = 0;
    };
    enum class Stop { HeaderButton, StatusItem, PluginItself, Sleep };
    struct Case {
        const char* name;
        Stop stop;
        bool byUser;
    };
    const Case cases[] = {
        {"the header bar's Stop", Stop::HeaderButton, true},
        {"the status item's Stop", Stop::StatusItem, true},
        {"the plug-in's own stop (the drive went away)", Stop::PluginItself, false},
        {"the computer going to sleep", Stop::Sleep, false},
    };
    const std::string volume = m_drive.dir.path().filename().string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto notices = std::make_shared<Notices>();
        KTBackupManager::sharedManager()->setNotifier(notices);
        writeTextFile(m_files / "script.txt", c.stop == Stop::PluginItself ? "a fail 501\n" : "a waitstop 60000\n");
        m_progress = 0;
        if (c.stop == Stop::PluginItself) {
            root()->window()->show();
            ASSERT_TRUE(root()->showingBackupWindow());
            QTest::mouseClick(root()->headerBar()->outlet_backupAlternateButton(), Qt::LeftButton);
        } else {
            startBackupFromHeaderBar();
        }
        switch (c.stop) {
            case Stop::HeaderButton:
                QTest::mouseClick(root()->headerBar()->outlet_backupAlternateButton(), Qt::LeftButton);
                break;
            case Stop::StatusItem: {
                QAction* item = root()->statusbarManager()->backupNowMenu();
                ASSERT_TRUE(item->isEnabled());
                item->trigger();
                break;
            }
            case Stop::Sleep:
                ASSERT_TRUE(m_sleep && *m_sleep);
                (*m_sleep)();
                break;
            case Stop::PluginItself:
                break;
        }
        ASSERT_TRUE(apptest::waitUntil(stopped));
        ASSERT_TRUE(apptest::waitUntil([this] { return m_drive.device->backupStatus() == 2; }));
        apptest::pumpFor(300ms);

        const std::string code = c.byUser ? KTBackupManager::kStoppedByUserCode : "501";
        EXPECT_EQ(m_drive.device->lastBackupError().value_or(""), code + ";a");
        std::string said = KTLanguage::localizedString(c.byUser ? "Error_StoppedByUser" : "Error_501").value_or("?");
        if (c.byUser) {
            said.replace(said.find("{0}"), 3, "Picasa");
        } else {
            said.replace(said.find("{0}"), 3, volume);
            said.replace(said.find("{1}"), 3, "");
        }
        EXPECT_EQ(host()->getErrorCodeString().value_or(""), said);
        EXPECT_EQ(m_drive.device->getErrorCodeStringForService(std::string("a"), std::string("Picasa")).value_or(""),
                  said);
        KTHeaderBarViewController* header = root()->headerBar();
        const std::string title = KTLanguage::localizedString(c.byUser ? "TopPane_StatusInfo_Stopped_Text"
                                                                       : "TopPane_StatusInfo_Failure_Text")
                                      .value_or("?");
        bool titleShown = false;
        bool reasonShown = false;
        for (QLabel* label : header->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(root()->window())) continue;
            titleShown = titleShown || label->text().toStdString().find(title) != std::string::npos;
            reasonShown = reasonShown || label->text().toStdString() == said;
        }
        EXPECT_TRUE(titleShown) << title;
        EXPECT_TRUE(reasonShown) << said;
        // The status item's tooltip says the same.
        EXPECT_EQ(KTUtilities::statusTooltipMessageForDevice(m_drive.device), title + " " + volume);
        // The desktop notice that the backup did not complete is for a stop
        // the user did not ask for.
        EXPECT_EQ(notices->failures, c.byUser ? 0 : 1);
        if (c.stop == Stop::HeaderButton) apptest::saveScreenshot(root()->window(), "main_window_backup_stopped");
        KTBackupManager::sharedManager()->setNotifier(nullptr);
    }
}

// A service whose run signs in through its site's page in a web view (as
// YouTube's does) asks the application for that view when its run has begun.
// As root the application shows only its own pages and refuses it: the
// service's failure then says that the sign-in cannot be done so and how to
// start the application, not the run's own code.
TEST_F(MainWindowBackupTest, ASignInThroughTheSitesPageSaysAsRootThatItNeedsTheUser) {
    QtWebView::install();
    struct Cleanup {
        ~Cleanup() { WebView::installFactory({}); }
    } cleanup;
    for (const bool asRoot : {false, true}) {
        SCOPED_TRACE(asRoot ? "as root" : "as the user");
        std::optional<apptest::ScopedLocalPagesOnly> localPagesOnly;
        if (asRoot) localPagesOnly.emplace(true);
        writeTextFile(m_files / "script.txt", "a fail 500\n");
        std::optional<bool> viewMade;
        KTNotificationController::registerObserver(
            &viewMade, [&viewMade](const KTNotification&) { viewMade = WebView::create("") != nullptr; },
            kDeviceBackupStartNotification);
        root()->window()->show();
        ASSERT_TRUE(root()->showingBackupWindow());
        QTest::mouseClick(root()->headerBar()->outlet_backupAlternateButton(), Qt::LeftButton);
        ASSERT_TRUE(apptest::waitUntil([this] { return m_drive.device->backupStatus() == 2; }));
        ASSERT_TRUE(apptest::waitUntil(stopped));
        apptest::pumpFor(300ms);
        KTNotificationController::removeObserver(&viewMade);
        ASSERT_TRUE(viewMade.has_value());
        EXPECT_EQ(*viewMade, !asRoot);

        const std::string code = asRoot ? KTBackupManager::kWebSignInAsRootCode : "500";
        EXPECT_EQ(m_drive.device->lastBackupError().value_or(""), code + ";a");
        std::string said = KTLanguage::localizedString(asRoot ? "Error_WebSignInAsRoot" : "Error_500").value_or("?");
        if (const auto at = said.find("{0}"); at != std::string::npos) said.replace(at, 3, "Picasa");
        EXPECT_EQ(host()->getErrorCodeString().value_or(""), said);
        if (asRoot) {
            EXPECT_NE(said.find("root"), std::string::npos);
        }
    }
}

TEST_F(MainWindowBackupTest, ARunOverAllDrivesKeepsTheOtherDrivesButtonsOff) {
    Drive second;
    second.device->setBSDName("sdc");
    second.device->setBackupStatus(1);
    setUpService(second, serviceRecord("a", "Picasa", 1));
    host()->setDevices({m_drive.device, second.device});
    root()->navigateApplicationToDevice(second.device);
    ASSERT_TRUE(root()->showingBackupWindow());
    ASSERT_EQ(host()->currentDevice(), second.device);
    ASSERT_TRUE(root()->headerBar()->outlet_backupAlternateButton()->isEnabled());

    // The run starts with the first drive; the shown one waits its turn.
    KTBackupManager::sharedManager()->manageBackupForAllDevices(true);
    ASSERT_TRUE(apptest::waitUntil([this] { return m_progress.load() > 0; }));
    ASSERT_TRUE(KTBackupManager::sharedManager()->backupAllDevices());
    EXPECT_FALSE(root()->headerBar()->outlet_backupAlternateButton()->isEnabled());
    EXPECT_EQ(root()->backingUpAnimation(), nullptr);
    // Also when the header bar is made anew.
    root()->removeAllBackupWindows();
    root()->displayBackupWindow();
    EXPECT_FALSE(root()->headerBar()->outlet_backupAlternateButton()->isEnabled());
    EXPECT_FALSE(root()->headerBar()->outlet_backupActionButton()->isEnabled());
    KTBackupManager::sharedManager()->manageBackupForAllDevices(false);
    EXPECT_TRUE(apptest::waitUntil(stopped));
}
