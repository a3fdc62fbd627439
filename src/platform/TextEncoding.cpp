/*
 * Decodes and checks UTF-8 one character at a time. Both whole-text checks advance by the length
 * the decoder returns and stop at its first 0, so an empty text passes. The XML check also tests
 * each decoded code point against the allowed ranges.
 */
#include "platform/TextEncoding.h"

std::size_t TextEncoding::decodeUtf8(std::string_view text, std::size_t pos, char32_t& codePoint) {
    if (pos >= text.size()) return 0;
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length;
    char32_t c;
    // The smallest value that needs this length; anything below it is an overlong form. C0 80
    // decodes to 0, under 0x80, and is refused.
    char32_t lowest;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
        lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
        lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // Subtracting from the size cannot wrap, as pos is already known to be below it.
    if (text.size() - pos < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[pos + k]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    // Written only on success, so callers must test the length before using the code point.
    codePoint = c;
    return length;
}

bool TextEncoding::isValidUtf8(std::string_view text) {
    char32_t c;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = decodeUtf8(text, i, c);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool TextEncoding::isXmlChar(char32_t c, CarriageReturn carriageReturn) {
    if (c == 0xD) return carriageReturn == CarriageReturn::Allowed;
    return c == 0x9 || c == 0xA || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool TextEncoding::isXmlText(std::string_view text, CarriageReturn carriageReturn) {
    char32_t c;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = decodeUtf8(text, i, c);
        if (length == 0 || !isXmlChar(c, carriageReturn)) return false;
        i += length;
    }
    return true;
}
