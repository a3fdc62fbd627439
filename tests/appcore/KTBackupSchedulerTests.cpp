/*
 * Drives the backup scheduler through a pinned clock, a fixed time zone and a main loop that holds
 * long timers until a test fires them. A test writes a schedule into the live configuration, lists
 * drives on the host, then either asks the due check directly or lets start-up, a timer firing or
 * a notification lead to backups run by a scripted plug-in. Finished backups come back through a
 * notification and pile up in the fixture, where the tests compare their order and number. The
 * scheduler, manager, host and engine are shared objects, so the fixture resets or empties what a
 * test leaves behind. Configuration, clock and drive state must be set before the call that reads
 * them.
 */
#include "appcore/KTBackupScheduler.h"

#include "ServiceFacadeTestSupport.h"

#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/KTDeviceSettings.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "platform/UserDefaults.h"
#include "PlatformSeams.h"
#include "TestClock.h"
#include "utility/KTNotificationController.h"
#include "utility/Utilities.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace sfsupport;
using namespace std::chrono_literals;

namespace {

// The fixture makes this the default zone too, so "3:00 PM" in a configuration and 15:00 in wall()
// name the same instant on any computer.
const char* const kZone = "Europe/Berlin";

// A wall-clock time in the test zone ("MM/dd/yyyy HH:mm"), read without the
// code under test.
SHDate wall(const std::string& text) {
    auto date = DateFormat("MM/dd/yyyy HH:mm", "en_US_POSIX", kZone).parse(text);
    // A text that does not parse records a failure but does not stop the test, which goes on with
    // a default date.
    EXPECT_TRUE(date.has_value()) << text;
    return date.value_or(SHDate{});
}

// The plain main loop, except that timers of a minute or more are held for
// the test to fire (the scheduler's waits are hours and days long).
class HeldTimersMainThread : public PlainMainThread {
public:
    // One timer taken over from the loop. Entries stay in the list after they fire or are
    // cancelled, so a test can look back at them and count how many were ever started.
    struct Held {
        TimerId id;
        std::chrono::milliseconds interval;
        Task task;
        bool cancelled = false;
        bool fired = false;
    };

    TimerId startTimer(std::chrono::milliseconds interval, bool repeats, Task task) override {
        // Short and repeating timers go to the real loop, so they elapse while runUntil() waits.
        // The limit is exclusive: a single timer of exactly one minute is held.
        if (interval < 1min || repeats) return PlainMainThread::startTimer(interval, repeats, std::move(task));
        TimerId id = m_nextId++;
        // Adding an entry may move the others in memory, so a Held pointer from live() or armed()
        // must not be used after another timer has been held.
        held.push_back({id, interval, std::move(task)});
        return id;
    }
    void cancelTimer(TimerId id) override {
        // Held ids are looked up first and the rest go to the base loop, which is why the two id
        // ranges must not meet.
        for (auto& h : held)
            if (h.id == id) {
                h.cancelled = true;
                return;
            }
        PlainMainThread::cancelTimer(id);
    }
    // Held timers neither fired nor cancelled.
    std::vector<Held*> live() {
        std::vector<Held*> out;
        for (auto& h : held)
            if (!h.cancelled && !h.fired) out.push_back(&h);
        return out;
    }
    void fire(TimerId id) {
        for (auto& h : held)
            if (h.id == id && !h.cancelled && !h.fired) {
                // Marked before the task runs, so a task that arms the next timer leaves one live
                // entry, not two.
                h.fired = true;
                // The task is copied out because running it may start a timer, which can
                // reallocate the list and leave h dangling. For the same reason the method returns
                // right after the call instead of going on with the loop.
                Task task = h.task;
                task();
                return;
            }
        // Firing an id that was cancelled, already fired or never held is a test failure, so a
        // stale id does not pass unnoticed.
        ADD_FAILURE() << "timer " << id << " is not live";
    }

    std::vector<Held> held;

private:
    // Starts high to keep held ids apart from those the base loop hands out.
    TimerId m_nextId = 1000000;
};

// The live application configuration with a schedule and a version.
void writeConfig(const std::string& frequency, const std::string& day, const std::string& dayTime,
                 const std::string& version = "1.0") {
    // The value goes into the XML as it is, without escaping, so callers must pass text that holds
    // no markup characters.
    auto setting = [](const std::string& name, const std::string& value) {
        return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>";
    };
    // Replaces the whole configuration on each call, so a test changes or removes its schedule by
    // calling again. The service "a" listed here is the one the fixture's plug-in and the drives
    // use, and the default version equals the one given to the drives, which keeps the version
    // check from excluding them.
    LiveConfig::write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>" +
                      setting("METADATAFILEPATH", "Stratoharbor/Settings/") +
                      "<setting name=\"ServiceList\" type=\"list\"><value>a</value></setting>" +
                      setting("app.culture", "en-US") + setting("app.Version", version) +
                      setting("backup.backupFrequency", frequency) + setting("backup.weeklyBackupDay", day) +
                      setting("backup.dayTime", dayTime) + "</appSettings></Configuration></KtrvSettings>");
}

HostController* host() { return HostController::sharedInstance(); }
// Looked up anew each time, because the fixture resets the shared scheduler between tests. The
// first call after a reset also matters for its side effect: the scheduler registers its observers
// then.
KTBackupScheduler* scheduler() { return KTBackupScheduler::sharedManager(); }
KTBackupManager* manager() { return KTBackupManager::sharedManager(); }
std::size_t queued() { return BackupEngine::sharedBackupEngine()->getBackupQueueStatus(); }

// Gives a test its own loop, clock, zone, configuration and plug-in "a", and records which drives
// finished a backup. The constructor installs the replacements before a scheduler is created, and
// the destructor lets running work end before it takes them away.
class KTBackupSchedulerTest : public ::testing::Test {
protected:
    KTBackupSchedulerTest() : m_plugins({{"a", "Picasa"}}) {
        // Leave the previous loop's work done before it is replaced.
        if (auto* previous = dynamic_cast<PlainMainThread*>(&MainThread::instance())) previous->runReady();
        // Loop, zone and clock are in place before the scheduler is reset below, so the next
        // scheduler is built on them and not on those of the test before.
        m_loop = std::make_shared<HeldTimersMainThread>();
        m_mainThreadSeam.emplace(m_loop);
        m_defaultTimeZoneSeam.emplace(kZone);
        m_clockSeam.emplace(m_clock);
        // Names the file the plug-in takes its script from. Most tests do not write it; one does,
        // to hold a backup open.
        setenv(testplugin::kScriptEnv, (m_files / "script.txt").c_str(), 1);
        KTBackupScheduler::resetSharedManager();
        // Both observers are registered under this object and capture it, so the destructor has to
        // remove them before the members they write to are gone.
        KTNotificationController::registerObserver(
            this,
            [this](const KTNotification& n) {
                // A notification that carries no drive under "DEVICE" is not counted.
                if (auto d = n.info().value("DEVICE").object<KTDeviceSettings>()) m_backedUp.push_back(d);
            },
            kDeviceStoppedBackingupAllServicesNotification);
        KTNotificationController::registerObserver(
            this, [this](const KTNotification&) { ++m_progressReports; }, kBackupFileSizeUpdateNotification);
    }
    ~KTBackupSchedulerTest() override {
        // The order matters: stop the engine, let the loop run until queue and manager are idle,
        // then wait for status writes. Resetting the shared objects earlier would pull them away
        // from work still under way.
        BackupEngine::sharedBackupEngine()->stopBackup();
        m_loop->runUntil([] { return queued() == 0 && !manager()->backInPrgress(); }, 10s);
        m_loop->runReady();
        host()->waitForStatusWrites();
        KTNotificationController::removeObserver(this);
        KTBackupScheduler::resetSharedManager();
        KTBackupManager::resetSharedManager();
        // The host is not reset like the scheduler and manager, so its drives are cleared by hand
        // to keep them out of the next test.
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        m_clockSeam.reset();
        m_defaultTimeZoneSeam.reset();
        unsetenv(testplugin::kScriptEnv);
        // Removes a stored flag that would otherwise outlast the test in the user defaults.
        UserDefaults::standardUserDefaults().removeObjectForKey("BACKUP_SUCCESS_ONCE");
        // The loop goes last because the steps above still run work on it.
        m_mainThreadSeam.reset();
    }

    // A drive record (no folder) for the due test.
    static std::shared_ptr<KTDeviceSettings> record(const std::string& bsd, std::optional<SHDate> lastSuccess,
                                                    std::optional<SHDate> statusTime = std::nullopt) {
        auto device = std::make_shared<KTDeviceSettings>();
        device->setBSDName(bsd);
        device->setMountPoint("/media/test/" + bsd);
        device->setVersion(std::string("1.0"));
        // Without a success date the drive gets the default backup date, which the due check reads
        // as never backed up. A drive with no date at all is a separate case that a test sets up
        // itself.
        device->setLastSuccessfullBackupDate(lastSuccess ? lastSuccess : Utilities::getDeviceDefaultBackupDate());
        device->setLastStatusUpdatedTime(statusTime);
        return device;
    }
    static std::vector<std::string> names(const KTBackupScheduler::DeviceList& devices) {
        // Keeps the order of the list, so comparisons check the order of the drives as well as
        // which ones they are.
        std::vector<std::string> out;
        for (const auto& d : devices) out.push_back(d->bSDName().value_or("?"));
        return out;
    }
    // A drive in a temp folder with service "a" set up, as the host lists it.
    std::shared_ptr<Drive> realDrive(const std::string& bsd, std::optional<SHDate> lastSuccess) {
        auto drive = std::make_shared<Drive>();
        setUpService(*drive, serviceRecord("a", "Picasa"));
        drive->device->setBSDName(bsd);
        drive->device->setVersion(std::string("1.0"));
        drive->device->setLastSuccessfullBackupDate(lastSuccess ? lastSuccess
                                                                : Utilities::getDeviceDefaultBackupDate());
        // A status from an hour ago is neither in the future nor older than a schedule period, so
        // by itself it does not decide whether the drive is due.
        drive->device->setLastStatusUpdatedTime(m_clock->date() - 1h);
        // Kept until the fixture ends, since a backup may still use the drive after the local
        // pointer in the test body has gone.
        m_drives.push_back(drive);
        return drive;
    }
    // A backup run rewrites the drive's status (with the real clock): put
    // back the state a case needs.
    void markErrored(const std::shared_ptr<Drive>& drive) {
        // The default date together with an error makes the drive due whatever the schedule date.
        // The status time comes from the pinned clock, so set the clock before calling this.
        drive->device->setLastSuccessfullBackupDate(Utilities::getDeviceDefaultBackupDate());
        drive->device->setLastBackupError(std::string("153;a"));
        drive->device->setLastStatusUpdatedTime(m_clock->date() - 1h);
    }
    bool waitForBackups(std::size_t n) {
        // The count runs from the start of the test, not from the last wait: after two backups,
        // waiting for two more means passing 4. More than n also satisfies it, so callers compare
        // the names afterwards.
        return m_loop->runUntil([&] { return m_backedUp.size() >= n && !manager()->backInPrgress() && queued() == 0; },
                                10s);
    }
    // Whether no backup started: a start queues its requests at once, from
    // the work that decides it, so the queue shows it before the loop runs;
    // what that work posted runs here, and a backup it got under way shows in
    // the queue or the manager.
    bool nothingStarts() {
        const bool queuedNothing = queued() == 0;
        m_loop->runReady();
        return queuedNothing && queued() == 0 && !manager()->backInPrgress();
    }
    HeldTimersMainThread::Held* armed() {
        auto live = m_loop->live();
        // More than one live timer means the scheduler armed a new one without dropping the old,
        // so each use of this helper checks that as well.
        EXPECT_LE(live.size(), 1u);
        return live.empty() ? nullptr : live.back();
    }

    std::shared_ptr<HeldTimersMainThread> m_loop;
    // A Wednesday.
    std::shared_ptr<PinnedWallClock> m_clock = std::make_shared<PinnedWallClock>(wall("12/16/2026 10:00"));
    TempDir m_files;
    LiveConfig m_config;
    TestPlugins m_plugins;
    std::vector<std::shared_ptr<Drive>> m_drives;
    std::vector<std::shared_ptr<KTDeviceSettings>> m_backedUp;
    // Counts file-size notifications. A value above zero tells a test that the plug-in is already
    // inside its backup.
    int m_progressReports = 0;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedClock> m_clockSeam;
    std::optional<ScopedDefaultTimeZone> m_defaultTimeZoneSeam;
    std::optional<ScopedMainThread> m_mainThreadSeam;
};

// One drive with a past success, checked at the time in now. delayBefore is stored as the same-day
// delay before the check, and delayAfter is what must be there afterwards, in seconds.
struct DueCase {
    const char* name;
    const char* frequency;
    const char* day;
    const char* now;
    std::optional<std::string> lastSuccess;  // wall time; none: never backed up
    double delayBefore;
    bool due;
    double delayAfter;
};

TEST_F(KTBackupSchedulerTest, DrivesWithAPastSuccessAreDueByFrequencyAndScheduledHour) {
    using std::nullopt;
    // No case works out this value, so finding it afterwards shows the check left the delay alone,
    // which differs from setting it to 0.
    const double kKeep = 777;
    // All at 3:00 PM; 12/16/2026 is a Wednesday.
    const std::vector<DueCase> cases = {
        // Week: eight days back, today's hour still ahead: wait for it today.
        {"week, 8 days, before the hour", "Week", "Friday", "12/16/2026 10:00", "12/08/2026 18:20", kKeep, false,
         5 * 3600},
        {"week, 8 days, past the hour", "Week", "Friday", "12/16/2026 16:00", "12/08/2026 09:00", kKeep, true, 0},
        {"week, exactly 7 days at the hour", "Week", "Friday", "12/16/2026 10:00", "12/09/2026 15:00", kKeep, false,
         5 * 3600},
        {"week, 2 days", "Week", "Friday", "12/16/2026 16:00", "12/14/2026 15:00", kKeep, false, 0},
        {"week, 40 days idle, past the hour", "Week", "Wednesday", "12/16/2026 16:00", "11/06/2026 15:00", kKeep, true,
         0},
        {"week, 40 days idle, before the hour", "Week", "Wednesday", "12/16/2026 10:00", "11/06/2026 15:00", kKeep,
         false, 5 * 3600},
        // Day.
        {"day, 20 hours", "Day", "", "12/16/2026 14:00", "12/15/2026 18:00", kKeep, false, kKeep},
        {"day, a day and a half hour", "Day", "", "12/16/2026 15:30", "12/15/2026 11:00", kKeep, true, 0},
        {"day, two days, before the hour", "Day", "", "12/16/2026 10:00", "12/14/2026 15:00", kKeep, false, kKeep},
        {"day, 40 days idle", "Day", "", "12/16/2026 16:00", "11/06/2026 08:00", kKeep, true, 0},
        // Month: a calendar month, not 28 days.
        {"month, one month, past the hour", "Month", "15th", "12/16/2026 16:00", "11/16/2026 10:00", kKeep, true, 0},
        {"month, one month, before the hour", "Month", "15th", "12/16/2026 10:00", "11/16/2026 10:00", kKeep, false,
         5 * 3600},
        {"month, 29 days but not a month", "Month", "15th", "02/13/2027 16:00", "01/15/2027 10:00", kKeep, false,
         kKeep},
        {"month, 31 January ends on 28 February", "Month", "15th", "02/28/2027 10:00", "01/31/2027 10:00", kKeep, false,
         5 * 3600},
        {"month, 31 January, 28 February past the hour", "Month", "15th", "02/28/2027 16:00", "01/31/2027 10:00", kKeep,
         true, 0},
        {"month, 40 days idle, before the hour", "Month", "15th", "12/16/2026 10:00", "11/06/2026 15:00", kKeep, false,
         5 * 3600},
        {"month, 40 days idle, past the hour", "Month", "15th", "12/16/2026 16:00", "11/06/2026 15:00", kKeep, true, 0},
        {"month, a week", "Month", "15th", "12/16/2026 16:00", "12/09/2026 15:00", kKeep, false, kKeep},
        // No frequency: nothing with a past success is due.
        {"no frequency, 40 days idle", "", "", "12/16/2026 16:00", "11/06/2026 15:00", kKeep, false, kKeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.frequency, c.day, "3:00 PM");
        // The clock must be set before the check, and also before scheduledBackupDate() below
        // works out the date passed to it.
        m_clock->set(wall(c.now));
        auto drive = record("sdb1", wall(*c.lastSuccess), m_clock->date() - 1h);
        host()->setDevices({drive});
        scheduler()->setSameDayBackupInterval(c.delayBefore);
        // The false says that no timer fired, and the null that the check is not narrowed to one
        // drive.
        auto due =
            scheduler()->checkForValidDevicesForScheduledBackupDate(KTUtilities::scheduledBackupDate(), false, nullptr);
        EXPECT_EQ(due.size(), c.due ? 1u : 0u);
        if (c.due && !due.empty()) {
            EXPECT_EQ(due[0], drive);
        }
        EXPECT_DOUBLE_EQ(scheduler()->sameDayBackupInterval(), c.delayAfter);
    }
}

// One drive that never had a successful backup. scheduleDate and fired are passed to the check as
// they stand, so a case can pair them freely; a statusTime of none leaves the drive without a
// status time.
struct NeverCase {
    const char* name;
    const char* frequency;
    bool error;
    bool interrupted;
    std::optional<std::string> statusTime;
    bool fired;
    const char* scheduleDate;
    bool due;
};

TEST_F(KTBackupSchedulerTest, DrivesNeverBackedUpAreDueOnErrorsFiringsAndLongSilence) {
    // Now: Wednesday 12/16/2026 10:00; weekly schedule at 3:00 PM.
    const std::vector<NeverCase> cases = {
        {"error recorded", "Week", true, false, "12/16/2026 09:00", false, "12/18/2026 15:00", true},
        {"last backup interrupted", "Week", false, true, "12/16/2026 09:00", false, "12/18/2026 15:00", true},
        {"error, status in the future", "Week", true, false, "12/17/2026 09:00", true, "12/18/2026 15:00", true},
        {"status written after now", "Week", false, false, "12/16/2026 11:00", true, "12/18/2026 15:00", false},
        {"timer fired", "Week", false, false, "12/16/2026 09:00", true, "12/18/2026 15:00", true},
        {"scheduled date passed", "Week", false, false, "12/16/2026 09:00", false, "12/16/2026 09:30", true},
        {"status older than a period before the date", "Week", false, false, "12/11/2026 14:00", false,
         "12/18/2026 15:00", true},
        {"status within the period", "Week", false, false, "12/11/2026 16:00", false, "12/18/2026 15:00", false},
        {"status never written", "Week", false, false, std::nullopt, false, "12/18/2026 15:00", true},
        {"day period", "Day", false, false, "12/15/2026 14:00", false, "12/16/2026 15:00", true},
        {"day period, recent status", "Day", false, false, "12/15/2026 16:00", false, "12/16/2026 15:00", false},
        {"month period of 28 days", "Month", false, false, "12/16/2026 09:00", false, "01/15/2027 15:00", true},
        {"month period, recent status", "Month", false, false, "12/16/2026 09:00", false, "12/20/2026 15:00", false},
        {"no frequency, error", "", true, false, "12/16/2026 09:00", false, "12/18/2026 15:00", true},
        {"no frequency, fired", "", false, false, "12/16/2026 09:00", true, "12/18/2026 15:00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.frequency, c.frequency == std::string("Week") ? "Friday" : "15th", "3:00 PM");
        auto drive =
            record("sdc1", std::nullopt, c.statusTime ? std::optional<SHDate>(wall(*c.statusTime)) : std::nullopt);
        if (c.error) drive->setLastBackupError(std::string("153;a"));
        drive->setLastBackupWasInProgress(c.interrupted);
        host()->setDevices({drive});
        // Drives never backed up do not touch the same-day delay, so this arbitrary value must
        // come through each case unchanged.
        scheduler()->setSameDayBackupInterval(123);
        auto due = scheduler()->checkForValidDevicesForScheduledBackupDate(wall(c.scheduleDate), c.fired, nullptr);
        EXPECT_EQ(due.size(), c.due ? 1u : 0u);
        EXPECT_DOUBLE_EQ(scheduler()->sameDayBackupInterval(), 123);
    }
    // A drive record without any success date counts as never backed up.
    writeConfig("Week", "Friday", "3:00 PM");
    auto undated = record("sdd1", std::nullopt, wall("12/16/2026 09:00"));
    // Takes away the default date that record() filled in, leaving no date at all.
    undated->setLastSuccessfullBackupDate(std::nullopt);
    host()->setDevices({undated});
    EXPECT_EQ(scheduler()->checkForValidDevicesForScheduledBackupDate(wall("12/18/2026 15:00"), true, nullptr).size(),
              1u);
}

TEST_F(KTBackupSchedulerTest, NewerVersionDrivesAreNeverDueAndTheOrderAndFilterFollowTheHost) {
    writeConfig("Week", "Friday", "3:00 PM", "1.2");
    auto older = record("sda1", std::nullopt, m_clock->date() - 1h);
    auto newer = record("sdb1", std::nullopt, m_clock->date() - 1h);
    auto same = record("sdc1", std::nullopt, m_clock->date() - 1h);
    auto unversioned = record("sdd1", std::nullopt, m_clock->date() - 1h);
    older->setVersion(std::string("1.1.9"));
    // Versions compare part by part as numbers: 1.10 is newer than 1.2 because 10 is greater than
    // 2, although as plain text it would sort before it.
    newer->setVersion(std::string("1.10"));
    same->setVersion(std::string("1.2"));
    // A drive without a version is not taken for a newer one and stays in the result.
    unversioned->setVersion(std::nullopt);
    // The error makes all four due on their own account, so the one left out can only be left out
    // for its version.
    for (auto& d : {older, newer, same, unversioned}) d->setLastBackupError(std::string("500;a"));
    // Listed against the alphabet on purpose, so the expected names show that the host's order is
    // kept and not sorted.
    host()->setDevices({unversioned, same, newer, older});

    EXPECT_TRUE(scheduler()->checkForHigherVersionDevice(newer));
    EXPECT_FALSE(scheduler()->checkForHigherVersionDevice(older));
    EXPECT_FALSE(scheduler()->checkForHigherVersionDevice(same));
    auto due = scheduler()->checkForValidDevicesForScheduledBackupDate(wall("12/18/2026 15:00"), true, nullptr);
    EXPECT_EQ(names(due), (std::vector<std::string>{"sdd1", "sdc1", "sda1"}));

    // One drive only: matched by BSD name, a newer one stays excluded.
    auto lookalike = record("sdc1", std::nullopt);
    EXPECT_EQ(names(scheduler()->isDevice(lookalike, wall("12/18/2026 15:00"))), (std::vector<std::string>{"sdc1"}));
    EXPECT_TRUE(scheduler()->isDevice(newer, wall("12/18/2026 15:00")).empty());
}

TEST_F(KTBackupSchedulerTest, TheLastDriveThatSetsTheSameDayDelayDecidesIt) {
    writeConfig("Week", "Friday", "3:00 PM");
    // Before today's 3:00 PM: a drive last backed up eight days ago sets the
    // wait until today's hour (5 h), one two days back sets it to 0.
    auto eightDays = record("sda1", wall("12/08/2026 12:00"));
    auto twoDays = record("sdb1", wall("12/14/2026 12:00"));
    host()->setDevices({eightDays, twoDays});
    scheduler()->checkForValidDevicesForScheduledBackupDate(KTUtilities::scheduledBackupDate(), false, nullptr);
    EXPECT_DOUBLE_EQ(scheduler()->sameDayBackupInterval(), 0);
    // The same two drives in the other order. The 0 from the first pass must now be replaced by 5
    // hours, since each such drive writes the shared delay in turn and the last write stays.
    host()->setDevices({twoDays, eightDays});
    scheduler()->checkForValidDevicesForScheduledBackupDate(KTUtilities::scheduledBackupDate(), false, nullptr);
    EXPECT_DOUBLE_EQ(scheduler()->sameDayBackupInterval(), 5 * 3600);
}

TEST_F(KTBackupSchedulerTest, WithoutAScheduleStartUpChecksNothingAndDropsTheTimer) {
    auto errored = realDrive("sdb1", std::nullopt);
    errored->device->setLastBackupError(std::string("153;a"));
    host()->setDevices({errored->device});

    writeConfig("Week", "Friday", "3:00 PM");
    // No same-day wait is left over, so arming goes by the next scheduled date.
    scheduler()->setSameDayBackupInterval(0);
    scheduler()->restartSheduleUpdater();
    ASSERT_NE(armed(), nullptr);
    // The id is kept by value to recognise the timer later, after the scheduler has dropped it.
    const auto id = armed()->id;

    writeConfig("", "", "");
    scheduler()->monitorScheduledBackup();
    EXPECT_EQ(armed(), nullptr);
    EXPECT_FALSE(scheduler()->scheduledTimer());
    // The newest entry is still the first timer and is cancelled, so nothing was armed in its
    // place, not even briefly.
    EXPECT_TRUE(m_loop->held.back().cancelled);
    EXPECT_EQ(m_loop->held.back().id, id);
    // The due check itself would name this drive for its error even without a frequency, so an
    // idle queue shows that start-up skips the check altogether.
    EXPECT_TRUE(nothingStarts());
    EXPECT_TRUE(m_backedUp.empty());
    EXPECT_FALSE(manager()->backInPrgress());
}

TEST_F(KTBackupSchedulerTest, StartUpHandsDueDrivesOverAndArmsForTheNextScheduledTime) {
    writeConfig("Week", "Friday", "3:00 PM");
    auto errored = realDrive("sdb1", std::nullopt);
    errored->device->setLastBackupError(std::string("153;a"));
    // Two days since its success, so it is not due, and it sets the same-day delay to 0, which
    // leaves the timer to the weekly date.
    auto recent = realDrive("sdc1", wall("12/14/2026 15:00"));
    auto silent = realDrive("sdd1", std::nullopt);
    // Older than 12/11 15:00, one week before the coming Friday's date, which makes the drive due
    // without any error.
    silent->device->setLastStatusUpdatedTime(wall("12/01/2026 10:00"));
    host()->setDevices({errored->device, recent->device, silent->device});

    scheduler()->monitorScheduledBackup();
    EXPECT_EQ(names(manager()->scheduledDevices()), (std::vector<std::string>{"sdb1", "sdd1"}));
    ASSERT_TRUE(waitForBackups(2));
    EXPECT_EQ(names(m_backedUp), (std::vector<std::string>{"sdb1", "sdd1"}));

    // Armed for Friday 3:00 PM: the timer's date and its wait.
    auto* timer = armed();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(scheduler()->scheduledTimer(), timer->id);
    EXPECT_EQ(scheduler()->scheduledTimerDate(), wall("12/18/2026 15:00"));
    EXPECT_EQ(scheduler()->scheduledTimerFireDate(), wall("12/18/2026 15:00"));
    // Wednesday 10:00 to Friday 15:00 is 53 hours, more than one timer may wait, so the timer
    // holds just the first step of it.
    EXPECT_EQ(timer->interval, std::chrono::milliseconds(KTBackupScheduler::kMaxTimerStep));

    // The steps before the last only wait on; the last one runs the check.
    // A step that finds the clock moved on (the computer slept) waits only
    // for what is left.
    const auto step = std::chrono::milliseconds(KTBackupScheduler::kMaxTimerStep);
    // Far more time passes than the step asked for: it is now Thursday 16:00 and 23 hours are
    // left.
    m_clock->advance(30h);
    m_loop->fire(armed()->id);
    EXPECT_EQ(m_backedUp.size(), 2u);
    int steps = 0;
    // The count of steps is a guard, so that a step which makes no headway cannot loop for ever.
    // The clock moves before each firing because the task works out the rest from it.
    while (wall("12/18/2026 15:00") - m_clock->date() > step && steps++ < 1000) {
        ASSERT_EQ(armed()->interval, step);
        m_clock->advance(step);
        m_loop->fire(armed()->id);
        EXPECT_EQ(m_backedUp.size(), 2u);
    }
    ASSERT_NE(armed(), nullptr);
    // The last wait is the remainder and not a full step, so the check does not run late.
    EXPECT_EQ(armed()->interval,
              std::chrono::duration_cast<std::chrono::milliseconds>(wall("12/18/2026 15:00") - m_clock->date()));
    m_clock->set(wall("12/18/2026 15:00") + 1s);
    // The first two backups rewrote the status of their drives, so their state is put back before
    // the firing. At this time the recent drive is four days past its success, still less than a
    // week.
    markErrored(errored);
    silent->device->setLastBackupError(std::string());
    silent->device->setLastSuccessfullBackupDate(Utilities::getDeviceDefaultBackupDate());
    silent->device->setLastStatusUpdatedTime(wall("12/01/2026 10:00"));
    recent->device->setLastSuccessfullBackupDate(wall("12/14/2026 15:00"));
    recent->device->setLastBackupError(std::string());
    m_loop->fire(armed()->id);
    // Fired: the one never backed up but silent since is due again, the
    // errored one too; the recent one is not.
    ASSERT_TRUE(waitForBackups(4));
    EXPECT_EQ(names(m_backedUp), (std::vector<std::string>{"sdb1", "sdd1", "sdb1", "sdd1"}));
    // Re-armed for the Friday after.
    EXPECT_EQ(scheduler()->scheduledTimerDate(), wall("12/25/2026 15:00"));
}

TEST_F(KTBackupSchedulerTest, ASameDayDelayArmsTheTimerForTodaysHourAndTheFiringFindsTheDriveDue) {
    writeConfig("Week", "Friday", "3:00 PM");
    auto stale = realDrive("sdb1", wall("12/08/2026 15:00"));
    host()->setDevices({stale->device});

    scheduler()->monitorScheduledBackup();
    // Eight days have passed but 15:00 has not come yet, so start-up hands nothing over and stores
    // the wait instead.
    EXPECT_TRUE(manager()->scheduledDevices().empty());
    EXPECT_DOUBLE_EQ(scheduler()->sameDayBackupInterval(), 5 * 3600);
    ASSERT_NE(armed(), nullptr);
    // The 5 hours are cut into steps as well; the fire date below gives the real end of the wait.
    EXPECT_EQ(armed()->interval, std::chrono::milliseconds(KTBackupScheduler::kMaxTimerStep));
    EXPECT_EQ(scheduler()->scheduledTimerFireDate(), wall("12/16/2026 15:00"));
    // The user info still names the next scheduled weekday.
    EXPECT_EQ(scheduler()->scheduledTimerDate(), wall("12/18/2026 15:00"));

    // The preference confirmed an hour later arms with the same delay, unchanged.
    m_clock->advance(1h);
    KTNotificationController::postServiceNotification(kPreferenceScheduledNotification, nullptr,
                                                      NotificationInfo(true));
    // armed() also checks here that the timer from start-up was dropped when the new one was set.
    // The stored 5 hours count from 11:00, hence 16:00.
    ASSERT_NE(armed(), nullptr);
    EXPECT_EQ(scheduler()->scheduledTimerFireDate(), wall("12/16/2026 16:00"));

    // The preference re-armed at 11:00 with the unchanged 5 h.
    m_clock->set(wall("12/16/2026 16:00"));
    m_loop->fire(armed()->id);
    ASSERT_TRUE(waitForBackups(1));
    EXPECT_EQ(names(m_backedUp), (std::vector<std::string>{"sdb1"}));
    // The check found the drive due and cleared the delay. Were the 5 hours kept, the timer would
    // be set for 21:00 today and not for Friday.
    EXPECT_DOUBLE_EQ(scheduler()->sameDayBackupInterval(), 0);
    // Re-armed for the next scheduled time.
    EXPECT_EQ(scheduler()->scheduledTimerFireDate(), wall("12/18/2026 15:00"));

    // Scheduling switched off drops the timer; on again arms it.
    KTNotificationController::postServiceNotification(kPreferenceScheduledNotification, nullptr,
                                                      NotificationInfo(false));
    EXPECT_EQ(armed(), nullptr);
    EXPECT_FALSE(scheduler()->scheduledTimer());
    KTNotificationController::postServiceNotification(kPreferenceScheduledNotification, nullptr,
                                                      NotificationInfo(true));
    EXPECT_NE(armed(), nullptr);
    // No due test ran for the preference.
    EXPECT_TRUE(nothingStarts());
    EXPECT_EQ(m_backedUp.size(), 1u);
}

TEST_F(KTBackupSchedulerTest, AFiringDuringABackupIsIgnoredByTheManagerAndTheTimerIsRearmed) {
    writeConfig("Day", "", "3:00 PM");
    auto errored = realDrive("sdb1", std::nullopt);
    errored->device->setLastBackupError(std::string("153;a"));
    host()->setDevices({errored->device});
    // Keeps the backup of service "a" running until it is told to stop, so the manager is still
    // busy when the timer fires. It must be written before the backup starts.
    writeTextFile(m_files / "script.txt", "a waitstop 60000\n");

    scheduler()->monitorScheduledBackup();
    ASSERT_TRUE(m_loop->runUntil([] { return manager()->backInPrgress(); }, 5s));
    ASSERT_NE(armed(), nullptr);
    // Due again at the firing (the manager is still busy with it).
    m_clock->set(wall("12/16/2026 15:00") + 1s);
    // Comes after the clock is moved, because the status time is set to one hour before the
    // clock's time.
    markErrored(errored);
    m_loop->fire(armed()->id);
    // The drive appears once: the firing did not add it to the manager's list a second time.
    EXPECT_EQ(names(manager()->scheduledDevices()), (std::vector<std::string>{"sdb1"}));
    EXPECT_EQ(scheduler()->scheduledTimerDate(), wall("12/17/2026 15:00"));
    EXPECT_NE(armed(), nullptr);

    // Stop once the plug-in is inside its backup and honours a stop.
    ASSERT_TRUE(m_loop->runUntil([this] { return m_progressReports > 0; }, 5s));
    manager()->manageBackupForAllDevices(false);
    ASSERT_TRUE(waitForBackups(1));
    // The firing was dropped and not saved up, so no second backup follows once the first has
    // stopped.
    EXPECT_TRUE(nothingStarts());
    EXPECT_EQ(m_backedUp.size(), 1u);
}

TEST_F(KTBackupSchedulerTest, ALoadedDriveThatIsDueIsBackedUpAlone) {
    writeConfig("Week", "Friday", "3:00 PM");
    auto first = realDrive("sdb1", std::nullopt);
    auto added = realDrive("sdc1", std::nullopt);
    // Both drives are due, so a single backup below can only come from narrowing the check to the
    // added drive.
    first->device->setLastBackupError(std::string("153;a"));
    added->device->setLastBackupError(std::string("153;a"));
    host()->setDevices({first->device, added->device});
    scheduler();  // observers registered
    // The list also keeps cancelled timers, so an equal size later shows that none was held in
    // between, not just that none is live.
    const auto timersBefore = m_loop->held.size();

    KTNotificationController::postServiceNotification(kDeviceAddedNotification, host(),
                                                      NotificationInfo(added->device));
    ASSERT_TRUE(waitForBackups(1));
    EXPECT_TRUE(nothingStarts());
    EXPECT_EQ(names(m_backedUp), (std::vector<std::string>{"sdc1"}));
    EXPECT_EQ(m_loop->held.size(), timersBefore);

    // Without a drive as its info, all drives are looked at.
    markErrored(first);
    markErrored(added);
    KTNotificationController::postServiceNotification(kDeviceAddedNotification, host(), NotificationInfo());
    // One backup from before plus one for each of the two drives makes three.
    ASSERT_TRUE(waitForBackups(3));
    EXPECT_EQ(names(m_backedUp), (std::vector<std::string>{"sdc1", "sdb1", "sdc1"}));

    // Without a schedule, a loaded drive starts nothing.
    markErrored(added);
    writeConfig("", "", "");
    KTNotificationController::postServiceNotification(kDeviceAddedNotification, host(),
                                                      NotificationInfo(added->device));
    EXPECT_TRUE(nothingStarts());
    EXPECT_EQ(m_backedUp.size(), 3u);
    EXPECT_EQ(m_loop->held.size(), timersBefore);
}

TEST_F(KTBackupSchedulerTest, NoReadableScheduleArmsNoTimer) {
    // The frequency is valid but the day is no weekday, so no date can be worked out from the
    // schedule.
    writeConfig("Week", "Someday", "3:00 PM");
    // With a delay above zero the timer could be armed for today without any schedule date, which
    // would hide what is checked here.
    scheduler()->setSameDayBackupInterval(0);
    scheduler()->monitorScheduledBackup();
    EXPECT_EQ(armed(), nullptr);
    EXPECT_FALSE(scheduler()->scheduledTimer());
}

TEST_F(KTBackupSchedulerTest, TheSharedSchedulerIsOneObject) {
    EXPECT_EQ(KTBackupScheduler::sharedManager(), KTBackupScheduler::sharedManager());
}

}  // namespace
