/*
 * Checks the schedule arithmetic and date conversions in one fixed time zone. Expected times are
 * written as wall-clock text and turned into moments by a helper, which are then compared with
 * what the functions return. Most calls get the current time as an argument; the last test instead
 * pins the clock and goes through the live configuration file. The fixture puts zone and clock
 * back and deletes that file, so tests do not depend on their order.
 */
#include "appcore/KTUtilities.h"

#include "common/ApplicationSettings.h"
#include "common/ConfigSetting.h"
#include "host/ConfigurationManager.h"
#include "PlatformSeams.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <optional>
#include <string>
#include <vector>

namespace {

// This zone changes its clocks on March 28 and October 31, 2027, which the schedule table uses for
// days of 23 and 25 hours.
const char* const kZone = "Europe/Berlin";

// A wall-clock time in the test zone, read independently of the code under
// test.
SHDate wall(const std::string& text) {
    auto date = DateFormat("MM/dd/yyyy HH:mm", "en_US_POSIX", kZone).parse(text);
    EXPECT_TRUE(date.has_value()) << text;
    // A mistyped time has already failed the expectation above; the default value lets the test go
    // on without reading an empty optional.
    return date.value_or(SHDate{});
}

class KTUtilitiesTest : public ::testing::Test {
protected:
    // The functions under test take no zone argument, so the default zone has to be set before any
    // of them runs.
    void SetUp() override { m_defaultTimeZoneSeam.emplace(kZone); }
    void TearDown() override {
        m_defaultTimeZoneSeam.reset();
        m_clockSeam.reset();
        // A live configuration written by a test goes with it.
        std::error_code ec;
        // Many tests write no configuration, so the file may be absent. The error code form
        // reports a problem without throwing out of TearDown.
        std::filesystem::remove(ConfigurationManager::applicationConfigurationPath(), ec);
    }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedClock> m_clockSeam;
    std::optional<ScopedDefaultTimeZone> m_defaultTimeZoneSeam;
};

TEST_F(KTUtilitiesTest, ScheduledHourFollowsTheTwelveHourClock) {
    struct Case {
        const char* text;
        std::optional<int> hour;
    };
    // The morning keeps its hour and the afternoon adds 12, except that 12:00 PM stays 12 and
    // 12:00 AM becomes 0, the same as 0:00 AM. Minutes, the space and a valid AM or PM are all
    // required, which is why "3 PM", "3:00PM", "15:00" and "3:00 XM" give no value.
    const std::vector<Case> cases = {
        {"0:00 AM", 0},           {"1:00 AM", 1},          {"11:00 AM", 11},   {"12:00 PM", 12},
        {"1:00 PM", 13},          {"11:00 PM", 23},        {"12:00 AM", 0},    {"3 PM", std::nullopt},
        {"3:00PM", std::nullopt}, {"15:00", std::nullopt}, {"", std::nullopt}, {"3:00 XM", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KTUtilities::scheduledHour(c.text), c.hour) << c.text;
}

struct ScheduleCase {
    const char* now;  // wall time in the test zone
    const char* frequency;
    const char* day;
    const char* dayTime;
    // No value means that the schedule is off or cannot be read, and then both text and date must
    // be missing.
    std::optional<std::string> expected;
};

// A time equal to now still counts as next: at 15:00 the 3:00 PM backup is today, at 16:00 it is a
// week later. Days must be stepped by calendar, not by 24 hours. From March 27 at 23:30, 24 hours
// lead to March 29 at 00:30 and skip the Sunday, and from October 30 at 15:00 they lead to 14:00
// the next day.
TEST_F(KTUtilitiesTest, NextScheduledBackupText) {
    using std::nullopt;
    // 12/16/2026 is a Wednesday.
    const std::vector<ScheduleCase> cases = {
        // Weekly on its own weekday: before, at and after the time.
        {"12/16/2026 10:00", "Week", "Wednesday", "3:00 PM", "Dec 16, 2026 3:00 PM"},
        {"12/16/2026 15:00", "Week", "Wednesday", "3:00 PM", "Dec 16, 2026 3:00 PM"},
        {"12/16/2026 16:00", "Week", "Wednesday", "3:00 PM", "Dec 23, 2026 3:00 PM"},
        // Weekly on another weekday.
        {"12/14/2026 10:00", "Week", "Saturday", "9:00 AM", "Dec 19, 2026 9:00 AM"},
        {"12/19/2026 10:00", "Week", "Monday", "9:00 AM", "Dec 21, 2026 9:00 AM"},
        {"12/16/2026 10:00", "Week", "Sunday", "0:00 AM", "Dec 20, 2026 12:00 AM"},
        {"12/16/2026 10:00", "Week", "Friday", "12:00 PM", "Dec 18, 2026 12:00 PM"},
        {"12/16/2026 10:00", "Week", "Tuesday", "11:00 PM", "Dec 22, 2026 11:00 PM"},
        {"12/30/2026 10:00", "Week", "Saturday", "1:00 PM", "Jan 2, 2027 1:00 PM"},
        // The night before the change to summer time: still Sunday.
        {"03/27/2027 23:30", "Week", "Sunday", "3:00 PM", "Mar 28, 2027 3:00 PM"},
        // Daily.
        {"12/16/2026 10:00", "Day", "", "3:00 PM", "Dec 16, 2026 3:00 PM"},
        {"12/16/2026 16:00", "Day", "", "3:00 PM", "Dec 17, 2026 3:00 PM"},
        {"12/31/2026 23:30", "Day", "", "0:00 AM", "Jan 1, 2027 12:00 AM"},
        // The day before the change back to winter time has 25 hours.
        {"10/30/2027 16:00", "Day", "", "3:00 PM", "Oct 31, 2027 3:00 PM"},
        // 2:00 does not exist on the day of the change to summer time.
        {"03/27/2027 03:00", "Day", "", "2:00 AM", "Mar 28, 2027 3:00 AM"},
        // Monthly.
        {"12/10/2026 10:00", "Month", "15th", "3:00 PM", "Dec 15, 2026 3:00 PM"},
        {"11/15/2026 10:00", "Month", "15th", "3:00 PM", "Nov 15, 2026 3:00 PM"},
        {"11/15/2026 16:00", "Month", "15th", "3:00 PM", "Dec 15, 2026 3:00 PM"},
        {"11/20/2026 10:00", "Month", "15th", "3:00 PM", "Dec 15, 2026 3:00 PM"},
        {"12/20/2026 10:00", "Month", "15th", "3:00 PM", "Jan 15, 2027 3:00 PM"},
        {"01/31/2027 10:00", "Month", "1st", "8:00 AM", "Feb 1, 2027 8:00 AM"},
        {"01/31/2027 10:00", "Month", "28th", "8:00 AM", "Feb 28, 2027 8:00 AM"},
        {"02/28/2027 10:00", "Month", "28th", "8:00 AM", "Mar 28, 2027 8:00 AM"},
        {"03/01/2027 10:00", "Month", "2nd", "11:00 PM", "Mar 2, 2027 11:00 PM"},
        {"03/01/2027 10:00", "Month", "3rd", "12:00 PM", "Mar 3, 2027 12:00 PM"},
        // Off or unreadable.
        {"12/16/2026 10:00", "", "Wednesday", "3:00 PM", nullopt},
        {"12/16/2026 10:00", "Year", "Wednesday", "3:00 PM", nullopt},
        {"12/16/2026 10:00", "Week", "Mittwoch", "3:00 PM", nullopt},
        {"12/16/2026 10:00", "Week", "Wednesday", "15:00", nullopt},
        {"12/16/2026 10:00", "Day", "", "3 PM", nullopt},
        {"12/16/2026 10:00", "Month", "last", "3:00 PM", nullopt},
        {"12/16/2026 10:00", "Month", "31st", "3:00 PM", nullopt},
    };
    for (const auto& c : cases) {
        KTSchedule schedule{c.frequency, c.day, c.dayTime};
        // Adds the whole case to any failure message below, as the checks themselves do not print
        // it.
        SCOPED_TRACE(std::string(c.now) + " " + c.frequency + " " + c.day + " " + c.dayTime);
        auto text = KTUtilities::getScheduledBackupDate(schedule, wall(c.now));
        EXPECT_EQ(text, c.expected);
        // Text and date come from separate functions; comparing them keeps the two from drifting
        // apart.
        auto date = KTUtilities::scheduledBackupDate(schedule, wall(c.now));
        if (c.expected) {
            ASSERT_TRUE(date.has_value());
            // The text reads back to the same minute, in the zone.
            EXPECT_EQ(*date, DateFormat("MMM d, yyyy h:mm a", "en_US_POSIX", kZone).parse(*c.expected));
            // Compares the AM or PM ending with the one in the setting. The hour may differ, as
            // "0:00 AM" is shown as "12:00 AM" and the missing 2:00 AM as 3:00 AM, but the half of
            // the day must not.
            EXPECT_EQ(text->substr(text->size() - 2), std::string(c.dayTime).substr(std::string(c.dayTime).size() - 2));
        } else {
            EXPECT_FALSE(date.has_value());
        }
    }
}

TEST_F(KTUtilitiesTest, DailyOccurrenceTakesTheWholeHour) {
    struct Case {
        const char* now;
        const char* dayTime;
        std::optional<std::string> expected;
    };
    // The minutes of the setting are dropped, so "3:30 PM" gives 15:00. Now is compared to the
    // minute: 15:00 still gives today, 15:01 gives tomorrow. Midnight has passed by 10:00, so
    // "0:00 AM" falls on the 17th.
    const std::vector<Case> cases = {
        {"12/16/2026 10:00", "3:00 PM", "12/16/2026 15:00"}, {"12/16/2026 15:00", "3:00 PM", "12/16/2026 15:00"},
        {"12/16/2026 15:01", "3:00 PM", "12/17/2026 15:00"}, {"12/16/2026 10:00", "12:00 PM", "12/16/2026 12:00"},
        {"12/16/2026 10:00", "0:00 AM", "12/17/2026 00:00"}, {"12/16/2026 10:00", "11:00 PM", "12/16/2026 23:00"},
        {"12/16/2026 10:00", "3:30 PM", "12/16/2026 15:00"}, {"12/16/2026 10:00", "3:00", std::nullopt},
    };
    for (const auto& c : cases) {
        auto date = KTUtilities::getScheduledBackupDateForDayFrequencyTime(c.dayTime, wall(c.now));
        if (c.expected)
            EXPECT_EQ(date, wall(*c.expected)) << c.now << " " << c.dayTime;
        else
            EXPECT_FALSE(date.has_value()) << c.dayTime;
    }
}

TEST_F(KTUtilitiesTest, CalendarDayAtScheduledHour) {
    // The result joins the given day with the scheduled hour and does not look at the current
    // time, so no clock is pinned.
    EXPECT_EQ(KTUtilities::getBackupSuccessDateAsPerScheduledTime("12/16/2026", "3:00 PM"), wall("12/16/2026 15:00"));
    EXPECT_EQ(KTUtilities::getBackupSuccessDateAsPerScheduledTime("12/16/2026", "12:00 PM"), wall("12/16/2026 12:00"));
    EXPECT_EQ(KTUtilities::getBackupSuccessDateAsPerScheduledTime("12/16/2026", "0:00 AM"), wall("12/16/2026 00:00"));
    // A July day lies in summer time, so the hour has to be placed with that day's offset from UTC
    // and not the winter one.
    EXPECT_EQ(KTUtilities::getBackupSuccessDateAsPerScheduledTime("07/01/2027", "11:00 PM"), wall("07/01/2027 23:00"));
    EXPECT_FALSE(KTUtilities::getBackupSuccessDateAsPerScheduledTime("12/16/2026", "").has_value());
    EXPECT_FALSE(KTUtilities::getBackupSuccessDateAsPerScheduledTime("12/16/2026", "3:00PM").has_value());
    // Month 13 and day 40 must be refused, not rolled over into a later date.
    EXPECT_FALSE(KTUtilities::getBackupSuccessDateAsPerScheduledTime("13/40/2026", "3:00 PM").has_value());
}

TEST_F(KTUtilitiesTest, SameDayInTheZone) {
    // Two minutes apart across midnight are different days, while nearly 24 hours within one date
    // are the same day, so the distance in time cannot decide this.
    EXPECT_FALSE(KTUtilities::isSameDay(wall("12/16/2026 23:59"), wall("12/17/2026 00:01")));
    EXPECT_TRUE(KTUtilities::isSameDay(wall("12/16/2026 00:01"), wall("12/16/2026 23:59")));
    EXPECT_FALSE(KTUtilities::isSameDay(wall("12/16/2026 10:00"), wall("12/16/2027 10:00")));
    // 23:30 and 00:30 UTC of two UTC days are both 17 December in Berlin.
    auto utc = [](const char* text) {
        return DateFormat("MM/dd/yyyy HH:mm", "en_US_POSIX", "UTC").parse(text).value();
    };
    // Berlin is one hour ahead in December, so the two moments are 00:30 and 01:30 on the 17th
    // there. Comparing UTC dates would call them different days.
    EXPECT_TRUE(KTUtilities::isSameDay(utc("12/16/2026 23:30"), utc("12/17/2026 00:30")));
}

TEST_F(KTUtilitiesTest, SchedulingEnabledWhenAnyKeyHasText) {
    EXPECT_FALSE(KTUtilities::isSchedulingEnabled(KTSchedule{}));
    // A weekday or time alone counts as enabled, although the schedule table gives no date for an
    // empty frequency. Callers must therefore still handle a missing date.
    EXPECT_TRUE(KTUtilities::isSchedulingEnabled(KTSchedule{"", "Monday", ""}));
    EXPECT_TRUE(KTUtilities::isSchedulingEnabled(KTSchedule{"", "", "3:00 PM"}));
    EXPECT_TRUE(KTUtilities::isSchedulingEnabled(KTSchedule{"Day", "", ""}));
}

TEST_F(KTUtilitiesTest, FortyDaysSinceTheLastBackup) {
    struct Case {
        // These dates are day first, unlike those given to wall(): "06/11/2026" is November 6,
        // with 24 days left in November and 16 in December making 40. The year 0001 stands for no
        // backup yet, and then the release date is measured instead; without one the answer is
        // false. Text in another layout also gives false.
        std::optional<std::string> last;
        std::optional<std::string> release;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"06/11/2026", "01/01/2020", true},                                       // exactly 40 days
        {"07/11/2026", "01/01/2020", false},                                      // 39 days
        {"01/01/2026", "01/01/2020", true},  {"01/01/0001", "01/11/2026", true},  // never: the release day counts
        {"01/01/0001", "10/12/2026", false}, {"01/01/0001", std::nullopt, false}, {"", "01/01/2020", false},
        {std::nullopt, "01/01/2020", false}, {"2026-11-06", "01/01/2020", false},
    };
    // Midnight makes the distances whole days, and no clock change lies between early November and
    // this date, so the 40-day limit is met exactly.
    SHDate now = wall("12/16/2026 00:00");
    for (const auto& c : cases)
        EXPECT_EQ(KTUtilities::isBackupTakenBefore40Days(c.last, c.release, now), c.expected)
            << c.last.value_or("(none)") << " / " << c.release.value_or("(none)");
}

TEST_F(KTUtilitiesTest, CalendarConversions) {
    EXPECT_EQ(KTUtilities::convertToDateString("12/16/2026"), wall("12/16/2026 00:00"));
    // The clocks change later that night, so midnight exists on this day and must come back
    // unshifted.
    EXPECT_EQ(KTUtilities::convertToDateString("03/28/2027"), wall("03/28/2027 00:00"));
    EXPECT_FALSE(KTUtilities::convertToDateString("2026-12-16").has_value());
    // The time of day is dropped, not rounded, so one minute before midnight still belongs to the
    // 16th.
    EXPECT_EQ(KTUtilities::convertToStringDate(wall("12/16/2026 23:59")), "12/16/2026");
    EXPECT_EQ(KTUtilities::convertToStringDate(wall("01/02/2027 00:00")), "01/02/2027");
}

// Gives no value when there is no configuration, the key is missing or the entry is of another
// kind than a single setting. It reads through its own manager, so the test sees what was stored
// and not what the code under test remembers.
std::optional<std::string> configured(const std::string& key) {
    auto configuration = ConfigurationManager().getApplicationConfiguration();
    if (!configuration) return std::nullopt;
    auto found = configuration->settings().find(key);
    if (found == configuration->settings().end()) return std::nullopt;
    if (auto setting = std::get_if<ConfigSetting>(&found->second)) return setting->value();
    return std::nullopt;
}

TEST_F(KTUtilitiesTest, LastBackupStampIsWrittenToTheConfiguration) {
    // Half past midnight in Berlin is still 23:30 on the 15th in UTC, so a stamp made in UTC would
    // show 15/12/2026 and fail.
    SHDate fixed = wall("12/16/2026 00:30");
    // The test keeps its own pointer so that it can move the time after the seam has taken the
    // clock.
    auto clock = std::make_shared<PinnedWallClock>(fixed);
    m_clockSeam.emplace(clock);
    KTUtilities::updateApplicationLastBackupDateToNow();
    // The stamp is stored day first, the layout that the 40-day check reads.
    EXPECT_EQ(configured("backup.lastBackupDate"), "16/12/2026");
    EXPECT_FALSE(KTUtilities::isBackupTakenBefore40Days());
    // Moves the clock to January 26, 2027, past the limit of 40 days. The call without arguments
    // takes both the current time and the stored stamp itself, so its answer changes with nothing
    // else touched.
    clock->advance(std::chrono::hours(24 * 41));
    EXPECT_TRUE(KTUtilities::isBackupTakenBefore40Days());
}

}  // namespace
