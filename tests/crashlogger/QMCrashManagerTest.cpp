// The crash manager's start and consent, over temp folders, its own user
// defaults and a main loop whose clock the test moves.
#include "crashlogger/CrashReporter.h"
#include "CrashSupport.h"
#include "ManualMainThread.h"
#include "platform/AlertPresenter.h"
#include "platform/Reachability.h"
#include "PlatformSeams.h"
#include "utility/KTNotificationController.h"
#include "ZoneGuard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <optional>

using namespace std::chrono_literals;

namespace {
// A crash as the reporter writes it, of this application, without images.
const char* const kReport =
    "Stratoharbor crash 1\napp com.Kelvoda.Stratoharbor\nappver 1.0\nosver Debian\ntime 1735560000\n"
    "signal 11 SIGSEGV\nfault 0x0\nthread crashed\nframe 0x1234\nend\n";

// Plays the user at the alert window: a call records the request and returns the fixed answer at
// once, so no test blocks on input. The answer is the index of a button in the request: 0 keeps, 1
// discards and 2 always keeps.
class AnsweringAlerts : public AlertPresenter {
public:
    explicit AnsweringAlerts(int answer) : m_answer(answer) {}
    int runModal(const AlertRequest& request) override {
        shown.push_back(request);
        return m_answer;
    }
    // Requests in the order they were made. An empty list is the proof that nothing was asked,
    // which several tests rely on.
    std::vector<AlertRequest> shown;

private:
    int m_answer;
};

// A network whose status the test sets.
class SettableReachability : public Reachability {
public:
    // Reads the status anew on each call, so a manager that looks periodically sees a change even
    // when notifyChanged was not called.
    int currentReachabilityStatus() const override { return status; }
    // Atomic, so a read on another thread while the test writes is well defined. It starts as not
    // reachable, so a manager built on it has no network until the test grants one.
    std::atomic<int> status{NotReachable};
};

// Counts calls instead of setting flags, so that a callback made twice fails the exact comparisons
// in the consent table.
class CountingDelegate : public QMCrashManagerDelegate {
public:
    void willShowSubmitCrashReportAlert() override { ++alerts; }
    void userDidChooseSendAlways() override { ++always; }
    int alerts = 0;
    int always = 0;
};

// Gives each test its own folders, defaults, time zone and clock. The tests build their managers
// themselves, after the seams stand, and let them go before the fixture ends.
class QMCrashManagerTest : public ::testing::Test {
protected:
    // The main loop is put in place first, so the managers built in the tests schedule their work
    // on it. The bundle holds the alert's texts; the application's name takes the place of %@,
    // giving "Stratoharbor ended unexpectedly. Keep a report?".
    QMCrashManagerTest() {
        m_mainThreadSeam.emplace(loop);
        launch.writeBundle(
            "\"CrashDataFoundTitle\" = \"%@ ended unexpectedly. Keep a report?\";\n\"CrashSendReport\" = \"Keep\";\n"
            "\"CrashDontSendReport\" = \"Discard\";\n\"CrashSendReportAlways\" = \"Always keep\";\n");
    }
    // Undoes the seams in the reverse of the order they were set. Left to the members' own
    // destruction, the main loop's seam would go first, since it is declared last.
    ~QMCrashManagerTest() override {
        m_alertPresenterSeam.reset();
        m_mainThreadSeam.reset();
    }
    // Puts a report straight into the pending folder, as if an earlier launch had moved it there;
    // the reporter's own file is not involved. Tests call this before a manager exists or after
    // the folder was removed, so it relies on writeTextFile to make the missing folders.
    void addPending(const std::string& name, const std::string& text = kReport) {
        writeTextFile(launch.crashesDir() / name, text);
    }

    // Stored names carry the local time and its offset, so the zone must be fixed. The report's
    // time 1735560000 is 12:00:00 on 30 December 2024 in UTC, hence names that begin with
    // 2024-12-30-120000.
    ZoneGuard zone{"UTC"};
    // Shared with the seam, while the test keeps this handle to move the clock. Nothing scheduled
    // runs until advance is called.
    std::shared_ptr<ManualMainThread> loop = std::make_shared<ManualMainThread>();
    CrashLauncher launch;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedAlertPresenter> m_alertPresenterSeam;
    // Declared after loop and launch, so even without the destructor's resets the seam would be
    // gone before the objects it refers to.
    std::optional<ScopedMainThread> m_mainThreadSeam;
};
}  // namespace

// Checks the delay, that automatic submission asks nothing, and that two starts make one pass.
TEST_F(QMCrashManagerTest, TheApplicationsConfigurationSavesPendingReportsOneSecondAfterTheAddressIsSet) {
    addPending("757252800");
    QMCrashManager manager(launch.setup());
    // A pending report alone is no crash of the last session.
    // AnInterruptedMoveDiscardsTheReportersReport shows the other side, with a file left by the
    // reporter.
    EXPECT_FALSE(manager.didCrashInLastSession());
    // Answer 1 would discard the report, so a question asked by mistake would also show as a
    // missing stored file.
    auto alerts = std::make_shared<AnsweringAlerts>(1);
    m_alertPresenterSeam.emplace(alerts);
    manager.setSubmissionURL("https://crash.example/zephyr/fupload?udid=CrashLogs&fname=host_crashlog.txt");
    // The same address is set twice on purpose: each call may schedule a start, and only one may
    // do the work.
    manager.setSubmissionURL("https://crash.example/zephyr/fupload?udid=CrashLogs&fname=host_crashlog.txt");
    // Set after the address and still in time, because the start reads it only when the second has
    // passed.
    manager.setAutoSubmitCrashReport(true);
    // 999 ms and then 1 ms bracket the delay: nothing may happen at 999 and everything must be
    // done at 1000.
    loop->advance(999ms);
    EXPECT_TRUE(launch.storedReports().empty());
    EXPECT_FALSE(manager.sendingInProgress());
    loop->advance(1ms);
    // The flag stays set after the report is saved; that is what lets a later start see that the
    // pass has begun.
    EXPECT_TRUE(manager.sendingInProgress());
    ASSERT_EQ(launch.storedReports().size(), 1u);
    EXPECT_TRUE(launch.pendingNames().empty());
    EXPECT_TRUE(alerts->shown.empty());
    // The first 17 characters are date and time, 10 + 1 + 6; the zone offset and the extension
    // that follow are left to another test.
    EXPECT_EQ(launch.storedReports()[0].filename().string().substr(0, 17), "2024-12-30-120000");
    // The second start finds the pass begun; nothing is asked or saved twice.
    addPending("757252801");
    // Two more seconds are enough for any start still waiting. The new pending file must not
    // become a second stored report.
    loop->advance(2s);
    EXPECT_EQ(launch.storedReports().size(), 1u);
}

// Runs the whole decision once for each row: whether reporting is on, whether there is something
// to save, whether the user must be asked, and what the answer does to files and defaults.
TEST_F(QMCrashManagerTest, StartAndConsentFollowTheUserDefaults) {
    struct Case {
        const char* name;
        // An empty function leaves the defaults as on a first launch; the loop tests for that
        // before calling it, since calling an empty std::function throws.
        std::function<void(UserDefaults&)> defaults;
        bool autoSubmit;
        // Files laid in the pending folder before the manager is built. Empty content makes a
        // zero-byte file, which is neither saved nor removed.
        std::vector<std::pair<std::string, std::string>> pending;  // name, content
        // Also given in rows where no question is expected. There it is often 1, so that a
        // needless question would discard the reports and change the saved count.
        int answer;                                                // buttons: keep, discard, always keep
        int alerts;
        int saved;
        // Names that must still be pending at the end. Saved, discarded and unparsable reports all
        // leave the folder, so this is empty except where no pass was made.
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {"first launch", {}, true, {{"1", kReport}}, 0, 0, 1, {}},
        {"reporting switched off",
         [](UserDefaults& d) { d.setBool(false, "CrashKitActivated"); },
         true,
         {{"1", kReport}},
         0,
         0,
         0,
         {"1"}},
        {"only zero-byte pending files", {}, true, {{"1", ""}, {"2", ""}}, 0, 0, 0, {"1", "2"}},
        {"automatic submission off, always-send answer stored",
         [](UserDefaults& d) { d.setBool(true, "AutomaticallySendCrashReports"); },
         false,
         {{"1", kReport}},
         1,
         0,
         1,
         {}},
        {"automatic submission off, every pending name approved",
         [](UserDefaults& d) {
             // The approved list may hold more names than are pending: 1 and 2 are both in it, so
             // nothing is asked. In the next row 2 is missing from the list, and one question then
             // covers both reports.
             d.setStringArray({"1", "2", "3"}, "ApprovedCrashReports");
         },
         false,
         {{"1", kReport}, {"2", kReport}},
         1,
         0,
         2,
         {}},
        {"automatic submission off, one name not approved",
         [](UserDefaults& d) { d.setStringArray({"1"}, "ApprovedCrashReports"); },
         false,
         {{"1", kReport}, {"2", kReport}},
         0,
         1,
         2,
         {}},
        {"the send answer", {}, false, {{"1", kReport}}, 0, 1, 1, {}},
        {"the always-send answer", {}, false, {{"1", kReport}}, 2, 1, 1, {}},
        {"the don't-send answer",
         [](UserDefaults& d) { d.setStringArray({"9"}, "ApprovedCrashReports"); },
         false,
         {{"1", kReport}, {"2", kReport}},
         1,
         1,
         0,
         {}},
        {"a report that cannot be parsed is dropped", {}, true, {{"1", "garbage"}, {"2", kReport}}, 0, 0, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the defaults of this new launcher are used. Folders and bundle stay those of the
        // fixture, which is why the two report folders are emptied by hand below.
        CrashLauncher fresh;
        launch.defaults = fresh.defaults;
        std::filesystem::remove_all(launch.crashesDir());
        std::filesystem::remove_all(launch.reportsDir());
        if (c.defaults) c.defaults(*launch.defaults);
        for (const auto& [name, text] : c.pending) addPending(name, text);
        auto alerts = std::make_shared<AnsweringAlerts>(c.answer);
        // emplace destroys the former guard before it makes the new one, so the guards of
        // successive rows do not nest.
        m_alertPresenterSeam.emplace(alerts);
        // Declared outside the inner block so that it outlives the manager, which is handed its
        // address.
        CountingDelegate delegate;
        {
            QMCrashManager manager(launch.setup());
            manager.setDelegate(&delegate);
            manager.setAutoSubmitCrashReport(c.autoSubmit);
            // Adds the third button. Without it, answer 2 would have no button to stand for.
            manager.setShowAlwaysButton(true);
            manager.setSubmissionURL("https://crash.example/a");
            loop->advance(1s);
            // The accessor must agree with the stored switch both when the first launch turned it
            // on and when the row turned it off.
            EXPECT_EQ(manager.crashReportActivated(), launch.defaults->boolForKey("CrashKitActivated"));
            // A later change of the network finds nothing more to do.
            manager.networkReachabilityChanged(1);
            loop->advance(1s);
        }
        // Holds in every row: either the row stored the switch or the manager did so on its first
        // launch.
        EXPECT_TRUE(launch.defaults->hasKey("CrashKitActivated"));
        // One alert at most is expected per row, however many reports are pending.
        EXPECT_EQ(alerts->shown.size(), static_cast<std::size_t>(c.alerts));
        EXPECT_EQ(delegate.alerts, c.alerts);
        if (!alerts->shown.empty()) {
            EXPECT_EQ(alerts->shown[0].messageText, "Stratoharbor ended unexpectedly. Keep a report?");
            EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Keep", "Discard", "Always keep"}));
        }
        EXPECT_EQ(launch.storedReports().size(), static_cast<std::size_t>(c.saved));
        EXPECT_EQ(launch.pendingNames(), c.left);
        // The stored consent is expected in two cases: the user answered 2, or the row set it
        // beforehand. The second is recognised by the word "stored" in the row's name, so renaming
        // a row can change what is expected here.
        EXPECT_EQ(launch.defaults->boolForKey("AutomaticallySendCrashReports"),
                  c.answer == 2 || std::string(c.name).find("stored") != std::string::npos);
        // Consent found in the defaults is no choice made now: the delegate hears of it only when
        // the question was shown and answered with 2.
        EXPECT_EQ(delegate.always, c.alerts && c.answer == 2 ? 1 : 0);
        // Discarding also forgets earlier approvals, even a name such as 9 that is not pending.
        // Rows with answer 1 but no alert are left out, because nobody gave that answer.
        if (c.alerts && c.answer == 1) {
            EXPECT_FALSE(launch.defaults->hasKey("ApprovedCrashReports"));
        }
    }
}

TEST_F(QMCrashManagerTest, ReportingSwitchedOffMakesNoFolders) {
    // Stored before the manager is built, because its constructor is where the folder would be
    // made.
    launch.defaults->setBool(false, "CrashKitActivated");
    QMCrashManager manager(launch.setup());
    EXPECT_FALSE(std::filesystem::exists(launch.crashesDir()));
    EXPECT_FALSE(manager.hasPendingCrashReport());
}

// The defaults hold no switch here, so the constructor has to choose one and store it.
TEST_F(QMCrashManagerTest, TheFirstLaunchMakesAPrivatePendingFolderAndStoresTheSwitch) {
    QMCrashManager manager(launch.setup());
    EXPECT_TRUE(launch.defaults->boolForKey("CrashKitActivated"));
    EXPECT_EQ(launch.defaults->integerForKey("CrashKitAnalyzerStarted"), 0);
    // Masking with perms::all leaves the nine read, write and execute bits; what remains must be
    // 0700, with no access for group or others.
    EXPECT_EQ(std::filesystem::status(launch.crashesDir()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_FALSE(manager.hasPendingCrashReport());
    EXPECT_FALSE(manager.didCrashInLastSession());
}

TEST_F(QMCrashManagerTest, AnInterruptedMoveDiscardsTheReportersReport) {
    // A value of 1 found at start means that an earlier launch began to move the reporter's file
    // and did not finish.
    launch.defaults->setInteger(1, "CrashKitAnalyzerStarted");
    writeTextFile(launch.reporterFile(), kReport);
    QMCrashManager manager(launch.setup());
    // The crash is still reported as having happened, although its report is thrown away: the file
    // is gone and is neither pending nor stored.
    EXPECT_TRUE(manager.didCrashInLastSession());
    EXPECT_FALSE(std::filesystem::exists(launch.reporterFile()));
    // Back to 0, so the next launch does not take this one for an interrupted move as well.
    EXPECT_EQ(launch.defaults->integerForKey("CrashKitAnalyzerStarted"), 0);
    EXPECT_TRUE(launch.pendingNames().empty());
    EXPECT_TRUE(launch.storedReports().empty());
}

TEST_F(QMCrashManagerTest, AMissingCrashBundleSavesWithoutAsking) {
    // Removes the alert's texts that the fixture wrote. Automatic submission is off and the answer
    // would be to discard, so a stored report proves that the question was skipped.
    std::filesystem::remove_all(launch.home / "Resources");
    addPending("1");
    auto alerts = std::make_shared<AnsweringAlerts>(1);
    m_alertPresenterSeam.emplace(alerts);
    QMCrashManager manager(launch.setup());
    manager.setAutoSubmitCrashReport(false);
    // Started directly, with no address and so no second to wait; advancing by 0 ms runs just the
    // work that is already due.
    manager.startManager();
    loop->advance(0ms);
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(launch.storedReports().size(), 1u);
}

// All three reports carry the same text and therefore the same time, so their stored names would
// collide.
TEST_F(QMCrashManagerTest, ReportsSavedInTheSameSecondKeepDistinctNamesAndUnsavedOnesStayPending) {
    addPending("1");
    addPending("2");
    addPending("3");
    QMCrashManager manager(launch.setup());
    // Asked before saving, as the switch-off test shows that a manager may have nothing to work
    // on.
    ASSERT_TRUE(manager.hasPendingCrashReport());
    manager.saveCrashReport();
    auto stored = launch.storedReports();
    ASSERT_EQ(stored.size(), 3u);
    // Sorted: "-" before ".".
    EXPECT_EQ(stored[0].filename().string(), "2024-12-30-120000-+0000-1.txt.gz");
    EXPECT_EQ(stored[1].filename().string(), "2024-12-30-120000-+0000-2.txt.gz");
    EXPECT_EQ(stored[2].filename().string(), "2024-12-30-120000-+0000.txt.gz");
    for (const auto& file : stored)
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // No stored-report folder can be made (a file is in its place): the
    // pending file stays for the next pass.
    std::filesystem::remove_all(launch.reportsDir());
    // A regular file under the folder's own name makes creating the folder fail, whatever rights
    // the test runs with.
    writeTextFile(launch.reportsDir(), "in the way");
    addPending("4");
    QMCrashManager next(launch.setup());
    ASSERT_TRUE(next.hasPendingCrashReport());
    next.saveCrashReport();
    // The pending file may be removed only after its report is stored; otherwise a failed save
    // would lose the crash.
    EXPECT_EQ(launch.pendingNames(), std::vector<std::string>{"4"});
}

// A row succeeds only if the manager is active and learns of the network; no address is set, so
// nothing else can start it.
TEST_F(QMCrashManagerTest, TheNetworkComingBackStartsAnActiveManagerOnly) {
    struct Case {
        const char* name;
        bool active;
        int status;
        // How the change arrives: the monitor's signal, its own periodic look,
        // or the notification.
        enum { Signal, Poll, Notification } how;
        // Whether a pass is made. Flag, stored file and emptied pending folder must all agree with
        // it.
        bool saved;
    };
    const std::vector<Case> cases = {
        {"signal, reachable, active", true, Reachability::ReachableViaWiFi, Case::Signal, true},
        {"signal, not reachable, active", true, Reachability::NotReachable, Case::Signal, false},
        {"signal, reachable, inactive", false, Reachability::ReachableViaWiFi, Case::Signal, false},
        {"periodic look, reachable, active", true, Reachability::ReachableViaWiFi, Case::Poll, true},
        {"periodic look, reachable, inactive", false, Reachability::ReachableViaWiFi, Case::Poll, false},
        {"notification, active", true, Reachability::NotReachable, Case::Notification, true},
        {"notification, inactive", false, Reachability::NotReachable, Case::Notification, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashLauncher fresh;
        launch.defaults = fresh.defaults;
        std::filesystem::remove_all(launch.crashesDir());
        std::filesystem::remove_all(launch.reportsDir());
        // Written in the active rows too, so that neither value depends on what a first launch
        // would choose.
        launch.defaults->setBool(c.active, "CrashKitActivated");
        addPending("757252800");
        auto network = std::make_shared<SettableReachability>();
        // Set before the manager is built and declared outside its block, so the network is there
        // for the manager's whole life.
        ScopedReachability reachability(network);
        {
            QMCrashManager manager(launch.setup());
            // With automatic submission the pass asks nothing, so no alert presenter is needed.
            manager.setAutoSubmitCrashReport(true);
            // No address is set: only the network's return starts the manager.
            loop->advance(4s);
            EXPECT_FALSE(manager.sendingInProgress());
            // Changing the status tells nobody by itself. In the notification rows it stays not
            // reachable and the active manager starts all the same: the notification is taken at
            // its word.
            network->status = c.status;
            if (c.how == Case::Signal) network->notifyChanged();
            if (c.how == Case::Notification)
                KTNotificationController::postServiceNotification(kNetworkDidBecomeReachableNotification, nullptr);
            // A signal or notification must take effect with work due now, without the second that
            // setting an address costs. The periodic look gets 6 s, within which one must fall.
            loop->advance(c.how == Case::Poll ? 6s : 0s);
            EXPECT_EQ(manager.sendingInProgress(), c.saved);
            EXPECT_EQ(launch.storedReports().size(), c.saved ? 1u : 0u);
            EXPECT_EQ(launch.pendingNames().empty(), c.saved);
        }
        // A manager that is gone hears nothing more.
        network->status = Reachability::ReachableViaWiFi;
        // All three ways are tried once more; 10 s is longer than the wait for a periodic look. A
        // callback still registered would reach a destroyed manager.
        network->notifyChanged();
        KTNotificationController::postServiceNotification(kNetworkDidBecomeReachableNotification, nullptr);
        loop->advance(10s);
    }
}

TEST_F(QMCrashManagerTest, MachineIdentityIsTheHostNameAndTheHardwareName) {
    char host[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so its last zero survives even if a long name is
    // cut without a terminator.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    EXPECT_EQ(QMCrashManager::deviceIdentifier(), host);
    EXPECT_EQ(QMCrashManager::devicePlatform(), system.machine);
    EXPECT_FALSE(QMCrashManager::devicePlatform().empty());
}
