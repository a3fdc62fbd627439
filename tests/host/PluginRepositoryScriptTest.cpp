// The plug-in contract as the host relies on it, exercised on the real test
// plug-in modules loaded by the repository from the build's test bundles:
// identity answers, default settings, and the scripted backups whose events
// reach the event delegate.
#include "host/PluginRepository.h"

#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "exception/KTRVNSException.h"
#include "plugincore/IPlugin.h"
#include "TempDir.h"
#include "TestPluginControl.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Collects the events so a test can compare them afterwards. Every callback locks, because a
// backup may run on a worker thread. The tests read the vectors without the lock, which is sound
// only after the backup has returned or its thread has been joined.
class EventRecorder : public BackupEventDelegate {
public:
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override {
        std::lock_guard<std::mutex> lock(mutex);
        finishes.push_back(std::move(args));
    }
    void didBackupStateUpdate(double items, double size, std::shared_ptr<KTDeviceSettings> device) override {
        // The hook is copied under the lock but called after its release. A hook that needed the
        // same mutex would otherwise block forever, as std::mutex is not recursive.
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            updates.push_back({items, size});
            updateDevices.push_back(std::move(device));
            hook = onUpdate;
        }
        if (hook) hook();
    }
    void didBackupStartWaitingOnDevice(std::shared_ptr<KTDeviceSettings>, std::shared_ptr<KTServiceSettings>) override {
        std::lock_guard<std::mutex> lock(mutex);
        waiting.push_back("start");
    }
    void didBackupAwakeFromWaitingOnDevice(std::shared_ptr<KTDeviceSettings>,
                                           std::shared_ptr<KTServiceSettings>) override {
        std::lock_guard<std::mutex> lock(mutex);
        waiting.push_back("awake");
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<BackupEventArgs>> finishes;
    std::vector<std::pair<double, double>> updates;
    std::vector<std::shared_ptr<KTDeviceSettings>> updateDevices;
    std::vector<std::string> waiting;
    // Set it only while no backup is running: the tests assign it without taking the mutex.
    std::function<void()> onUpdate;
};

class PluginRepositoryScriptTest : public ::testing::Test {
protected:
    // The script and log paths are in the environment before any plug-in is loaded, and the
    // delegate is set before loading as well. The ASSERTs stop a test early if a module is
    // missing, since the plug-in pointers are used unchecked afterwards.
    void SetUp() override {
        setenv(testplugin::kScriptEnv, m_script.c_str(), 1);
        setenv(testplugin::kLogEnv, (m_work / "calls.log").c_str(), 1);
        m_repository.setBackupEventDelegate(&m_events);
        m_repository.setPlugInsFolder(testplugin::testPlugInsDir());
        m_repository.loadPlugins(nullptr);
        ASSERT_TRUE(m_repository.getPlugin(m_a, "TestServiceA"));
        ASSERT_TRUE(m_repository.getPlugin(m_b, "TestServiceB"));
        m_service->setServiceID(std::string("TestServiceA"));
        m_device->setMountPoint((m_work / "drive").string());
    }
    // The environment belongs to the whole process, so the paths into this test's temporary folder
    // must not be left for later tests.
    void TearDown() override {
        unsetenv(testplugin::kScriptEnv);
        unsetenv(testplugin::kLogEnv);
    }
    void script(const std::string& text) { testplugin::writeFile(m_script, text); }
    // Runs the backup on the calling thread. The tests look at the recorded events as soon as it
    // returns, so a scripted backup has to report its end before then.
    void backup(const std::shared_ptr<IPlugin>& plugin) {
        plugin->beginBackup("Stratoharbor/Settings/TestServiceA.db", nullptr, m_service, m_device, "device-key");
    }

    // The member order matters. m_script is built from m_work, the repository holds a plain
    // pointer to m_events, and the plug-in pointers come last so that they are released before the
    // repository that loaded them.
    TempDir m_work;
    fs::path m_script = m_work / "script.txt";
    EventRecorder m_events;
    PluginRepository m_repository;
    std::shared_ptr<IPlugin> m_a, m_b;
    std::shared_ptr<KTServiceSettings> m_service = std::make_shared<KTServiceSettings>();
    std::shared_ptr<KTDeviceSettings> m_device = std::make_shared<KTDeviceSettings>();
};

TEST_F(PluginRepositoryScriptTest, IdentityAndDefaultSettingsComeFromEachBundlesConfiguration) {
    const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    EXPECT_EQ(m_a->getId(), "TestServiceA");
    EXPECT_EQ(m_b->getId(), "TestServiceB");
    EXPECT_TRUE(std::regex_match(m_a->getPKEKSaltValue(), guid));
    EXPECT_TRUE(std::regex_match(m_b->getPKEKSaltValue(), guid));
    EXPECT_NE(m_a->getPKEKSaltValue(), m_b->getPKEKSaltValue());
    // The salt differs between plug-ins but must stay the same from call to call; a value
    // generated afresh each time would fail here.
    EXPECT_EQ(m_a->getPKEKSaltValue(), m_a->getPKEKSaltValue());
    EXPECT_FALSE(m_a->getPKEK().empty());
    EXPECT_NE(m_a->getPKEK(), m_b->getPKEK());

    auto defaults = m_a->getPluginSettingsV2();
    ASSERT_TRUE(defaults);
    EXPECT_NE(defaults, m_a->getPluginSettingsV2()) << "a new object at every call";
    EXPECT_EQ(defaults->serviceID(), "TestServiceA");
    EXPECT_EQ(defaults->serviceName(), "Test Service A");
    EXPECT_EQ(defaults->backupStatus(), 4);
    EXPECT_TRUE(defaults->enabled());
    EXPECT_FALSE(defaults->configured());
    EXPECT_EQ(defaults->pKEK(), m_a->getPKEK());
    EXPECT_EQ(defaults->dataTypes(), (std::vector<std::string>{"Photos", "Videos"}));
    ASSERT_TRUE(defaults->backupFrom());
    EXPECT_EQ(defaults->backupFrom()->time_since_epoch().count(), 978307200000LL);
    // Defaults are enabled but not configured and carry no credentials; those have to come from
    // the user's own settings.
    EXPECT_FALSE(defaults->authID());
    EXPECT_FALSE(defaults->authPassword());
}

TEST_F(PluginRepositoryScriptTest, ScriptedOutcomesReachTheEventDelegate) {
    // Expected outcome of one script: the status and detail of the finish, the number of progress
    // updates, and the waiting events in order.
    struct Case {
        const char* name;
        std::string script;
        int status;
        std::string detail;
        std::size_t updates;
        std::vector<std::string> waiting;
    };
    // A service with no line of its own succeeds, but a line with an unknown command fails with
    // detail 500, so a mistyped script does not pass as a success.
    const std::vector<Case> cases = {
        {"no line for the service", "TestServiceB fail 110\n", 1, "", 0, {}},
        {"succeed", "TestServiceA succeed\n", 1, "", 0, {}},
        {"fail with a detail", "TestServiceA fail 357\n", 2, "357", 0, {}},
        {"the last line counts, comments and blanks ignored",
         "# TestServiceA fail 1\n\nTestServiceA fail 2\nTestServiceA fail 154\n",
         2,
         "154",
         0,
         {}},
        {"progress", "TestServiceA progress 3\n", 1, "", 3, {}},
        {"pause and resume", "TestServiceA pause\n", 1, "", 0, {"start", "awake"}},
        {"unknown command", "TestServiceA dance\n", 2, "500", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One recorder and one set of loaded plug-ins serve all cases, so the old events must go
        // first. The plug-in also has to read the script anew at each backup.
        m_events.finishes.clear();
        m_events.updates.clear();
        m_events.updateDevices.clear();
        m_events.waiting.clear();
        script(c.script);

        backup(m_a);

        ASSERT_EQ(m_events.finishes.size(), 1u);
        const auto& end = *m_events.finishes[0];
        EXPECT_EQ(end.backupStatus(), c.status);
        EXPECT_EQ(end.detail(), c.detail);
        EXPECT_EQ(end.serviceName(), "Test Service A");
        // Pointer comparison: the event must carry the very objects passed to beginBackup, not
        // copies.
        EXPECT_EQ(end.serviceSettings(), m_service);
        EXPECT_EQ(end.deviceSettings(), m_device);
        EXPECT_FALSE(end.backupStoppedForcefully());
        ASSERT_EQ(m_events.updates.size(), c.updates);
        for (std::size_t k = 0; k < c.updates; ++k) {
            // The values are running totals, not steps: "progress 3" reports 1 item and 1024, then
            // 2 and 2048, then 3 and 3072.
            EXPECT_EQ(m_events.updates[k].first, static_cast<double>(k + 1));
            EXPECT_EQ(m_events.updates[k].second, static_cast<double>((k + 1) * 1024));
            EXPECT_EQ(m_events.updateDevices[k], m_device);
        }
        EXPECT_EQ(m_events.waiting, c.waiting);
    }

    // The script is per service: B has its own line.
    m_events.finishes.clear();
    script("TestServiceA fail 357\nTestServiceB fail 110\n");
    backup(m_b);
    ASSERT_EQ(m_events.finishes.size(), 1u);
    EXPECT_EQ(m_events.finishes[0]->detail(), "110");
    EXPECT_EQ(m_events.finishes[0]->serviceName(), "Test Service B");
}

// When beginBackup throws, no finish event is sent, so a caller that waits only for the event
// would never learn that the backup ended.
TEST_F(PluginRepositoryScriptTest, ScriptedFailuresLeaveBeginBackupWithoutAFinish) {
    script("TestServiceA throw broken pipe\n");
    try {
        backup(m_a);
        ADD_FAILURE() << "no exception";
    } catch (const KTRVNSException&) {
        ADD_FAILURE() << "wrong kind";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "broken pipe");
    }
    script("TestServiceA throwkt\n");
    EXPECT_THROW(backup(m_a), KTRVNSException);
    EXPECT_TRUE(m_events.finishes.empty());
}

TEST_F(PluginRepositoryScriptTest, StopBackupEndsARunningBackupWithOneFinish501) {
    for (const std::string command : {"slow 1000000 1", "waitstop"}) {
        SCOPED_TRACE(command);
        m_events.finishes.clear();
        m_events.updates.clear();
        // Starts from a status other than 2, so the 2 found on the same object at the end shows
        // that stopping changed it.
        m_service->setBackupStatus(3);
        script("TestServiceA " + command + "\n");
        std::promise<void> reported;
        std::once_flag once;
        // The hook runs at every update, but a promise can be fulfilled only once and a second
        // set_value would throw, hence the once_flag.
        m_events.onUpdate = [&] { std::call_once(once, [&] { reported.set_value(); }); };

        std::thread worker([&] { backup(m_a); });
        // Waits for the first update so that stopBackup meets a backup already under way. Both
        // commands must therefore send at least one update, or this would block forever.
        reported.get_future().wait();
        m_a->stopBackup();
        worker.join();
        // The hook refers to the promise and the flag of this round, so it is cleared before they
        // go out of scope, and only after the join, when nothing can call it any more.
        m_events.onUpdate = nullptr;

        ASSERT_EQ(m_events.finishes.size(), 1u);
        EXPECT_EQ(m_events.finishes[0]->backupStatus(), 2);
        EXPECT_EQ(m_events.finishes[0]->detail(), "501");
        EXPECT_TRUE(m_events.finishes[0]->backupStoppedForcefully());
        EXPECT_EQ(m_events.finishes[0]->serviceSettings(), m_service);
        EXPECT_EQ(m_service->backupStatus(), 2);
        // The slow script asks for 1000000 updates; fewer than that shows the run was cut short
        // and did not simply come to its end.
        EXPECT_LT(m_events.updates.size(), 1000000u);
    }

    // Nothing running: nothing to report.
    m_events.finishes.clear();
    m_a->stopBackup();
    EXPECT_TRUE(m_events.finishes.empty());
}

TEST_F(PluginRepositoryScriptTest, TheCallLogShowsTheBackupArguments) {
    // An empty script has no line for the service, so both backups below succeed and only their
    // log lines matter.
    script("");
    backup(m_a);
    m_a->beginBackup("x.db", nullptr, m_service, m_device, "");
    auto lines = testplugin::readLog(m_work / "calls.log");
    std::vector<std::string> backups;
    // The log may hold other calls too, so only the beginBackup lines are kept. It lies in this
    // test's own folder, which is why exactly two are expected.
    for (const auto& line : lines) {
        if (line.find(" beginBackup ") != std::string::npos) backups.push_back(line);
    }
    // The key's SHA-1 (from sha1sum), never the key itself.
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(backups[0],
              "TestServiceA beginBackup Stratoharbor/Settings/TestServiceA.db "
              "akek-sha1=213918bfbd54d62ad0b621637d0c55b12b53b1de");
    // An empty key is logged as "none" rather than as the hash of an empty string, so a missing
    // key is plain to see in the log.
    EXPECT_EQ(backups[1], "TestServiceA beginBackup x.db akek=none");
}

}  // namespace
