// The status item and its menu, offscreen: the item keeps its image, tooltip
// and menu whether or not a tray exists, and those are what is checked here.
// Drives are temp folders with services of the real test plug-ins; backups
// run through the real engine.
#include "app/KTStatusbarManager.h"

#include "AppTestSupport.h"
#include "ServiceFacadeTestSupport.h"

#include "app/KTStatusbarDelegate.h"
#include "appcore/KTBackupManager.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "platform/DateFormat.h"
#include "platform/MainThread.h"
#include "utility/KTNotificationController.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace sfsupport;
using namespace std::chrono_literals;

namespace {

// The tests compare this with toStdString(), which gives UTF-8, so the escape for the trade mark
// sign has to end up as UTF-8 in the literal as well.
const std::string kProduct = "Strato Harbor\u2122";

HostController* host() { return HostController::sharedInstance(); }

// Writes down the delegate calls in the order they arrive. The two vectors do not run in parallel:
// closing the bubble passes no manager, so it adds to calls but not to senders. Choosing the open
// item, for example, leaves two calls and one sender.
class RecordingStatusbarDelegate : public KTStatusbarDelegate {
public:
    void didCloseDeviceFullBubbleAndStopAnimation() override { calls.push_back("closeBubble"); }
    void didOpenManageBackup(KTStatusbarManager* m) override { record("manageBackup", m); }
    void didOpenStratoharborWindow(KTStatusbarManager* m) override { record("openWindow", m); }
    void didOpenDeviceSetup(KTStatusbarManager* m) override { record("deviceSetup", m); }
    void didOpenHelp(KTStatusbarManager* m) override { record("help", m); }

    std::vector<std::string> calls;
    std::vector<KTStatusbarManager*> senders;

private:
    void record(const std::string& name, KTStatusbarManager* m) {
        calls.push_back(name);
        senders.push_back(m);
    }
};

std::string text(const QAction* item) { return item->text().toStdString(); }

// The host, the backup engine and the backup manager are shared by the whole process, so the
// fixture empties the host's drives before and after each test and drops the shared backup manager
// at the end. A test fills the host first and then calls makeManager(), because the controls take
// their first state from the host as they are added.
class KTStatusbarManagerTest : public ::testing::Test {
protected:
    KTStatusbarManagerTest() : m_config({"a", "b"}), m_plugins({{"a", "Picasa"}, {"b", "Flickr"}}) {
        KTLanguage::reset();
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        // The test plug-ins find their script through this variable. The file is created empty, so
        // a test that needs no special behaviour has a script to read, and the others overwrite it
        // before they start a backup.
        setenv(testplugin::kScriptEnv, (m_files / "script.txt").c_str(), 1);
        writeTextFile(m_files / "script.txt", "");
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
    }
    ~KTStatusbarManagerTest() override {
        // The manager goes first, so it no longer reacts to what the stopping engine posts. The
        // engine then gets time to empty its queue, and the short pump runs events still waiting
        // before the shared backup manager is dropped. The result of the wait is ignored: a queue
        // that stays busy does not fail the test here.
        m_manager.reset();
        BackupEngine::sharedBackupEngine()->stopBackup();
        apptest::waitUntil([] { return BackupEngine::sharedBackupEngine()->getBackupQueueStatus() == 0; });
        apptest::pumpFor(50ms);
        KTBackupManager::resetSharedManager();
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        unsetenv(testplugin::kScriptEnv);
        KTLanguage::reset();
    }

    // A manager with its controls, as the root window makes it.
    KTStatusbarManager& makeManager() {
        // The new manager is built before the assignment destroys the old one, so both exist for a
        // moment on a second call. A reference from an earlier call dangles afterwards.
        m_manager = std::make_unique<KTStatusbarManager>();
        m_manager->setDelegate(&m_delegate);
        // Short enough to keep the removal test quick, but it must stay well above the 100 ms
        // after which that test samples the icon.
        m_manager->setLastDeviceRemovedWait(300ms);
        m_manager->addStatusbarControls();
        return *m_manager;
    }
    // Reads the name the item keeps, not its pixels, so the answer is the same with or without a
    // tray. Like the helpers below, it dereferences m_manager and needs makeManager() to have run.
    std::string image() const { return m_manager->statusbarItem()->imageName(); }
    std::string tooltip() const { return m_manager->statusbarItem()->toolTip().toStdString(); }
    bool backupEnabled() const { return m_manager->backupNowMenu()->isEnabled(); }
    bool setupEnabled() const { return m_manager->setupDeviceMenu()->isEnabled(); }

    // Declared first and so destroyed last: the script file outlives the destructor body, which
    // unsets the variable naming it.
    TempDir m_files;
    LiveConfig m_config;
    TestPlugins m_plugins;
    RecordingStatusbarDelegate m_delegate;
    // Declared after m_delegate, so even without the explicit reset the manager would be destroyed
    // before the delegate it points to.
    std::unique_ptr<KTStatusbarManager> m_manager;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

// Starting without drives leaves the new-drive item enabled. This differs from losing the last
// drive while running, which disables it.
TEST_F(KTStatusbarManagerTest, WithoutDrivesTheItemIsIdleAndOnlyANewDriveCanBeChosen) {
    auto& manager = makeManager();
    ASSERT_TRUE(manager.statusbarItem());
    EXPECT_EQ(image(), "16.png");
    EXPECT_EQ(tooltip(), kProduct);

    auto items = manager.menu()->actions();
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(items[0], manager.stratoharborMenu());
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2], manager.backupNowMenu());
    EXPECT_EQ(items[3], manager.setupDeviceMenu());
    EXPECT_TRUE(items[4]->isSeparator());
    EXPECT_EQ(items[5], manager.helpMenu());
    EXPECT_EQ(manager.statusbarItem()->menu(), manager.menu());

    EXPECT_EQ(text(items[0]), "Open Strato Harbor\u2122");
    EXPECT_EQ(text(items[2]), "Back Up Now");
    EXPECT_EQ(text(items[3]), "Back Up on a New Drive");
    EXPECT_EQ(text(items[5]), "Help");
    EXPECT_EQ(KTStatusbarManager::tag(items[0]), 100);
    // The backup item's tag is its state, not a fixed identity: 0 while it offers to start, 1
    // while it offers to stop. The other tags checked here belong to items that keep one meaning.
    EXPECT_EQ(KTStatusbarManager::tag(items[2]), 0);
    EXPECT_EQ(KTStatusbarManager::tag(items[3]), 300);
    EXPECT_EQ(KTStatusbarManager::tag(items[5]), 400);

    EXPECT_TRUE(items[0]->isEnabled());
    EXPECT_FALSE(backupEnabled());
    EXPECT_TRUE(setupEnabled());
    EXPECT_TRUE(items[5]->isEnabled());

    // The menu is never popped up, so it is given the size of its contents before its picture is
    // taken.
    manager.menu()->adjustSize();
    EXPECT_TRUE(apptest::saveScreenshot(manager.menu(), "status_item_menu"));
}

TEST_F(KTStatusbarManagerTest, TheIconFollowsTheCurrentDrivesStatus) {
    Drive drive;
    host()->setDevices({drive.device});
    host()->setCurrentDevice(drive.device);
    auto& manager = makeManager();
    struct Case {
        int status;
        const char* image;
    };
    // Status 3 is left out because it animates and has its own test. 5 and 6 share one picture,
    // and both 0 and 7 fall back to the idle one.
    const std::vector<Case> cases = {{1, "checkmark.png"}, {2, "exclamation.png"}, {4, "clock.png"},
                                     {5, "Hourglass.png"}, {6, "Hourglass.png"},   {0, "16.png"},
                                     {7, "16.png"}};
    for (const auto& c : cases) {
        drive.device->setBackupStatus(c.status);
        manager.updateBackupStatusIcon();
        EXPECT_EQ(image(), c.image) << "status " << c.status;
        EXPECT_FALSE(manager.isAnimating()) << "status " << c.status;
    }
    host()->setCurrentDevice(nullptr);
    manager.updateBackupStatusIcon();
    EXPECT_EQ(image(), "16.png");
}

TEST_F(KTStatusbarManagerTest, InProgressAnimatesFourFramesUntilAnotherStatusIsFound) {
    Drive drive;
    drive.device->setBackupStatus(3);
    host()->setDevices({drive.device});
    host()->setCurrentDevice(drive.device);
    auto& manager = makeManager();

    // The refresh names no image: the animation showed its first frame at once.
    EXPECT_FALSE(manager.getStatusbarIcon().has_value());
    // Asking for the icon is not a pure query: with status 3 it returns no name, and the animation
    // itself sets the picture.
    EXPECT_TRUE(manager.isAnimating());
    EXPECT_EQ(image(), "download-animation-1.png");
    // Starting from frame 1, five steps give 2, 3, 4, 1, 2, so the wrap from the last frame to the
    // first falls inside the run.
    std::vector<std::string> frames;
    for (int i = 0; i < 5; ++i) {
        manager.updateAnimateImage();
        frames.push_back(image());
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"download-animation-2.png", "download-animation-3.png",
                                                "download-animation-4.png", "download-animation-1.png",
                                                "download-animation-2.png"}));
    EXPECT_GE(manager.animationCounter(), 0);
    EXPECT_LE(manager.animationCounter(), 4);

    // The timer moves the frames on by itself.
    std::string before = image();
    // Any change of picture counts, since the frame reached depends on when the timer fires.
    EXPECT_TRUE(apptest::waitUntil([&] { return image() != before; }, 10s));

    drive.device->setBackupStatus(1);
    manager.updateBackupStatusIcon();
    EXPECT_FALSE(manager.isAnimating());
    EXPECT_EQ(image(), "checkmark.png");
    // Long enough for a timer that was left running to put an animation frame over the tick mark.
    apptest::pumpFor(700ms);
    EXPECT_EQ(image(), "checkmark.png");
}

TEST_F(KTStatusbarManagerTest, TheTooltipDescribesTheDriveWrittenLastAndTheFirstOnATie) {
    Drive first, second, unconfigured;
    setUpService(first, serviceRecord("a", "Picasa"));
    setUpService(second, serviceRecord("a", "Picasa"));
    // One value is kept and later given to both drives, so the tie is exact. Two separate readings
    // of the clock could differ.
    SHDate t0 = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    first.device->setBackupStatus(1);
    second.device->setBackupStatus(2);
    unconfigured.device->setConfigured(false);
    unconfigured.device->setBackupStatus(2);
    // An hour later than any time used below, so this drive would win each comparison if drives
    // that are not configured took part.
    unconfigured.device->setLastStatusUpdatedTime(t0 + 1h);
    host()->setDevices({first.device, second.device, unconfigured.device});
    auto& manager = makeManager();
    // No drive with a status time among the configured ones.
    EXPECT_EQ(tooltip(), kProduct);

    // The tooltip names a drive by the last part of its folder's path.
    auto volume = [](const Drive& d) { return d.dir.path().filename().string(); };
    first.device->setLastStatusUpdatedTime(t0);
    // The second drive is now one second newer, so its status 2 supplies the failure text. Once
    // both hold t0, the first in the host's list wins and its status 1 gives the success text.
    second.device->setLastStatusUpdatedTime(t0 + 1s);
    // The tooltip is checked right after posting, with no events run in between, so a notification
    // posted on the main thread must be handled before the call returns.
    KTNotificationController::postServiceNotification(kTooltipUpdateNotification, nullptr);
    EXPECT_EQ(tooltip(), kProduct + " \nLast backup failed on " + volume(second));

    second.device->setLastStatusUpdatedTime(t0);
    KTNotificationController::postServiceNotification(kTooltipUpdateNotification, nullptr);
    EXPECT_EQ(tooltip(), kProduct + " \nLast backup succeeded on " + volume(first));

    // A drive whose status says nothing leaves the product line and an empty one.
    first.device->setBackupStatus(6);
    // The times still tie, so the first drive is still the one described. Status 6 has no
    // sentence, but the line break after the product name stays.
    manager.updateStatusIconTooltip();
    EXPECT_EQ(tooltip(), kProduct + " \n");
}

TEST_F(KTStatusbarManagerTest, TheBackupItemNeedsAnEnabledServiceOnAnUnlockedDrive) {
    Drive open, locked, disabled, empty;
    setUpService(open, serviceRecord("a", "Picasa"));
    setUpService(locked, serviceRecord("a", "Picasa"));
    setUpService(disabled, serviceRecord("a", "Picasa", 4, false));
    // Makes the drive a protected one. It counts as locked until setAuthenticated(true), although
    // its service is enabled.
    locked.device->setMode(false);

    struct Case {
        const char* what;
        std::vector<std::shared_ptr<KTDeviceSettings>> drives;
        bool enabled;
    };
    // The last case puts the good drive behind an empty one and a locked one, so the search has to
    // go on past drives that do not qualify.
    const std::vector<Case> cases = {
        {"unprotected drive with an enabled service", {open.device}, true},
        {"protected drive, still locked", {locked.device}, false},
        {"only disabled services", {disabled.device}, false},
        {"no service at all", {empty.device}, false},
        {"one good drive among others", {empty.device, locked.device, open.device}, true},
    };
    for (const auto& c : cases) {
        host()->setDevices(c.drives);
        // A fresh manager for each case, because adding the controls is what evaluates the drives
        // just given to the host.
        makeManager();
        EXPECT_EQ(backupEnabled(), c.enabled) << c.what;
        EXPECT_TRUE(setupEnabled()) << c.what;
    }

    // Entering the password unlocks the protected drive.
    host()->setDevices({locked.device});
    auto& manager = makeManager();
    EXPECT_FALSE(backupEnabled());
    locked.device->setAuthenticated(true);
    // The test asks for the check itself after unlocking the drive, as no notification is posted
    // here.
    manager.checkForDisabledServices();
    EXPECT_TRUE(backupEnabled());
}

TEST_F(KTStatusbarManagerTest, ExportsAndTheNewerVersionWindowTakeTheBackupItemAway) {
    Drive disabled;
    setUpService(disabled, serviceRecord("a", "Picasa", 4, false));
    host()->setDevices({disabled.device});
    auto& manager = makeManager();
    EXPECT_FALSE(backupEnabled());

    // The end of an export gives the item back without asking the services.
    KTNotificationController::postServiceNotification(KExportFinishedNotification, nullptr);
    // The only service is disabled, so a check of the services would have left the item off. This
    // true shows that none was made.
    EXPECT_TRUE(backupEnabled());
    KTNotificationController::postServiceNotification(KExportStartNotification, nullptr);
    EXPECT_FALSE(backupEnabled());
    KTNotificationController::postServiceNotification(KExportFinishedNotification, nullptr);
    EXPECT_TRUE(backupEnabled());

    // While the newer-version window is open no refresh gives the item back;
    // its closing changes nothing until the next refresh.
    manager.setMenuWhenHigherVersionDevicePopupOpen();
    EXPECT_FALSE(backupEnabled());
    KTNotificationController::postServiceNotification(KExportFinishedNotification, nullptr);
    EXPECT_FALSE(backupEnabled());
    // Only lifts the block. The item stays off until something evaluates it again.
    manager.enableMenuWhenHigherVersionDevicePopupOpen();
    EXPECT_FALSE(backupEnabled());

    // A configured service: the services are asked again.
    KTNotificationController::postServiceNotification(kServiceConfiguredNotification, nullptr);
    // The services are really asked this time, and the only one is still disabled.
    EXPECT_FALSE(backupEnabled());
    setUpService(disabled, serviceRecord("b", "Flickr"));
    KTNotificationController::postServiceNotification(kServiceConfiguredNotification, nullptr);
    // This also shows that closing the window lifted the block, since under it no refresh could
    // have enabled the item.
    EXPECT_TRUE(backupEnabled());
}

TEST_F(KTStatusbarManagerTest, ADisabledItemDoesNothingWhenChosen) {
    auto& manager = makeManager();
    ASSERT_FALSE(backupEnabled());
    // Qt ignores trigger() on a disabled action, so the handler is not reached. The pump that
    // follows gives any delayed effect time to show up.
    manager.backupNowMenu()->trigger();
    apptest::pumpFor(50ms);
    EXPECT_TRUE(m_delegate.calls.empty());
    EXPECT_FALSE(KTBackupManager::sharedManager()->backupAllDevices());
}

TEST_F(KTStatusbarManagerTest, BackUpNowStartsAllDrivesAndTheSameItemStopsThem) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    host()->setDevices({drive.device});
    host()->setCurrentDevice(drive.device);
    // Keeps the service busy until it is told to stop, so the second choice of the item meets a
    // running backup.
    writeTextFile(m_files / "script.txt", "a waitstop 60000\n");
    auto& manager = makeManager();
    ASSERT_TRUE(backupEnabled());
    int progress = 0;
    KTNotificationController::registerObserver(
        &progress, [&progress](const KTNotification&) { ++progress; }, "BACKUP_FILESIZE_UPDATE");
    // Removes the observer on every way out, including the early return of a failed ASSERT. It is
    // declared after progress and therefore destroyed before it, so the callback is gone before
    // the counter it refers to.
    struct Unobserve {
        int* observer;
        ~Unobserve() { KTNotificationController::removeObserver(observer); }
    } unobserve{&progress};

    manager.backupNowMenu()->trigger();
    // The delegate call and the all-drives flag are there as soon as trigger() returns. The item's
    // new tag comes later, with the start of the backup, and has to be waited for.
    EXPECT_EQ(m_delegate.calls, std::vector<std::string>{"manageBackup"});
    EXPECT_EQ(m_delegate.senders, std::vector<KTStatusbarManager*>{&manager});
    EXPECT_TRUE(KTBackupManager::sharedManager()->backupAllDevices());
    ASSERT_TRUE(apptest::waitUntil([&] { return KTStatusbarManager::tag(manager.backupNowMenu()) == 1; }));
    EXPECT_EQ(text(manager.backupNowMenu()), "Stop Backup");
    EXPECT_TRUE(manager.isAnimating());
    // rfind with position 0 tests for a prefix. The frame number is left open because the timer
    // may already have moved it on.
    EXPECT_EQ(image().rfind("download-animation-", 0), 0u) << image();

    // Stop once the plug-in reports from inside its backup, where it honours
    // a stop; an earlier stop would race its start.
    ASSERT_TRUE(apptest::waitUntil([&] { return progress > 0; }));
    // The same action now carries tag 1, so choosing it stops the backup. Text, tag and flag go
    // back at once, before the engine's queue is empty, and the delegate is told to show the
    // backup view for a stop as well.
    manager.backupNowMenu()->trigger();
    EXPECT_EQ(text(manager.backupNowMenu()), "Back Up Now");
    EXPECT_EQ(KTStatusbarManager::tag(manager.backupNowMenu()), 0);
    EXPECT_FALSE(KTBackupManager::sharedManager()->backupAllDevices());
    EXPECT_EQ(m_delegate.calls, (std::vector<std::string>{"manageBackup", "manageBackup"}));
    // The plug-in honoured the stop.
    EXPECT_TRUE(apptest::waitUntil([] { return BackupEngine::sharedBackupEngine()->getBackupQueueStatus() == 0; }));
}

TEST_F(KTStatusbarManagerTest, BackUpNowRunsTheDriveThroughTheBackupManagerToItsEnd) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    host()->setDevices({drive.device});
    host()->setCurrentDevice(drive.device);
    // The service reports progress and then ends by itself, so this run finishes without a stop.
    writeTextFile(m_files / "script.txt", "a progress 3\n");
    auto& manager = makeManager();
    std::vector<std::string> posted;
    // The name is captured by value, so each observer records its own notification after the loop
    // variable has gone.
    for (const char* name : {"BACKUP_START", "BACKUP_FINISH", "BACKUP_STOPPED_FOR_ALL_SERVICES"})
        KTNotificationController::registerObserver(
            &posted, [&posted, name](const KTNotification&) { posted.push_back(name); }, name);
    struct Unobserve {
        std::vector<std::string>* observer;
        ~Unobserve() { KTNotificationController::removeObserver(observer); }
    } unobserve{&posted};

    manager.backupNowMenu()->trigger();
    // Both conditions are needed: the third notification may reach this observer before the backup
    // manager has cleared its flag.
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return posted.size() == 3 && !KTBackupManager::sharedManager()->backupAllDevices(); }));
    EXPECT_EQ(posted, (std::vector<std::string>{"BACKUP_START", "BACKUP_FINISH", "BACKUP_STOPPED_FOR_ALL_SERVICES"}));
    EXPECT_FALSE(KTBackupManager::sharedManager()->backInPrgress());
    EXPECT_EQ(text(manager.backupNowMenu()), "Back Up Now");
    EXPECT_FALSE(manager.isAnimating());
    EXPECT_EQ(drive.device->backupStatus(), 1);
    EXPECT_EQ(image(), "checkmark.png");
    // Drives live in temporary folders that go away with the local variable, so pending status
    // writes must finish before the test returns.
    host()->waitForStatusWrites();
}

TEST_F(KTStatusbarManagerTest, TheEndOfADrivesBackupReturnsTheItemAndStopsTheAnimation) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    host()->setDevices({drive.device});
    host()->setCurrentDevice(drive.device);
    auto& manager = makeManager();

    // No engine runs in this test. The status is set by hand because the animation follows the
    // current drive's status, and the notifications are posted as the engine's side would.
    drive.device->setBackupStatus(3);
    KTNotificationController::postServiceNotification(kDeviceBackupStartNotification, nullptr,
                                                      NotificationInfo(drive.device));
    EXPECT_EQ(text(manager.backupNowMenu()), "Stop Backup");
    EXPECT_EQ(KTStatusbarManager::tag(manager.backupNowMenu()), 1);
    EXPECT_TRUE(manager.isAnimating());

    // The finish of one service changes nothing here.
    KTNotificationController::postServiceNotification(kDeviceBackupFinishNotification, nullptr);
    EXPECT_TRUE(manager.isAnimating());
    EXPECT_EQ(KTStatusbarManager::tag(manager.backupNowMenu()), 1);

    // The drive is done without errors: the host decides success first.
    KTNotificationController::postServiceNotification(
        kDeviceStoppedBackingupAllServicesNotification, nullptr,
        NotificationInfo(NotificationInfo::Dictionary{{"DEVICE", NotificationInfo(drive.device)}}));
    EXPECT_EQ(text(manager.backupNowMenu()), "Back Up Now");
    EXPECT_EQ(KTStatusbarManager::tag(manager.backupNowMenu()), 0);
    EXPECT_FALSE(manager.isAnimating());
    // The test last set 3, so the 1 comes from handling the notification. It must be decided
    // before the icon is refreshed, otherwise the item would still find 3 and go on animating.
    EXPECT_EQ(drive.device->backupStatus(), 1);
    EXPECT_EQ(image(), "checkmark.png");
}

TEST_F(KTStatusbarManagerTest, OpenAndHelpGoToTheDelegate) {
    auto& manager = makeManager();
    manager.stratoharborMenu()->trigger();
    // The window is opened first and the bubble closed after it.
    EXPECT_EQ(m_delegate.calls, (std::vector<std::string>{"openWindow", "closeBubble"}));
    // Only calls is cleared. senders keeps the entry from the open item, which is why the check
    // below looks at its last element.
    m_delegate.calls.clear();
    manager.helpMenu()->trigger();
    EXPECT_EQ(m_delegate.calls, std::vector<std::string>{"help"});
    EXPECT_EQ(m_delegate.senders.back(), &manager);

    // Without a delegate the items do no harm.
    manager.setDelegate(nullptr);
    manager.stratoharborMenu()->trigger();
    manager.helpMenu()->trigger();
}

TEST_F(KTStatusbarManagerTest, NewDriveShowsTheDriveListAndKeepsTheItemWhileDrivesRemain) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    host()->setDevices({drive.device});
    auto& manager = makeManager();
    manager.setupDeviceMenu()->trigger();
    EXPECT_EQ(m_delegate.calls, (std::vector<std::string>{"deviceSetup", "closeBubble"}));
    // Both items stay enabled because the host still has a drive, and that drive has an enabled
    // service.
    EXPECT_TRUE(setupEnabled());
    EXPECT_TRUE(backupEnabled());
}

TEST_F(KTStatusbarManagerTest, RemovingTheLastDriveDisablesBothItemsAndTheIconFallsBackAfterTheWait) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    drive.device->setBackupStatus(1);
    host()->setDevices({drive.device});
    host()->setCurrentDevice(drive.device);
    makeManager();
    ASSERT_EQ(image(), "checkmark.png");
    ASSERT_TRUE(backupEnabled());

    // The host is emptied before the notification, since the handler judges by the drives that
    // remain and not by the name it is sent.
    host()->setDevices({});
    host()->setCurrentDevice(nullptr);
    // Sampled from inside the wait: the icon has not changed yet.
    std::string duringWait;
    // Posting the removal blocks for the 300 ms wait but keeps timers running, so this one fires
    // inside the call at about 100 ms. Had it not fired, duringWait would still be empty and the
    // check below would fail.
    auto sample = MainThread::instance().startTimer(100ms, false, [&] { duringWait = image(); });
    KTNotificationController::postServiceNotification(kDeviceRemovedNotification, host(), std::string("sdz1"));
    // Should the wait not have run it, it must not fire later.
    MainThread::instance().cancelTimer(sample);
    EXPECT_EQ(duringWait, "checkmark.png");
    EXPECT_EQ(image(), "16.png");
    EXPECT_FALSE(setupEnabled());
    EXPECT_FALSE(backupEnabled());
    EXPECT_EQ(tooltip(), kProduct);

    // A drive comes back: a new drive can be chosen again.
    host()->setDevices({drive.device});
    // The current drive is still null here, so both items depend on the host's list of drives and
    // not on which one is current.
    KTNotificationController::postServiceNotification(kDeviceAddedNotification, host(), NotificationInfo(drive.device));
    EXPECT_TRUE(setupEnabled());
    EXPECT_TRUE(backupEnabled());
}

TEST_F(KTStatusbarManagerTest, RemovingOneOfTwoDrivesKeepsTheNewDriveItem) {
    Drive first, second;
    setUpService(second, serviceRecord("a", "Picasa"));
    host()->setDevices({first.device, second.device});
    // The item is switched off by hand first, so finding it enabled afterwards proves that
    // handling the removal switched it on.
    makeManager().enableSetupDeviceOption(false);
    host()->setDevices({second.device});
    KTNotificationController::postServiceNotification(kDeviceRemovedNotification, host(), std::string("sdz1"));
    EXPECT_TRUE(setupEnabled());
    // The drive that is left is the one with the service. The removed one had none.
    EXPECT_TRUE(backupEnabled());
}

TEST_F(KTStatusbarManagerTest, ANotificationFromAnotherThreadIsHandledOnTheMainThread) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    host()->setDevices({drive.device});
    makeManager();
    ASSERT_TRUE(backupEnabled());
    // After join() the post has returned on the other thread, but its effect may still be queued
    // for the main thread. Waiting here runs the main thread's events until the item changes.
    std::thread poster([] { KTNotificationController::postServiceNotification(KExportStartNotification, nullptr); });
    poster.join();
    EXPECT_TRUE(apptest::waitUntil([&] { return !backupEnabled(); }, 10s));
}

}  // namespace
