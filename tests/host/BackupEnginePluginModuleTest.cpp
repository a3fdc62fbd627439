// The engine with the real test plug-in modules, loaded from the build's test
// bundles through the engine's own start-up (initialize), scripted through
// the modules' script file and observed through their call log.
#include "BackupEngineTestSupport.h"

#include "exception/KTRVLogger.h"
#include "host/ConfigurationManager.h"
#include "platform/Crypto.h"
#include "TestPluginControl.h"

#include <algorithm>
#include <cstdio>

namespace {

// Gives the digest as lower-case hex, two digits a byte, in the form the modules use after
// "akek-sha1=" in their call log, so that the two can be compared as text.
std::string sha1Hex(const std::string& text) {
    std::string hex;
    // Two hex digits and the terminating zero that snprintf writes.
    char part[3];
    for (auto byte : Crypto::sha1(Crypto::toBytes(text))) {
        std::snprintf(part, sizeof part, "%02x", static_cast<unsigned>(byte));
        hex += part;
    }
    return hex;
}

// Ties the engine to the real modules through two files in a temp folder: the script they follow
// and the log they write. The application's configuration file lies outside that folder, so it is
// saved in SetUp and put back in TearDown.
class BackupEnginePluginModuleTest : public BackupEngineFixture {
protected:
    // The base comes first because it makes the engine and the repository used here. The
    // environment variables, the configuration and the plug-ins folder all have to be in place
    // before initialize(), which reads the configuration and loads the modules.
    void SetUp() override {
        BackupEngineFixture::SetUp();
        setenv(testplugin::kScriptEnv, (work / "script.txt").c_str(), 1);
        setenv(testplugin::kLogEnv, (work / "calls.log").c_str(), 1);

        // The application configuration the engine reads at start.
        configPath = ConfigurationManager::applicationConfigurationPath();
        // Remembered apart from the text, so that TearDown can tell a file that was there but
        // empty, which is written back, from one that was not there, which is removed.
        hadConfig = std::filesystem::exists(configPath);
        if (hadConfig) previousConfig = readTextFile(configPath);
        writeTextFile(configPath,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>"
                      "<setting name=\"METADATAFILEPATH\" type=\"string\"><value>Stratoharbor/ItemDatabases/</value>"
                      "</setting><setting name=\"app.culture\" type=\"string\"><value>en-US</value></setting>"
                      "</appSettings></Configuration></KtrvSettings>");

        repository->setPlugInsFolder(testplugin::testPlugInsDir());
        engine->initialize();
        // Fetches both modules for the tests. If one did not load, the test body is skipped, but
        // TearDown still runs and restores the configuration.
        ASSERT_TRUE(repository->getPlugin(pluginA, "TestServiceA"));
        ASSERT_TRUE(repository->getPlugin(pluginB, "TestServiceB"));
    }

    // The base drains the queue first, while the script and log variables are still set, so a
    // module that is still backing up keeps its environment until it ends.
    void TearDown() override {
        BackupEngineFixture::TearDown();
        unsetenv(testplugin::kScriptEnv);
        unsetenv(testplugin::kLogEnv);
        if (hadConfig)
            writeTextFile(configPath, previousConfig);
        else
            std::filesystem::remove(configPath);
    }

    // Each line of the text begins with the service id of the module it is meant for. A module
    // without a line in the script runs an ordinary backup.
    void script(const std::string& text) { writeTextFile(work / "script.txt", text); }
    // Returns whole log lines in the order they were written. The space before the operation makes
    // it match at the start of a word, after the service id.
    std::vector<std::string> callsOf(const std::string& operation) {
        std::vector<std::string> out;
        for (auto& line : testplugin::readLog(work / "calls.log"))
            if (line.find(" " + operation) != std::string::npos) out.push_back(line);
        return out;
    }

    TempDir work;
    std::filesystem::path configPath;
    bool hadConfig = false;
    std::string previousConfig;
    std::shared_ptr<IPlugin> pluginA, pluginB;
};

TEST_F(BackupEnginePluginModuleTest, StartUpReadsThePrefixAndTheModulesReportToTheEngine) {
    EXPECT_EQ(engine->metadataFilepath(), std::optional<std::string>("Stratoharbor/ItemDatabases/"));
    // One module succeeds with two progress reports and the other fails with a code, so a single
    // run covers both ways a module's result reaches the delegate.
    script("TestServiceA progress 2\nTestServiceB fail 357\n");
    TestDrive drive;
    engine->addBackupRequestToQueue(makeRequest(makeService("TestServiceA"), drive.settings));
    engine->addBackupRequestToQueue(makeRequest(makeService("TestServiceB"), drive.settings));
    ASSERT_TRUE(drained());
    // An empty queue does not mean that the delegate has heard everything: events arrive through
    // the main loop, so it is run on until both finishes are there.
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 2; }));

    EXPECT_EQ(recorder.trail(), (std::vector<std::string>{"start:TestServiceA", "complete:TestServiceA",
                                                          "start:TestServiceB", "complete:TestServiceB"}));
    auto completes = recorder.eventsOf("complete");
    // Status 1 is a backup that went through; status 2 is a failed one, with the code from the
    // script as its detail.
    EXPECT_EQ(completes[0].event->backupStatus(), 1);
    EXPECT_EQ(completes[1].event->backupStatus(), 2);
    EXPECT_EQ(completes[1].event->detail(), "357");
    auto updates = recorder.eventsOf("update");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].info.value("TOTAL_BACKUP_SIZE").number(), std::optional<double>(2048));
    for (auto& e : recorder.events()) EXPECT_TRUE(e.onMainThread) << e.kind;

    // Each module got its item database under the configured prefix and the
    // default device key of a drive without a password.
    auto defaultKey = KTSecurity::sharedInstance().generateKey(std::nullopt, 256, 0);
    ASSERT_TRUE(defaultKey);
    // Comparing the whole list also shows that each module was called once and in queue order. The
    // path is the prefix, the service id and ".db"; the log holds the key only as its SHA-1, so
    // the expected key is hashed too.
    EXPECT_EQ(
        callsOf("beginBackup"),
        (std::vector<std::string>{
            "TestServiceA beginBackup Stratoharbor/ItemDatabases/TestServiceA.db akek-sha1=" + sha1Hex(*defaultKey),
            "TestServiceB beginBackup Stratoharbor/ItemDatabases/TestServiceB.db akek-sha1=" + sha1Hex(*defaultKey)}));
}

// The running module has to end as stopped, with status 2 and detail 501, and the service waiting
// behind it must leave no trace: no start, no finish and no beginBackup call.
TEST_F(BackupEnginePluginModuleTest, StopWhileAModuleBacksUpEndsItsServiceAndDropsTheRest) {
    script("TestServiceA waitstop 5000\n");
    TestDrive drive;
    engine->addBackupRequestToQueue(makeRequest(makeService("TestServiceA"), drive.settings));
    engine->addBackupRequestToQueue(makeRequest(makeService("TestServiceB"), drive.settings));
    // The first progress report proves that the module is inside its backup. A stop sent earlier
    // could reach the request before the plug-in was called, which is a different case.
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("update") == 1; }));

    // What the application's backup manager does on "stop".
    pluginA->stopBackup();
    engine->stopBackup();
    ASSERT_TRUE(drained());
    // What the requests sent before they left the queue is on the main loop.
    mainLoop().runReady();

    auto completes = recorder.eventsOf("complete");
    ASSERT_EQ(completes.size(), 1u);
    EXPECT_EQ(completes[0].event->backupStatus(), 2);
    EXPECT_EQ(completes[0].event->detail(), "501");
    EXPECT_TRUE(completes[0].event->backupStoppedForcefully());
    EXPECT_EQ(recorder.countOf("start"), 1u);
    EXPECT_EQ(callsOf("beginBackup").size(), 1u);
}

TEST_F(BackupEnginePluginModuleTest, ProtectedDriveHandsTheModuleTheKeyOfTheTypedPassword) {
    const std::string password = "module-drive-pw";
    // The drive is made with its mode set to false, which marks it as protected by a device
    // password.
    TestDrive locked(true);
    HostController::sharedInstance()->setDevices({locked.settings});
    // The prompt has to be registered before anything is queued, because the worker asks through a
    // notification. Its answer is posted to the main loop, which drained() keeps running.
    FakePasswordPrompt prompt(FakePasswordPrompt::Answer::RightPassword, password);
    engine->addBackupRequestToQueue(makeRequest(makeService("TestServiceA"), locked.settings));
    engine->addBackupRequestToQueue(makeRequest(makeService("TestServiceB"), locked.settings));
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 2; }));
    // Two requests but one question: the first answer leaves the key and the authenticated flag on
    // the settings object that both requests share.
    EXPECT_EQ(prompt.asks(), 1);
    // Made with the same arguments as in the prompt's answer, so the hashes match only if the key
    // of the typed password, and not the default key, reached the module.
    auto key = KTSecurity::sharedInstance().generateKey(password, 256, 0);
    ASSERT_TRUE(key);
    auto begins = callsOf("beginBackup");
    ASSERT_EQ(begins.size(), 2u);
    for (auto& line : begins) EXPECT_NE(line.find("akek-sha1=" + sha1Hex(*key)), std::string::npos) << line;
}

TEST_F(BackupEnginePluginModuleTest, DriveUnpluggedDuringAModuleBackupEndsTheNextServiceWith153) {
    script("TestServiceA slow 3 30\n");
    TestDrive drive;
    engine->addBackupRequestToQueue(makeRequest(makeService("TestServiceA"), drive.settings));
    engine->addBackupRequestToQueue(makeRequest(makeService("TestServiceB"), drive.settings));
    // Waits until the first module is at work, so that the drive goes in the middle of its backup
    // and not before it.
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("update") >= 1; }));
    drive.remove();
    ASSERT_TRUE(drained());
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 2; }));
    auto completes = recorder.eventsOf("complete");
    // Only the second finish is checked for its code; how the interrupted first service ends is
    // left open. The second module must not be called at all, which leaves one beginBackup in the
    // log.
    EXPECT_EQ(completes[1].event->serviceSettings()->serviceID(), std::optional<std::string>("TestServiceB"));
    EXPECT_EQ(completes[1].event->detail(), "153");
    EXPECT_EQ(callsOf("beginBackup").size(), 1u);
}

// A plug-in that fails with whatever it met first (here the item database's
// I/O error) while its drive's volume went is reported as the drive gone; the
// same failure on a drive still mounted keeps its own code.
TEST_F(BackupEnginePluginModuleTest, AFailureWhileTheDriveWentIsReportedAs153) {
    TestDrive gone, present;
    // Withdraws only the mount and leaves the folder in place, unlike remove(). The two drives
    // therefore differ in nothing but being mounted.
    gone.unmount();
    for (const auto* drive : {&present, &gone}) {
        auto finish = std::make_shared<BackupEventArgs>(2, "TestServiceB");
        finish->setDeviceSettings(drive->settings);
        finish->setDetail("258");
        // Handed straight to the engine with no request queued, so only its treatment of the
        // finish is tested. The mounted drive goes first and is completes[0].
        engine->didBackupFinish(finish);
    }
    ASSERT_TRUE(runUntil([&] { return recorder.countOf("complete") == 2; }));
    auto completes = recorder.eventsOf("complete");
    EXPECT_EQ(completes[0].event->detail(), "258");
    EXPECT_EQ(completes[1].event->detail(), "153");
}

// One way for a module to throw: the script line that causes it, whether the error log gets an
// entry, and the text to look for there.
struct ThrowCase {
    const char* line;
    bool published;  // only a foreign failure reaches the error log here
    const char* text;
};

TEST_F(BackupEnginePluginModuleTest, ModuleThatThrowsGetsAFailedFinishAndTheQueueGoesOn) {
    const std::vector<ThrowCase> cases = {
        {"TestServiceA throw module fell over\n", true, "module fell over"},
        {"TestServiceA throwkt module gave up\n", false, "module gave up"},
    };
    TestDrive drive;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new recorder for each case starts the count of finishes at zero; with a shared one,
        // the second case would already find the two from the first.
        RecordingEngineDelegate caseRecorder;
        engine->setDelegate(&caseRecorder);
        script(c.line);
        // The log may hold the same text from earlier runs, so its length now marks where this
        // case's entries begin. With 900 bytes before, the search below starts at offset 900.
        auto logBefore = readTextFile(KTRVLogger::errorLogPath());
        engine->addBackupRequestToQueue(makeRequest(makeService("TestServiceA"), drive.settings));
        engine->addBackupRequestToQueue(makeRequest(makeService("TestServiceB"), drive.settings));
        ASSERT_TRUE(drained());
        ASSERT_TRUE(runUntil([&] { return caseRecorder.countOf("complete") == 2; }));
        auto completes = caseRecorder.eventsOf("complete");
        // Both kinds of exception end the service with detail 500; they differ only in the log.
        // The second service has no script line and completes normally, which shows that the
        // worker survived the throw.
        EXPECT_EQ(completes[0].event->detail(), "500");
        EXPECT_EQ(completes[1].event->backupStatus(), 1);
        auto logAfter = readTextFile(KTRVLogger::errorLogPath());
        bool logged =
            logAfter.size() > logBefore.size() && logAfter.find(c.text, logBefore.size()) != std::string::npos;
        EXPECT_EQ(logged, c.published);
        // The case's recorder ends with this pass of the loop, so the engine is pointed back at
        // the fixture's recorder first.
        engine->setDelegate(&recorder);
    }
}

}  // namespace
