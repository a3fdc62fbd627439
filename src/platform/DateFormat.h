#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A date as the rest of the system keeps it: a point on the system clock in
// milliseconds. The system clock's own time_point counts nanoseconds and only
// reaches from 1677 to 2262, which cannot hold the "never backed up" date of
// 1 January of year 1; milliseconds reach hundreds of thousands of years and
// match what ICU works in. Convert a system_clock::time_point with
// std::chrono::floor<std::chrono::milliseconds>(tp), or use DateFormat::now().
using SHDate = std::chrono::sys_time<std::chrono::milliseconds>;

// Formatting and parsing of dates with UTS #35 patterns ("MM/dd/yyyy",
// "MM/dd/yyyy HH:mm:ss", "MMM dd, yyyy", "LLL d, yyyy",
// "yyyy-MM-dd hh:mm:ss Z", "MMM dd, yyyy HH mm ss", ...) through ICU.
//
// By default the user's locale and the local time zone are used, as the
// desktop sets them (LANG / LC_* and TZ or /etc/localtime). Tests pin both
// with setDefaultLocale / setDefaultTimeZone, or name them per formatter.
//
// The calendar is ICU's Gregorian calendar, which counts days before
// 15 October 1582 on the Julian calendar: "01/01/0001" read and written here
// round-trips exactly, but it is not the proleptic-Gregorian 0001-01-01 that
// std::chrono::year_month_day would name. Always turn dates into texts and
// back through this class.
//
// Parsing is strict by default: the whole text must match the pattern and
// every field must be in range ("13" for "MM" fails). Numeric fields may have
// fewer digits than the pattern when a non-digit follows ("1/1/0001" reads
// with "MM/dd/yyyy"). A lenient formatter lets ICU roll fields over instead
// (hour 13 under "hh" then reads as 13:00).
//
// A text with a run of digits longer than the pattern can hold is refused
// before ICU reads it: a field holds as many digits as its widest value
// needs (nine for years and fractions of a second) or as it has letters,
// abutting fields their sum.
//
// Every call makes its own ICU formatter, so any thread may use this class.
class DateFormat {
public:
    // A formatter for one pattern; an empty locale or time zone means the
    // current default.
    explicit DateFormat(std::string pattern, std::string locale = {}, std::string timeZone = {});

    // Locale id in ICU form ("en_US", "de_DE", "en_US_POSIX").
    DateFormat& setLocale(std::string locale);
    // Olson zone id ("Europe/Berlin", "America/New_York", "UTC") or a
    // custom id such as "GMT+05:30".
    DateFormat& setTimeZone(std::string timeZone);
    DateFormat& setLenient(bool lenient);
    // The twelve abbreviated month names ("MMM" and "LLL", January first)
    // written and read instead of the locale's, so that a month shows in the
    // application's language whatever the desktop's; any other count of
    // names leaves the locale's.
    DateFormat& setShortMonthNames(std::vector<std::string> names);

    const std::string& pattern() const { return m_pattern; }

    // The date as text; empty when the pattern or the locale cannot be used.
    std::string format(SHDate date) const;
    // The date the text stands for; nothing when it does not match.
    std::optional<SHDate> parse(const std::string& text) const;

    // One-shot forms with the default locale and time zone.
    static std::string formatDate(SHDate date, const std::string& pattern);
    static std::optional<SHDate> parseDate(const std::string& text, const std::string& pattern);

    // The current time: the installed Clock's wall time.
    static SHDate now();

    // Test overrides of the user's locale and time zone; an empty text
    // returns to the user's own.
    static void setDefaultLocale(const std::string& locale);
    static void setDefaultTimeZone(const std::string& timeZone);
    // The locale and zone ids used when a formatter names none.
    static std::string defaultLocale();
    static std::string defaultTimeZone();

private:
    std::string m_pattern;
    std::string m_locale;
    std::string m_timeZone;
    bool m_lenient = false;
    std::vector<std::string> m_shortMonths;
};
