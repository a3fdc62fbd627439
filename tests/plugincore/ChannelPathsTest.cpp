// The channel's path and text helpers.
#include "plugincore/ChannelPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kelvoda_Plugin_Core::ChannelPaths;

namespace {

// Splits a path into names that cannot lead out of a folder. Empty parts and "." vanish, while
// ".." becomes the name "_" instead of going up, so "../../etc/passwd" gives "_", "_", "etc",
// "passwd". A backslash, a NUL and other control characters each turn into one "_", and UTF-8
// letters stay as they are.
TEST(ChannelPaths, ComponentsAreMadePlainNames) {
    struct Case {
        std::string path;
        std::vector<std::string> components;
    };
    // The NUL case passes its length of 8, since a string built from the bare literal would end
    // after "nul".
    const std::vector<Case> cases = {
        {"Album/photo.jpg", {"Album", "photo.jpg"}},
        {"/leading/and/trailing/", {"leading", "and", "trailing"}},
        {"a//b/./c", {"a", "b", "c"}},
        {"..", {"_"}},
        {"../../etc/passwd", {"_", "_", "etc", "passwd"}},
        {"...", {"..."}},
        {"win\\dows", {"win_dows"}},
        {std::string("nul\0byte", 8), {"nul_byte"}},
        {"bell\x07\x7f", {"bell__"}},
        {"", {}},
        {"/", {}},
        {"caf\xC3\xA9/\xE5\x86\x99\xE7\x9C\x9F", {"caf\xC3\xA9", "\xE5\x86\x99\xE7\x9C\x9F"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ChannelPaths::confinedComponents(c.path), c.components) << c.path;
    // No components at all still give the root, not an empty string.
    EXPECT_EQ(ChannelPaths::absolute({}), "/");
    EXPECT_EQ(ChannelPaths::absolute({"a", "b"}), "/a/b");
}

TEST(ChannelPaths, Extensions) {
    struct Case {
        std::string path;
        std::string extension;
        std::string stem;
    };
    // Only a dot inside the last component counts, and not one that starts it: "dir.d/file" and
    // ".hidden" have no extension. A trailing dot gives an empty extension and is still cut from
    // the stem, so "dir/file." becomes "dir/file" and the two parts do not always rebuild the
    // name.
    const std::vector<Case> cases = {
        {"photo.jpg", "jpg", "photo"},
        {"archive.tar.gz", "gz", "archive.tar"},
        {"photo.jpg_old", "jpg_old", "photo"},
        {"noext", "", "noext"},
        {".hidden", "", ".hidden"},
        {"dir.d/file", "", "dir.d/file"},
        {"dir/file.", "", "dir/file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChannelPaths::pathExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(ChannelPaths::deletingPathExtension(c.path), c.stem) << c.path;
    }
}

TEST(ChannelPaths, Utf8) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The refused texts are a lone Latin-1 byte, a sequence cut off after its first byte, an
    // overlong form of "/" (C0 AF), a surrogate (ED A0 80 is U+D800), a code point above U+10FFFF
    // (F4 90 80 80 is U+110000) and a three-byte sequence lacking its last byte.
    const std::vector<Case> cases = {
        {"plain", true},     {"caf\xC3\xA9", true},   {"\xF0\x9F\x98\x80", true},  {"caf\xE9", false},  {"\xC3", false},
        {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xE2\x82", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ChannelPaths::isValidUtf8(c.text), c.valid) << c.text;
    // Each Latin-1 byte is its own code point, so E9 becomes C3 A9 and FF becomes C3 BF, while
    // ASCII passes unchanged.
    EXPECT_EQ(ChannelPaths::latin1ToUtf8("caf\xE9 \xFF"), "caf\xC3\xA9 \xC3\xBF");
    EXPECT_TRUE(ChannelPaths::containsIgnoringCase("/x/THUMBNAILS/y", "/thumbnails"));
    EXPECT_FALSE(ChannelPaths::containsIgnoringCase("/x/thumb/y", "/thumbnails"));
}

}  // namespace
