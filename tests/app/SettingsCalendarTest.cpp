// The backup-from calendar: the month grid's arithmetic, every month from
// 1899 to 2101 reached by stepping both ways against std::chrono, the
// future-date rule around an injected today, and picking and presetting.
#include "AppTestSupport.h"
#include "LocalNoon.h"
#include "RecordingAlerts.h"

#include "app/ImageNames.h"
#include "app/KTCalendarController.h"
#include "app/KTRVCalendarController.h"
#include "appcore/KTUtilities.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "TestClock.h"

#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

using apptest::localNoon;

namespace {

using namespace std::chrono;

// Pins the clock to noon of the given day, away from both midnights, and the language to English.
// Create it before the calendar, so that the calendar sees the pinned day from the start.
class TodayScope {
public:
    TodayScope(int year, unsigned month, unsigned day) {
        const SHDate now = localNoon(year, static_cast<int>(month), static_cast<int>(day));
        m_clockSeam.emplace(std::make_shared<PinnedWallClock>(now));
        m_applicationLanguageSeam.emplace(std::string("en-US"));
    }
    ~TodayScope() {
        m_clockSeam.reset();
        // Runs while the language seam is still set; that seam is put back only when the members
        // are destroyed after this body.
        KTLanguage::reset();
    }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedClock> m_clockSeam;
};

std::string title(QPushButton* button) { return button ? button->text().toStdString() : std::string("<none>"); }

// Cells showing a day number, as "cell:day" pairs checked against the calendar.
void expectMonth(KTCalendarController& calendar, int year, unsigned month, const std::string& where) {
    const year_month_day first{std::chrono::year(year) / std::chrono::month(month) / 1};
    // c_encoding counts from Sunday as 0, so this is the cell of day 1 in a grid that starts on
    // Sunday. 1 March 2012 was a Thursday, encoded as 4, so day 1 belongs in cell 5 and day 31 in
    // cell 35.
    const int weekday = static_cast<int>(weekday_indexed(sys_days(first), 1).weekday().c_encoding()) + 1;
    const int days = static_cast<int>(static_cast<unsigned>(
        year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month))).day()));
    // A fatal check leaves only this helper, not the test that called it, so long loops ask
    // HasFatalFailure() after each call.
    ASSERT_EQ(calendar.shownYear(), year) << where;
    ASSERT_EQ(calendar.shownMonth(), static_cast<int>(month)) << where;
    ASSERT_EQ(calendar.noOfDaysInMonth(), days) << where << " " << year << "-" << month;
    for (int n = 1; n <= 42; ++n) {
        const int day = n - weekday + 1;
        // Cells before day 1 and after the last day hold one space, not an empty text and not days
        // of the neighbouring months.
        const std::string expected = day >= 1 && day <= days ? std::to_string(day) : std::string(" ");
        ASSERT_EQ(title(calendar.cell(n)), expected) << where << " " << year << "-" << month << " cell " << n;
    }
}

// Used next to markedDay(), which stops at the first marked cell and would miss a second one.
int markedCount(KTCalendarController& calendar) {
    int marked = 0;
    for (int n = 1; n <= 42; ++n)
        if (ImageNames::imageName(calendar.cell(n)) == KTRVCalendarController::kChosenImage) ++marked;
    return marked;
}

std::string markedDay(KTCalendarController& calendar) {
    for (int n = 1; n <= 42; ++n)
        if (ImageNames::imageName(calendar.cell(n)) == KTRVCalendarController::kChosenImage)
            return title(calendar.cell(n));
    return {};
}

// A day number appears at most once, because cells outside the month hold a space. The result is
// null if the shown month does not have that day.
QPushButton* cellShowing(KTCalendarController& calendar, const std::string& day) {
    for (int n = 1; n <= 42; ++n)
        if (title(calendar.cell(n)) == day) return calendar.cell(n);
    return nullptr;
}

struct PickRecorder : KTCalendarDelegate {
    void calendarDidSelectDate(KTCalendarController*, const std::string& text) override { picks.push_back(text); }
    std::vector<std::string> picks;
};

}  // namespace

// The table covers the century rule, where 1900 has 28 days in February and 2000 has 29. Month
// numbers outside 1 to 12 are answered like February: 13 in 2013 gives 28 and 0 in 2012 gives 29.
// A year text that does not begin with a digit gives 29.
TEST(KTRVCalendarControllerTest, DaysPerMonthFollowTheGregorianRulesAndFebruaryTakesTheRest) {
    ScopedApplicationLanguage english(std::string("en-US"));
    struct Case {
        int month;
        std::string year;
        int days;
    } cases[] = {
        {1, "2013", 31},  {4, "2013", 30}, {2, "1900", 28},  {2, "2013", 28}, {2, "2000", 29},  {2, "2012", 29},
        {13, "2013", 28}, {0, "2012", 29}, {-3, "2100", 28}, {2, "", 29},     {2, "x1999", 29}, {12, "1", 31},
    };
    KTRVCalendarController grid;
    for (const auto& c : cases) {
        EXPECT_EQ(grid.findNoOfDaysinPerticularMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
        EXPECT_EQ(grid.noOfDaysInMonth(), c.days);
    }
    EXPECT_EQ(KTRVCalendarController::MonthEquivalentName(KTLanguage::localizedString("Mar_Text").value_or("")), "3");
    // Text that is not a month name comes back unchanged, with its leading zero.
    EXPECT_EQ(KTRVCalendarController::MonthEquivalentName("03"), "03");
    // The tag is the digits 123 followed by the cell number, joined as text and not added: cell 10
    // gives 12310.
    EXPECT_EQ(KTRVCalendarController::cellTag(1), 1231);
    EXPECT_EQ(KTRVCalendarController::cellTag(10), 12310);
    EXPECT_EQ(KTRVCalendarController::cellTag(42), 12342);
}

TEST(KTRVCalendarControllerTest, WalksAndFillsAsTheGridIsLaidOut) {
    KTRVCalendarController grid;
    // Walks back from day 31 in weekday column 3 to day 1. That is 30 steps, or 4 weeks and 2
    // days, so fval ends at column 1.
    EXPECT_EQ(grid.getFirstDayOfMonthForPreviousMonth(31, 3), 1);
    EXPECT_EQ(grid.fval(), 1);
    EXPECT_EQ(grid.getFirstDayOfMonthForPreviousMonth(1, 5), 1);
    EXPECT_EQ(grid.fval(), 5);
    // Walks forward from day 1 in column 4 to day 30. The 29 steps are 4 weeks and 1 day, so lval
    // ends at column 5.
    EXPECT_EQ(grid.getLastDayOfMonthForLastMonth(30, 1, 4), 30);
    EXPECT_EQ(grid.lval(), 5);
    EXPECT_EQ(grid.getLastDayOfMonthForLastMonth(30, 31, 4), 31);  // past the end: unchanged
    EXPECT_EQ(grid.lval(), 4);

    QWidget container;
    for (int n = 1; n <= 42; ++n) {
        auto* button = new QPushButton("x", &container);
        // The grid finds its buttons by this tag, so the fill calls below depend on it. The
        // container owns the buttons and deletes them.
        button->setProperty("tag", KTRVCalendarController::cellTag(n));
    }
    auto cellText = [&container](int n) {
        for (auto* b : container.findChildren<QPushButton*>())
            if (KTRVCalendarController::tagOf(b) == KTRVCalendarController::cellTag(n)) return b->text().toStdString();
        return std::string("<none>");
    };
    // Day 1 in cell 7 puts day 31 in cell 37, which needs the sixth row of the grid.
    grid.setNextMonth(1, 7, 31, &container);
    for (int n = 1; n <= 42; ++n)
        EXPECT_EQ(cellText(n), n >= 7 && n <= 37 ? std::to_string(n - 6) : std::string(" ")) << "cell " << n;
    // Filling again must also blank what the longer month left in cells 29 to 37.
    grid.setPreviousMonth(1, 1, 28, &container);
    for (int n = 1; n <= 42; ++n) EXPECT_EQ(cellText(n), n <= 28 ? std::to_string(n) : std::string(" "));
    // No button shows 30: only today's text is recorded.
    EXPECT_EQ(grid.setTodayAsHighlighted(30, &container), "30");
    for (auto* b : container.findChildren<QPushButton*>()) EXPECT_TRUE(ImageNames::imageName(b).empty());
}

TEST(KTCalendarControllerTest, EveryMonthFrom1899To2101MatchesTheCalendarSteppingBothWays) {
    TodayScope today(2012, 3, 15);
    KTCalendarController calendar;
    calendar.settingSelectedDate("");
    calendar.view();
    expectMonth(calendar, 2012, 3, "opening");
    EXPECT_EQ(markedDay(calendar), "15");

    // Counted separately from the calendar, so a wrong step shows at once. The way forth takes
    // 1077 steps to December 2101, the way back 2435 steps to January 1899.
    int year = 2012;
    unsigned month = 3;
    while (year < 2101 || month < 12) {
        calendar.nextmonth();
        if (++month == 13) {
            month = 1;
            ++year;
        }
        expectMonth(calendar, year, month, "forth");
        // Without this, one wrong month would be reported again for each of the many steps that
        // follow.
        if (::testing::Test::HasFatalFailure()) return;
    }
    while (year > 1899 || month > 1) {
        calendar.previousmonth();
        if (--month == 0) {
            month = 12;
            --year;
        }
        expectMonth(calendar, year, month, "back");
        if (::testing::Test::HasFatalFailure()) return;
    }
    // With an empty remembered text no cell is marked after a step.
    EXPECT_EQ(markedCount(calendar), 0);
}

TEST(KTCalendarControllerTest, FutureDaysAreRefusedAroundTheInjectedToday) {
    TodayScope today(2012, 3, 15);
    KTCalendarController calendar;
    calendar.settingSelectedDate("");
    calendar.view();
    const std::string march = KTLanguage::localizedString("Mar_Text").value_or("");
    const std::string april = KTLanguage::localizedString("Apr_Text").value_or("");
    const std::string feb = KTLanguage::localizedString("Feb_Text").value_or("");
    // The cases show that the whole date counts, not its parts: 31 December 2011 is allowed
    // although its day and month are both larger than today's, and 1 January 2013 is refused
    // although both are smaller. Months are accepted as names or numbers, and "09" as a day.
    struct Case {
        std::string day;
        std::string month;
        int year;
        bool allowed;
    } cases[] = {
        {"15", march, 2012, true}, {"16", march, 2012, false}, {"1", march, 2012, true}, {"29", feb, 2012, true},
        {"1", april, 2012, false}, {"31", "12", 2011, true},   {"1", "1", 2013, false},  {"09", march, 2012, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calendar.FutureDateValidation(c.day, c.month, c.year), c.allowed)
            << c.day << " " << c.month << " " << c.year;
}

TEST(KTCalendarControllerTest, PickingReportsMonthDayYearAndTomorrowIsRefusedWithAnAlert) {
    TodayScope today(2012, 3, 15);
    RecordingAlerts::Scope alerts;
    PickRecorder recorder;
    KTCalendarController calendar;
    calendar.setDelegate(&recorder);
    calendar.settingSelectedDate("");
    calendar.view();
    apptest::saveScreenshot(calendar.view(), "settings_calendar");

    // A refused day must leave three traces: no report to the delegate, one alert, and the mark
    // back on today.
    calendar.buttonSelected(cellShowing(calendar, "16"));
    EXPECT_TRUE(recorder.picks.empty());
    ASSERT_EQ(alerts.recorder->alerts().size(), 1u);
    EXPECT_EQ(alerts.recorder->alerts()[0].iconName, "MAC_60-WITH-SHADE-1.png");
    EXPECT_EQ(markedDay(calendar), "15");  // today marked again

    // A cell without a day chooses nothing and shows no alert.
    calendar.buttonSelected(calendar.cell(42));
    EXPECT_TRUE(recorder.picks.empty());
    EXPECT_EQ(alerts.recorder->alerts().size(), 1u);

    calendar.buttonSelected(cellShowing(calendar, "9"));
    ASSERT_EQ(recorder.picks.size(), 1u);
    // The report has the form month/day/year without leading zeros.
    EXPECT_EQ(recorder.picks[0], "3/9/2012");
    EXPECT_EQ(markedDay(calendar), "9");

    calendar.previousmonth();
    // The 29th exists only because 2012 is a leap year, and the report must carry the month shown,
    // not the month of today.
    calendar.buttonSelected(cellShowing(calendar, "29"));
    ASSERT_EQ(recorder.picks.size(), 2u);
    EXPECT_EQ(recorder.picks[1], "2/29/2012");
}

// The presets cover today's month in another year, another month of this year, today itself, and a
// date with leading zeros, where "02/09/1999" must mark the cell that reads "9".
TEST(KTCalendarControllerTest, PresetDatesAreShownAndMarked) {
    TodayScope today(2012, 11, 20);
    struct Case {
        std::string preset;
        int year;
        unsigned month;
        std::string marked;
    } cases[] = {
        {"11/05/2011", 2011, 11, "5"},
        {"1/15/2012", 2012, 1, "15"},
        {"11/20/2012", 2012, 11, "20"},
        {"02/09/1999", 1999, 2, "9"},
    };
    for (const auto& c : cases) {
        KTCalendarController calendar;
        calendar.settingSelectedDate(c.preset);
        calendar.view();
        EXPECT_EQ(markedCount(calendar), 0) << c.preset;  // a preset does not mark today
        // The mark comes from this call and not from view(), which has only drawn the month so
        // far.
        calendar.highlightTheSelectedDate(c.preset);
        expectMonth(calendar, c.year, c.month, c.preset);
        EXPECT_EQ(markedDay(calendar), c.marked) << c.preset;
        EXPECT_EQ(markedCount(calendar), 1) << c.preset;
        // Away and back: the remembered date is marked again.
        calendar.nextmonth();
        // December and the other following months also contain the remembered day number, so no
        // mark here shows that the month is compared as well as the day.
        EXPECT_EQ(markedCount(calendar), 0) << c.preset;
        calendar.previousmonth();
        EXPECT_EQ(markedDay(calendar), c.marked) << c.preset;
    }
}
