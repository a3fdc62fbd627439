/*
 * Pins the exact results of the static string, file name and image type helpers of Utils. Most
 * tests walk a table of input and expected output and make the same helper call for each row, so a
 * new edge case is just a new row. The image tests first copy their bytes into a Poco buffer. The
 * tests share no state and can run in any order.
 */
#include "plugincore/Utils.h"

#include <gtest/gtest.h>
#include <Poco/Buffer.h>
#include <Poco/Exception.h>

#include <string>
#include <vector>

using Kelvoda_Plugin_Core::Utils;

namespace {

// Both members are std::string, not char pointers, so a row built with an explicit length can hold
// zero bytes.
struct TextCase {
    std::string input;
    std::string expected;
};

// Through the const reference data() is a const pointer, which selects the Poco::Buffer
// constructor that copies, so the buffer does not depend on the lifetime of bytes.
Poco::Buffer<char> bufferOf(const std::string& bytes) {
    Poco::Buffer<char> buffer(bytes.data(), bytes.size());
    return buffer;
}

}  // namespace

TEST(UtilsTest, NormalizeStringReplacesNameUnsafeCharactersAndTrims) {
    // Only blanks are trimmed; a tab becomes an underscore. A title of blanks alone comes back
    // unchanged. Full stops stay unless the trimmed text is just one or two of them: " . " gives
    // "_", while "..." and "../etc" keep theirs.
    const std::vector<TextCase> cases = {
        {"Trip: Rome/Paris #2", "Trip_ Rome_Paris _2"},
        {"a\\b/c:d*e?f\"g<h>i|j#k", "a_b_c_d_e_f_g_h_i_j_k"},
        {"  Summer 2011  ", "Summer 2011"},
        {"   ", "   "},
        {"", ""},
        {"photo.large.jpg", "photo.large.jpg"},
        {" ?? ", "__"},
        {"\tTabbed\t", "_Tabbed_"},
        {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"line\nbreak\r", "line_break_"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"..", "__"},
        {" . ", "_"},
        {"...", "..."},
        {"../etc", ".._etc"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Utils::NormalizeString(c.input), c.expected) << '"' << c.input << '"';
        // Callers normalise already normalised titles again.
        EXPECT_EQ(Utils::NormalizeString(Utils::NormalizeString(c.input)), c.expected);
    }
}

TEST(UtilsTest, NormalizeStringV2AlsoReplacesFullStops) {
    const std::vector<TextCase> cases = {
        {"photo.large.jpg", "photo_large_jpg"},
        {" My Album v1.2: best ", "My Album v1_2_ best"},
        {"..", "__"},
        {"a/b", "a_b"},
        {"   ", "   "},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Utils::NormalizeStringV2(c.input), c.expected) << '"' << c.input << '"';
    }
}

TEST(UtilsTest, TrimStringRemovesOnlyBlanks) {
    const std::vector<TextCase> cases = {
        {"  a b  ", "a b"},     {"a", "a"},           {"", ""},           {"    ", "    "},
        {"\t a \n", "\t a \n"}, {" \tx\t ", "\tx\t"}, {"  lead", "lead"}, {"trail  ", "trail"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Utils::trimString(c.input), c.expected) << '"' << c.input << '"';
    }
}

TEST(UtilsTest, ReplaceLineFeedFoldsEveryKindOfLineBreak) {
    // CR LF is one break, but only in that order: "\n\r" counts as two and gives four tildes, and
    // "\r\r\n" is a lone CR followed by a pair.
    const std::vector<TextCase> cases = {
        {"a\r\nb", "a~~b"},   {"a\n\rb", "a~~~~b"}, {"a\nb\nc", "a~~b~~c"},   {"a\rb", "a~~b"}, {"\n\n", "~~~~"},
        {"\r\n\r\n", "~~~~"}, {"\r\r\n", "~~~~"},   {"no break", "no break"}, {"", ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Utils::replaceLineFeed(c.input), c.expected);
    }
}

TEST(UtilsTest, ReplaceLineFeedV2FoldsOnlyLineFeeds) {
    const std::vector<TextCase> cases = {
        {"a\r\nb", "a\r~~b"},
        {"a\nb\n", "a~~b~~"},
        {"a\rb", "a\rb"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Utils::replaceLineFeedV2(c.input), c.expected);
    }
}

TEST(UtilsTest, GetImageExtensionJudgesTheFirstBytes) {
    // "PNG" is expected from the second byte on, so "xPNGx" is png and "PNG.." is not. Content
    // that matches nothing, even HTML, falls back to jpg.
    const std::vector<TextCase> cases = {
        {std::string("\x89PNG\r\n\x1a\n", 8), "png"},
        {"GIF89a", "gif"},
        {"GIF87a", "gif"},
        {std::string("BM\x36\x00\x00\x00", 6), "bmp"},
        {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), "jpg"},
        {"<html><body>", "jpg"},
        {std::string(8192, '\0'), "jpg"},
        {"xPNGx", "png"},
        {"PNG..", "jpg"},
    };
    for (const TextCase& c : cases) {
        const Poco::Buffer<char> buffer = bufferOf(c.input);
        EXPECT_EQ(Utils::getImageExtension(buffer), c.expected);
    }
}

TEST(UtilsTest, GetImageExtensionOfFewerThanFiveBytesThrows) {
    for (const std::string bytes : {"GIF8", "BM", ""}) {
        const Poco::Buffer<char> buffer = bufferOf(bytes);
        EXPECT_THROW(Utils::getImageExtension(buffer), Poco::Exception) << bytes.size();
    }
}

TEST(UtilsTest, GetFileNameWithoutExtensionCutsAtTheLastFullStop) {
    // A slash has no special meaning: "album.v2/photo" is cut at the full stop in its folder part.
    const std::vector<TextCase> cases = {
        {"photo.large.jpg", "photo.large"}, {".hidden", ""}, {"album.v2/photo", "album"},
        {"noextension", "noextension"},     {"", ""},        {"trailing.", "trailing"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Utils::getFileNameWithoutExtension(c.input), c.expected) << c.input;
    }
}

TEST(UtilsTest, GetUTF8EncodedStringWidensLatin1Bytes) {
    // 0x80 becomes the euro sign, as in Windows-1252, while 0x81 becomes U+0081. A zero byte is
    // dropped. The literals are split before "5" because a hex escape would take that digit in.
    const std::vector<TextCase> cases = {
        {"\xE9", "\xC3\xA9"},
        {"\x80", "\xE2\x82\xAC"},
        {"plain ascii", "plain ascii"},
        {"\xFF", "\xC3\xBF"},
        {"\x81", "\xC2\x81"},
        {"Caf\xE9 \x80"
         "5",
         "Caf\xC3\xA9 \xE2\x82\xAC"
         "5"},
        {std::string("a\0b", 3), "ab"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Utils::getUTF8EncodedString(c.input), c.expected);
    }
}

TEST(UtilsTest, AnInstanceAnswersLikeTheClass) {
    Utils utils;
    EXPECT_EQ(utils.NormalizeString(" a:b "), "a_b");
    EXPECT_EQ(utils.trimString(" x "), "x");
}
