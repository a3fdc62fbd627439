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
#include "app/SleepWatcher.h"
#include "appcore/KTBackupManager.h"
#include "AppSeams.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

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
