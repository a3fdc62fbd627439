/*
 * Exercises the process-wide service facade from the settings files on a drive, through the backup
 * queue and the test plug-ins, to the events a delegate receives. A typical test writes service
 * files to a drive, attaches the drive to the host controller, starts a backup and runs the main
 * loop until the queue is empty and the expected events are in. What the plug-ins did is read from
 * their call log, what was reported from the recording delegate. Facade, engine and host
 * controller outlive a test, so the fixture drains and resets them at its end.
 */
#include "host/ServiceFacade.h"

#include "ServiceFacadeTestSupport.h"

#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "exception/ExceptionEventArgs.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "platform/Console.h"
#include "platform/StringsTable.h"
#include "PlatformSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace sfsupport;

namespace {

ServiceFacade& facade() { return *ServiceFacade::sharedServiceFacade(); }

// A service without an id shows up as "(none)" instead of dropping out, so it cannot slip through
// a comparison.
std::vector<std::string> idsOf(const ServiceFacade::ServiceList& list) {
    std::vector<std::string> ids;
    for (const auto& s : list) ids.push_back(s->serviceID().value_or("(none)"));
    return ids;
}

// What the backup manager would hear, in order.
class RecordingDelegate : public ServiceFacadeDelegate {
public:
    // One record serves all kinds of event; fields that a kind does not use stay empty. The
    // callbacks fill it by position, so changing the order of the fields means changing every
    // push_back below.
    struct Event {
        std::string kind;
        // Null for "waiting" and "awake", whose callbacks do not pass a facade.
        ServiceFacade* facade = nullptr;
        NotificationInfo info;
        std::shared_ptr<BackupEventArgs> finish;
        std::shared_ptr<KTDeviceSettings> device;
    };

    // Records the start of a service's backup. Inside this class the name hides the free function
    // facade().
    void facade(ServiceFacade* f, const NotificationInfo& startInfo) override {
        events.push_back({"start", f, startInfo, nullptr, nullptr});
    }
    void facadeDidBackFinish(ServiceFacade* f, const std::shared_ptr<BackupEventArgs>& event) override {
        events.push_back({"finish", f, {}, event, nullptr});
    }
    void facadeDidBackFinishRejectingAuthenticationForDevice(ServiceFacade* f,
                                                             const std::shared_ptr<KTDeviceSettings>& d) override {
        events.push_back({"rejected", f, {}, nullptr, d});
    }
    void facadeDidUpdateFileSize(ServiceFacade* f, const NotificationInfo& progressInfo) override {
        events.push_back({"progress", f, progressInfo, nullptr, nullptr});
    }
    void didBackupStartWaitingWithInfo(const NotificationInfo& waitingInfo) override {
        events.push_back({"waiting", nullptr, waitingInfo, nullptr, nullptr});
    }
    void didBackupAwakeFromWaitingWithInfo(const NotificationInfo& waitingInfo) override {
        events.push_back({"awake", nullptr, waitingInfo, nullptr, nullptr});
    }

    // Returns copies in order of arrival, so a result kept by a test does not change when more
    // events come in.
    std::vector<Event> of(const std::string& kind) const {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // Start events whose info holds no service settings under "SERVICE" are left out; a service
    // without an id is listed as an empty string.
    std::vector<std::string> startedServices() const {
        std::vector<std::string> ids;
        for (const auto& e : of("start"))
            if (auto s = e.info.value("SERVICE").object<KTServiceSettings>())
                ids.push_back(s->serviceID().value_or(""));
        return ids;
    }

    // There is no lock, so the callbacks have to arrive on the thread that runs the test. The
    // relays do so when the test runs the main loop.
    std::vector<Event> events;
};

// Tests wait for zero here, usually together with a number of finish events, before they look at
// results.
std::size_t queued() { return BackupEngine::sharedBackupEngine()->getBackupQueueStatus(); }

// Plug-ins a (Picasa), c (Flickr), d (Facebook); ServiceList [c, a, d, b].
// The test plug-ins log their calls and follow a script file.
class ServiceFacadeTest : public ::testing::Test {
protected:
    ServiceFacadeTest()
        : m_config({"c", "a", "d", "b"}), m_plugins({{"a", "Picasa"}, {"c", "Flickr"}, {"d", "Facebook"}}) {
        setenv(testplugin::kLogEnv, (m_files / "calls.log").c_str(), 1);
        // The script file does not exist until a test calls script(), so by default there is
        // nothing for the plug-ins to follow.
        setenv(testplugin::kScriptEnv, (m_files / "script.txt").c_str(), 1);
        // The facade keeps a plain pointer to a member of this fixture, which is why the
        // destructor has to take it back.
        facade().setDelegate(&m_delegate);
    }
    ~ServiceFacadeTest() override {
        // Leave no request behind for the next test.
        BackupEngine::sharedBackupEngine()->stopBackup();
        // Stopping alone is not enough. The queue has to run empty and the posted relays have to
        // be delivered while m_delegate is still registered; otherwise late events of this test
        // could reach the delegate of the next one.
        runMainLoopUntil([] { return queued() == 0; });
        flushMainThread();
        facade().setDelegate(nullptr);
        HostController::sharedInstance()->setDevices({});
        unsetenv(testplugin::kLogEnv);
        unsetenv(testplugin::kScriptEnv);
    }

    // Delivers every relay already posted to the main thread.
    static void flushMainThread() {
        bool flushed = false;
        // Posts a marker behind the relays already waiting. Once the marker has run, everything
        // posted before it has run too.
        MainThread::instance().post([&flushed] { flushed = true; });
        runMainLoopUntil([&flushed] { return flushed; });
    }
    void script(const std::string& text) { writeTextFile(m_files / "script.txt", text); }
    // The services whose plug-in was asked to back up, in call order.
    std::vector<std::string> backedUp() {
        std::vector<std::string> ids;
        for (const auto& line : testplugin::readLog(m_files / "calls.log")) {
            auto space = line.find(' ');
            // 11 is the length of "beginBackup", so arguments after the call name do not matter.
            // For a line "c beginBackup" the space is at 1, the comparison starts at 2 and the id
            // is "c".
            if (space != std::string::npos && line.compare(space + 1, 11, "beginBackup") == 0)
                ids.push_back(line.substr(0, space));
        }
        return ids;
    }
    // Replaces the whole list of known drives. The drive has to be in it for a queued request to
    // reach its plug-in.
    void attach(const Drive& drive) { HostController::sharedInstance()->setDevices({drive.device}); }

    // Declared first and so destroyed last: the folder with the call log is still there while the
    // plug-ins are torn down.
    TempDir m_files;
    LiveConfig m_config;
    TestPlugins m_plugins;
    RecordingDelegate m_delegate;
};

TEST_F(ServiceFacadeTest, SharedFacadeIsOneObjectAcrossThreads) {
    // Each thread writes to its own element and all are joined before reading, so no lock is
    // needed.
    std::vector<ServiceFacade*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = ServiceFacade::sharedServiceFacade(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, &facade());
}

TEST_F(ServiceFacadeTest, ConfiguredServicesAreThoseWithAFileAndAPlugin) {
    Drive drive(std::string("device pw"));
    setUpService(drive, serviceRecord("a", "Picasa"));
    setUpService(drive, serviceRecord("c", "Flickr"));
    setUpService(drive, serviceRecord("b", "Gmail"));  // no plug-in installed for b

    auto services = facade().getConfiguredServices(drive.device);
    auto ids = idsOf(services);
    // The order of this list is left open. A multiset, unlike a set, still notices a service that
    // is listed twice.
    EXPECT_EQ(std::multiset<std::string>(ids.begin(), ids.end()), (std::multiset<std::string>{"a", "c"}));
    for (const auto& s : services) {
        EXPECT_TRUE(s->configured());
        // Credentials come back decrypted with the drive's typed password.
        EXPECT_EQ(s->authPassword(), std::optional<std::string>("secret-of-" + *s->serviceID()));
    }
    // A new list on every call.
    auto again = facade().getConfiguredServices(drive.device);
    // Stops the test here if the sizes differ, since the loop below indexes both lists together.
    ASSERT_EQ(again.size(), services.size());
    // The first list is still held, so different addresses really mean new objects and not reused
    // memory.
    for (std::size_t i = 0; i < again.size(); ++i) EXPECT_NE(again[i].get(), services[i].get());

    // Before the password is typed the credentials stay enciphered.
    drive.device->setPassword(std::nullopt);
    for (const auto& s : facade().getConfiguredServices(drive.device))
        EXPECT_NE(s->authPassword(), std::optional<std::string>("secret-of-" + *s->serviceID()));

    // A null drive gives an empty list and no failure.
    EXPECT_TRUE(facade().getConfiguredServices(nullptr).empty());
}

TEST_F(ServiceFacadeTest, ASettingsFileThatGivesNoSettingsIsPublishedWithCode9) {
    // Has to be in place before the call that raises the alert.
    RecordingAlerts::Scope alerts;
    Drive drive;
    writeTextFile(drive.serviceFile("a"), "garbage that is no settings file");
    const std::string logBefore = errorLog();

    auto services = facade().getConfiguredServices(drive.device);
    for (const auto& id : idsOf(services)) EXPECT_NE(id, "a");
    EXPECT_NE(errorLogSince(logBefore).find("Error during getting configured service settings"), std::string::npos);
    bool shown = false;
    // One alert with this text is enough; others may be present.
    for (const auto& alert : alerts.recorder->alerts())
        shown = shown || alert.informativeText == StringsTable::localizedString("SETTINGS_EXCEPTION", "Localizable");
    EXPECT_TRUE(shown);
}

TEST_F(ServiceFacadeTest, NothingToBackUpAnswersFalseAndQueuesNothing) {
    Drive empty;
    // Attached so that the refusal comes from the lack of services and not from an unknown drive.
    attach(empty);
    EXPECT_FALSE(facade().startBackup(empty.device));

    Drive allDisabled;
    setUpService(allDisabled, serviceRecord("a", "Picasa", 4, false));
    setUpService(allDisabled, serviceRecord("c", "Flickr", 4, false));
    attach(allDisabled);
    EXPECT_FALSE(facade().startBackup(allDisabled.device));

    EXPECT_FALSE(facade().startBackup(nullptr));
    EXPECT_EQ(queued(), 0u);
    // A refused start is also silent: no event reaches the delegate and no plug-in is asked to
    // run.
    EXPECT_TRUE(m_delegate.events.empty());
    EXPECT_TRUE(backedUp().empty());
}

TEST_F(ServiceFacadeTest, EnabledServicesAreBackedUpInServiceListOrder) {
    Drive drive;
    // The files are written in the order a, d, c while the ServiceList is c, a, d, b. The expected
    // result c, a therefore follows the list, with d left out because it is disabled.
    setUpService(drive, serviceRecord("a", "Picasa"));
    setUpService(drive, serviceRecord("d", "Facebook", 4, false));  // disabled
    setUpService(drive, serviceRecord("c", "Flickr"));
    attach(drive);

    ASSERT_TRUE(facade().startBackup(drive.device));
    // Starting a backup also makes the facade the engine's delegate, without which no event would
    // be passed on.
    EXPECT_EQ(BackupEngine::sharedBackupEngine()->delegate(), &facade());
    // Waits for both conditions, because the finish events are relayed separately from the queue
    // running empty.
    ASSERT_TRUE(runMainLoopUntil([this] { return m_delegate.of("finish").size() == 2 && queued() == 0; }));

    EXPECT_EQ(backedUp(), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(m_delegate.startedServices(), (std::vector<std::string>{"c", "a"}));
    for (const auto& start : m_delegate.of("start")) {
        EXPECT_EQ(start.facade, &facade());
        EXPECT_EQ(start.info.value("DEVICE").object<KTDeviceSettings>(), drive.device);
    }
    for (const auto& finish : m_delegate.of("finish")) {
        EXPECT_EQ(finish.facade, &facade());
        ASSERT_NE(finish.finish, nullptr);
        // 1 is the status of a backup that succeeded; the stop test below expects 2.
        EXPECT_EQ(finish.finish->backupStatus(), 1);
    }
}

TEST_F(ServiceFacadeTest, StartingTheSameDriveTwiceQueuesItsServicesTwice) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    attach(drive);
    EXPECT_TRUE(facade().startBackup(drive.device));
    // The first request is still accepted as a separate one: a second start is neither merged nor
    // refused, so the plug-in runs twice.
    EXPECT_TRUE(facade().startBackup(drive.device));
    ASSERT_TRUE(runMainLoopUntil([this] { return m_delegate.of("finish").size() == 2 && queued() == 0; }));
    EXPECT_EQ(backedUp(), (std::vector<std::string>{"a", "a"}));
}

TEST_F(ServiceFacadeTest, AMountPointOfNoKnownDriveIsQueuedButNeverReachesThePlugin) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    // The drive is not in the host controller's list.
    auto service = facade().getConfiguredServices(drive.device);
    ASSERT_EQ(service.size(), 1u);
    // The request is accepted although the drive is unknown; the mount point is not matched to a
    // drive until later.
    EXPECT_GE(facade().backUp(service[0], drive.mountPoint()), 0);
    ASSERT_TRUE(runMainLoopUntil([] { return queued() == 0; }));
    // The checks below are for things that must not have happened, so relays still on their way
    // have to be delivered first.
    flushMainThread();
    EXPECT_TRUE(backedUp().empty());
    EXPECT_TRUE(m_delegate.of("start").empty());
}

TEST_F(ServiceFacadeTest, StoppingWithNothingQueuedChangesAndReportsNothing) {
    RecordingAlerts::Scope alerts;
    const std::string logBefore = errorLog();
    facade().stopBackup();
    EXPECT_EQ(queued(), 0u);
    EXPECT_TRUE(alerts.recorder->alerts().empty());
    // Compares only what was added, since the log may hold entries from other tests.
    EXPECT_EQ(errorLogSince(logBefore), "");
}

TEST_F(ServiceFacadeTest, StoppingCancelsTheRequestsStillWaiting) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    setUpService(drive, serviceRecord("c", "Flickr"));
    attach(drive);
    // Keeps c's plug-in inside its backup until it is stopped, so that a is sure to be still
    // waiting behind it.
    script("c waitstop 60000\n");

    ASSERT_TRUE(facade().startBackup(drive.device));
    // Wait until c's plug-in is inside its backup.
    ASSERT_TRUE(runMainLoopUntil([this] { return backedUp().size() == 1; }));
    ASSERT_EQ(m_delegate.startedServices(), std::vector<std::string>{"c"});
    // As the backup manager stops: the running plug-in, then the engine.
    m_plugins.plugin("c")->stopBackup();
    facade().stopBackup();
    // The finish event can arrive before or after the queue is empty, so both are awaited.
    ASSERT_TRUE(runMainLoopUntil([this] { return queued() == 0 && !m_delegate.of("finish").empty(); }));
    flushMainThread();

    // a was still waiting: its plug-in never ran.
    EXPECT_EQ(backedUp(), std::vector<std::string>{"c"});
    auto finishes = m_delegate.of("finish");
    ASSERT_FALSE(finishes.empty());
    EXPECT_EQ(finishes[0].finish->serviceName(), "Flickr");
    // Leaves open whether the cancelled request for a reports a finish of its own; if it does, it
    // has to carry the same status.
    for (const auto& f : finishes) EXPECT_EQ(f.finish->backupStatus(), 2);  // nothing succeeded
}

TEST_F(ServiceFacadeTest, EngineEventsReachTheDelegateUnchanged) {
    auto service = std::make_shared<KTServiceSettings>();
    auto device = std::make_shared<KTDeviceSettings>();
    auto event = std::make_shared<BackupEventArgs>(2, service);
    NotificationInfo start = NotificationInfo::Dictionary{{"SERVICE", service}, {"DEVICE", device}};
    NotificationInfo progress = NotificationInfo::Dictionary{
        {"TOTAL_BACKUP_ITEM", 3.0}, {"TOTAL_BACKUP_SIZE", 4096.0}, {"DEVICE_SETTINGS", device}};
    NotificationInfo waiting = NotificationInfo::Dictionary{{"DEVICE", device}, {"SERVICE", service}};

    struct Case {
        const char* kind;
        // Calls the facade directly, in the role of the engine, so neither queue nor plug-in takes
        // part.
        std::function<void()> send;
        // Tells whether the delegate callback passes the facade; where it does not, the recorded
        // pointer has to be null.
        bool fromFacade;
        std::function<void(const RecordingDelegate::Event&)> check;
    };
    // The lambdas refer to the local objects above, which have to outlive the table. The checks
    // take their argument as auto, so calls to object need the word template in front.
    const std::vector<Case> cases = {
        {"start", [&] { facade().didBackupStart(start); }, true,
         [&](const auto& e) { EXPECT_EQ(e.info.value("SERVICE").template object<KTServiceSettings>(), service); }},
        {"finish", [&] { facade().didBackupComplete(event); }, true,
         [&](const auto& e) { EXPECT_EQ(e.finish, event); }},
        {"rejected", [&] { facade().didBackFinishRejectingAuthenticationForDevice(device); }, true,
         [&](const auto& e) { EXPECT_EQ(e.device, device); }},
        {"progress", [&] { facade().didBackupUpdate(progress); }, true,
         [&](const auto& e) {
             EXPECT_EQ(e.info.value("TOTAL_BACKUP_SIZE").number(), std::optional<double>(4096.0));
             EXPECT_EQ(e.info.value("DEVICE_SETTINGS").template object<KTDeviceSettings>(), device);
         }},
        {"waiting", [&] { facade().didBackupStartWaitingWithInfo(waiting); }, false,
         [&](const auto& e) { EXPECT_EQ(e.info.value("DEVICE").template object<KTDeviceSettings>(), device); }},
        {"awake", [&] { facade().didBackupAwakeFromWaitingWithInfo(waiting); }, false,
         [&](const auto& e) { EXPECT_EQ(e.info.value("SERVICE").template object<KTServiceSettings>(), service); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Keeps the count at one per case, so that index 0 is the event just sent.
        m_delegate.events.clear();
        c.send();  // delivered at once, on this thread
        ASSERT_EQ(m_delegate.events.size(), 1u);
        EXPECT_EQ(m_delegate.events[0].kind, c.kind);
        EXPECT_EQ(m_delegate.events[0].facade, c.fromFacade ? &facade() : nullptr);
        c.check(m_delegate.events[0]);
    }

    // A plug-in error is only traced.
    m_delegate.events.clear();
    std::vector<std::string> lines;
    {
        // The inner block ends the capture before the lines are examined, and later output is not
        // added to them.
        ScopedConsoleSink sink([&lines](const std::string& line) { lines.push_back(line); });
        facade().didGetPluginError(std::make_shared<ExceptionEventArgs>("boom", 4));
    }
    EXPECT_TRUE(m_delegate.events.empty());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Got plugin error during backup"), 1);

    // Without a delegate the events go nowhere.
    facade().setDelegate(nullptr);
    // Sends every case again; with no delegate set, the facade has to drop the events and must not
    // dereference null.
    for (const auto& c : cases) c.send();
    EXPECT_TRUE(m_delegate.events.empty());
}

TEST_F(ServiceFacadeTest, DriveDetectionAnswersDoNothing) {
    auto device = std::make_shared<KTDeviceSettings>();
    // Both calls pass a null manager, so these answers have to work without one.
    facade().deviceManager(nullptr, {device});
    facade().deviceManagerDidRemoveDevice(nullptr, "sdz1");
    EXPECT_TRUE(m_delegate.events.empty());
}

}  // namespace
