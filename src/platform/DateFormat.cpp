#include "platform/DateFormat.h"

#include "platform/Clock.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string_view>

namespace {
std::mutex g_mutex;
std::string g_localeOverride;
std::string g_timeZoneOverride;

std::string overrideOf(const std::string& value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return value;
}

bool isPatternLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ICU's strict parser wants as many digits as some two-letter numeric fields
// have letters ("dd" refuses "1"), while texts such as "1/1/0001" must read.
// For reading only, a two-letter month, day, hour, minute or second field
// that does not abut another field becomes its one-letter form, which takes
// one or two digits. Abutting fields keep their widths: ICU splits runs of
// digits by them.
std::string relaxNumericWidths(const std::string& pattern) {
    std::string out;
    bool inQuote = false;
    for (std::size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '\'') {
            inQuote = !inQuote;
            out += c;
            ++i;
            continue;
        }
        if (inQuote || !isPatternLetter(c)) {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < pattern.size() && pattern[end] == c) ++end;
        std::size_t count = end - i;
        bool abutsBefore = i > 0 && isPatternLetter(pattern[i - 1]);
        bool abutsAfter = end < pattern.size() && isPatternLetter(pattern[end]);
        bool relaxable = std::string_view("MLdHhKkms").find(c) != std::string_view::npos;
        if (relaxable && count == 2 && !abutsBefore && !abutsAfter)
            out += c;
        else
            out.append(count, c);
        i = end;
    }
    return out;
}

// The most digits one field of a text may carry: as many as the field has
// letters, or as its widest value needs (years and fractions of a second
// may be written longer than their fields), never more than any value
// needs. ICU 72 stops the process with SIGFPE on a fraction of a second of
// 35 or more digits (it divides by a power of ten that has overflowed to
// zero), so the text is measured before ICU sees it.
std::size_t fieldDigits(char letter, std::size_t count) {
    constexpr std::size_t kMostAnyValueNeeds = 18;
    std::size_t widest = 2;
    if (std::string_view("yYuUrg").find(letter) != std::string_view::npos)
        widest = 9;
    else if (letter == 'S')
        widest = 9;  // down to nanoseconds
    else if (letter == 'A')
        widest = 8;  // milliseconds of a day
    else if (letter == 'D')
        widest = 3;
    else if (std::string_view("ZzxXOvV").find(letter) != std::string_view::npos)
        widest = 6;  // +hhmmss
    return std::min(std::max(count, widest), kMostAnyValueNeeds);
}

// The longest run of digits a text may hold under the pattern: fields that
// abut (and digits written literally between them) read from one run, any
// other literal ends it.
std::size_t longestDigitRun(const std::string& pattern) {
    std::size_t run = 0;
    std::size_t longest = 0;
    bool inQuote = false;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\'' && i + 1 < pattern.size() && pattern[i + 1] == '\'') {
            run = 0;  // a literal apostrophe
            i += 2;
            continue;
        }
        if (c == '\'') {
            inQuote = !inQuote;
            ++i;
            continue;
        }
        if (!inQuote && isPatternLetter(c)) {
            std::size_t end = i;
            while (end < pattern.size() && pattern[end] == c) ++end;
            run += fieldDigits(c, end - i);
            i = end;
        } else {
            run = (c >= '0' && c <= '9') ? run + 1 : 0;
            ++i;
        }
        longest = std::max(longest, run);
    }
    return longest;
}

// True when no run of digits in the text is longer than limit. Digits of any
// script count, as ICU reads them all, and invisible format characters
// (direction marks and the like) do not end a run, as ICU skips them inside
// a number.
bool digitRunsWithin(const icu::UnicodeString& text, std::size_t limit) {
    std::size_t run = 0;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (u_isdigit(c)) {
            if (++run > limit) return false;
        } else if (u_charType(c) != U_FORMAT_CHAR) {
            run = 0;
        }
    }
    return true;
}

// Builds a formatter for the pattern, or nothing when ICU refuses the
// pattern, locale or zone.
std::unique_ptr<icu::SimpleDateFormat> makeFormatter(const std::string& pattern, const std::string& locale,
                                                     const std::string& timeZone, bool lenient,
                                                     const std::vector<std::string>& shortMonths) {
    if (pattern.empty()) return nullptr;
    std::string localeId = locale.empty() ? overrideOf(g_localeOverride) : locale;
    std::string zoneId = timeZone.empty() ? overrideOf(g_timeZoneOverride) : timeZone;

    icu::Locale loc = localeId.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(localeId.c_str());
    if (loc.isBogus()) return nullptr;

    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), loc, status);
    if (U_FAILURE(status)) return nullptr;

    if (!zoneId.empty()) {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
        // ICU answers an unknown id with the "Etc/Unknown" zone (GMT); a
        // misspelt zone must not silently shift every date.
        if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
        formatter->adoptTimeZone(zone.release());
    }
    // Texts are read leniently (short numbers such as "1/1/0001", blanks),
    // but unless asked otherwise the calendar refuses out-of-range fields
    // instead of rolling them over into another day.
    formatter->setLenient(true);
    formatter->setCalendarLenient(lenient);
    if (shortMonths.size() == 12) {
        std::vector<icu::UnicodeString> names;
        for (const auto& name : shortMonths) names.push_back(icu::UnicodeString::fromUTF8(name));
        icu::DateFormatSymbols symbols(*formatter->getDateFormatSymbols());
        symbols.setMonths(names.data(), 12, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
        symbols.setMonths(names.data(), 12, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::ABBREVIATED);
        formatter->setDateFormatSymbols(symbols);
    }
    return formatter;
}
}  // namespace

DateFormat::DateFormat(std::string pattern, std::string locale, std::string timeZone)
    : m_pattern(std::move(pattern)), m_locale(std::move(locale)), m_timeZone(std::move(timeZone)) {}

DateFormat& DateFormat::setLocale(std::string locale) {
    m_locale = std::move(locale);
    return *this;
}

DateFormat& DateFormat::setTimeZone(std::string timeZone) {
    m_timeZone = std::move(timeZone);
    return *this;
}

DateFormat& DateFormat::setLenient(bool lenient) {
    m_lenient = lenient;
    return *this;
}

DateFormat& DateFormat::setShortMonthNames(std::vector<std::string> names) {
    m_shortMonths = std::move(names);
    return *this;
}

std::string DateFormat::format(SHDate date) const {
    auto formatter = makeFormatter(m_pattern, m_locale, m_timeZone, m_lenient, m_shortMonths);
    if (!formatter) return {};
    icu::UnicodeString out;
    formatter->format(static_cast<UDate>(date.time_since_epoch().count()), out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

std::optional<SHDate> DateFormat::parse(const std::string& text) const {
    if (text.empty()) return std::nullopt;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    if (!digitRunsWithin(input, longestDigitRun(m_pattern))) return std::nullopt;
    auto formatter = makeFormatter(relaxNumericWidths(m_pattern), m_locale, m_timeZone, m_lenient, m_shortMonths);
    if (!formatter) return std::nullopt;
    icu::ParsePosition position(0);
    UDate value = formatter->parse(input, position);
    // Trailing text that the pattern does not cover makes the whole text a
    // mismatch, not a date read from its beginning.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return SHDate(std::chrono::milliseconds(std::llround(value)));
}

std::string DateFormat::formatDate(SHDate date, const std::string& pattern) { return DateFormat(pattern).format(date); }

std::optional<SHDate> DateFormat::parseDate(const std::string& text, const std::string& pattern) {
    return DateFormat(pattern).parse(text);
}

SHDate DateFormat::now() { return Clock::date(); }

void DateFormat::setDefaultLocale(const std::string& locale) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_localeOverride = locale;
}

void DateFormat::setDefaultTimeZone(const std::string& timeZone) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_timeZoneOverride = timeZone;
}

std::string DateFormat::defaultLocale() {
    std::string id = overrideOf(g_localeOverride);
    if (!id.empty()) return id;
    return icu::Locale::getDefault().getName();
}

std::string DateFormat::defaultTimeZone() {
    std::string id = overrideOf(g_timeZoneOverride);
    if (!id.empty()) return id;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString zoneId;
    zone->getID(zoneId);
    std::string out;
    zoneId.toUTF8String(out);
    return out;
}
