/*
 * Checks a store of typed preferences kept in memory and mirrored in an XML file. A setter takes
 * the value first and the key second, changes the memory copy, writes the file at once and returns
 * whether that write succeeded. Another instance on the same file sees the change only when it is
 * constructed or reloaded. Readers convert between kinds and fall back to false, zero or nothing,
 * and input that is not the store's own XML yields no values. One shared standard instance can be
 * replaced for the whole process.
 */
#include "platform/UserDefaults.h"

#include "platform/AppPaths.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
using Value = UserDefaults::Value;

TEST(UserDefaultsTest, EveryKindOfValueSurvivesTheFile) {
    TempDir dir;
    // The folder "prefs" does not exist yet, so the first write has to create it.
    const fs::path file = dir / "prefs" / "UserDefaults.xml";
    // A value that is itself XML, with a declaration and an entity, must be stored as text and not
    // become part of the file's structure.
    const std::string config =
        "<?xml version=\"1.0\"?>\n<KtrvSettings><Configuration><appSettings>"
        "<setting name=\"app.culture\" type=\"string\"><value>fr-FR &amp; more</value></setting>"
        "</appSettings></Configuration></KtrvSettings>\n";
    // Values that a careless round trip would damage. "Controls" is split so that \x01 does not
    // swallow the b as a hex digit, and its length of 9 keeps the NUL inside. The integer
    // -9007199254740993 is one past 2^53 in size, so passing it through a double would change it.
    // An empty list must differ from a missing key, and an empty item must survive.
    const std::vector<std::pair<std::string, Value>> values = {
        {"PreInstallApplicationConfig", Value(config)},
        {"Empty", Value(std::string())},
        {"Blanks", Value(std::string("  two  leading and trailing  \n"))},
        {"Markup", Value(std::string("<a href=\"x\">&amp;</a> ]]> '\""))},
        {"Unicode", Value(std::string("Strato Harbor\xE2\x84\xA2 \xE6\x97\xA5\xE6\x9C\xAC"))},
        {"Controls", Value(std::string("a\x01"
                                       "b\r\nc\x7F\x00z",
                                       9))},
        {"BrokenUtf8", Value(std::string("\xC3\x28 \xFF\xFE"))},
        {"BACKUP_SUCCESS_ONCE", Value(true)},
        {"FIRST_DEVICE_DETECTED", Value(false)},
        {"CrashKitAnalyzerStarted", Value(std::int64_t(-9007199254740993LL))},
        {"Ratio", Value(0.1)},
        {"AppleLanguages", Value(UserDefaults::StringList{"fr", "", "en\r"})},
        {"NoItems", Value(UserDefaults::StringList{})},
    };
    {
        // The writing store ends with this block, so whatever is read afterwards can only have
        // come from the file.
        UserDefaults defaults(file);
        for (const auto& [key, value] : values) EXPECT_TRUE(defaults.setObject(value, key)) << key;
    }
    UserDefaults reread(file);
    // Catches keys that were added or merged, which looking up the known keys alone would miss.
    EXPECT_EQ(reread.allKeys().size(), values.size());
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        auto got = reread.objectForKey(key);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, value);
    }
    // The file is XML of our own layout, with no temporary left beside it.
    std::string text = readTextFile(file);
    // rfind from position 0 tries only the start of the text, so this is a test for a prefix.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("<userDefaults>"), std::string::npos);
    EXPECT_NE(text.find("<bool key=\"BACKUP_SUCCESS_ONCE\">true</bool>"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"UserDefaults.xml"});
}

TEST(UserDefaultsTest, RemovedKeyIsGoneFromTheFile) {
    TempDir dir;
    UserDefaults defaults(dir / "d.xml");
    defaults.setBool(true, "SINGLE_SERVICE_CONFIGURED");
    defaults.setString("x", "Other");
    EXPECT_TRUE(defaults.removeObjectForKey("SINGLE_SERVICE_CONFIGURED"));
    EXPECT_FALSE(defaults.hasKey("SINGLE_SERVICE_CONFIGURED"));
    // Removing a key that was never set succeeds too, so the result does not tell whether the key
    // existed.
    EXPECT_TRUE(defaults.removeObjectForKey("NeverSet"));

    UserDefaults reread(dir / "d.xml");
    EXPECT_FALSE(reread.hasKey("SINGLE_SERVICE_CONFIGURED"));
    EXPECT_EQ(reread.stringForKey("Other"), "x");
}

TEST(UserDefaultsTest, ReadersConvertLikeTheCocoaStore) {
    TempDir dir;
    UserDefaults d(dir / "d.xml");
    d.setString("YES", "sYes");
    d.setString("true", "sTrue");
    d.setString("1", "sOne");
    d.setString("no", "sNo");
    d.setString("42 apples", "sNum");
    d.setString("-2.5e3x", "sReal");
    d.setInteger(7, "i");
    d.setDouble(2.75, "r");
    d.setBool(true, "b");
    d.setStringArray({"a"}, "l");

    struct Case {
        const char* key;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    // Numbers are read from the start of a string as far as they go: "42 apples" gives 42, and
    // "-2.5e3x" gives -2500 as a double but -2 as an integer, which stops at the point. "YES" is
    // true yet 0 as a number. A stored true reads back as the string "YES", although the file
    // holds "true", and 2.75 is cut to 2. A list converts to none of these.
    const std::vector<Case> cases = {
        {"sYes", true, 0, 0.0, "YES"},
        {"sTrue", true, 0, 0.0, "true"},
        {"sOne", true, 1, 1.0, "1"},
        {"sNo", false, 0, 0.0, "no"},
        {"sNum", true, 42, 42.0, "42 apples"},
        {"sReal", true, -2, -2500.0, "-2.5e3x"},
        {"i", true, 7, 7.0, "7"},
        {"r", true, 2, 2.75, "2.75"},
        {"b", true, 1, 1.0, "YES"},
        {"l", false, 0, 0.0, std::nullopt},
        {"absent", false, 0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(d.boolForKey(c.key), c.asBool);
        EXPECT_EQ(d.integerForKey(c.key), c.asInteger);
        EXPECT_DOUBLE_EQ(d.doubleForKey(c.key), c.asDouble);
        EXPECT_EQ(d.stringForKey(c.key), c.asString);
    }
    EXPECT_EQ(d.stringArrayForKey("l"), UserDefaults::StringList{"a"});
    // The conversion does not go the other way: a single string is not offered as a list of one.
    EXPECT_FALSE(d.stringArrayForKey("sYes").has_value());
}

TEST(UserDefaultsTest, ForeignOrMalformedFilesAreNotRead) {
    const std::vector<std::string> texts = {
        "",
        "not xml at all",
        "<userDefaults><string key=\"a\">unclosed</userDefaults>",
        "<?xml version=\"1.0\"?><plist><dict/></plist>",
        // A DTD of its own (entity expansion) is refused outright.
        "<?xml version=\"1.0\"?><!DOCTYPE userDefaults [<!ENTITY x \"boom\">]>"
        "<userDefaults><string key=\"a\">&x;</string></userDefaults>",
        "<?xml version=\"1.0\"?><!DOCTYPE userDefaults SYSTEM \"http://example.invalid/x.dtd\">"
        "<userDefaults><string key=\"a\">b</string></userDefaults>",
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        // Nothing at all, as opposed to an empty map, which lets a caller tell a refused text from
        // a valid file without entries.
        EXPECT_FALSE(UserDefaults::deserialize(t).has_value());
    }
    TempDir dir;
    // Index 2 is the text with the unclosed string element, so this line depends on the order of
    // the list. The constructor must take such a file without throwing and start empty.
    writeTextFile(dir / "d.xml", texts[2]);
    UserDefaults d(dir / "d.xml");
    EXPECT_TRUE(d.allKeys().empty());
    // Unknown elements and keyless entries are skipped, the rest is kept.
    auto parsed = UserDefaults::deserialize(
        "<userDefaults><string>no key</string><date key=\"d\">x</date><integer key=\"n\">12</integer>"
        "<integer key=\"bad\">12x</integer></userDefaults>");
    ASSERT_TRUE(parsed.has_value());
    // Only n is left. "12x" is refused as a whole here, while integerForKey would take the leading
    // digits of a string.
    EXPECT_EQ(parsed->size(), 1u);
    EXPECT_EQ(parsed->at("n"), Value(std::int64_t(12)));
}

TEST(UserDefaultsTest, FailedWriteIsReportedAndRetriedBySynchronize) {
    TempDir dir;
    // A plain file in the place of the parent folder makes the write fail for every user, where
    // folder permissions would not stop root.
    writeTextFile(dir / "blocker", "a file where the folder should be");
    UserDefaults d(dir / "blocker" / "UserDefaults.xml");
    EXPECT_FALSE(d.setBool(true, "BACKUP_SUCCESS_ONCE"));
    EXPECT_TRUE(d.boolForKey("BACKUP_SUCCESS_ONCE"));  // kept in memory
    // The change is still unsaved, so synchronize tries the write again and reports that it failed
    // again.
    EXPECT_FALSE(d.synchronize());

    TempDir other;
    UserDefaults ok(other / "UserDefaults.xml");
    // Having nothing to write counts as success, even though no file exists yet.
    EXPECT_TRUE(ok.synchronize());
    ok.setInteger(1, "CrashKitAnalyzerStarted");
    EXPECT_TRUE(ok.synchronize());
}

TEST(UserDefaultsTest, ReloadSeesTheFileAsItIsNow) {
    TempDir dir;
    UserDefaults a(dir / "d.xml");
    UserDefaults b(dir / "d.xml");
    a.setString("v1", "k");
    // Each instance has its own copy in memory, and b was loaded before the key was written.
    EXPECT_FALSE(b.hasKey("k"));
    b.reload();
    EXPECT_EQ(b.stringForKey("k"), "v1");
}

TEST(UserDefaultsTest, StandardStoreLivesInTheConfigFolderAndCanBeReplaced) {
    EXPECT_EQ(UserDefaults::defaultFile(), AppPaths::configDir() / "UserDefaults.xml");
    // With no replacement set, the standard store is the one in the config folder. The guard
    // restores the earlier state at the end of the test.
    ScopedStandardUserDefaults inTheConfigFolder(nullptr);
    UserDefaults& standard = UserDefaults::standardUserDefaults();
    EXPECT_EQ(standard.file(), UserDefaults::defaultFile());
    EXPECT_EQ(&standard, &UserDefaults::standardUserDefaults());
    ASSERT_TRUE(standard.setBool(true, "FIRST_DEVICE_DETECTED"));
    EXPECT_TRUE(fs::exists(AppPaths::configDir() / "UserDefaults.xml"));

    TempDir dir;
    auto replacement = std::make_shared<UserDefaults>(dir / "d.xml");
    // Nested inside the first guard and destroyed before it, so the two states are undone in the
    // right order.
    ScopedStandardUserDefaults scope(replacement);
    EXPECT_EQ(&UserDefaults::standardUserDefaults(), replacement.get());
    EXPECT_FALSE(UserDefaults::standardUserDefaults().hasKey("FIRST_DEVICE_DETECTED"));

    UserDefaults::setStandardUserDefaults(nullptr);  // the setter under test, inside the guard
    // The value set before the replacement is found again, since it was kept in the config folder
    // and not in the replacement.
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey("FIRST_DEVICE_DETECTED"));
    // This store writes to the config folder, which outlives the test, so the key is taken out
    // again.
    UserDefaults::standardUserDefaults().removeObjectForKey("FIRST_DEVICE_DETECTED");
}
}  // namespace
