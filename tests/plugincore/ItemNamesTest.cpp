// The name rules the plug-ins share: the two readings of an extension (a
// service title's and a stored path's), the extension a stored file got, and
// a title or id made into one safe name.
#include "plugincore/ItemNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;

namespace {

struct ExtensionCase {
    std::string name;
    std::string ofTitle;  // titleExtension
    std::string ofPath;   // pathExtension
};

struct TextCase {
    std::string input;
    std::string expected;
};

}  // namespace

TEST(ItemNamesTest, TitleAndPathExtensionsDifferOnlyWhereTheirReadingsDo) {
    const std::vector<ExtensionCase> cases = {
        {"photo.JPG", "JPG", "JPG"},
        {"archive.tar.gz", "gz", "gz"},
        {"notes", "", ""},
        {"", "", ""},
        {"trailing.", "", ""},
        // A leading dot: a title's extension, a hidden file's name.
        {".profile", "profile", ""},
        // A dot in a folder: a title has no folders, a path's leaf has no dot.
        {"album.2011/cover", "2011/cover", ""},
        {"album.2011/cover.png", "png", "png"},
        {"album/.hidden", "hidden", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titleExtension(c.name), c.ofTitle);
        EXPECT_EQ(pathExtension(c.name), c.ofPath);
    }
}

TEST(ItemNamesTest, WithPathExtensionReplacesOnlyTheLeafsExtension) {
    const std::vector<std::pair<TextCase, std::string>> cases = {
        {{"album/photo.jpg", "album/photo.png"}, "png"},
        {{"album/photo", "album/photo.gif"}, "gif"},
        {{"album.2011/photo", "album.2011/photo.jpg"}, "jpg"},
        {{"album/.hidden", "album/.hidden.bmp"}, "bmp"},
        {{"a.b.c", "a.b.JPG"}, "JPG"},
    };
    for (const auto& [c, extension] : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(withPathExtension(c.input, extension), c.expected);
    }
}

TEST(ItemNamesTest, StoredNameOfAnUnknownHandleIsTheRequestedName) {
    // No channel open, or a handle it does not know: nothing to correct.
    EXPECT_EQ(storedNameOf(987654, "album/photo.jpg"), "album/photo.jpg");
}

TEST(ItemNamesTest, SafeItemNameIsOnePlainNameOnAnyDrive) {
    const std::vector<TextCase> cases = {
        {"Trip: Rome/Paris #2", "Trip_ Rome_Paris _2"},
        {"a\\b", "a_b"},
        {std::string("nul\0id", 6), "nul_id"},
        {"line\nbreak", "line_break"},
        {"", "_"},
        {".", "_"},
        {"..", "__"},
        {"...", "___"},
        {"  Summer  ", "Summer"},
        {"photo.large.jpg", "photo.large.jpg"},
        {".hidden", ".hidden"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(safeItemName(c.input), c.expected);
    }
}

TEST(ItemNamesTest, AStoredNameNeverStartsWithADot) {
    const std::vector<TextCase> cases = {
        {".hidden", "_.hidden"},
        {".hidden.jpg", "_.hidden.jpg"},
        {".._.._escape", "_.._.._escape"},
        {".jpg", "_.jpg"},
        {"..", "_.."},
        {"_.hidden", "_.hidden"},
        {"photo.jpg", "photo.jpg"},
        {"a.", "a."},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(visibleName(c.input), c.expected);
    }
}

TEST(ItemNamesTest, AnItemWithoutATitleIsNamedAfterItsId) {
    const std::vector<TextCase> cases = {
        {"", "5100123"}, {" ", "5100123"}, {"\t\n\r ", "5100123"}, {"Sunset", "Sunset"}, {" a ", " a "}, {".", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.input + "\"");
        EXPECT_EQ(titleOrId(c.input, "5100123"), c.expected);
    }
}
