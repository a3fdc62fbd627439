#include "plugincore/FeedDateTime.h"

#include <Poco/DateTimeParser.h>

#include <optional>

namespace Kelvoda_Plugin_Core {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number written by the count digits at at; false when one is not a digit.
bool digitsAt(const std::string& text, std::size_t at, std::size_t count, int& value) {
    if (text.size() < at + count) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool hasAt(const std::string& text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

// "YYYY-MM-DDTHH:MM:SS", a fraction of one or more digits after '.' or ',',
// then nothing, "Z" or "+HH:MM"/"-HH:MM"; nothing for any other text.
std::optional<Poco::DateTime> readIso8601(const std::string& text, int& differential) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digitsAt(text, 0, 4, year) || !hasAt(text, 4, '-') || !digitsAt(text, 5, 2, month) || !hasAt(text, 7, '-') ||
        !digitsAt(text, 8, 2, day) || !hasAt(text, 10, 'T') || !digitsAt(text, 11, 2, hour) || !hasAt(text, 13, ':') ||
        !digitsAt(text, 14, 2, minute) || !hasAt(text, 16, ':') || !digitsAt(text, 17, 2, second))
        return std::nullopt;
    std::size_t at = 19;
    int millis = 0;
    int micros = 0;
    if (hasAt(text, at, '.') || hasAt(text, at, ',')) {
        ++at;
        if (at >= text.size() || !isDigit(text[at])) return std::nullopt;
        // Three digits of milliseconds, three of microseconds, short ones
        // padded; the rest are dropped.
        for (int n = 0; n < 6; ++n) {
            const int digit = at < text.size() && isDigit(text[at]) ? text[at++] - '0' : 0;
            if (n < 3)
                millis = millis * 10 + digit;
            else
                micros = micros * 10 + digit;
        }
        while (at < text.size() && isDigit(text[at])) ++at;
    }
    int zone = 0;
    if (hasAt(text, at, 'Z')) {
        ++at;
    } else if (hasAt(text, at, '+') || hasAt(text, at, '-')) {
        int zoneHours = 0, zoneMinutes = 0;
        if (!digitsAt(text, at + 1, 2, zoneHours) || !hasAt(text, at + 3, ':') ||
            !digitsAt(text, at + 4, 2, zoneMinutes))
            return std::nullopt;
        zone = (zoneHours * 3600 + zoneMinutes * 60) * (text[at] == '-' ? -1 : 1);
        at += 6;
    }
    if (at != text.size()) return std::nullopt;
    // An out-of-range field is the general parser's to refuse.
    if (!Poco::DateTime::isValid(year, month, day, hour, minute, second, millis, micros)) return std::nullopt;
    differential = zone;
    return Poco::DateTime(year, month, day, hour, minute, second, millis, micros);
}

}  // namespace

Poco::DateTime parseFeedDateTime(const std::string& text, int& differential) {
    // Made from its fields only: a default DateTime would read the clock.
    if (auto dateTime = readIso8601(text, differential)) return *dateTime;
    return Poco::DateTimeParser::parse(text, differential);
}

}  // namespace Kelvoda_Plugin_Core
