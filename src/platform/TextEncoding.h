#pragma once

#include <cstddef>
#include <string_view>

// UTF-8 checks shared by everything that writes or reads text files: one
// decoder, so that every reader agrees on what counts as well-formed.
class TextEncoding {
public:
    // The byte length of the well-formed UTF-8 character that starts at
    // `pos`, with its code point in `codePoint`; 0 when the bytes there are
    // not one (stray or truncated sequence, overlong form, surrogate, value
    // beyond U+10FFFF).
    static std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t& codePoint);

    // Well-formed UTF-8 throughout (control characters included).
    static bool isValidUtf8(std::string_view text);

    // Whether a carriage return counts as carriable: XML readers turn it
    // into a line feed, so a caller that needs the exact text back refuses it.
    enum class CarriageReturn { Allowed, Refused };

    // Whether XML 1.0 allows the code point in a document.
    static bool isXmlChar(char32_t c, CarriageReturn carriageReturn = CarriageReturn::Allowed);

    // Well-formed UTF-8 made only of characters XML 1.0 can carry, so that
    // what is written can be read back.
    static bool isXmlText(std::string_view text, CarriageReturn carriageReturn = CarriageReturn::Allowed);
};
