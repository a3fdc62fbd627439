/*
 * Works out when the next backup is due from three schedule texts and the clock, and judges
 * whether the last one is too old. A schedule is read from the application configuration, its time
 * of day is split into hour and minutes, and these are joined to a calendar day found by date
 * arithmetic; the instant is then written as text, and the instant form parses that same text
 * back. Dates pass through fixed-locale texts, so writer and reader must use the same pattern.
 * KTUtilities methods that read the configuration catch every exception and answer with an empty
 * optional, false, a null pointer or a log line.
 */
#include "appcore/KTUtilities.h"

#include "common/ApplicationSettings.h"
#include "common/ConfigSetting.h"
#include "host/ConfigurationManager.h"
#include "hostcommon/XMLParser.h"
#include "platform/Console.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace {

const char* const kPosix = "en_US_POSIX";
const char* const kNeverBackedUp = "01/01/0001";
// 40 days of 86,400 seconds each. It is compared with elapsed time, not with a count of calendar
// days.
constexpr std::chrono::seconds kFortyDays{3456000};

// A null settings pointer reads like a missing key, so callers need no check of their own after
// loading the configuration.
std::optional<std::string> configValue(const std::shared_ptr<ApplicationSettings>& settings, const std::string& key) {
    return settings ? settings->textValue(key) : std::nullopt;
}

// The calendar fields of an instant in the default time zone.
struct LocalFields {
    std::chrono::year_month_day day;
    int weekday = 0;  // 0 Sunday .. 6 Saturday
};

// Gets the fields by formatting the date and scanning the text back: "2026 12 16 Wednesday" gives
// that day and weekday 3. The fixed locale matters because weekdayNumber knows English names only.
// Nothing is returned unless all four parts are read and the name is known.
std::optional<LocalFields> localFields(SHDate date) {
    std::string text = DateFormat("yyyy MM dd EEEE", kPosix).format(date);
    int y = 0, m = 0, d = 0;
    char name[16] = {};
    // The width 15 leaves room for the terminating zero in the 16-byte buffer.
    if (std::sscanf(text.c_str(), "%d %d %d %15s", &y, &m, &d, name) != 4) return std::nullopt;
    auto weekday = KTUtilities::weekdayNumber(name);
    if (!weekday) return std::nullopt;
    return LocalFields{std::chrono::year{y} / m / d, *weekday};
}

// Month first, zero-padded, as in "03/05/2026" for 5 March. atWallTime parses this order, so the
// two must change together.
std::string dayText(const std::chrono::year_month_day& day) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u/%02u/%04d", unsigned(day.month()), unsigned(day.day()), int(day.year()));
    return text;
}

// The wall-clock time on a calendar day in the default time zone. A time that
// the clock skips (a change to summer time) is taken as the wall time that
// follows the gap, the way a lenient calendar rolls it.
std::optional<SHDate> atWallTime(const std::string& day, int hour, int minutes) {
    char text[48];
    std::snprintf(text, sizeof text, "%s %02d:%02d", day.c_str(), hour, minutes);
    DateFormat format("MM/dd/yyyy HH:mm", kPosix);
    if (auto date = format.parse(text)) return date;
    // The lenient parse below could also roll an impossible day into the next month. The day must
    // therefore parse strictly by itself first, which leaves only the time of day to be adjusted.
    if (!DateFormat("MM/dd/yyyy", kPosix).parse(day)) return std::nullopt;
    return format.setLenient(true).parse(text);
}

std::optional<SHDate> atWallTime(const std::chrono::year_month_day& day, int hour, int minutes) {
    return atWallTime(dayText(day), hour, minutes);
}

}  // namespace

KTSchedule KTSchedule::fromConfiguration() {
    auto configuration = ConfigurationManager().getApplicationConfiguration();
    return KTSchedule{configValue(configuration, "backup.backupFrequency").value_or(""),
                      configValue(configuration, "backup.weeklyBackupDay").value_or(""),
                      configValue(configuration, "backup.dayTime").value_or("")};
}

SHDate KTUtilities::now() { return DateFormat::now(); }

// The match is exact, including case, and the position in the table is the result. The weekday
// distance in getScheduledBackupDate relies on Sunday being 0 and the order being unbroken.
std::optional<int> KTUtilities::weekdayNumber(const std::string& englishName) {
    static const std::array<const char*, 7> names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                     "Thursday", "Friday", "Saturday"};
    for (int i = 0; i < 7; ++i)
        if (englishName == names[i]) return i;
    return std::nullopt;
}

namespace {
struct DayTimeParts {
    int hour12;
    int minutes;
    bool pm;
};

// One or two digits only. The length limit also means std::stoi in splitDayTime can neither
// overflow nor throw on what passes here.
bool allDigits(const std::string& text) {
    if (text.empty() || text.size() > 2) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Cuts at the first colon and the first blank: "3:05 PM" gives 3, 5 and true. Everything after
// that blank must be exactly "AM" or "PM", so a second blank or trailing text is rejected. Hours 0
// to 12 pass, because both "0:00 AM" and "12:00 AM" are accepted as midnight.
std::optional<DayTimeParts> splitDayTime(const std::string& dayTime) {
    auto colon = dayTime.find(':');
    auto blank = dayTime.find(' ');
    if (colon == std::string::npos || blank == std::string::npos || blank < colon) return std::nullopt;
    std::string hour = dayTime.substr(0, colon);
    std::string minutes = dayTime.substr(colon + 1, blank - colon - 1);
    std::string half = dayTime.substr(blank + 1);
    if (!allDigits(hour) || !allDigits(minutes)) return std::nullopt;
    if (half != "AM" && half != "PM") return std::nullopt;
    int h = std::stoi(hour), m = std::stoi(minutes);
    if (h > 12 || m > 59) return std::nullopt;
    return DayTimeParts{h, m, half == "PM"};
}
}  // namespace

// 12 is the special case in both halves: "12:00 AM" gives 0 and "12:00 PM" gives 12, while "3:00
// PM" gives 3 + 12 = 15. The result stays within 0 to 23.
std::optional<int> KTUtilities::scheduledHour(const std::string& dayTime) {
    auto parts = splitDayTime(dayTime);
    if (!parts) return std::nullopt;
    if (!parts->pm) return parts->hour12 == 12 ? 0 : parts->hour12;
    return parts->hour12 == 12 ? 12 : parts->hour12 + 12;
}

std::optional<int> KTUtilities::scheduledMinutes(const std::string& dayTime) {
    auto parts = splitDayTime(dayTime);
    if (!parts) return std::nullopt;
    return parts->minutes;
}

std::optional<std::string> KTUtilities::getScheduledBackupDate() {
    try {
        return getScheduledBackupDate(KTSchedule::fromConfiguration(), now());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> KTUtilities::getScheduledBackupDate(const KTSchedule& schedule, SHDate now) {
    try {
        using namespace std::chrono;
        // Both values come from the same split of the same text, so they are either both set or
        // both empty. That is why the branches below test only the hour before they dereference
        // the minutes.
        auto hour = scheduledHour(schedule.dayTime);
        auto minutes = scheduledMinutes(schedule.dayTime);
        auto today = localFields(now);
        if (!today) return std::nullopt;
        std::optional<SHDate> next;
        if (schedule.backupFrequency == "Week") {
            auto target = weekdayNumber(schedule.weeklyBackupDay);
            if (!target || !hour) return std::nullopt;
            auto todays = atWallTime(today->day, *hour, *minutes);
            if (!todays) return std::nullopt;
            // A time equal to now still counts as today's run; only a time already past moves on
            // to next week.
            if (today->weekday == *target && *todays >= now) {
                next = todays;
            } else {
                // Gives 1 to 7 days. From Wednesday (3) to Friday (5) it is 2; from Wednesday to
                // Monday (1) it is 7 - 2 = 5; on the target day itself, once the time has passed,
                // it is 7 - 0 = 7.
                int ahead = today->weekday < *target ? *target - today->weekday : 7 - (today->weekday - *target);
                // Whole calendar days, so that a change of summer time on the
                // way does not move the result to another day.
                next = atWallTime(year_month_day{sys_days{today->day} + days{ahead}}, *hour, *minutes);
            }
        } else if (schedule.backupFrequency == "Day") {
            next = getScheduledBackupDateForDayFrequencyTime(schedule.dayTime, now);
        } else if (schedule.backupFrequency == "Month") {
            std::string number = schedule.weeklyBackupDay;
            // Only the leading digits count, so "15th" gives 15 and the suffix is not checked.
            // More than two digits are refused before std::stoi sees them.
            std::size_t digits = 0;
            while (digits < number.size() && number[digits] >= '0' && number[digits] <= '9') ++digits;
            if (digits == 0 || digits > 2 || !hour) return std::nullopt;
            int target = std::stoi(number.substr(0, digits));
            // Every month has a 28th, so the day put together below exists whichever month it
            // falls in.
            if (target < 1 || target > 28) return std::nullopt;
            auto todays = atWallTime(today->day, *hour, *minutes);
            if (!todays) return std::nullopt;
            int dayOfMonth = int(unsigned(today->day.day()));
            if (dayOfMonth == target && *todays >= now) {
                next = todays;
            } else {
                year_month month{today->day.year(), today->day.month()};
                // Equality reaches this point only when today's time has passed, so it moves on
                // too. On 16 December with target 10 the month becomes January of the next year,
                // since adding to a year_month carries into the year; with target 20 it stays
                // December.
                if (dayOfMonth >= target) month += months{1};
                next = atWallTime(month / day{unsigned(target)}, *hour, *minutes);
            }
        } else {
            return std::nullopt;
        }
        if (!next) return std::nullopt;
        std::string text = DateFormat(kScheduleTextPattern, kPosix).format(*next);
        if (text.empty()) return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SHDate> KTUtilities::scheduledBackupDate() {
    try {
        return scheduledBackupDate(KTSchedule::fromConfiguration(), now());
    } catch (...) {
        return std::nullopt;
    }
}

// Goes through the schedule text instead of calculating again, so the instant and the displayed
// text cannot disagree. The pattern holds no seconds, so nothing finer than a minute survives.
std::optional<SHDate> KTUtilities::scheduledBackupDate(const KTSchedule& schedule, SHDate now) {
    auto text = getScheduledBackupDate(schedule, now);
    if (!text) return std::nullopt;
    return DateFormat(kScheduleTextPattern, kPosix).parse(*text);
}

std::optional<SHDate> KTUtilities::getScheduledBackupDateForDayFrequencyTime(const std::string& dayTime) {
    return getScheduledBackupDateForDayFrequencyTime(dayTime, now());
}

// Uses the hour alone: "3:30 PM" is taken as 3:00 PM, so at 3:10 PM the answer is already
// tomorrow. The "Day" frequency of getScheduledBackupDate follows this rule, while "Week" and
// "Month" keep the minutes.
std::optional<SHDate> KTUtilities::getScheduledBackupDateForDayFrequencyTime(const std::string& dayTime, SHDate now) {
    try {
        using namespace std::chrono;
        auto hour = scheduledHour(dayTime);
        auto today = localFields(now);
        if (!hour || !today) return std::nullopt;
        auto todays = atWallTime(today->day, *hour, 0);
        if (!todays) return std::nullopt;
        if (now <= *todays) return todays;
        // Tomorrow at the same wall time, not 24 hours later: a day with a
        // change of summer time is 23 or 25 hours long.
        return atWallTime(year_month_day{sys_days{today->day} + days{1}}, *hour, 0);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SHDate> KTUtilities::getBackupSuccessDateAsPerScheduledTime(const std::string& day) {
    try {
        return getBackupSuccessDateAsPerScheduledTime(day, KTSchedule::fromConfiguration().dayTime);
    } catch (...) {
        return std::nullopt;
    }
}

// The minutes are dropped as for daily schedules: "12/16/2026" with "3:30 PM" gives 3:00 PM on
// that day.
std::optional<SHDate> KTUtilities::getBackupSuccessDateAsPerScheduledTime(const std::string& day,
                                                                          const std::string& dayTime) {
    try {
        auto hour = scheduledHour(dayTime);
        if (!hour) return std::nullopt;
        return atWallTime(day, *hour, 0);
    } catch (...) {
        return std::nullopt;
    }
}

bool KTUtilities::isSameDay(SHDate date, SHDate otherDay) {
    try {
        auto a = localFields(date);
        auto b = localFields(otherDay);
        // Two dates that cannot be split into fields do not count as the same day.
        return a && b && a->day == b->day;
    } catch (...) {
        return false;
    }
}

bool KTUtilities::isSchedulingEnabled() {
    try {
        return isSchedulingEnabled(KTSchedule::fromConfiguration());
    } catch (...) {
        return false;
    }
}

// One non-empty text is enough and none is validated, so true does not promise that
// getScheduledBackupDate finds a date.
bool KTUtilities::isSchedulingEnabled(const KTSchedule& schedule) {
    return !schedule.backupFrequency.empty() || !schedule.weeklyBackupDay.empty() || !schedule.dayTime.empty();
}

bool KTUtilities::isBackupTakenBefore40Days() {
    try {
        auto configuration = ConfigurationManager().getApplicationConfiguration();
        return isBackupTakenBefore40Days(configValue(configuration, "backup.lastBackupDate"),
                                         configValue(configuration, "app.ReleaseDate"), now());
    } catch (...) {
        return false;
    }
}

bool KTUtilities::isBackupTakenBefore40Days(const std::optional<std::string>& lastBackupDate,
                                            const std::optional<std::string>& releaseDate, SHDate now) {
    try {
        // With no recorded value the answer is false, as it is for a text that does not parse.
        // Only the "never" date falls back to the release day.
        if (!lastBackupDate || lastBackupDate->empty()) return false;
        std::string text = *lastBackupDate;
        if (text == kNeverBackedUp) text = releaseDate.value_or("");
        // Day first here, unlike the month-first texts used for scheduling: "01/03/2026" is 1
        // March. With no clock change in between, the result turns true at the start of 10 April.
        auto date = DateFormat("dd/MM/yyyy", kPosix).parse(text);
        if (!date) return false;
        return now - *date >= kFortyDays;
    } catch (...) {
        return false;
    }
}

void KTUtilities::updateApplicationLastBackupDateToNow() {
    try {
        // Must stay in the pattern that isBackupTakenBefore40Days parses.
        std::string today = DateFormat("dd/MM/yyyy", kPosix).format(now());
        ConfigurationManager manager;
        // Reading first seeds the live copy from the shipped one when the
        // user has none yet, so the update has a file to change.
        manager.getApplicationConfiguration();
        XMLParser().updateSettingsFile(ConfigurationManager::applicationConfigurationPath(), "backup.lastBackupDate",
                                       today, false, std::nullopt);
    } catch (...) {
        Console::log("The last backup date could not be stored in the application configuration.");
    }
}

std::optional<SHDate> KTUtilities::convertToDateString(const std::string& day) {
    auto date = DateFormat("MM/dd/yyyy", kPosix).parse(day);
    if (!date) return std::nullopt;
    DateFormat settingsDate("yyyy-MM-dd hh:mm:ss Z", kPosix);
    std::string text = settingsDate.format(*date);
    if (text.empty()) return std::nullopt;
    // The pattern includes the zone offset, so the text itself says which zone its time belongs to
    // when it is read back.
    return settingsDate.parse(text);
}

std::optional<std::string> KTUtilities::convertToStringDate(SHDate date) {
    std::string text = DateFormat("MM/dd/yyyy", kPosix).format(date);
    // An empty text is how a failed format shows itself, so it becomes "nothing" here.
    if (text.empty()) return std::nullopt;
    return text;
}

std::shared_ptr<KTApplicationLinksSettings> KTUtilities::applicationLinks() {
    try {
        return ConfigurationManager().getApplicationLinks();
    } catch (...) {
        return nullptr;
    }
}

std::optional<std::string> KTUtilities::applicationConfigValue(const std::string& key) {
    try {
        auto value = configValue(ConfigurationManager().getApplicationConfiguration(), key);
        // An empty value is treated as missing, so a caller's value_or default covers both cases.
        if (value && value->empty()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::string KTUtilities::getSplashScreenImage() {
    // An empty culture would name "G-SPLASH_.png", which does not exist.
    return "G-SPLASH_" + applicationConfigValue("app.culture").value_or("en-US") + ".png";
}
