#include "platform/DateFormat.h"
#include "PlatformSeams.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace std::chrono;

namespace {
// Expected instants are built with std::chrono's own calendar, independent
// of ICU.
SHDate at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return SHDate(sys_days(year(y) / month(m) / day(d))) + hours(hh) + minutes(mm) + seconds(ss);
}

// ICU counts days before October 1582 on the Julian calendar: its 1 January
// of year 1 is 30 December of year 0 on the proleptic Gregorian calendar.
const SHDate kJulianYearOneUtc = SHDate(sys_days(year(0) / December / 30));

class DateFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_defaultLocaleSeam.emplace("en_US");
        m_defaultTimeZoneSeam.emplace("UTC");
    }
    void TearDown() override {
        m_defaultLocaleSeam.reset();
        m_defaultTimeZoneSeam.reset();
    }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedDefaultLocale> m_defaultLocaleSeam;
    std::optional<ScopedDefaultTimeZone> m_defaultTimeZoneSeam;
};

struct FormatCase {
    SHDate date;
    const char* pattern;
    const char* locale;
    const char* zone;
    const char* expected;
};

TEST_F(DateFormatTest, FormatsThePatternsOfTheSystem) {
    const SHDate d = at(2020, 1, 5, 15, 4, 9);
    const std::vector<FormatCase> cases = {
        {d, "MM/dd/yyyy", "en_US", "UTC", "01/05/2020"},
        {d, "MM/dd/yyyy HH:mm:ss", "en_US", "UTC", "01/05/2020 15:04:09"},
        {d, "MM/dd/yyyy HH:mm:ss", "en_US", "America/New_York", "01/05/2020 10:04:09"},
        {d, "MMM dd, yyyy", "en_US", "UTC", "Jan 05, 2020"},
        {d, "MMM dd, yyyy", "de_DE", "UTC", "Jan. 05, 2020"},
        {d, "MMM dd, yyyy", "fr_FR", "UTC", "janv. 05, 2020"},
        {d, "LLL d, yyyy", "en_US", "UTC", "Jan 5, 2020"},
        {at(2020, 5, 1, 11), "LLL d, yyyy", "de_DE", "UTC", "Mai 1, 2020"},
        {d, "MMM dd, yyyy HH mm ss", "en_US", "Europe/Berlin", "Jan 05, 2020 16 04 09"},
        // 12-hour clock without a marker, and the zone as sign and four digits.
        {d, "yyyy-MM-dd hh:mm:ss Z", "en_US", "Europe/Berlin", "2020-01-05 04:04:09 +0100"},
        {at(2020, 7, 1, 22, 30), "yyyy-MM-dd hh:mm:ss Z", "en_US", "Europe/Berlin", "2020-07-02 12:30:00 +0200"},
        {at(2020, 7, 1, 3, 0), "yyyy-MM-dd hh:mm:ss Z", "en_US", "America/Los_Angeles", "2020-06-30 08:00:00 -0700"},
        // Before 1970.
        {at(1969, 7, 20, 20, 17, 40), "MM/dd/yyyy HH:mm:ss", "en_US", "UTC", "07/20/1969 20:17:40"},
        {at(1969, 12, 31, 23, 59, 59), "MM/dd/yyyy HH:mm:ss", "en_US", "Europe/Berlin", "01/01/1970 00:59:59"},
        {at(1900, 3, 1), "MMM dd, yyyy", "en_US", "UTC", "Mar 01, 1900"},
        // The "never" date.
        {kJulianYearOneUtc, "MM/dd/yyyy", "en_US", "UTC", "01/01/0001"},
        {kJulianYearOneUtc, "MMM dd, yyyy", "en_US", "UTC", "Jan 01, 0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.locale + " " + c.zone);
        EXPECT_EQ(DateFormat(c.pattern, c.locale, c.zone).format(c.date), c.expected);
    }
}

struct ParseCase {
    const char* text;
    const char* pattern;
    const char* zone;
    bool lenient;
    std::optional<SHDate> expected;
};

TEST_F(DateFormatTest, ParsesWholeTextsStrictly) {
    const std::vector<ParseCase> cases = {
        {"1/1/0001", "MM/dd/yyyy", "UTC", false, kJulianYearOneUtc},
        {"01/01/0001", "MM/dd/yyyy", "UTC", false, kJulianYearOneUtc},
        {"Jan 01, 0001", "MMM dd, yyyy", "UTC", false, kJulianYearOneUtc},
        {"01/05/2020", "MM/dd/yyyy", "Europe/Berlin", false, at(2020, 1, 4, 23)},
        {"3/7/2021", "MM/dd/yyyy", "UTC", false, at(2021, 3, 7)},
        {"12/31/1969 23:59:59", "MM/dd/yyyy HH:mm:ss", "UTC", false, at(1969, 12, 31, 23, 59, 59)},
        {"07/20/1969 20:17:40", "MM/dd/yyyy HH:mm:ss", "America/New_York", false, at(1969, 7, 21, 0, 17, 40)},
        {"Jan 05, 2020 16 04 09", "MMM dd, yyyy HH mm ss", "Europe/Berlin", false, at(2020, 1, 5, 15, 4, 9)},
        // The text's own zone wins over the formatter's; "12" on the 12-hour
        // clock without a marker is the hour after midnight.
        {"2020-05-01 01:30:00 -0500", "yyyy-MM-dd hh:mm:ss Z", "UTC", false, at(2020, 5, 1, 6, 30)},
        {"2020-05-01 12:30:00 +0000", "yyyy-MM-dd hh:mm:ss Z", "Europe/Berlin", false, at(2020, 5, 1, 0, 30)},
        // Hours past 12 under "hh": refused strictly, rolled over leniently.
        {"2020-05-01 13:30:00 +0000", "yyyy-MM-dd hh:mm:ss Z", "UTC", false, std::nullopt},
        {"2020-05-01 13:30:00 +0000", "yyyy-MM-dd hh:mm:ss Z", "UTC", true, at(2020, 5, 1, 13, 30)},
        // Out-of-range fields and stray text.
        {"13/01/2020", "MM/dd/yyyy", "UTC", false, std::nullopt},
        {"02/30/2020", "MM/dd/yyyy", "UTC", false, std::nullopt},
        {"02/30/2020", "MM/dd/yyyy", "UTC", true, at(2020, 3, 1)},
        {"01/01/2020x", "MM/dd/yyyy", "UTC", false, std::nullopt},
        {"01/01/2020 10:00:00", "MM/dd/yyyy", "UTC", false, std::nullopt},
        {"2020-01-01", "MM/dd/yyyy", "UTC", false, std::nullopt},
        {"", "MM/dd/yyyy", "UTC", false, std::nullopt},
        {"never", "MM/dd/yyyy", "UTC", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " | " + c.pattern + " | " + c.zone + (c.lenient ? " lenient" : ""));
        auto parsed = DateFormat(c.pattern, "en_US", c.zone).setLenient(c.lenient).parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->time_since_epoch().count(), c.expected->time_since_epoch().count());
        }
    }
}

TEST_F(DateFormatTest, NeverDateRoundTripsInEveryZone) {
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/Los_Angeles", "Europe/Berlin", "Pacific/Kiritimati"}) {
        SCOPED_TRACE(zone);
        DateFormat f("MM/dd/yyyy", "en_US", zone);
        auto never = f.parse("1/1/0001");
        ASSERT_TRUE(never.has_value());
        EXPECT_EQ(f.format(*never), "01/01/0001");
        EXPECT_EQ(DateFormat("MMM dd, yyyy", "en_US", zone).format(*never), "Jan 01, 0001");
        // Local midnight of that day lies within a day of midnight UTC.
        EXPECT_LT(std::chrono::abs(*never - kJulianYearOneUtc), hours(24));
    }
}

TEST_F(DateFormatTest, DefaultsAreUsedWhenAFormatterNamesNone) {
    const SHDate d = at(2021, 12, 31, 23, 30);
    m_defaultTimeZoneSeam.emplace("Asia/Tokyo");
    m_defaultLocaleSeam.emplace("fr_FR");
    EXPECT_EQ(DateFormat::defaultTimeZone(), "Asia/Tokyo");
    EXPECT_EQ(DateFormat::defaultLocale(), "fr_FR");
    EXPECT_EQ(DateFormat::formatDate(d, "MMM dd, yyyy HH mm ss"), "janv. 01, 2022 08 30 00");
    auto parsed = DateFormat::parseDate("01/01/2022", "MM/dd/yyyy");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, at(2021, 12, 31, 15));

    // A formatter's own locale and zone win over the defaults.
    EXPECT_EQ(DateFormat("MMM dd, yyyy HH mm ss", "en_US", "UTC").format(d), "Dec 31, 2021 23 30 00");

    // Clearing the overrides returns to the user's own settings.
    m_defaultTimeZoneSeam.emplace("");
    m_defaultLocaleSeam.emplace("");
    EXPECT_NE(DateFormat::defaultTimeZone(), "Asia/Tokyo");
    EXPECT_NE(DateFormat::defaultLocale(), "fr_FR");
}

TEST_F(DateFormatTest, UnknownZoneOrEmptyPatternGivesNothing) {
    const SHDate d = at(2020, 1, 1);
    EXPECT_EQ(DateFormat("MM/dd/yyyy", "en_US", "Mars/Olympus_Mons").format(d), "");
    EXPECT_FALSE(DateFormat("MM/dd/yyyy", "en_US", "Mars/Olympus_Mons").parse("01/01/2020").has_value());
    EXPECT_EQ(DateFormat("", "en_US", "UTC").format(d), "");
    EXPECT_FALSE(DateFormat("", "en_US", "UTC").parse("01/01/2020").has_value());
}

// Texts from services and drives reach ICU only when no run of digits in
// them is longer than the pattern's fields can hold: ICU itself stops the
// process on a fraction of a second of 35 or more digits.
struct LongCase {
    std::string text;
    const char* pattern;
    bool lenient;
    std::optional<SHDate> expected;
};

TEST_F(DateFormatTest, RefusesDigitRunsLongerThanThePatternHolds) {
    const std::string digits35(35, '1');
    // U+FF11 FULLWIDTH DIGIT ONE, which ICU reads as 1, and U+200E LEFT-TO-RIGHT MARK.
    std::string wide35;
    for (int i = 0; i < 35; ++i) wide35 += "\xEF\xBC\x91";
    std::string marked35;
    for (int i = 0; i < 35; ++i) marked35 += i % 5 == 4 ? "1\xE2\x80\x8E" : "1";
    const char* iso = "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'";
    const SHDate noon = at(2020, 1, 5, 12);
    const std::vector<LongCase> cases = {
        {"2020-01-05T12:00:00." + digits35 + "Z", iso, false, std::nullopt},
        {"2020-01-05T12:00:00." + wide35 + "Z", iso, false, std::nullopt},
        {"2020-01-05T12:00:00." + marked35 + "Z", iso, false, std::nullopt},
        {"2020-01-05T12:00:00." + digits35 + "Z", iso, true, std::nullopt},
        {"2020-01-05T12:00:00.1234567890Z", iso, false, std::nullopt},
        // Up to nanoseconds a fraction still reads, to the millisecond.
        {"2020-01-05T12:00:00.250Z", iso, false, noon + milliseconds(250)},
        {"2020-01-05T12:00:00.250000000Z", iso, false, noon + milliseconds(250)},
        // Other fields: no run longer than the widest the pattern holds.
        {"01/05/" + digits35, "MM/dd/yyyy", false, std::nullopt},
        {"0000000000001/05/2020", "MM/dd/yyyy", false, std::nullopt},
        {"2020-01-05 12:00:00 +" + digits35, "yyyy-MM-dd HH:mm:ss Z", false, std::nullopt},
        {"Jan 05, 2020 12 00 " + digits35, "MMM dd, yyyy HH mm ss", false, std::nullopt},
        {"2020-01-05 12:00:00 +0000", "yyyy-MM-dd HH:mm:ss Z", false, noon},
        // Abutting fields read from one run of digits.
        {"20200105120000", "yyyyMMddHHmmss", false, noon},
        {"20200105120000" + digits35, "yyyyMMddHHmmss", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " | " + c.pattern + (c.lenient ? " lenient" : ""));
        auto parsed = DateFormat(c.pattern, "en_US", "UTC").setLenient(c.lenient).parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->time_since_epoch().count(), c.expected->time_since_epoch().count());
        }
    }
}

// Month names of the caller's own ("Jan." where the locale says "janv.")
// are written and read in place of the locale's, in both abbreviated forms;
// only the month's field changes.
TEST_F(DateFormatTest, GivenShortMonthNamesReplaceTheLocales) {
    const std::vector<std::string> names = {"Jan.", "Feb.", "März", "Apr.", "Mai",  "Juni",
                                            "Juli", "Aug.", "Sep.", "Okt.", "Nov.", "Dez."};
    struct Case {
        SHDate date;
        const char* pattern;
        const char* locale;
        const char* expected;
        SHDate readBack;  // what the text reads as: the pattern's fields only
    };
    const Case cases[] = {
        {at(2026, 1, 14, 12), "MMM dd, yyyy", "de_DE", "Jan. 14, 2026", at(2026, 1, 14)},
        {at(2026, 6, 5, 12), "LLL d, yyyy", "de_DE", "Juni 5, 2026", at(2026, 6, 5)},
        {at(2026, 9, 5, 12), "MMM d, yyyy", "fr_FR", "Sep. 5, 2026", at(2026, 9, 5)},
        {at(2026, 3, 5, 12), "LLL d, yyyy", "ja_JP", "März 5, 2026", at(2026, 3, 5)},
        {at(2026, 12, 31, 12), "dd MMM yyyy HH:mm", "en_US", "31 Dez. 2026 12:00", at(2026, 12, 31, 12)},
        // Full month names stay the locale's.
        {at(2026, 5, 5, 12), "MMMM d, yyyy", "en_US", "May 5, 2026", at(2026, 5, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        DateFormat format(c.pattern, c.locale);
        format.setShortMonthNames(names);
        EXPECT_EQ(format.format(c.date), c.expected);
        EXPECT_EQ(format.parse(c.expected), c.readBack);
    }
    // Any other count of names leaves the locale's.
    EXPECT_EQ(DateFormat("MMM d", "de_DE").setShortMonthNames({"a", "b"}).format(at(2026, 1, 5)), "Jan. 5");
    EXPECT_EQ(DateFormat("MMM d", "fr_FR").setShortMonthNames({}).format(at(2026, 1, 5)), "janv. 5");
}

TEST_F(DateFormatTest, KeepsMillisecondsAndDatesFarFromTheEpoch) {
    const SHDate d = at(2262, 4, 12) + milliseconds(345);  // past the nanosecond clock's end
    EXPECT_EQ(DateFormat("yyyy-MM-dd HH:mm:ss.SSS", "en_US", "UTC").format(d), "2262-04-12 00:00:00.345");
    auto back = DateFormat("yyyy-MM-dd HH:mm:ss.SSS", "en_US", "UTC").parse("2262-04-12 00:00:00.345");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, d);
}
}  // namespace
