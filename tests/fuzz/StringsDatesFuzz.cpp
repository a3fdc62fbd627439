// The .strings tables (their text is resource data that translators and
// drives' viewer copies carry) and the date texts that settings files and
// feeds hold. A table that parses reads back the same after being written
// out again; a date that parses formats to a text that parses to the same
// instant.
//
// Input: the whole text is a .strings table; its first byte also picks a
// date pattern and the rest is the date text.
#include "FuzzSupport.h"

#include "platform/DateFormat.h"
#include "platform/StringsTable.h"

#include <array>
#include <chrono>

namespace {

struct Pattern {
    const char* text;
    bool roundTrips;  // a 12-hour clock without its marker cannot
};
const std::array<Pattern, 6> kPatterns = {{{"MM/dd/yyyy", true},
                                           {"yyyy-MM-dd HH:mm:ss Z", true},
                                           {"yyyy-MM-dd hh:mm:ss Z", false},
                                           {"MMM dd, yyyy", true},
                                           {"LLL d, yyyy", true},
                                           {"yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", true}}};

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
                break;
        }
    }
    return out + "\"";
}

void checkTable(const std::string& text) {
    auto table = StringsTable::parse(text);
    if (!table) return;
    std::string written;
    for (const auto& [key, value] : *table) {
        // NUL has no escape in this format: such a table is not written.
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return;
        written += quoted(key) + " = " + quoted(value) + ";\n";
    }
    std::string error;
    auto again = StringsTable::parse(written, &error);
    FUZZ_CHECK(again.has_value(), "a table written out again does not parse (" + error + "):\n" + written);
    FUZZ_CHECK(*again == *table, "a table written out again reads differently:\n" + written);
}

void checkDate(const Pattern& pattern, const std::string& text) {
    auto date = DateFormat::parseDate(text, pattern.text);
    if (!date || !pattern.roundTrips) return;
    // Years of four digits only: the patterns write no era and no sign.
    using namespace std::chrono;
    const auto days = floor<std::chrono::days>(*date);
    const year y = year_month_day(sys_days(days)).year();
    if (y < year(1000) || y > year(9999)) return;
    const std::string formatted = DateFormat::formatDate(*date, pattern.text);
    auto again = DateFormat::parseDate(formatted, pattern.text);
    FUZZ_CHECK(again.has_value(), "'" + formatted + "' written by '" + pattern.text + "' does not parse");
    // The patterns keep whole seconds (or milliseconds, or days).
    const auto unit = std::string(pattern.text).find("ss") == std::string::npos ? SHDate::duration(hours(24))
                                                                                : SHDate::duration(seconds(1));
    const auto gap = *again > *date ? *again - *date : *date - *again;
    FUZZ_CHECK(gap < unit, "'" + text + "' -> '" + formatted + "' moves the date under '" + pattern.text + "'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        DateFormat::setDefaultLocale("en_US");
        DateFormat::setDefaultTimeZone("Europe/Berlin");
        return true;
    }();
    (void)once;
    const std::string text = fuzzText(data, size);
    checkTable(text);
    if (size > 0) checkDate(kPatterns[data[0] % kPatterns.size()], text.substr(1));
    return 0;
}
