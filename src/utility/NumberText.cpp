/*
 * Turns the start of a text into a number without consulting the process locale. Both readers skip
 * blanks, accept one sign and stop at the first character that does not fit; the integer is built
 * by hand, while the decimal is first delimited here and then converted by the C library.
 */
#include "utility/NumberText.h"

#include <locale.h>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <string>

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
}
}  // namespace

std::int32_t NumberText::intValue(std::string_view text) {
    std::size_t i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate in 64 bits and stop growing once past the 32-bit range.
    std::int64_t value = 0;
    // 2147483648, the magnitude of the lowest 32-bit value, so "-2147483648" is read exactly.
    const std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        // Growth stops above the limit, keeping value below 2147483648 * 10 + 10; later digits are
        // passed over and the clamp below settles the result.
        if (value <= limit) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

double NumberText::doubleValue(std::string_view text) {
    std::size_t start = skipBlanks(text);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    // Covers texts such as "-", "." and "inf".
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // An exponent counts only with a digit: "2e+" reads as 2.
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            i = j;
        }
    }
    // Created once and kept for all later calls.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // The copy supplies the terminating null that a string_view lacks, and ends the text where the
    // scan did: "0x10" becomes "0", never hexadecimal.
    std::string number(text.substr(start, i - start));
    return strtod_l(number.c_str(), nullptr, cLocale);
}
