// The shipped "Localizable" tables: each of the seven languages parses, holds
// exactly the keys of the English table (so a missing translation shows up
// here), and keeps the placeholders the callers fill.
#include "platform/AppPaths.h"
#include "platform/StringsTable.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Folder names without ".lproj". A language is checked only if it is listed here; English is in
// the list too and is simply compared with itself.
const std::vector<std::string> kLanguageFolders = {"English", "French",  "Spanish", "Japanese",
                                                   "Chinese", "Italian", "German"};

// Parses the file directly instead of going through the lookup functions. A failure is recorded
// with EXPECT, because ASSERT can't be used in a function that returns a value; the empty map
// handed back then lets the caller go on to the next language.
std::map<std::string, std::string> loadShipped(const std::string& language) {
    std::string error;
    auto file = AppPaths::resourcesDir() / (language + ".lproj") / "Localizable.strings";
    auto parsed = StringsTable::parseFile(file, &error);
    EXPECT_TRUE(parsed.has_value()) << file << ": " << error;
    return parsed ? *parsed : std::map<std::string, std::string>{};
}

// Collects the distinct placeholders, so order and repetition don't count: "{1} on {0}, {0}" gives
// the set {0}, {1}. Translations may therefore rearrange a sentence freely. Braces around anything
// but digits are ignored.
std::set<std::string> placeholders(const std::string& text) {
    static const std::regex re(R"(\{[0-9]+\})");
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

TEST(StringsTableResources, EveryLanguageHasTheEnglishKeys) {
    const auto english = loadShipped("English");
    // An empty English table would make missing keys impossible to notice, so the test stops here.
    ASSERT_FALSE(english.empty());
    for (const auto& language : kLanguageFolders) {
        const auto table = loadShipped(language);
        // Keys are gathered first and checked once per language, so one failure names them all.
        std::vector<std::string> missing, extra;
        for (const auto& [key, text] : english)
            if (!table.count(key)) missing.push_back(key);
        for (const auto& [key, text] : table)
            if (!english.count(key)) extra.push_back(key);
        EXPECT_TRUE(missing.empty()) << language << " lacks " << ::testing::PrintToString(missing);
        EXPECT_TRUE(extra.empty()) << language << " has keys English lacks: " << ::testing::PrintToString(extra);
    }
}

TEST(StringsTableResources, TranslationsKeepTextsAndPlaceholders) {
    const auto english = loadShipped("English");
    for (const auto& language : kLanguageFolders) {
        for (const auto& [key, text] : loadShipped(language)) {
            EXPECT_FALSE(text.empty()) << language << " " << key;
            auto en = english.find(key);
            // A key that English lacks is reported by the key comparison test; here there is
            // nothing to compare it with.
            if (en == english.end()) continue;
            // The sets must be equal, so both a dropped and an added placeholder fail.
            EXPECT_EQ(placeholders(text), placeholders(en->second)) << language << " " << key;
        }
    }
}

// Keys the host libraries look up; each must have a text, or the user sees the key.
TEST(StringsTableResources, HoldsTheKeysTheHostLooksUp) {
    // Keys are matched to the letter, blanks and case included: "File Open Error" and "File write
    // error" differ in their capitals on purpose of the lookup, not of style.
    const std::vector<std::string> required = {
        "KB_TEXT",
        "MB_TEXT",
        "GB_TEXT",
        "TB_TEXT",
        "GmailSetting_btnOkBackupData_Text",
        "UNABLE_TO_LOAD_PLUGIN",
        "SETTINGS_EXCEPTION",
        "DEVICE_ERROR",
        "SYSTEM_EXCEPTION",
        "UNABLE_TO_BACKUP",
        "DEVICE_WRITE_ERROR",
        "DEVICE_NTFS_ERROR",
        "File Open Error",
        "File write error",
        "Error_153",
        "Error_501",
        "Error_701",
        "Error_702",
        "Error_513",
        "Error_410",
        "Error_413",
        "Error_411",
        "Error_412",
        "Error_420",
        "Error_25x",
        "Error_FAT16",
        "Error_AppAlreadyRunning",
        "Picasa_FolderName",
        "GoogleDocs_FolderName",
        "Gmail_FolderName",
        "YouTube_FolderName",
        "Flickr_FolderName",
        "Twitter_FolderName",
        "Facebook_FolderName",
    };
    const auto english = loadShipped("English");
    // Only English is searched. The other languages follow from the test that holds their keys
    // equal to the English ones.
    for (const auto& key : required) EXPECT_TRUE(english.count(key)) << key;
}

// A text with both placeholders names the drive in {0} and drops {1}; the
// drive errors must use that form, or the drive would show a service name.
TEST(StringsTableResources, DriveErrorsCarryBothPlaceholders) {
    for (const auto& language : kLanguageFolders) {
        const auto table = loadShipped(language);
        for (const char* key : {"Error_153", "Error_154", "Error_501", "Error_25x", "Error_FAT16"}) {
            auto it = table.find(key);
            // Stops the test, because the next line reads through the iterator. Error_154 is not
            // in the required list above, so its presence is checked here.
            ASSERT_NE(it, table.end()) << language << " " << key;
            EXPECT_EQ(placeholders(it->second), (std::set<std::string>{"{0}", "{1}"})) << language << " " << key;
        }
    }
}

TEST(StringsTableResources, FolderNamesAreUsableAsFolderNames) {
    for (const auto& language : kLanguageFolders) {
        for (const auto& [key, text] : loadShipped(language)) {
            // "_FolderName" has 11 characters. The size test must come first, since key.size() -
            // 11 would wrap round for a shorter key.
            if (key.size() < 11 || key.compare(key.size() - 11, 11, "_FolderName") != 0) continue;
            EXPECT_FALSE(text.empty() || text == "." || text == "..") << language << " " << key;
            // The length 6 is needed because the set contains a NUL: without it the string would
            // end there, and only the two slashes would be searched for.
            EXPECT_EQ(text.find_first_of(std::string("/\\\0\n\r\t", 6)), std::string::npos) << language << " " << key;
        }
    }
}

TEST(StringsTableResources, UnitWordsDifferByLanguageWhereTheLanguageSaysSo) {
    // Lookups go through the table cache, so tables kept from another application folder must go
    // first.
    StringsTable::clearCache();
    EXPECT_EQ(StringsTable::lookupIn("KB_TEXT", "Localizable", "English"), "KB");
    EXPECT_EQ(StringsTable::lookupIn("GB_TEXT", "Localizable", "French"), "Go");
}

}  // namespace
