/*
 * Drives the backup engine with scripted plug-ins, drives that can vanish and a fake password
 * prompt, then checks what the application hears about the queued requests. A test registers
 * plug-ins, queues requests that pair a service with a drive, waits for the queue to drain, and
 * reads the calls the plug-ins recorded and the events the delegate recorded. A drained queue does
 * not mean the events have arrived, so tests that judge events also wait for a count or run the
 * main loop. Failed finishes carry status 2, and their detail tells the causes apart: 153 for the
 * drive, 500 for the plug-in, 501 for a stop.
 */
#include "BackupEngineTestSupport.h"

#include "exception/KTRVLogger.h"
#include "platform/Console.h"
#include "PlatformSeams.h"

namespace {

// Adds to the shared engine fixture the one builder needed by the test that follows a password
// from the prompt to the plug-ins.
class BackupRequestTest : public BackupEngineFixture {
protected:
    // A service whose stored user id is enciphered under the device password.
    std::shared_ptr<KTServiceSettings> lockedService(const std::string& id, const std::string& password,
                                                     const std::string& userId) {
        auto service = makeService(id);
        // The password here has to be the one the prompt later hands over. Only then can a test
        // tell, from the id a plug-in sees, whether unlocking the drive also deciphered the stored
        // credentials.
        service->setAuthID(KTSecurity::sharedInstance().encryptedCredential(userId, password));
        return service;
    }
};

// Two requests have lost their drive before they are queued and the third has a good one, so the
// test covers both the failed finishes and the queue moving on past them.
TEST_F(BackupRequestTest, DriveGoneBeforeTheRequestRunsEndsItWithAFailedFinish) {
    // Gone two ways: the product folder was removed, or the volume was
    // unmounted and left its folder (product folder and all) behind.
    auto gone = addPlugin("gmail");
    auto unmounted = addPlugin("flickr");
    auto next = addPlugin("picasa");
    TestDrive removed, stale, present;
    removed.remove();
    stale.unmount();
    auto service = makeService("gmail");
    auto staleService = makeService("flickr");
    // Queue order decides the order of the finishes, which is why completes[0] below belongs to
    // gmail and completes[1] to flickr.
    engine->addBackupRequestToQueue(makeRequest(service, removed.settings));
    engine->addBackupRequestToQueue(makeRequest(staleService, stale.settings));
    engine->addBackupRequestToQueue(makeRequest(makeService("picasa"), present.settings));
    ASSERT_TRUE(drained());
    // The finishes are delivered through the main loop and may trail the empty queue. Waiting for
    // all three also makes the indexing below valid.
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 3; }));

    EXPECT_TRUE(gone->calls().empty());
    EXPECT_TRUE(unmounted->calls().empty());
    EXPECT_EQ(next->calls().size(), 1u);
    auto completes = recorder.eventsOf("complete");
    auto& event = *completes[0].event;
    EXPECT_EQ(event.backupStatus(), 2);
    EXPECT_EQ(event.detail(), "153");
    // These compare pointers: the event must carry the very service and drive objects that were
    // put in the request, not equal copies.
    EXPECT_EQ(event.serviceSettings(), service);
    EXPECT_EQ(event.deviceSettings(), removed.settings);
    EXPECT_EQ(event.serviceName(), "gmail name");
    EXPECT_EQ(completes[1].event->detail(), "153");
    EXPECT_EQ(completes[1].event->deviceSettings(), stale.settings);
    // No start for the services that could not run.
    EXPECT_EQ(recorder.trail(),
              (std::vector<std::string>{"complete:gmail", "complete:flickr", "start:picasa", "complete:picasa"}));
}

// The drive is still there when both requests are queued. The 153 for twitter therefore shows that
// the drive is checked when a request's turn comes, not only when it is added.
TEST_F(BackupRequestTest, DriveRemovedWhileAnEarlierServiceRunsEndsTheLaterOnesWith153) {
    auto first = addPlugin("facebook");
    auto second = addPlugin("twitter");
    first->holdAfterStart = true;
    TestDrive drive;
    engine->addBackupRequestToQueue(makeRequest(makeService("facebook"), drive.settings));
    engine->addBackupRequestToQueue(makeRequest(makeService("twitter"), drive.settings));
    // The drive may go only once facebook is inside its plug-in. Removed earlier, it could make
    // the first request fail as well, and the plug-in would not be entered at all.
    ASSERT_TRUE(runUntil([&] { return first->entered.load(); }));
    drive.remove();
    first->gate.open();
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 2; }));
    EXPECT_TRUE(second->calls().empty());
    auto completes = recorder.eventsOf("complete");
    EXPECT_EQ(completes[1].event->detail(), "153");
    EXPECT_EQ(completes[1].event->deviceSettings(), drive.settings);
}

TEST_F(BackupRequestTest, RequestForADriveNobodyKnowsEndsWithAFailedFinish) {
    auto plugin = addPlugin("youtube");
    // A request without a drive object is accepted into the queue and ends like one whose drive
    // has gone, with detail 153 and no start event.
    engine->addBackupRequestToQueue(makeRequest(makeService("youtube"), nullptr));
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 1; }));
    EXPECT_TRUE(plugin->calls().empty());
    EXPECT_EQ(recorder.eventsOf("complete")[0].event->detail(), "153");
    EXPECT_EQ(recorder.countOf("start"), 0u);
}

TEST_F(BackupRequestTest, ServiceWithoutALoadedPluginEndsWithAFailedFinishAndTheNextOneRuns) {
    auto next = addPlugin("gdocs");
    TestDrive drive;
    // Kept in a variable because its cancelled flag is read after the request has left the queue.
    auto orphan = makeRequest(makeService("nosuchservice"), drive.settings);
    engine->addBackupRequestToQueue(orphan);
    engine->addBackupRequestToQueue(makeRequest(makeService("gdocs"), drive.settings));
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 2; }));
    EXPECT_TRUE(orphan->isCancelled());
    EXPECT_EQ(next->calls().size(), 1u);
    auto event = recorder.eventsOf("complete")[0].event;
    EXPECT_EQ(event->backupStatus(), 2);
    // The drive is present here, so the detail is 500 for the absent plug-in and not 153. The
    // failure travels in the ordinary finish, without a separate pluginError event.
    EXPECT_EQ(event->detail(), "500");
    EXPECT_EQ(recorder.countOf("pluginError"), 0u);
    EXPECT_EQ(recorder.trail(), (std::vector<std::string>{"complete:nosuchservice", "start:gdocs", "complete:gdocs"}));
}

TEST_F(BackupRequestTest, CancelledAfterItsStartWasReportedItEndsWithoutThePlugin) {
    auto plugin = addPlugin("flickr");
    TestDrive drive;
    // The user stops while the application handles the start.
    recorder.onStart = [&](const NotificationInfo&) { engine->stopBackup(); };
    // The stop comes from inside the start handler, so it falls between the reported start and the
    // call of the plug-in. The request has to notice it in that gap.
    engine->addBackupRequestToQueue(makeRequest(makeService("flickr"), drive.settings));
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 1; }));
    // The start was already announced, so a matching finish is still owed even though the plug-in
    // did not run. Detail 501 marks the stop.
    EXPECT_TRUE(plugin->calls().empty());
    auto event = recorder.eventsOf("complete")[0].event;
    EXPECT_EQ(event->backupStatus(), 2);
    EXPECT_EQ(event->detail(), "501");
    EXPECT_EQ(recorder.trail(), (std::vector<std::string>{"start:flickr", "complete:flickr"}));
}

// Follows one password from the prompt to the plug-ins: two services share the protected drive and
// a third sits on a plain one. A single answer must serve both locked requests and leave the third
// untouched.
TEST_F(BackupRequestTest, ProtectedDriveWaitsForTheRightPasswordThenUnlocksEveryQueuedService) {
    const std::string password = "correct horse";
    auto gmail = addPlugin("gmail");
    auto picasa = addPlugin("picasa");
    auto other = addPlugin("flickr");
    TestDrive locked(true), plain;
    HostController::sharedInstance()->setDevices({locked.settings, plain.settings});
    FakePasswordPrompt prompt(FakePasswordPrompt::Answer::RightPassword, password);
    // Keeps the prompt open until answerNow(), so that the waiting state can be examined without
    // racing against the answer.
    prompt.holdAnswer();

    auto first = makeRequest(lockedService("gmail", password, "alice@example.com"), locked.settings);
    auto second = makeRequest(lockedService("picasa", password, "alice.pics"), locked.settings);
    auto plainService = makeService("flickr");
    // Stored as plain text on purpose: deciphering applied to every queued service, whatever its
    // drive, would change this value.
    plainService->setAuthID("bob");
    engine->addBackupRequestToQueue(first);
    engine->addBackupRequestToQueue(second);
    engine->addBackupRequestToQueue(makeRequest(plainService, plain.settings));

    // The request asks once, from the worker, for exactly its drive object,
    // and waits: nothing runs while the prompt is open.
    ASSERT_TRUE(runUntil([&] { return prompt.asks() == 1; }));
    EXPECT_TRUE(prompt.askedOnWorker());
    EXPECT_EQ(prompt.lastAskObject(), first.get());
    EXPECT_EQ(prompt.lastAskDevice(), locked.settings);
    // Gives a plug-in call or start event that should not happen time to show up. The result is
    // not used because the expectations below report which of the two occurred.
    showsOnTheLoopWithin([&] { return !gmail->calls().empty() || recorder.countOf("start") > 0; });
    EXPECT_TRUE(engine->isBackupWaitingForUserAuthentication());
    EXPECT_TRUE(gmail->calls().empty());
    EXPECT_EQ(recorder.countOf("start"), 0u);

    prompt.answerNow();
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 3; }));
    EXPECT_TRUE(prompt.engineWasWaitingWhenAnswered());
    EXPECT_FALSE(engine->isBackupWaitingForUserAuthentication());
    // Still one prompt after all three finishes, so the second request on the locked drive ran on
    // the first answer.
    EXPECT_EQ(prompt.asks(), 1);

    // The drive key is the one derived from the typed password, and the
    // plug-ins of that drive receive it.
    auto expectedKey = KTSecurity::sharedInstance().generateKey(password, 256, 0);
    // The key is dereferenced further down, so the test has to stop here if none was derived.
    ASSERT_TRUE(expectedKey);
    // Guards the comparison below: if key derivation ignored the password, both keys would be
    // equal and a match would prove nothing.
    EXPECT_NE(expectedKey, KTSecurity::sharedInstance().generateKey(std::nullopt, 256, 0));
    EXPECT_EQ(locked.settings->aKEK(), expectedKey);
    ASSERT_EQ(gmail->calls().size(), 1u);
    ASSERT_EQ(picasa->calls().size(), 1u);
    EXPECT_EQ(gmail->calls()[0].akek, *expectedKey);
    EXPECT_EQ(picasa->calls()[0].akek, *expectedKey);
    // Credentials of this request and of the one behind it are plain now; the
    // unprotected drive's plain credential kept its value.
    EXPECT_EQ(gmail->calls()[0].authIdSeen, std::optional<std::string>("alice@example.com"));
    EXPECT_EQ(picasa->calls()[0].authIdSeen, std::optional<std::string>("alice.pics"));
    ASSERT_EQ(other->calls().size(), 1u);
    EXPECT_EQ(other->calls()[0].authIdSeen, std::optional<std::string>("bob"));
    EXPECT_EQ(recorder.trail(), (std::vector<std::string>{"start:gmail", "complete:gmail", "start:picasa",
                                                          "complete:picasa", "start:flickr", "complete:flickr"}));
}

// One way of not getting a password. The name only labels failures, while the answer scripts the
// prompt.
struct RefusalCase {
    const char* name;
    FakePasswordPrompt::Answer answer;
};

// A refusal does more than end the request that asked: it also drops the other request for that
// drive and the one for an unprotected drive. The application gets one rejected event instead of a
// finish for each request.
TEST_F(BackupRequestTest, RefusedOrUnansweredPasswordDropsEveryQueuedRequestOfEveryDrive) {
    const std::vector<RefusalCase> cases = {
        {"the user declines (or closes the prompt)", FakePasswordPrompt::Answer::UserDeclines},
        {"the prompt times out", FakePasswordPrompt::Answer::Silence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lockedPlugin = addPlugin("gmail");
        auto otherPlugin = addPlugin("picasa");
        TestDrive locked(true), other;
        FakePasswordPrompt prompt(c.answer, "");
        RecordingEngineDelegate caseRecorder;
        // A recorder of its own lets the counts start at zero in both cases.
        engine->setDelegate(&caseRecorder);

        auto refused = makeRequest(makeService("gmail"), locked.settings);
        auto sameDrive = makeRequest(makeService("picasa"), locked.settings);
        auto otherDrive = makeRequest(makeService("picasa"), other.settings);
        engine->addBackupRequestToQueue(refused);
        engine->addBackupRequestToQueue(sameDrive);
        engine->addBackupRequestToQueue(otherDrive);

        ASSERT_TRUE(runUntil([&] { return caseRecorder.countOf("rejected") == 1; }));
        auto rejected = caseRecorder.eventsOf("rejected")[0];
        EXPECT_EQ(rejected.device, locked.settings);
        EXPECT_TRUE(rejected.onMainThread);
        // By the time the application hears of it, nothing is left queued.
        EXPECT_EQ(rejected.queueCountThen, 0u);
        // With nothing left queued, whatever else was sent is on the main loop.
        mainLoop().runReady();
        // Counted again after the loop has run, to show that dropping three requests gives one
        // rejection and not three.
        EXPECT_EQ(caseRecorder.countOf("rejected"), 1u);
        EXPECT_EQ(caseRecorder.countOf("start"), 0u);
        EXPECT_EQ(caseRecorder.countOf("complete"), 0u);
        EXPECT_TRUE(lockedPlugin->calls().empty());
        EXPECT_TRUE(otherPlugin->calls().empty());
        EXPECT_TRUE(sameDrive->isCancelled() && otherDrive->isCancelled());
        EXPECT_FALSE(locked.settings->authenticated());
        EXPECT_FALSE(engine->isBackupWaitingForUserAuthentication());
        EXPECT_EQ(prompt.asks(), 1);
        // Points the engine back at the fixture's recorder before caseRecorder is destroyed at the
        // end of the pass.
        engine->setDelegate(&recorder);
    }
}

// A grant must answer a prompt that is open at that moment. If an early one were remembered, the
// locked drive's request would run without a password having been asked for.
TEST_F(BackupRequestTest, AGrantPostedWhileNoRequestWaitsChangesNothing) {
    const std::string password = "pw";
    auto first = addPlugin("twitter");
    auto lockedPlugin = addPlugin("gmail");
    // Holding twitter in its plug-in guarantees that the gmail request is queued but not yet
    // waiting when the grant is posted.
    first->holdAfterStart = true;
    TestDrive plain, locked(true);
    FakePasswordPrompt prompt(FakePasswordPrompt::Answer::RightPassword, password);
    prompt.holdAnswer();
    engine->addBackupRequestToQueue(makeRequest(makeService("twitter"), plain.settings));
    engine->addBackupRequestToQueue(makeRequest(makeService("gmail"), locked.settings));
    ASSERT_TRUE(runUntil([&] { return first->entered.load(); }));

    // A stray grant while the locked drive's request is only queued.
    KTNotificationController::postServiceNotification(kUserGrantedPermissionToBackupLockedDevice, nullptr,
                                                      NotificationInfo(locked.settings));
    first->gate.open();
    // Being asked at all shows that the early grant was not kept for later.
    ASSERT_TRUE(runUntil([&] { return prompt.asks() == 1; }));
    showsOnTheLoopWithin([&] { return !lockedPlugin->calls().empty(); });
    EXPECT_TRUE(engine->isBackupWaitingForUserAuthentication());
    EXPECT_TRUE(lockedPlugin->calls().empty());

    prompt.answerNow();
    ASSERT_TRUE(drained());
    EXPECT_EQ(lockedPlugin->calls().size(), 1u);
}

TEST_F(BackupRequestTest, UnlockedProtectedDriveIsNotAskedAgain) {
    auto plugin = addPlugin("gdocs");
    TestDrive locked(true);
    locked.settings->setAuthenticated(true);
    // The prompt would refuse if it were asked, so a needless question would show both in the
    // count and in the plug-in not being called.
    FakePasswordPrompt prompt(FakePasswordPrompt::Answer::UserDeclines, "");
    engine->addBackupRequestToQueue(makeRequest(makeService("gdocs"), locked.settings));
    ASSERT_TRUE(drained());
    EXPECT_EQ(prompt.asks(), 0);
    EXPECT_EQ(plugin->calls().size(), 1u);
}

// A prefix and the path it must yield. No value means that no prefix is set, and the expected path
// doubles as the failure label.
struct DatabasePathCase {
    std::optional<std::string> prefix;
    std::string expected;
};

// The path is plain concatenation of prefix, service id and ".db". Without its trailing slash,
// "Stratoharbor/Settings" gives "Stratoharbor/Settingsgmail.db", so whoever sets the prefix has to
// include the slash.
TEST_F(BackupRequestTest, ItemDatabasePathGluesPrefixAndServiceIdWithoutASeparator) {
    const std::vector<DatabasePathCase> cases = {
        {"Stratoharbor/Settings/", "Stratoharbor/Settings/gmail.db"},
        {"Stratoharbor/Settings", "Stratoharbor/Settingsgmail.db"},
        {std::nullopt, "gmail.db"},
    };
    TestDrive drive;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Registered anew in each pass, so that calls()[0] belongs to the current prefix.
        auto plugin = addPlugin("gmail");
        engine->setMetadataFilepath(c.prefix);
        engine->addBackupRequestToQueue(makeRequest(makeService("gmail"), drive.settings));
        ASSERT_TRUE(drained());
        ASSERT_EQ(plugin->calls().size(), 1u);
        EXPECT_EQ(plugin->calls()[0].metadataFilePath, c.expected);
    }
}

// Two ways a plug-in can leave its finish unsent: by throwing, or by returning quietly.
struct BrokenPluginCase {
    const char* name;
    bool throws;
};

// The application relies on a finish for a started service, so the engine supplies one with status
// 2 and detail 500 when the plug-in sends none. The gmail request behind it must still succeed
// with status 1.
TEST_F(BackupRequestTest, PluginThatEndsWithoutItsFinishGetsAFailedFinishAndTheQueueGoesOn) {
    const std::vector<BrokenPluginCase> cases = {
        {"the plug-in throws", true},
        {"the plug-in returns without a finish", false},
    };
    TestDrive drive;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEngineDelegate caseRecorder;
        engine->setDelegate(&caseRecorder);
        auto broken = addPlugin("facebook");
        auto next = addPlugin("gmail");
        broken->throwInBackup = c.throws;
        // The opposite of throws, so each case exercises exactly one kind of failure.
        broken->skipFinish = !c.throws;
        engine->addBackupRequestToQueue(makeRequest(makeService("facebook"), drive.settings));
        engine->addBackupRequestToQueue(makeRequest(makeService("gmail"), drive.settings));
        ASSERT_TRUE(drained());
        ASSERT_TRUE(runUntil([&] { return caseRecorder.countOf("complete") == 2; }));
        EXPECT_EQ(broken->calls().size(), 1u);
        EXPECT_EQ(next->calls().size(), 1u);
        auto completes = caseRecorder.eventsOf("complete");
        EXPECT_EQ(completes[0].event->backupStatus(), 2);
        EXPECT_EQ(completes[0].event->detail(), "500");
        EXPECT_EQ(completes[1].event->backupStatus(), 1);
        EXPECT_EQ(caseRecorder.trail(),
                  (std::vector<std::string>{"start:facebook", "complete:facebook", "start:gmail", "complete:gmail"}));
        // Only the throwing case has a message, and the text of the exception must reach the error
        // log.
        if (c.throws) {
            auto log = readTextFile(KTRVLogger::errorLogPath());
            EXPECT_NE(log.find("scripted plug-in failure"), std::string::npos);
        }
        engine->setDelegate(&recorder);
    }
}

TEST_F(BackupRequestTest, PluginThatReportsItsFinishGetsNoSecondOne) {
    auto plugin = addPlugin("gdocs");
    // The plug-in reports a failure itself. A failed status alone must not make the engine add its
    // own finish.
    plugin->finishStatus = 2;
    TestDrive drive;
    engine->addBackupRequestToQueue(makeRequest(makeService("gdocs"), drive.settings));
    ASSERT_TRUE(drained());
    // A second finish would have been sent before the request left the queue.
    mainLoop().runReady();
    ASSERT_EQ(recorder.countOf("complete"), 1u);
    // An engine-made finish would carry 500 here, so the empty detail shows that the surviving
    // event is the plug-in's own.
    EXPECT_EQ(recorder.eventsOf("complete")[0].event->detail(), "");
}

TEST_F(BackupRequestTest, ConsoleTracesNameTheServiceAndNeverThePassword) {
    const std::string password = "s3cret-device-pw";
    auto plugin = addPlugin("gmail");
    TestDrive locked(true);
    FakePasswordPrompt prompt(FakePasswordPrompt::Answer::RightPassword, password);
    // Guards the collected lines, since traces can be written from the worker while the test
    // thread waits.
    std::mutex linesMutex;
    std::vector<std::string> lines;
    // Declared outside the block so that the sink is gone before the result is asserted and the
    // lines are read.
    bool done = false;
    {
        ScopedConsoleSink sink([&](const std::string& line) {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.push_back(line);
        });
        engine->addBackupRequestToQueue(makeRequest(makeService("gmail"), locked.settings));
        done = drained();
    }
    ASSERT_TRUE(done);
    std::lock_guard<std::mutex> lock(linesMutex);
    // Matches whole lines, so the expected traces must be exact. The password check below searches
    // inside the lines instead, and so catches it embedded in longer text.
    auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(has("Back to backup"));
    EXPECT_TRUE(has("Backup started for : gmail name"));
    EXPECT_TRUE(has("Backup Finished for : gmail name"));
    for (auto& line : lines) EXPECT_EQ(line.find(password), std::string::npos) << line;
}

}  // namespace
