#pragma once
#include <cstdint>
#include <string_view>

// The leading number of a text, read the way the statistics files have
// always been read: leading blanks skipped, an optional sign, then digits;
// whatever follows is ignored and a text without a leading number is 0.
// Always with "." as the decimal mark, whatever the process locale says.
class NumberText {
public:
    // Decimal integer; clamped to the 32-bit range.
    static std::int32_t intValue(std::string_view text);
    // Decimal number with optional fraction and exponent ("12", "1.5",
    // "2e3"); no hexadecimal, infinity or NaN forms.
    static double doubleValue(std::string_view text);

    NumberText() = delete;
};
