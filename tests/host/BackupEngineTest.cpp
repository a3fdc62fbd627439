/*
 * Checks the backup engine's queue and its reports to the delegate, with scripted in-process
 * plug-ins in place of real modules. A request is queued on the main thread, the engine's worker
 * runs the plug-in, and the plug-in's reports come back through the main loop to the recorder,
 * which notes the thread and the queue count at that moment. To act in the middle of a backup, a
 * test holds the plug-in at its gate, waits for its entered flag and opens the gate later. A
 * drained queue does not mean delivered events, so tests run the loop until the expected count is
 * reached before reading the recorder.
 */
#include "BackupEngineTestSupport.h"

#include "device/DeviceManager.h"

#include <set>

namespace {

class BackupEngineTest : public BackupEngineFixture {};

TEST_F(BackupEngineTest, RunsRequestsOneAtATimeInQueueOrderAcrossServicesAndDrives) {
    auto gdocs = addPlugin("gdocs");
    auto picasa = addPlugin("picasa");
    auto flickr = addPlugin("flickr");
    // Only the first plug-in is held, which keeps the other three requests waiting behind it for
    // as long as the test needs.
    gdocs->holdAfterStart = true;
    TestDrive first, second;

    // The first request starts at once; each later one learns how many are
    // ahead of it, the running one included.
    std::vector<int> positions = {
        engine->addBackupRequestToQueue(makeRequest(makeService("gdocs"), first.settings)),
    };
    // The loop has to run here: the worker waits for the main thread to handle the start before it
    // calls the plug-in.
    ASSERT_TRUE(runUntil([&] { return gdocs->entered.load(); }));
    positions.push_back(engine->addBackupRequestToQueue(makeRequest(makeService("picasa"), first.settings)));
    positions.push_back(engine->addBackupRequestToQueue(makeRequest(makeService("flickr"), second.settings)));
    positions.push_back(engine->addBackupRequestToQueue(makeRequest(makeService("picasa"), second.settings)));
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 3}));
    // The running request is counted as well: one running and three waiting make 4.
    EXPECT_EQ(engine->getBackupQueueStatus(), 4u);

    // Nothing behind the running request starts while it runs.
    showsOnTheLoopWithin([&] { return !picasa->calls().empty() || !flickr->calls().empty(); });
    // The loop was kept running during the watch because a start needs the main thread. With the
    // loop standing still, a request started too early would be stuck before its plug-in and go
    // unnoticed.
    EXPECT_TRUE(picasa->calls().empty());
    EXPECT_TRUE(flickr->calls().empty());

    gdocs->gate.open();
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 4; }));

    // The order is that of the requests, not grouped by service or by drive: picasa runs second
    // for the first drive and again last for the other one.
    EXPECT_EQ(recorder.trail(),
              (std::vector<std::string>{"start:gdocs", "complete:gdocs", "start:picasa", "complete:picasa",
                                        "start:flickr", "complete:flickr", "start:picasa", "complete:picasa"}));
    // The highest number of backups ever inside beginBackup at once, counted across all scripted
    // plug-ins.
    EXPECT_EQ(mostActiveBackups().load(), 1);

    // One worker, never the main thread, ran every plug-in backup.
    std::set<std::thread::id> threads;
    for (auto& plugin : {gdocs, picasa, flickr})
        for (auto& call : plugin->calls()) threads.insert(call.thread);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    for (auto& e : recorder.events()) EXPECT_TRUE(e.onMainThread) << e.kind;

    // The drives each plug-in was handed are the queued objects themselves.
    ASSERT_EQ(picasa->calls().size(), 2u);
    // These compare pointers, so an equal copy of the settings would fail.
    EXPECT_EQ(picasa->calls()[0].device, first.settings);
    EXPECT_EQ(picasa->calls()[1].device, second.settings);
}

TEST_F(BackupEngineTest, StartInfoIsHandledOnTheMainThreadBeforeThePluginRuns) {
    auto plugin = addPlugin("gmail");
    TestDrive drive;
    auto service = makeService("gmail");
    // Begins as true so that the test also fails if onStart is never called.
    bool pluginCalledBeforeStartHandled = true;
    // Runs inside the delegate's call on the main thread. showsWithin only sleeps and does not run
    // the loop, so the main thread stays busy for the whole watch, and the plug-in could begin
    // only if the worker did not wait.
    recorder.onStart = [&](const NotificationInfo& info) {
        // While the main thread handles the start, the worker must still be
        // waiting: the plug-in does not begin.
        pluginCalledBeforeStartHandled = showsWithin([&] { return plugin->entered.load(); });
        EXPECT_EQ(info.value("SERVICE").object<KTServiceSettings>(), service);
        EXPECT_EQ(info.value("DEVICE").object<KTDeviceSettings>(), drive.settings);
    };
    ASSERT_EQ(engine->addBackupRequestToQueue(makeRequest(service, drive.settings)), 0);
    ASSERT_TRUE(drained());
    EXPECT_FALSE(pluginCalledBeforeStartHandled);
    EXPECT_EQ(plugin->calls().size(), 1u);
}

// The hashes of a running request and of a second one, where an empty optional means that the hash
// is not set. The expected answer is 1 if the second is queued behind the first and -1 if it is
// refused.
struct DuplicateCase {
    const char* name;
    std::optional<std::string> firstService, firstDevice, secondService, secondDevice;
    int expectedSecondAnswer;  // with one request running ahead
};

// A request is refused only if service hash and drive hash are both set and both equal. Hashes
// missing on both sides do not count as equal, so the first and last cases are queued although
// service and drive are the same.
TEST_F(BackupEngineTest, DuplicateCheckNeedsBothHashesEqual) {
    const std::vector<DuplicateCase> cases = {
        {"no hashes: the same service of the same drive is queued again", {}, {}, {}, {}, 1},
        {"both hashes equal", "s", "d", "s", "d", -1},
        {"service hash differs", "s", "d", "t", "d", 1},
        {"drive hash differs", "s", "d", "s", "e", 1},
        {"drive hashes missing on both", "s", {}, "s", {}, 1},
    };
    TestDrive drive;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Registering under the same id replaces the plug-in of the previous case, so each case
        // has a closed gate and an empty list of calls.
        auto plugin = addPlugin("twitter");
        plugin->holdAfterStart = true;
        auto first = makeRequest(makeService("twitter"), drive.settings);
        first->setServiceHash(c.firstService);
        first->setDeviceHash(c.firstDevice);
        auto second = makeRequest(makeService("twitter"), drive.settings);
        second->setServiceHash(c.secondService);
        second->setDeviceHash(c.secondDevice);
        // Set before queueing, because the engine hands its prefix to a request when the request
        // is added.
        engine->setMetadataFilepath("Stratoharbor/Settings/");

        ASSERT_EQ(engine->addBackupRequestToQueue(first), 0);
        // The first request must be running by now, so that the second one is compared with a
        // running request and not with a waiting one.
        ASSERT_TRUE(runUntil([&] { return plugin->entered.load(); }));
        EXPECT_EQ(engine->addBackupRequestToQueue(second), c.expectedSecondAnswer);
        // Delegate and prefix are set whether or not the queue takes it.
        EXPECT_EQ(second->delegate(), engine);
        EXPECT_EQ(second->metadataFilePath(), std::optional<std::string>("Stratoharbor/Settings/"));
        EXPECT_EQ(engine->getBackupQueueStatus(), c.expectedSecondAnswer == -1 ? 1u : 2u);
        // A gate stays open once opened, so a second request that was queued passes it without
        // another call.
        plugin->gate.open();
        ASSERT_TRUE(drained());
        EXPECT_EQ(plugin->calls().size(), c.expectedSecondAnswer == -1 ? 1u : 2u);
    }
}

// An idle engine must take a stop silently. The fixture relies on this too, as its TearDown calls
// stopBackup() even when the queue is already empty.
TEST_F(BackupEngineTest, StopWithNothingQueuedChangesNothing) {
    engine->stopBackup();
    // Whatever the stop would report is on the main loop by now.
    mainLoop().runReady();
    EXPECT_EQ(engine->getBackupQueueStatus(), 0u);
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(BackupEngineTest, StopDropsWaitingRequestsAndFlagsTheRunningOne) {
    auto running = addPlugin("youtube");
    auto waiting = addPlugin("facebook");
    running->holdAfterStart = true;
    TestDrive drive;
    auto first = makeRequest(makeService("youtube"), drive.settings);
    auto second = makeRequest(makeService("facebook"), drive.settings);
    auto third = makeRequest(makeService("facebook"), drive.settings);
    engine->addBackupRequestToQueue(first);
    // Makes sure that the first request is inside its plug-in; otherwise the stop would find three
    // waiting requests and no running one.
    ASSERT_TRUE(runUntil([&] { return running->entered.load(); }));
    engine->addBackupRequestToQueue(second);
    engine->addBackupRequestToQueue(third);

    engine->stopBackup();
    // The waiting ones leave at once; the running one only sees its flag.
    EXPECT_EQ(engine->getBackupQueueStatus(), 1u);
    EXPECT_TRUE(first->isCancelled());
    // A dropped request is both cancelled and finished although its plug-in never ran. That is
    // what takes it out of the count, leaving 1 of 3.
    EXPECT_TRUE(second->isCancelled() && second->isFinished());
    EXPECT_TRUE(third->isCancelled() && third->isFinished());

    // Its plug-in is already backing up, so it goes on to its own end.
    running->gate.open();
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 1; }));
    EXPECT_TRUE(waiting->calls().empty());
    // The dropped requests send neither a start nor a finish to the delegate. Only the running one
    // is reported, with the finish its plug-in gave.
    EXPECT_EQ(recorder.trail(), (std::vector<std::string>{"start:youtube", "complete:youtube"}));
}

TEST_F(BackupEngineTest, QueueStillCountsARequestWhoseFinishWasReportedUntilItsBodyReturns) {
    auto plugin = addPlugin("picasa");
    // Both flags are needed: together they make the plug-in report its finish and then wait at the
    // gate, still inside beginBackup. With holdAfterStart alone it would wait before reporting.
    plugin->holdAfterStart = true;
    plugin->finishBeforeHold = true;
    TestDrive drive;
    engine->addBackupRequestToQueue(makeRequest(makeService("picasa"), drive.settings));
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 1; }));
    // The count as the recorder saw it while it handled the finish. A delegate that reads the
    // queue there still finds the finished request in it, so 1 and not 0 is the count after the
    // last backup.
    EXPECT_EQ(recorder.eventsOf("complete")[0].queueCountThen, 1u);
    EXPECT_EQ(engine->getBackupQueueStatus(), 1u);
    plugin->gate.open();
    EXPECT_TRUE(drained());
}

TEST_F(BackupEngineTest, ProgressFromTheBackupThreadReachesTheDelegateOnTheMainThreadInOrder) {
    auto plugin = addPlugin("flickr");
    plugin->progressReports = 3;
    TestDrive drive;
    engine->addBackupRequestToQueue(makeRequest(makeService("flickr"), drive.settings));
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 1; }));

    auto updates = recorder.eventsOf("update");
    ASSERT_EQ(updates.size(), 3u);
    for (std::size_t i = 0; i < updates.size(); ++i) {
        EXPECT_TRUE(updates[i].onMainThread);
        // Report i carries i items and 1000 * i bytes, so the three updates must read 1 and 1000,
        // 2 and 2000, 3 and 3000. Any swap or loss on the way to the main thread shows here.
        EXPECT_EQ(updates[i].info.value("TOTAL_BACKUP_ITEM").number(), std::optional<double>(i + 1.0));
        EXPECT_EQ(updates[i].info.value("TOTAL_BACKUP_SIZE").number(), std::optional<double>(1000.0 * (i + 1)));
        EXPECT_EQ(updates[i].info.value("DEVICE_SETTINGS").object<KTDeviceSettings>(), drive.settings);
    }
    // All progress came before the finish.
    auto kinds = recorder.events();
    EXPECT_EQ(kinds.back().kind, "complete");
}

TEST_F(BackupEngineTest, ProgressReportedOnTheMainThreadIsDeliveredOnALaterPass) {
    TestDrive drive;
    engine->didBackupStateUpdate(7, 4096, drive.settings);
    // The call above was made on the main thread, yet nothing has arrived. The engine posts the
    // update instead of calling the delegate from inside the report, so the caller is not
    // re-entered.
    EXPECT_EQ(recorder.countOf("update"), 0u);
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("update") == 1; }));
    auto info = recorder.eventsOf("update")[0].info;
    EXPECT_EQ(info.value("TOTAL_BACKUP_ITEM").number(), std::optional<double>(7));
    EXPECT_EQ(info.value("TOTAL_BACKUP_SIZE").number(), std::optional<double>(4096));
}

TEST_F(BackupEngineTest, PauseAndResumeOfAPluginReachTheDelegateWithDriveAndService) {
    auto plugin = addPlugin("gdocs");
    // The plug-in sends the waiting and the awake event straight after each other from the worker,
    // so their order on arrival is tested as well.
    plugin->pauseAndResume = true;
    TestDrive drive;
    auto service = makeService("gdocs");
    engine->addBackupRequestToQueue(makeRequest(service, drive.settings));
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 1; }));
    for (const char* kind : {"waiting", "awake"}) {
        SCOPED_TRACE(kind);
        auto events = recorder.eventsOf(kind);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].onMainThread);
        EXPECT_EQ(events[0].info.value("DEVICE").object<KTDeviceSettings>(), drive.settings);
        EXPECT_EQ(events[0].info.value("SERVICE").object<KTServiceSettings>(), service);
    }
    auto trail = recorder.events();
    // Start, waiting, awake and complete: the pause adds two events and no second start.
    ASSERT_EQ(trail.size(), 4u);
    EXPECT_EQ(trail[1].kind, "waiting");
    EXPECT_EQ(trail[2].kind, "awake");
}

TEST_F(BackupEngineTest, AServiceThatStartsWaitingHasItsSettingsWrittenToTheDriveItBacksUp) {
    auto plugin = addPlugin("picasa");
    plugin->pauseAndResume = true;
    // Two drives, so that the drive being backed up is not the current one of the host controller.
    // Settings written to the current drive by mistake would turn up on the other.
    TestDrive drive, shown;
    HostController::sharedInstance()->setDevices({drive.settings, shown.settings});
    HostController::sharedInstance()->setCurrentDevice(shown.settings);
    auto service = makeService("picasa");
    service->setServiceName(std::string("Picasa"));
    // Saved to the drive as 1 and changed to 5 only in memory further down, so a 5 read back from
    // the drive must have been written during the backup.
    service->setBackupStatus(1);
    // A prepared drive on which the service is set up.
    ASSERT_TRUE(HostController::sharedInstance()->saveDeviceSettings(drive.path()));
    ASSERT_TRUE(HostController::sharedInstance()->saveDeviceServiceSettings(drive.path(), service));
    // Reads the settings back from the drive itself and not from the service object in memory,
    // which holds the 5 in any case.
    auto onDrive = [&](const TestDrive& d) {
        return DeviceManager::sharedManager()->getServiceSettings("picasa", d.path(), plugin->getPKEKSaltValue(),
                                                                  std::nullopt);
    };
    // The plug-in marks the wait on the service, as a download limit does.
    service->setBackupStatus(5);
    engine->addBackupRequestToQueue(makeRequest(service, drive.settings));
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 1; }));
    const auto written = onDrive(drive);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->backupStatus(), 5);
    // Nothing may be written to the drive that is merely current; the service was never set up
    // there.
    EXPECT_FALSE(onDrive(shown));
    // The host controller is shared between tests and the fixture resets only its list of devices,
    // so the current device is cleared here.
    HostController::sharedInstance()->setCurrentDevice(nullptr);
}

TEST_F(BackupEngineTest, RelaysLeftOverAfterTheEngineIsGoneDoNothing) {
    TestDrive drive;
    // Leaves one update waiting on the main loop, which is not run until the engine that posted it
    // is gone.
    engine->didBackupStateUpdate(1, 1, drive.settings);
    BackupEngine::resetSharedBackupEngine();
    // The old pointer is dead after the reset, and TearDown still calls stopBackup() through this
    // member, so it has to name the new engine.
    engine = BackupEngine::sharedBackupEngine();
    mainLoop().runReady();
    EXPECT_EQ(recorder.countOf("update"), 0u);
}

}  // namespace
