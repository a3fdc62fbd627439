// The schedule check: the timer armed for a schedule date text, and whether a
// check finds a scheduled backup due.
#include "HostControllerTestSupport.h"

#include "utility/Utilities.h"

namespace hosttest {
namespace {

using std::chrono::hours;

// The pattern has no seconds, so they are lost: 10:15:40 becomes 10:15 AM. The locale is fixed so
// that the month names do not depend on the machine.
std::string scheduleText(SHDate date) { return DateFormat("MMM d, yyyy h:mm a", "en_US").format(date); }

class HostControllerScheduleTest : public HostControllerFixture {
protected:
    // The base class goes first, because the controller has to be ready before it is given a
    // delegate and a drive. The default backup date stands for a drive that was never backed up,
    // and the weekly frequency is needed because without one no backup is due.
    void SetUp() override {
        HostControllerFixture::SetUp();
        host()->setDelegate(&delegate);
        current = std::make_shared<KTDeviceSettings>();
        current->setMountPoint(std::string("/media/user/DRIVE"));
        current->setLastSuccessfullBackupDate(Utilities::getDeviceDefaultBackupDate());
        host()->setCurrentDevice(current);
        setAppConfig("backup.backupFrequency", "Week");
    }
    // The delegate is a member of this class and is destroyed before the base class parts, so the
    // controller must let go of its address first.
    void TearDown() override {
        host()->setDelegate(nullptr);
        HostControllerFixture::TearDown();
    }

    RecordingHostDelegate delegate;
    std::shared_ptr<KTDeviceSettings> current;
};

TEST_F(HostControllerScheduleTest, OnlyAFutureDateArmsATimer) {
    const SHDate now = DateFormat::now();
    host()->monitorScheduledBackup(scheduleText(now - hours(24)));
    host()->monitorScheduledBackup("not a date");
    host()->monitorScheduledBackup("");
    // A past date, a text that is no date and an empty text are all ignored, without an immediate
    // check either.
    EXPECT_EQ(main->pendingTimers(), 0u);
    EXPECT_TRUE(delegate.triggers.empty());

    host()->monitorScheduledBackup(scheduleText(now + hours(2)));
    auto dueIn = main->onlyTimerDueIn();
    ASSERT_TRUE(dueIn);
    // The text holds minutes only: the timer fires at the start of that minute.
    EXPECT_LE(*dueIn, std::chrono::milliseconds(hours(2)));
    // If now is 10:15:40, the text says 12:15 PM and the timer is due in 1:59:20. The lower bound
    // allows for up to a minute of lost seconds, plus five seconds for the test itself to run.
    EXPECT_GT(*dueIn, std::chrono::milliseconds(hours(2)) - std::chrono::minutes(1) - std::chrono::seconds(5));
    main->advance(std::chrono::milliseconds(hours(1)));
    EXPECT_TRUE(delegate.triggers.empty());

    // A drive never backed up is due when the armed timer fires; the check
    // runs once and arms nothing by itself.
    main->advance(std::chrono::milliseconds(hours(1)));
    EXPECT_EQ(delegate.triggers, std::vector<bool>{true});
    EXPECT_EQ(main->pendingTimers(), 0u);
    EXPECT_TRUE(consoleHas("in if "));
}

TEST_F(HostControllerScheduleTest, ADroppedHostTakesItsTimerWithIt) {
    host()->monitorScheduledBackup(scheduleText(DateFormat::now() + hours(3)));
    ASSERT_EQ(main->pendingTimers(), 1u);
    host()->setDelegate(nullptr);
    // Dropping the controller must cancel the armed timer, or it could later fire for a controller
    // that is gone.
    HostController::resetSharedInstance();
    EXPECT_EQ(main->pendingTimers(), 0u);
}

TEST_F(HostControllerScheduleTest, WhetherAScheduledBackupIsDue) {
    struct Case {
        std::string what;
        std::string frequency;
        // Counted back from now, so a negative value lies ahead: hours(-24) is a success dated
        // tomorrow.
        std::optional<hours> successAgo;  // nothing: never backed up
        std::optional<std::string> errors;
        bool inProgress;
        bool onSchedule;
        std::optional<hours> statusAgo;
        bool due;
        // Empty means the console is not checked for this case, not that nothing is printed.
        std::string consoleLine;
    };
    // With a past success only its age counts: 48 hours is 2 days, under the 7 of a week, while
    // 192 hours is 8 days and due. Without one, being on schedule, having errors or being left in
    // progress is each enough; failing those, the status time decides, and a missing one means
    // due. An unknown or empty frequency is never due, even on schedule.
    const std::vector<Case> cases = {
        {"weekly, last success two days ago", "Week", hours(48), std::nullopt, false, true, hours(1), false,
         "in else if "},
        {"weekly, last success eight days ago", "Week", hours(192), std::nullopt, false, true, hours(1), true,
         "in else if "},
        {"daily, last success two hours ago", "Day", hours(2), std::nullopt, false, false, hours(1), false, ""},
        {"daily, last success two days ago", "Day", hours(48), std::nullopt, false, false, hours(1), true, ""},
        {"28-day month, 20 days ago", "Month", hours(480), std::nullopt, false, false, hours(1), false, ""},
        {"28-day month, 30 days ago", "Month", hours(720), std::nullopt, false, false, hours(1), true, ""},
        {"last success not before now", "Week", hours(-24), std::nullopt, false, false, hours(1), true, ""},
        {"never backed up, fired on schedule", "Week", std::nullopt, std::nullopt, false, true, hours(1), true,
         "in if "},
        {"never backed up, with errors", "Week", std::nullopt, "501;picasa", false, false, hours(1), true, "in if "},
        {"never backed up, left in progress", "Week", std::nullopt, std::nullopt, true, false, hours(1), true,
         "in if "},
        {"never backed up, status older than the previous schedule", "Week", std::nullopt, std::nullopt, false, false,
         hours(192), true, ""},
        {"never backed up, status newer than the previous schedule", "Week", std::nullopt, std::nullopt, false, false,
         hours(24), false, "in else "},
        {"never backed up, no status time", "Week", std::nullopt, std::nullopt, false, false, std::nullopt, true, ""},
        {"unknown frequency", "Fortnight", hours(480), std::nullopt, false, true, hours(1), false, ""},
        {"no frequency, never backed up", "", std::nullopt, std::nullopt, false, true, hours(1), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setAppConfig("backup.backupFrequency", c.frequency);
        // The same moment is used for the offsets and passed to the check, so the ages are exact
        // however slowly the loop runs.
        const SHDate now = DateFormat::now();
        // Never backed up is expressed by the default date, not by an empty optional.
        current->setLastSuccessfullBackupDate(c.successAgo ? std::optional<SHDate>(now - *c.successAgo)
                                                           : Utilities::getDeviceDefaultBackupDate());
        current->setLastBackupError(c.errors);
        current->setLastBackupWasInProgress(c.inProgress);
        current->setLastStatusUpdatedTime(c.statusAgo ? std::optional<SHDate>(now - *c.statusAgo) : std::nullopt);
        {
            // The console is shared and guarded by this mutex. It is cleared for each case because
            // a line left by an earlier one would satisfy the check below.
            std::lock_guard<std::mutex> lock(consoleMutex);
            console.clear();
        }
        delegate.triggers.clear();

        host()->startScheduledBackup(now, c.onSchedule);

        // The delegate must be told exactly once in every case, including when the answer is
        // false.
        EXPECT_EQ(delegate.triggers, std::vector<bool>{c.due});
        if (!c.consoleLine.empty()) {
            EXPECT_TRUE(consoleHas(c.consoleLine));
        }
    }
}

TEST_F(HostControllerScheduleTest, WithoutACurrentDriveNothingIsDue) {
    // Even with the on-schedule flag set, a missing current drive gives false, and the delegate
    // still hears the answer.
    host()->setCurrentDevice(nullptr);
    host()->startScheduledBackup(DateFormat::now(), true);
    EXPECT_EQ(delegate.triggers, std::vector<bool>{false});
}

}  // namespace
}  // namespace hosttest
