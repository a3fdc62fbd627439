/*
 * Checks the text classifier with tables of byte sequences: whether a text is well-formed UTF-8,
 * whether XML may hold it, and which character starts at a given byte. One shared table drives the
 * whole-text checks, while decoding and single characters have tables of their own. The rows sit
 * on both sides of each limit, so a shifted bound shows up as a named case. Carriage return is the
 * one character whose answer depends on the mode passed in.
 */
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CR = TextEncoding::CarriageReturn;

// The three answers grow stricter from left to right: a text refused in one column is refused in
// those after it.
struct TextCase {
    const char* name;
    std::string text;
    bool utf8;         // isValidUtf8
    bool xml;          // isXmlText, carriage return allowed
    bool xmlStrictCr;  // isXmlText, carriage return refused
};

const std::vector<TextCase>& textCases() {
    // Built on first use and then shared by reference. The NUL row gives its length so the text
    // isn't cut short, and the control row is split in two literals because \x would otherwise
    // take the b as another hex digit.
    static const std::vector<TextCase> cases = {
        {"empty", "", true, true, true},
        {"ascii", "plain text", true, true, true},
        {"tab and line feed", "a\tb\nc", true, true, true},
        {"carriage return", "a\r\nb", true, true, false},
        {"nul", std::string("a\0b", 3), true, false, false},
        {"other control",
         "a\x01"
         "b",
         true, false, false},
        {"delete", "\x7F", true, true, true},
        {"two-byte e-acute", "caf\xC3\xA9", true, true, true},
        {"three-byte euro", "\xE2\x82\xAC", true, true, true},
        {"four-byte emoji", "\xF0\x9F\x98\x80", true, true, true},
        {"last code point", "\xF4\x8F\xBF\xBF", true, true, true},
        {"last BMP before surrogates", "\xED\x9F\xBF", true, true, true},
        {"U+FFFD", "\xEF\xBF\xBD", true, true, true},
        {"U+FFFE", "\xEF\xBF\xBE", true, false, false},
        {"U+FFFF", "\xEF\xBF\xBF", true, false, false},
        {"lone continuation", "\x80", false, false, false},
        {"overlong slash C0", "\xC0\xAF", false, false, false},
        {"overlong two-byte C1", "\xC1\xBF", false, false, false},
        {"overlong three-byte", "\xE0\x80\xAF", false, false, false},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false, false, false},
        {"surrogate", "\xED\xA0\x80", false, false, false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, false, false},
        {"F5 lead", "\xF5\x80\x80\x80", false, false, false},
        {"F8 lead", "\xF8\x88\x80\x80\x80", false, false, false},
        {"FF byte", "\xFF", false, false, false},
        {"truncated two-byte at end", "ab\xC3", false, false, false},
        {"truncated four-byte at end", "\xF0\x9F\x98", false, false, false},
        {"bad continuation", "\xC3\x28", false, false, false},
        {"latin-1 e-acute", "caf\xE9", false, false, false},
    };
    return cases;
}

TEST(TextEncodingTest, ClassifiesTextAsUtf8AndXml) {
    for (const auto& c : textCases()) {
        EXPECT_EQ(TextEncoding::isValidUtf8(c.text), c.utf8) << c.name;
        // The call without a mode must agree with the one that allows carriage returns, as checked
        // next.
        EXPECT_EQ(TextEncoding::isXmlText(c.text), c.xml) << c.name;
        EXPECT_EQ(TextEncoding::isXmlText(c.text, CR::Allowed), c.xml) << c.name;
        EXPECT_EQ(TextEncoding::isXmlText(c.text, CR::Refused), c.xmlStrictCr) << c.name;
    }
}

// pos counts bytes, and the result is the number of bytes used. E2 82 AC gives 0x2000 + 0x80 +
// 0x2C = 0x20AC with length 3, but starting at its second byte gives 0, since that is a
// continuation byte.
TEST(TextEncodingTest, DecodesOneCharacterAtAPosition) {
    struct DecodeCase {
        const char* name;
        std::string text;
        std::size_t pos;
        std::size_t length;  // 0: not a character
        char32_t codePoint;
    };
    const std::vector<DecodeCase> cases = {
        {"ascii", "A", 0, 1, U'A'},
        {"two-byte after ascii", "x\xC3\xA9", 1, 2, 0xE9},
        {"three-byte", "\xE2\x82\xAC", 0, 3, 0x20AC},
        {"four-byte", "\xF0\x9F\x98\x80", 0, 4, 0x1F600},
        {"continuation byte alone", "\xE2\x82\xAC", 1, 0, 0},
        {"past the end", "A", 1, 0, 0},
        {"truncated", "\xE2\x82", 0, 0, 0},
        {"surrogate", "\xED\xBF\xBF", 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Starts as a value no character has, so a decoder that reports a length without storing
        // the character is caught.
        char32_t cp = 0xFFFFFFFF;
        EXPECT_EQ(TextEncoding::decodeUtf8(c.text, c.pos, cp), c.length) << c.name;
        // After a failure only the length 0 is promised; what cp then holds is left open.
        if (c.length != 0) {
            EXPECT_EQ(cp, c.codePoint) << c.name;
        }
    }
}

TEST(TextEncodingTest, XmlCharacterRanges) {
    struct CharCase {
        char32_t c;
        bool allowed;
    };
    // Neighbouring values mark each edge: 0x8 and 0x9, 0xD7FF and 0xD800, 0xDFFF and 0xE000,
    // 0xFFFD and 0xFFFE, 0x10FFFF and 0x110000.
    const std::vector<CharCase> cases = {
        {0x0, false},    {0x8, false},    {0x9, true},     {0xA, true},      {0xB, false},      {0x1F, false},
        {0x20, true},    {0xD7FF, true},  {0xD800, false}, {0xDFFF, false},  {0xE000, true},    {0xFFFD, true},
        {0xFFFE, false}, {0xFFFF, false}, {0x10000, true}, {0x10FFFF, true}, {0x110000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextEncoding::isXmlChar(c.c), c.allowed) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(TextEncoding::isXmlChar(c.c, CR::Refused), c.allowed) << std::hex << static_cast<unsigned>(c.c);
    }
    // 0xD is kept out of the table because the loop expects one answer for both modes.
    EXPECT_TRUE(TextEncoding::isXmlChar(0xD));
    EXPECT_FALSE(TextEncoding::isXmlChar(0xD, CR::Refused));
}

}  // namespace
