/*
 * Tests the stop, pause and resume protocol that a plug-in's backup run shares with its base
 * class. A small facade plays the plug-in: it runs five units of work, polls the stop flag and
 * either reports, waits or starts again with the inputs kept in the base. The first group of tests
 * drives pauses by hand, with a worker thread for the run and the test thread for the release. The
 * second group lets scripted traffic and a test clock decide when to pause. Flags and the pause
 * condition are shared between the threads, so the order in which they are set matters throughout.
 */
#include "plugincore/PluginBase.h"

#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "common/Settings.h"
#include "PlatformSeams.h"
#include "plugincore/IPlugin.h"
#include "PluginCoreSeams.h"
#include "TestClock.h"
#include "TickingMainThread.h"
#include "utility/KTNotificationController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Kelvoda_Plugin_Core::BandwidthMonitor;
using Kelvoda_Plugin_Core::PauseCondition;
using Kelvoda_Plugin_Core::PluginBase;

namespace {

// The outcome of a backup: status 1 for a completed run, 2 with detail "501" for a stopped one.
// The other two fields show which inputs the reporting run was given.
struct Report {
    int status;
    std::string detail;
    std::string connectionString;
    std::string AKEKey;
};

// A facade in the shape the plug-ins have: it keeps its inputs in the base,
// runs a "core" that polls the stop flag, and pauses, resumes or reports as
// the base's politeness decides.
class TestFacade : public PluginBase, public IPlugin {
public:
    using PluginBase::m_bIsStopped;
    using PluginBase::m_bIsWaiting;
    using PluginBase::m_bShouldResume;
    using PluginBase::m_pPauseCondition;

    // Called by the core before each unit of work; the run number counts
    // from 1 across nested runs.
    std::function<void(int run, int unit)> onUnit;
    // Counts how often the base asks for a pause through the virtual pauseBackup(), which shows
    // whether a repeated request was swallowed.
    std::atomic<int> pauseCalls{0};
    std::atomic<int> runs{0};

    // Returns a copy made under the lock, since the worker may add a report while the test looks.
    std::vector<Report> reports() const {
        std::lock_guard<std::mutex> lock(m_reportsMutex);
        return m_reports;
    }

    void pauseBackup() override {
        ++pauseCalls;
        PluginBase::pauseBackup();
    }

    // A run ends in one of three ways: completed, stopped, or paused and then waiting. A paused
    // run reports nothing by itself until it is released, and when it is resumed the nested call
    // does the reporting, so one backup gives one report however often it restarts.
    void beginBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
                     std::shared_ptr<KTServiceSettings> serviceSettings,
                     std::shared_ptr<KTDeviceSettings> deviceSettings, const std::string& AKEKKey) override {
        // Cleared at the start so that a resume from an earlier pause is not mistaken for the
        // answer to the next one.
        m_bShouldResume = false;
        setBaseAppSettings(appSettings);
        setBaseServiceSettings(serviceSettings);
        setBaseDeviceSettings(deviceSettings);
        setBaseAKEKey(AKEKKey);
        setBaseBackupMetaDataConnectionString(metadataFilePath);
        // Starting the watch also forgets the pause of the previous run, without which a resumed
        // run that was then stopped would look paused again.
        monitorBandwidth();
        m_bIsStopped = false;
        setMountpoint(deviceSettings ? deviceSettings->mountPoint().value_or("") : std::string());

        const int run = ++runs;
        bool completed = true;
        for (int unit = 0; unit < 5; ++unit) {
            if (onUnit) {
                onUnit(run, unit);
            }
            // Polled after the callback, so a stop raised in unit 2 ends the run in unit 2 and not
            // one unit later.
            if (m_bIsStopped) {
                completed = false;
                break;
            }
        }
        if (completed && !m_bIsStopped) {
            stopMonitorBandwidth();
            report(1, "", metadataFilePath, AKEKKey);
            return;
        }
        // A pause and a user's stop both raise the stop flag. What tells them apart is the base's
        // pending bandwidth pause, which stopBackup() clears.
        if (m_bIsStopped && shouldBackupPauseForBandwidth()) {
            // Must go up before waitInPause(), which returns at once when it finds the flag down.
            m_bIsWaiting = true;
            // False means that another wait is already on, and that one will bring the result, so
            // this call leaves without a report.
            if (!waitInPause()) {
                return;
            }
            if (m_bShouldResume) {
                // Runs the whole backup again from unit 0, nested on the same thread, with the
                // inputs read back from the base.
                beginBackup(baseBackupMetaDataConnectionString(), baseAppSettings(), baseServiceSettings(),
                            baseDeviceSettings(), baseAKEKey());
            } else {
                // Released without a resume, as after stopBackup(): the backup counts as stopped.
                report(2, "501", metadataFilePath, AKEKKey);
            }
            return;
        }
        stopMonitorBandwidth();
        report(2, "501", metadataFilePath, AKEKKey);
    }

    // Ending the watch first drops a pending bandwidth pause, so a run that sees the stop flag
    // afterwards takes the stopped branch. The waiting flag goes down before the signal so that a
    // run just about to wait goes on as well.
    void stopBackup() override {
        stopMonitorBandwidth();
        m_bIsStopped = true;
        m_bIsWaiting = false;
        signalPauseCondition();
    }

private:
    void report(int status, const std::string& detail, const std::string& connectionString, const std::string& key) {
        std::lock_guard<std::mutex> lock(m_reportsMutex);
        m_reports.push_back({status, detail, connectionString, key});
    }

    mutable std::mutex m_reportsMutex;
    std::vector<Report> m_reports;
};

// Waits, without a time limit, until the facade's paused run has made its
// pause condition.
void waitUntilPaused(TestFacade& facade) {
    // The condition appears shortly after the waiting flag, so this is the point from which a
    // release meets a run that is really in its pause. If the run never pauses, this loop does not
    // end.
    while (!facade.m_pPauseCondition.load()) {
        std::this_thread::yield();
    }
}

std::shared_ptr<KTDeviceSettings> driveAt(const std::string& mountPoint) {
    auto drive = std::make_shared<KTDeviceSettings>();
    drive->setMountPoint(mountPoint);
    return drive;
}

}  // namespace

// Also shows that the inputs are null or empty before a run has set them.
TEST(PluginBaseTest, StartsWithFlagsDownAndNoPauseCondition) {
    TestFacade facade;
    EXPECT_FALSE(facade.m_bIsStopped);
    EXPECT_FALSE(facade.m_bIsWaiting);
    EXPECT_FALSE(facade.m_bShouldResume);
    EXPECT_EQ(facade.m_pPauseCondition.load(), nullptr);
    EXPECT_FALSE(facade.isMonitoringBandwidth());
    EXPECT_FALSE(facade.shouldBackupPauseForBandwidth());
    EXPECT_EQ(facade.mountpoint(), "");
    EXPECT_EQ(facade.baseAppSettings(), nullptr);
    EXPECT_EQ(facade.baseAKEKey(), "");
}

TEST(PluginBaseTest, KeepsTheFiveInputsAndTheMountPointUnchanged) {
    TestFacade facade;
    auto app = std::make_shared<Settings>();
    auto service = std::make_shared<KTServiceSettings>();
    auto drive = driveAt("/media/u/DRIVE");
    facade.setBaseAppSettings(app);
    facade.setBaseServiceSettings(service);
    facade.setBaseDeviceSettings(drive);
    facade.setBaseAKEKey("0123456789abcdef");
    facade.setBaseBackupMetaDataConnectionString("Stratoharbor/Settings/BackupMetaData.db");
    facade.setMountpoint("/media/u/DRIVE");

    EXPECT_EQ(facade.baseAppSettings(), app);
    EXPECT_EQ(facade.baseServiceSettings(), service);
    EXPECT_EQ(facade.baseDeviceSettings(), drive);
    EXPECT_EQ(facade.baseAKEKey(), "0123456789abcdef");
    EXPECT_EQ(facade.baseBackupMetaDataConnectionString(), "Stratoharbor/Settings/BackupMetaData.db");
    EXPECT_EQ(facade.mountpoint(), "/media/u/DRIVE");

    // Replacing one input, or emptying the key, must leave the others as they were.
    auto otherService = std::make_shared<KTServiceSettings>();
    facade.setBaseServiceSettings(otherService);
    facade.setBaseAKEKey("");
    EXPECT_EQ(facade.baseServiceSettings(), otherService);
    EXPECT_EQ(facade.baseAKEKey(), "");
    EXPECT_EQ(facade.baseAppSettings(), app);
}

TEST(PluginBaseTest, BandwidthPauseIsAnsweredOnlyWhileTheRunIsWatched) {
    struct Step {
        const char* what;
        std::function<void(TestFacade&)> action;
        bool shouldPause;
        int pauseCalls;
    };
    // The steps act on one facade in turn, so each expectation builds on the state left by the
    // steps before it; pauseCalls is a running total.
    const std::vector<Step> steps = {
        {"pause request while unwatched is ignored", [](TestFacade& f) { f.pauseForBandwidth(); }, false, 0},
        {"watching alone causes no pause", [](TestFacade& f) { f.monitorBandwidth(); }, false, 0},
        {"a plain stop is no pause", [](TestFacade& f) { f.m_bIsStopped = true; }, false, 0},
        {"the politeness decision pauses", [](TestFacade& f) { f.pauseForBandwidth(); }, true, 1},
        {"a second decision adds nothing", [](TestFacade& f) { f.pauseForBandwidth(); }, true, 1},
        {"stopping the watch forgets the pause", [](TestFacade& f) { f.stopMonitorBandwidth(); }, false, 1},
        {"watching a new run starts clean", [](TestFacade& f) { f.monitorBandwidth(); }, false, 1},
        {"paused again", [](TestFacade& f) { f.pauseForBandwidth(); }, true, 2},
        {"a new run forgets the old pause", [](TestFacade& f) { f.monitorBandwidth(); }, false, 2},
    };
    TestFacade facade;
    for (const Step& step : steps) {
        step.action(facade);
        EXPECT_EQ(facade.shouldBackupPauseForBandwidth(), step.shouldPause) << step.what;
        EXPECT_EQ(facade.pauseCalls.load(), step.pauseCalls) << step.what;
    }
    // Neither starting nor ending the watch lowers the stop flag; a run has to clear it itself.
    EXPECT_TRUE(facade.m_bIsStopped);
}

TEST(PluginBaseTest, ReleaseBeforeTheWaitIsNotLost) {
    TestFacade facade;
    // Plays the two halves of a race in a fixed order on one thread: the flag goes up, the release
    // arrives, and the wait starts only afterwards. If the release were lost, the test would hang
    // here.
    facade.m_bIsWaiting = true;
    facade.releaseBackupWaitConditionForResume(false);
    EXPECT_FALSE(facade.m_bIsWaiting);
    // The run made its condition only now: it finds the flag down and goes on.
    EXPECT_TRUE(facade.waitInPause());
    EXPECT_FALSE(facade.m_bShouldResume);
    EXPECT_EQ(facade.m_pPauseCondition.load(), nullptr);
}

TEST(PluginBaseTest, WaitEndsWithTheResumeFlagOfItsRelease) {
    struct Case {
        const char* what;
        std::function<void(TestFacade&)> release;
        bool resume;
    };
    // Each way out of the pause is paired with the resume flag it must leave behind; stopping
    // counts as a release without a resume.
    const std::vector<Case> cases = {
        {"unhold", [](TestFacade& f) { f.unholdWaitingCondition(); }, true},
        {"release with resume", [](TestFacade& f) { f.releaseBackupWaitConditionForResume(true); }, true},
        {"release without resume", [](TestFacade& f) { f.releaseBackupWaitConditionForResume(false); }, false},
        {"stop", [](TestFacade& f) { f.stopBackup(); }, false},
    };
    for (const Case& c : cases) {
        // A new facade for each case keeps the resume flag of one release from showing up in the
        // next.
        TestFacade facade;
        facade.m_bIsWaiting = true;
        bool waited = false;
        // A plain bool is enough for the result, as it is read only after join().
        std::thread worker([&] { waited = facade.waitInPause(); });
        waitUntilPaused(facade);
        c.release(facade);
        worker.join();
        EXPECT_TRUE(waited) << c.what;
        EXPECT_EQ(facade.m_bShouldResume.load(), c.resume) << c.what;
        EXPECT_FALSE(facade.m_bIsWaiting) << c.what;
        EXPECT_EQ(facade.m_pPauseCondition.load(), nullptr) << c.what;
    }
}

TEST(PluginBaseTest, SecondWaitWhileOneIsOnReturnsAtOnce) {
    TestFacade facade;
    facade.m_bIsWaiting = true;
    std::thread worker([&] { facade.waitInPause(); });
    waitUntilPaused(facade);
    const auto first = facade.m_pPauseCondition.load();
    // The refused wait returns false and must not replace the condition the worker sleeps on, or
    // the release below would signal the wrong one.
    EXPECT_FALSE(facade.waitInPause());
    EXPECT_EQ(facade.m_pPauseCondition.load(), first);
    facade.unholdWaitingCondition();
    worker.join();
}

TEST(PluginBaseTest, SignalWithoutAPauseDoesNothing) {
    TestFacade facade;
    facade.signalPauseCondition();
    // With nobody waiting, the release still sets the resume flag, which is why beginBackup()
    // clears it.
    facade.unholdWaitingCondition();
    EXPECT_TRUE(facade.m_bShouldResume);
    EXPECT_FALSE(facade.m_bIsWaiting);
    facade.resumeAfterBandwidthPause();
    EXPECT_EQ(facade.pauseCalls.load(), 0);
}

TEST(PluginBaseTest, BandwidthPauseAndResumeRunsTheBackupAgainWithTheKeptInputs) {
    TestFacade facade;
    std::atomic<bool> pausedOnce{false};
    facade.onUnit = [&](int run, int unit) {
        // Pauses in the third unit of the first run only; the resumed run passes the same unit
        // undisturbed and can complete.
        if (run == 1 && unit == 2 && !pausedOnce.exchange(true)) {
            facade.pauseForBandwidth();
        }
    };
    auto app = std::make_shared<Settings>();
    auto service = std::make_shared<KTServiceSettings>();
    auto drive = driveAt("/media/u/DRIVE");

    std::thread worker(
        [&] { facade.beginBackup("Stratoharbor/Settings/BackupMetaData.db", app, service, drive, "AKEK"); });
    waitUntilPaused(facade);
    // A paused run is not finished, so nothing may have been reported yet.
    EXPECT_TRUE(facade.reports().empty());
    facade.resumeAfterBandwidthPause();
    worker.join();

    // The first run was cut short at unit 2 and the second did all five, yet there is a single
    // report, carrying the original inputs.
    EXPECT_EQ(facade.runs.load(), 2);
    EXPECT_EQ(facade.pauseCalls.load(), 1);
    const auto reports = facade.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 1);
    EXPECT_EQ(reports[0].connectionString, "Stratoharbor/Settings/BackupMetaData.db");
    EXPECT_EQ(reports[0].AKEKey, "AKEK");
    EXPECT_EQ(facade.baseDeviceSettings(), drive);
    EXPECT_EQ(facade.mountpoint(), "/media/u/DRIVE");
    EXPECT_FALSE(facade.isMonitoringBandwidth());
}

TEST(PluginBaseTest, UserStopWhilePausedEndsTheRunAsStopped) {
    TestFacade facade;
    facade.onUnit = [&](int run, int unit) {
        if (run == 1 && unit == 1) {
            facade.pauseForBandwidth();
        }
    };
    std::thread worker([&] { facade.beginBackup("db", nullptr, nullptr, driveAt("/m"), "k"); });
    waitUntilPaused(facade);
    facade.stopBackup();
    worker.join();

    // The stop released the wait without a resume, so no second run was started.
    EXPECT_EQ(facade.runs.load(), 1);
    const auto reports = facade.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 2);
    EXPECT_EQ(reports[0].detail, "501");
    // A resume request after the stop finds no bandwidth pause to end.
    facade.resumeAfterBandwidthPause();
    EXPECT_FALSE(facade.m_bShouldResume);
}

TEST(PluginBaseTest, UserStopDuringTheRunIsNeverTakenForAPause) {
    TestFacade facade;
    facade.onUnit = [&](int run, int unit) {
        if (run == 1 && unit == 1) {
            // The politeness decision and the user's stop meet: the stop wins.
            facade.pauseForBandwidth();
            // The pause request has already raised the stop flag; the stop then withdraws the
            // pause, and the run ends in the stopped branch.
            facade.stopBackup();
        }
    };
    // Called without a worker thread because the run must not wait; if it took the stop for a
    // pause, nobody would release it.
    facade.beginBackup("db", nullptr, nullptr, driveAt("/m"), "k");
    const auto reports = facade.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 2);
    EXPECT_EQ(reports[0].detail, "501");
    EXPECT_EQ(facade.m_pPauseCondition.load(), nullptr);
}

TEST(PluginBaseTest, PauseConditionWakesItsWaiter) {
    auto condition = std::make_shared<PauseCondition>();
    std::atomic<bool> ready{false};
    std::thread waiter([&] {
        condition->lock();
        // The flag is checked under the lock and again after each wake-up, so a spurious wake-up
        // does not end the wait.
        while (!ready) {
            condition->wait();
        }
        condition->unlock();
    });
    // Set before the lock is taken. A waiter that has not looked yet sees it and skips the wait;
    // one that saw it down holds the lock until it waits, so the broadcast reaches it.
    ready = true;
    condition->lock();
    condition->broadcast();
    condition->unlock();
    waiter.join();
    EXPECT_TRUE(ready);
}

namespace {

// Traffic of other applications in kilobits per second, played to the watch
// one look at a time; the clock moves one second per look.
class ScriptedTraffic : public TrafficSampler {
public:
    // Atomic because the test thread sets the rate while a sample may be taken elsewhere.
    std::atomic<double> kbps{0};
    std::optional<TrafficSnapshot> sample() override {
        // Turns the rate into the bytes of one second: 5000 kbps adds 5000 * 1000 / 8 = 625000
        // bytes, and 100 kbps adds 12500.
        m_received += static_cast<std::uint64_t>(kbps.load() * 1000 / 8);
        return TrafficSnapshot{{"eth0", {m_received, 0}}};
    }

private:
    // A running total, so the rate comes from the difference between two samples.
    std::uint64_t m_received = 0;
};

// Holds the first run's work until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate makes the order irrelevant: once opened, the gate lets a later pass()
        // through without waiting.
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Replaces the main thread, the traffic source and the clock, so that the watch looks only when a
// test calls look(), and records the waiting and awake notices in the order they come.
class PluginBaseWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_mainThreadSeam.emplace(main);
        PluginBase::BandwidthWatchSetup setup;
        setup.makeSampler = [this] { return traffic; };
        // No traffic is the application's own, so everything scripted counts as that of others.
        setup.ownBytes = [] { return 0.0; };
        m_bandwidthWatchSetupSeam.emplace(setup);
        for (const std::string* name : {&kBackupStartWaitingNotification, &kBackupAwakeFromWaitingNotification}) {
            KTNotificationController::registerObserver(
                this,
                [this](const KTNotification& n) {
                    // Notices and the test's reads can come from different threads, hence the
                    // lock.
                    std::lock_guard<std::mutex> lock(m_noticesMutex);
                    // The bandwidth text is added when there is one, so a waiting notice reads
                    // "START_BACKUP_WAITING 5000 kbps" while an awake notice is just its name.
                    m_notices.push_back(n.name() + (n.info().value("BANDWIDTH").text()
                                                        ? " " + *n.info().value("BANDWIDTH").text()
                                                        : std::string()));
                    EXPECT_EQ(n.info().value("DEVICE").object<KTDeviceSettings>(), drive) << n.name();
                },
                *name);
        }
    }
    void TearDown() override {
        // The observer captures this, so it has to go before the fixture does.
        KTNotificationController::removeObserver(this);
        m_bandwidthWatchSetupSeam.reset();
        m_mainThreadSeam.reset();
    }

    std::shared_ptr<Settings> appSettings(bool politeness) {
        auto settings = std::make_shared<Settings>();
        settings->settings()["backup.politeness"] = std::string(politeness ? "true" : "false");
        // The limit lies between the two rates the scenarios use: 5000 is above 1000 and 100 is
        // below it.
        settings->settings()["backup.politenessThreshhold_kbps"] = std::string("1000");
        return settings;
    }
    // One look a second later with that much other traffic.
    void look(double kbps) {
        // The rate is set and the clock moved before the tick, so that the look covers one second
        // at the new rate.
        traffic->kbps = kbps;
        clock->advance(std::chrono::seconds(1));
        main->tick();
    }
    std::vector<std::string> notices() {
        std::lock_guard<std::mutex> lock(m_noticesMutex);
        return m_notices;
    }
    void clearNotices() {
        std::lock_guard<std::mutex> lock(m_noticesMutex);
        m_notices.clear();
    }

    std::shared_ptr<TickingMainThread> main = std::make_shared<TickingMainThread>();
    std::shared_ptr<ScriptedTraffic> traffic = std::make_shared<ScriptedTraffic>();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    // Has to be declared after clock, since members are initialised in the order of declaration.
    ScopedClock clockScope{clock};
    std::shared_ptr<KTDeviceSettings> drive = driveAt("/media/u/DRIVE");

private:
    std::mutex m_noticesMutex;
    std::vector<std::string> m_notices;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedBandwidthWatchSetup> m_bandwidthWatchSetupSeam;
    std::optional<ScopedMainThread> m_mainThreadSeam;
};

}  // namespace

// Each scenario plays its steps from the test thread against a run on a worker, then compares
// notices, number of runs and the one report.
TEST_F(PluginBaseWatchTest, PausesOnlyForSustainedOtherTrafficAndResumesWhenItFalls) {
    enum Step { Busy, Quiet, Release, WaitPaused, UserStop, PolitenessOff };
    struct Scenario {
        const char* what;
        bool politeness;
        std::vector<Step> steps;
        std::vector<std::string> notices;
        int runs;
        std::string detail;  // of the one report; "" for success
    };
    // The figure is the measured traffic of the others: 625000 bytes in one second make 5000 kbps.
    const std::string waiting = "START_BACKUP_WAITING 5000 kbps";
    const std::string awake = "AWAKE_FROM_BACKUP_WAITING";
    // Three busy looks in a row cause a pause, while two followed by a quiet one do not. Traffic
    // may fall while the first run is still held at the gate: the awake notice then has to wait
    // until the run is really paused, and the single quiet look after WaitPaused brings it.
    const std::vector<Scenario> scenarios = {
        {"politeness off never pauses", false, {Busy, Busy, Busy, Busy, Busy, Release}, {}, 1, ""},
        {"stays below", true, {Quiet, Quiet, Quiet, Quiet, Quiet, Release}, {}, 1, ""},
        {"spikes alone", true, {Busy, Quiet, Busy, Busy, Quiet, Busy, Release}, {}, 1, ""},
        {"sustained above pauses; falling resumes",
         true,
         {Busy, Busy, Busy, Release, WaitPaused, Quiet, Busy, Quiet, Quiet, Quiet},
         {waiting, awake},
         2,
         ""},
        {"a resume waits until the run waits",
         true,
         {Busy, Busy, Busy, Quiet, Quiet, Quiet, Quiet, Release, WaitPaused, Quiet},
         {waiting, awake},
         2,
         ""},
        {"a user's stop during the pause stays a stop",
         true,
         {Busy, Busy, Busy, Release, WaitPaused, UserStop, Quiet, Quiet, Quiet},
         {waiting},
         1,
         "501"},
        {"turning politeness off ends the pause",
         true,
         {Busy, Busy, Busy, Release, WaitPaused, PolitenessOff, Busy},
         {waiting, awake},
         2,
         ""},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.what);
        TestFacade facade;
        Gate gate;
        facade.onUnit = [&](int run, int unit) {
            // Keeps the first run busy while the looks are played, so that it cannot complete
            // before the decision is made. The second run is not held.
            if (run == 1 && unit == 1) gate.pass();
        };
        std::thread worker([&] { facade.beginBackup("db", appSettings(sc.politeness), nullptr, drive, "k"); });
        while (!facade.isMonitoringBandwidth()) std::this_thread::yield();
        // The watch exists from the start of the run, and only when polite.
        while (sc.politeness && !facade.isSamplingBandwidth()) std::this_thread::yield();
        // Without politeness there is no timer at all, so the looks of that scenario have nothing
        // to trigger.
        EXPECT_EQ(main->liveTimers(), sc.politeness ? 1u : 0u);
        for (Step step : sc.steps) {
            switch (step) {
                case Busy:
                    look(5000);
                    break;
                case Quiet:
                    look(100);
                    break;
                case Release:
                    // When three busy looks came before, the stop flag is already up and the run
                    // leaves its work in this very unit.
                    gate.open();
                    break;
                case WaitPaused:
                    // Makes sure that the next step meets a waiting run and not one still on its
                    // way into the pause.
                    waitUntilPaused(facade);
                    break;
                case UserStop:
                    // Also ends the watch, so the quiet looks that follow must not bring an awake
                    // notice or a second run.
                    facade.stopBackup();
                    break;
                case PolitenessOff:
                    // Turning the setting off has to wake the paused run as a resume, with an
                    // awake notice and a second run, and not end it as stopped.
                    KTNotificationController::postServiceNotification(
                        kPolitenessSettingsUpdateNotification, nullptr,
                        NotificationInfo::Dictionary{{"POLITENESS", false}, {"APP_SETTINGS", appSettings(false)}});
                    break;
            }
        }
        // After this the worker adds no more reports or notices, so the comparisons see final
        // values.
        worker.join();

        EXPECT_EQ(notices(), sc.notices);
        EXPECT_EQ(facade.runs.load(), sc.runs);
        // In these scenarios a run that pauses does so once, and a pause is always announced, so
        // expected notices mean exactly one call.
        EXPECT_EQ(facade.pauseCalls.load(), sc.notices.empty() ? 0 : 1);
        const auto reports = facade.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].status, sc.detail.empty() ? 1 : 2);
        EXPECT_EQ(reports[0].detail, sc.detail);
        // Nothing samples once the run has ended, whatever its end.
        EXPECT_FALSE(facade.isSamplingBandwidth());
        EXPECT_EQ(main->liveTimers(), 0u);
        // Three busy looks are enough to pause a watched run, so a watch left behind would give
        // itself away with another notice.
        look(5000);
        look(5000);
        look(5000);
        EXPECT_EQ(notices(), sc.notices) << "a look after the run";
        // The list belongs to the fixture and outlives the scenario, unlike the facade and the
        // gate.
        clearNotices();
    }
}
