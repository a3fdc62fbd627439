/*
 * Runs the shared backup manager through whole backups with scripted plug-ins and checks the
 * notifications it posts, the settings stored for each drive and the result notices it hands out.
 * A test puts service records on a drive, tells the host which drives exist, writes a plug-in
 * script, starts a run and pumps the main loop until the drives are announced as done. Observers
 * set up by the fixture append each backup notification to one list, which the tests then query by
 * name or as a sequence. The manager, host, engine and notification centre are shared by the whole
 * process, so the fixture has to drain and reset them before the next test begins.
 */
#include "appcore/KTBackupManager.h"

#include "ServiceFacadeTestSupport.h"

#include "common/BackupError.h"
#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "host/ServiceFacade.h"
#include "platform/UserDefaults.h"
#include "utility/KTNotificationController.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace sfsupport;

namespace {

KTBackupManager* manager() { return KTBackupManager::sharedManager(); }
HostController* host() { return HostController::sharedInstance(); }
// A request still counts here after its finish was posted if the plug-in has not returned yet, so
// zero means more than "the last finish was seen".
std::size_t queued() { return BackupEngine::sharedBackupEngine()->getBackupQueueStatus(); }

// The name is the one the observer was registered for; the info is a copy, so it can be read after
// the notification is over.
struct Posted {
    std::string name;
    NotificationInfo info;
};

// Replaces the manager's notifier, so a test can count notices and read the failure flag in the
// second half of each pair.
class RecordingNotifier : public BackupResultNotifier {
public:
    void postBackupFinishedOnDevice(const std::shared_ptr<KTDeviceSettings>& device, bool backupFailed) override {
        notices.push_back({device, backupFailed});
    }
    std::vector<std::pair<std::shared_ptr<KTDeviceSettings>, bool>> notices;
};

// Plug-ins a (Picasa) and b (Flickr), ServiceList [b, a]; the plug-ins follow
// a script file; the posted backup notifications are recorded in order.
class KTBackupManagerTest : public ::testing::Test {
protected:
    // The list order [b, a] differs from the alphabetical one on purpose of the order checks: a
    // run that follows ServiceList starts b before a.
    KTBackupManagerTest() : m_config({"b", "a"}), m_plugins({{"a", "Picasa"}, {"b", "Flickr"}}) {
        setenv(testplugin::kScriptEnv, (m_files / "script.txt").c_str(), 1);
        for (const char* name :
             {"BACKUP_START", "BACKUP_FINISH", "BACKUP_STOPPED_FOR_ALL_SERVICES", "BACKUP_FILESIZE_UPDATE"}) {
            // All four registrations use the fixture as their key, so one removeObserver(this)
            // drops them together. Capturing the name pointer by value is enough because it points
            // to a string literal.
            KTNotificationController::registerObserver(
                this,
                [this, name](const KTNotification& n) {
                    m_posted.push_back({name, n.info()});
                },
                name, manager());
        }
        m_notifier = std::make_shared<RecordingNotifier>();
        manager()->setNotifier(m_notifier);
    }
    // The order matters: the engine is stopped and drained first, then tasks already posted to the
    // main thread run while the fixture they report to still exists, and only then are the
    // observers and the manager dropped.
    ~KTBackupManagerTest() override {
        BackupEngine::sharedBackupEngine()->stopBackup();
        runMainLoopUntil([] { return queued() == 0; });
        flushMainThread();
        // Drive status is written on threads of the host's; a write still
        // running when the process exits races the library clean-up.
        host()->waitForStatusWrites();
        KTNotificationController::removeObserver(this);
        KTBackupManager::resetSharedManager();
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        // Written by the test on success notices; left in place it would suppress the notices that
        // other tests count.
        UserDefaults::standardUserDefaults().removeObjectForKey("BACKUP_SUCCESS_ONCE");
        unsetenv(testplugin::kScriptEnv);
    }

    // Posts a marker behind the work already waiting on the main thread and pumps until it has
    // run, so a surplus notification shows up before a test compares exact lists.
    static void flushMainThread() {
        bool flushed = false;
        MainThread::instance().post([&flushed] { flushed = true; });
        runMainLoopUntil([&flushed] { return flushed; });
    }
    // Replaces the whole script. A line holds a plug-in id, an action and its argument, as in "a
    // fail 512"; a plug-in without a line simply succeeds.
    void script(const std::string& text) { writeTextFile(m_files / "script.txt", text); }

    std::vector<Posted> posted(const std::string& name) const {
        std::vector<Posted> out;
        for (const auto& p : m_posted)
            if (p.name == name) out.push_back(p);
        return out;
    }
    // Size updates are left out because their number depends on the script, while starts, finishes
    // and drive announcements form a fixed sequence.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& p : m_posted)
            if (p.name != "BACKUP_FILESIZE_UPDATE") out.push_back(p.name);
        return out;
    }
    // Waits until n drives were announced as done and nothing runs.
    bool waitForDrivesDone(std::size_t n) {
        // All four conditions are needed: between two drives of a run nothing is in progress, yet
        // backupAllDevices() is still true, and a slow plug-in keeps its request queued after its
        // finish. The count covers everything since m_posted was last cleared, and more than n
        // also passes, so tests that need an exact number check it themselves.
        return runMainLoopUntil([&] {
            return posted("BACKUP_STOPPED_FOR_ALL_SERVICES").size() >= n && !manager()->backInPrgress() &&
                   !manager()->backupAllDevices() && queued() == 0;
        });
    }
    // Looks the settings up by mount point and service id instead of taking them from an event, so
    // a test can compare what was stored with what was announced.
    static std::shared_ptr<KTServiceSettings> serviceOnDrive(const Drive& drive, const std::string& id) {
        return DeviceManager::sharedManager()->getServiceSettings(id, drive.mountPoint(), kTestSalt, std::nullopt);
    }

    // Declared first because the constructor body needs its path; it is also destroyed last, after
    // the plug-ins that follow the script.
    TempDir m_files;
    LiveConfig m_config;
    TestPlugins m_plugins;
    std::vector<Posted> m_posted;
    std::shared_ptr<RecordingNotifier> m_notifier;
};

TEST_F(KTBackupManagerTest, ServicesOfADriveRunInOrderAndTheDriveIsAnnouncedOnce) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    setUpService(drive, serviceRecord("b", "Flickr"));
    host()->setDevices({drive.device});
    host()->setCurrentDevice(drive.device);
    // Only a reports progress, twice, which gives the two size updates expected below; b adds
    // none.
    script("a progress 2\n");

    manager()->manageBackup();
    ASSERT_TRUE(waitForDrivesDone(1));
    flushMainThread();

    EXPECT_EQ(names(), (std::vector<std::string>{"BACKUP_START", "BACKUP_FINISH", "BACKUP_START", "BACKUP_FINISH",
                                                 "BACKUP_STOPPED_FOR_ALL_SERVICES"}));
    auto starts = posted("BACKUP_START");
    ASSERT_EQ(starts.size(), 2u);
    // The records were set up as a, then b, so b coming first shows that ServiceList decides the
    // order.
    EXPECT_EQ(starts[0].info.value("SERVICE").object<KTServiceSettings>()->serviceID(), "b");
    EXPECT_EQ(starts[1].info.value("SERVICE").object<KTServiceSettings>()->serviceID(), "a");
    EXPECT_EQ(starts[0].info.value("DEVICE").object<KTDeviceSettings>()->mountPoint(), drive.mountPoint());
    auto finishes = posted("BACKUP_FINISH");
    ASSERT_EQ(finishes.size(), 2u);
    // The second finish belongs to a, the last service in the list.
    ASSERT_TRUE(finishes[1].info.object<BackupEventArgs>());
    EXPECT_EQ(finishes[1].info.object<BackupEventArgs>()->backupStatus(), 1);
    EXPECT_EQ(posted("BACKUP_FILESIZE_UPDATE").size(), 2u);

    auto done = posted("BACKUP_STOPPED_FOR_ALL_SERVICES")[0].info;
    EXPECT_EQ(done.value("DEVICE").object<KTDeviceSettings>()->mountPoint(), drive.mountPoint());
    // After a clean run the key is missing altogether, not present with an empty list.
    EXPECT_FALSE(done.contains("ERRORS"));
    EXPECT_FALSE(manager()->backupErrors());
    EXPECT_FALSE(manager()->currentBackupService());

    // The start's "3" is replaced by the status the service's settings
    // carry at its finish (the test plug-in leaves it as configured).
    for (const auto& finish : finishes) {
        auto event = finish.info.object<BackupEventArgs>();
        std::string id = event->serviceSettings()->serviceID().value_or("");
        auto stored = serviceOnDrive(drive, id);
        ASSERT_TRUE(stored) << id;
        EXPECT_EQ(stored->backupStatus(), event->serviceSettings()->backupStatus()) << id;
        EXPECT_NE(stored->backupStatus(), 3) << id;
        EXPECT_EQ(stored->backupError().value_or(""), "") << id;
    }
    // Two services ran, but the notice is given once for the drive.
    ASSERT_EQ(m_notifier->notices.size(), 1u);
    EXPECT_FALSE(m_notifier->notices[0].second);
    EXPECT_EQ(host()->currentDevice()->backupStatus(), 1);
}

// The finish is posted while the plug-in is still busy, so the queue is not empty at that moment.
// The drive must still be announced, and exactly once.
TEST_F(KTBackupManagerTest, ADriveIsAnnouncedEvenWhenItsLastPluginReturnsLateAfterItsFinish) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    host()->setDevices({drive.device});
    host()->setCurrentDevice(drive.device);
    // Longer than the pause after a finish: the request is still queued then.
    script("a linger 800\n");

    manager()->manageBackup();
    ASSERT_TRUE(waitForDrivesDone(1));
    flushMainThread();
    EXPECT_EQ(names(), (std::vector<std::string>{"BACKUP_START", "BACKUP_FINISH", "BACKUP_STOPPED_FOR_ALL_SERVICES"}));
    EXPECT_FALSE(manager()->backInPrgress());
    EXPECT_EQ(m_notifier->notices.size(), 1u);
}

TEST_F(KTBackupManagerTest, AFailedServiceIsListedWithItsCodeOr357) {
    struct Case {
        const char* detail;
        const char* code;
    };
    // A non-zero number is passed on as the error code, so "512" stays "512". Zero, text and an
    // empty detail carry no usable code and become "357".
    const std::vector<Case> cases = {{"512", "512"}, {"0", "357"}, {"abc", "357"}, {"", "357"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("detail '") + c.detail + "'");
        // The cases share one fixture. Without clearing, the previous case's announcement would
        // satisfy waitForDrivesDone(1) before this backup has ended.
        m_posted.clear();
        m_notifier->notices.clear();
        Drive drive;
        setUpService(drive, serviceRecord("a", "Picasa"));
        host()->setDevices({drive.device});
        host()->setCurrentDevice(drive.device);
        script(std::string("a fail ") + c.detail + "\n");

        ASSERT_TRUE(manager()->startBackupForDevice(drive.device));
        ASSERT_TRUE(waitForDrivesDone(1));
        flushMainThread();

        auto done = posted("BACKUP_STOPPED_FOR_ALL_SERVICES");
        ASSERT_EQ(done.size(), 1u);
        const auto* errors = done[0].info.value("ERRORS").list();
        ASSERT_TRUE(errors);
        ASSERT_EQ(errors->size(), 1u);
        auto error = (*errors)[0].object<BackupError>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode(), c.code);
        EXPECT_EQ(error->service(), "a");
        EXPECT_EQ(error->serviceName(), "Picasa");

        auto stored = serviceOnDrive(drive, "a");
        ASSERT_TRUE(stored);
        // The drive keeps the raw detail: for "abc" the listed error says 357 while the stored one
        // still says "abc". The fallback lets an unset error match the empty detail.
        EXPECT_EQ(stored->backupError().value_or(""), c.detail);
        ASSERT_EQ(m_notifier->notices.size(), 1u);
        EXPECT_TRUE(m_notifier->notices[0].second);
        // The manager holds on to its errors after a run, so they are dropped before the next
        // case.
        manager()->setBackupErrors(nullptr);
    }
}

TEST_F(KTBackupManagerTest, StopEndsTheRunningServiceAsFailed) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    host()->setDevices({drive.device});
    host()->setCurrentDevice(drive.device);
    // Keeps the plug-in inside its backup until a stop arrives, so the test can look at the
    // running state.
    script("a waitstop 60000\n");

    manager()->manageBackup();
    ASSERT_TRUE(runMainLoopUntil([] { return manager()->backInPrgress(); }));
    EXPECT_EQ(manager()->currentBackupService()->serviceID(), "a");
    auto running = serviceOnDrive(drive, "a");
    ASSERT_TRUE(running);
    // The status is stored as 3 as soon as the service runs, not only when it ends.
    EXPECT_EQ(running->backupStatus(), 3);

    // Stop only once the plug-in says it is inside its backup and honours a
    // stop; a stop before that would race the plug-in's own start.
    ASSERT_TRUE(runMainLoopUntil([this] { return !posted("BACKUP_FILESIZE_UPDATE").empty(); }));
    manager()->manageBackup();  // the button again: stop
    ASSERT_TRUE(waitForDrivesDone(1));
    auto errors = posted("BACKUP_STOPPED_FOR_ALL_SERVICES")[0].info.value("ERRORS").list();
    ASSERT_TRUE(errors);
    ASSERT_EQ(errors->size(), 1u);
    // A stopped service is reported like a failed one, with its own code 501; the same code and
    // the failed status 2 are stored on the drive.
    EXPECT_EQ((*errors)[0].object<BackupError>()->errorCode(), "501");
    auto stored = serviceOnDrive(drive, "a");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->backupStatus(), 2);
    EXPECT_EQ(stored->backupError(), "501");
}

// The empty drive sits in the middle, so the run has to step over it and go on. It gets neither an
// announcement nor a notice, hence two of each for three drives.
TEST_F(KTBackupManagerTest, ARunOverAllDrivesSkipsADriveWithoutServices) {
    Drive first, empty, third;
    setUpService(first, serviceRecord("a", "Picasa"));
    setUpService(third, serviceRecord("b", "Flickr"));
    host()->setDevices({first.device, empty.device, third.device});
    host()->setCurrentDevice(first.device);

    manager()->manageBackupForAllDevices(true);
    EXPECT_TRUE(manager()->backupAllDevices());
    ASSERT_TRUE(waitForDrivesDone(2));
    flushMainThread();

    auto done = posted("BACKUP_STOPPED_FOR_ALL_SERVICES");
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].info.value("DEVICE").object<KTDeviceSettings>()->mountPoint(), first.mountPoint());
    EXPECT_EQ(done[1].info.value("DEVICE").object<KTDeviceSettings>()->mountPoint(), third.mountPoint());
    // The index is back at the start once the run is over, ready for the next one.
    EXPECT_EQ(manager()->backingDeviceIndex(), 0);
    EXPECT_EQ(m_notifier->notices.size(), 2u);
}

TEST_F(KTBackupManagerTest, StoppingARunAndStartingAgainBeginsWithTheFirstDrive) {
    Drive first, second;
    setUpService(first, serviceRecord("a", "Picasa"));
    setUpService(second, serviceRecord("b", "Flickr"));
    host()->setDevices({first.device, second.device});
    script("a waitstop 60000\n");

    manager()->manageBackupForAllDevices(true);
    ASSERT_TRUE(runMainLoopUntil([] { return manager()->backInPrgress(); }));
    // Stop only once the plug-in honours a stop (see above).
    ASSERT_TRUE(runMainLoopUntil([this] { return !posted("BACKUP_FILESIZE_UPDATE").empty(); }));
    // The flag drops at once, but the drive being backed up still has to wind down, so its
    // announcement is awaited afterwards.
    manager()->manageBackupForAllDevices(false);
    EXPECT_FALSE(manager()->backupAllDevices());
    ASSERT_TRUE(waitForDrivesDone(1));
    flushMainThread();
    // The stopped run did not move on to the second drive.
    ASSERT_EQ(posted("BACKUP_STOPPED_FOR_ALL_SERVICES").size(), 1u);

    // Restarts the count for waitForDrivesDone, which would otherwise include the stopped drive.
    m_posted.clear();
    // Takes the waitstop line away so that the second run ends by itself.
    script("");
    manager()->manageBackupForAllDevices(true);
    ASSERT_TRUE(waitForDrivesDone(2));
    auto starts = posted("BACKUP_START");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].info.value("DEVICE").object<KTDeviceSettings>()->mountPoint(), first.mountPoint());
    EXPECT_EQ(starts[1].info.value("DEVICE").object<KTDeviceSettings>()->mountPoint(), second.mountPoint());
}

// The stored flag silences notices of success only; a failure is still reported.
TEST_F(KTBackupManagerTest, SuccessNoticesStopOnceTheUserClickedOne) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    host()->setDevices({drive.device});
    UserDefaults::standardUserDefaults().setBool(true, "BACKUP_SUCCESS_ONCE");

    ASSERT_TRUE(manager()->startBackupForDevice(drive.device));
    ASSERT_TRUE(waitForDrivesDone(1));
    EXPECT_TRUE(m_notifier->notices.empty());

    script("a fail 512\n");
    ASSERT_TRUE(manager()->startBackupForDevice(drive.device));
    // The recordings were not cleared, so this is the second announcement in total. The single
    // notice below must therefore come from the failed run.
    ASSERT_TRUE(waitForDrivesDone(2));
    ASSERT_EQ(m_notifier->notices.size(), 1u);
    EXPECT_TRUE(m_notifier->notices[0].second);
}

TEST_F(KTBackupManagerTest, ScheduledRunBacksUpTheGivenDrivesAndIsIgnoredWhileBusy) {
    Drive first, second;
    setUpService(first, serviceRecord("a", "Picasa"));
    setUpService(second, serviceRecord("a", "Picasa"));
    host()->setDevices({first.device, second.device});

    // Set by hand to make the manager look busy without queueing anything in the engine.
    manager()->setBackInPrgress(true);
    manager()->startBackupForScheduledDevices({first.device});
    // A call made while busy is dropped, not kept for later.
    EXPECT_TRUE(manager()->scheduledDevices().empty());
    EXPECT_EQ(queued(), 0u);
    manager()->setBackInPrgress(false);

    // Given in the reverse of the host's order, so the checks below show that the scheduler's
    // order is the one used.
    manager()->startBackupForScheduledDevices({second.device, first.device});
    ASSERT_TRUE(waitForDrivesDone(2));
    auto done = posted("BACKUP_STOPPED_FOR_ALL_SERVICES");
    EXPECT_EQ(done[0].info.value("DEVICE").object<KTDeviceSettings>()->mountPoint(), second.mountPoint());
    EXPECT_EQ(done[1].info.value("DEVICE").object<KTDeviceSettings>()->mountPoint(), first.mountPoint());
    EXPECT_TRUE(manager()->scheduledDevices().empty());
}

TEST_F(KTBackupManagerTest, ASchedulerCallBetweenTwoDrivesOfARunIsIgnored) {
    Drive first, second, third;
    for (const Drive* d : {&first, &second, &third}) setUpService(*d, serviceRecord("a", "Picasa"));
    // The third drive is left out here, so it could only be backed up through the scheduler call
    // made below.
    host()->setDevices({first.device, second.device});
    bool asked = false;
    // Uses its own key so it can be removed apart from the fixture's observers. It runs inside the
    // first drive's announcement, when nothing is in progress but the run is not over; a check of
    // backInPrgress() alone would let the scheduler call through.
    KTNotificationController::registerObserver(
        &asked,
        [&](const KTNotification&) {
            // Without this the second drive's announcement would make the call again.
            if (asked) return;
            asked = true;
            // The first drive is done; the second has not started yet.
            EXPECT_FALSE(manager()->backInPrgress());
            EXPECT_TRUE(manager()->backupAllDevices());
            manager()->startBackupForScheduledDevices({third.device});
        },
        "BACKUP_STOPPED_FOR_ALL_SERVICES", manager());

    manager()->manageBackupForAllDevices(true);
    bool done = waitForDrivesDone(2);
    // Removed before the assertion, because a failed ASSERT returns at once and the observer
    // refers to locals of this test.
    KTNotificationController::removeObserver(&asked);
    ASSERT_TRUE(done);
    auto drives = posted("BACKUP_STOPPED_FOR_ALL_SERVICES");
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].info.value("DEVICE").object<KTDeviceSettings>()->mountPoint(), first.mountPoint());
    EXPECT_EQ(drives[1].info.value("DEVICE").object<KTDeviceSettings>()->mountPoint(), second.mountPoint());
    EXPECT_TRUE(asked);
}

// No drives are set and the finish is handed straight to the manager, so there is no drive to
// announce. The progress flag must still be cleared and the error kept, with detail "0" turned
// into 357, but no drive announcement or notice follows.
TEST_F(KTBackupManagerTest, AFinishWithoutADriveEndsTheBackupQuietly) {
    auto service = std::make_shared<KTServiceSettings>();
    service->setServiceID(std::string("a"));
    service->setBackupStatus(2);
    auto event = std::make_shared<BackupEventArgs>(2, service);
    event->setServiceName("Picasa");
    event->setDetail("0");
    manager()->setBackInPrgress(true);

    manager()->facadeDidBackFinish(ServiceFacade::sharedServiceFacade(), event);

    EXPECT_FALSE(manager()->backInPrgress());
    EXPECT_EQ(names(), std::vector<std::string>{"BACKUP_FINISH"});
    ASSERT_TRUE(manager()->backupErrors());
    EXPECT_EQ(manager()->backupErrors()->at(0)->errorCode(), "357");
    EXPECT_TRUE(m_notifier->notices.empty());
}

TEST_F(KTBackupManagerTest, NewerDrivesAreNotEligible) {
    Drive older, newer;
    setUpService(older, serviceRecord("a", "Picasa"));
    setUpService(newer, serviceRecord("a", "Picasa"));
    older.device->setVersion(std::string("0.1"));
    newer.device->setVersion(std::string("999.0"));
    // Sets the app version to 2.5.0, which lies between the two drives' 0.1 and 999.0. ServiceList
    // is given again so that the services are still configured.
    LiveConfig::write(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>"
        "<setting name=\"METADATAFILEPATH\" type=\"string\"><value>Stratoharbor/Settings/</value></setting>"
        "<setting name=\"ServiceList\" type=\"list\"><value>b</value><value>a</value></setting>"
        "<setting name=\"app.Version\" type=\"string\"><value>2.5.0</value></setting>"
        "</appSettings></Configuration></KtrvSettings>");
    EXPECT_TRUE(manager()->checkForDeviceHigherVersion(newer.device));
    EXPECT_FALSE(manager()->checkForDeviceHigherVersion(older.device));
    // The newer drive comes first, so the run has to pass over its very first entry and still
    // reach the older one.
    host()->setDevices({newer.device, older.device});

    // Only the older drive is backed up.
    manager()->manageBackupForAllDevices(true);
    ASSERT_TRUE(waitForDrivesDone(1));
    flushMainThread();
    auto done = posted("BACKUP_STOPPED_FOR_ALL_SERVICES");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].info.value("DEVICE").object<KTDeviceSettings>()->mountPoint(), older.mountPoint());
    EXPECT_FALSE(manager()->backupAllDevices());
}

}  // namespace
