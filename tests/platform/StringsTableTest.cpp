/*
 * Exercises the strings tables in two stages: first the parser on texts in memory, then lookups on
 * language folders written to a temp folder. The fixture points the application folder there and
 * unsets the language variables, so neither the shipped tables nor the user's locale can answer.
 * Tables are kept once read, so a test that rewrites a file must clear the cache before it can see
 * the change. The cache, the application folder and the environment are shared by the whole
 * process, which is why the fixture puts them in order on both sides of a test.
 */
#include "platform/AppPaths.h"
#include "platform/StringsTable.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- parsing

struct ParseCase {
    // Printed with a failure to tell which row went wrong.
    const char* name;
    std::string text;
    // Compared as a whole map, so a surplus pair fails just as a missing one does.
    std::map<std::string, std::string> expected;
};

// Raw literals hand the backslashes to the parser untouched. \U2122 becomes the three bytes E2 84
// A2. The pair D83D DE00 joins into one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four
// bytes in UTF-8. An escape with no meaning loses its backslash, so \q reads as q.
TEST(StringsTableParse, ReadsPairsCommentsAndEscapes) {
    // A text without pairs is valid and gives an empty map. A bare word may contain a single
    // slash, as in a/b:c-d, but ends where // begins a comment.
    const std::vector<ParseCase> cases = {
        {"empty text", "", {}},
        {"only comments", "/* a */\n// b\n  /* c\n d */", {}},
        {"one pair", "\"KB_TEXT\" = \"KB\";", {{"KB_TEXT", "KB"}}},
        {"spacing and line breaks", "  \"a\"\n=\n\"b\"\n;\n\"c\"=\"d\";", {{"a", "b"}, {"c", "d"}}},
        {"comments between tokens", "/*x*/\"a\"/*y*/=//z\n\"b\"/**/;", {{"a", "b"}}},
        {"comment markers inside a string stay text", "\"a\" = \"/* not */ // text\";", {{"a", "/* not */ // text"}}},
        {"quote and backslash escapes", R"("k\"ey" = "say \"hi\" \\ done";)", {{"k\"ey", "say \"hi\" \\ done"}}},
        {"line and tab escapes", R"("a" = "one\ntwo\tthree\r";)", {{"a", "one\ntwo\tthree\r"}}},
        {"unicode escape", R"("tm" = "Harbor\U2122";)", {{"tm", "Harbor\xE2\x84\xA2"}}},
        {"lower-case unicode escape", R"("e" = "\u00e9";)", {{"e", "\xC3\xA9"}}},
        {"surrogate pair escape", R"("s" = "\UD83D\UDE00";)", {{"s", "\xF0\x9F\x98\x80"}}},
        {"single quote escape and unknown escape", R"("a" = "it\'s \q";)", {{"a", "it's q"}}},
        {"UTF-8 text as is", "\"ja\" = \"\xE5\x86\x99\xE7\x9C\x9F\";", {{"ja", "\xE5\x86\x99\xE7\x9C\x9F"}}},
        {"byte-order mark skipped", "\xEF\xBB\xBF\"a\" = \"b\";", {{"a", "b"}}},
        {"bare words", "KB_TEXT = KB;\napp.path = a/b:c-d;", {{"KB_TEXT", "KB"}, {"app.path", "a/b:c-d"}}},
        {"comment right after a bare word", "a = b// note\n;", {{"a", "b"}}},
        {"empty value", "\"a\" = \"\";", {{"a", ""}}},
        {"later key wins", "\"a\" = \"1\"; \"a\" = \"2\";", {{"a", "2"}}},
        {"placeholders kept", "\"Error_153\" = \"Drive {0} gone.{1}\";", {{"Error_153", "Drive {0} gone.{1}"}}},
    };
    for (const auto& c : cases) {
        std::string error;
        auto parsed = StringsTable::parse(c.text, &error);
        // Leaves the test at the first refused text, because the next line reads the parsed value.
        ASSERT_TRUE(parsed.has_value()) << c.name << ": " << error;
        EXPECT_EQ(*parsed, c.expected) << c.name;
    }
}

// One fault refuses the whole text, even when a complete pair stands before it, as in the stray
// text and open comment rows. Bytes are checked outside strings too: the truncated UTF-8 follows a
// finished pair.
TEST(StringsTableParse, RefusesMalformedText) {
    // The UTF-16 row gives its length of 8 because every second character is a NUL after the two
    // leading bytes; a plain literal would be cut at the first one.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing semicolon", "\"a\" = \"b\""},
        {"missing equals", "\"a\" \"b\";"},
        {"missing value", "\"a\" = ;"},
        {"key without value", "\"a\";"},
        {"unterminated string", "\"a\" = \"b;"},
        {"unterminated comment", "\"a\" = \"b\"; /* open"},
        {"short unicode escape", R"("a" = "\U12";)"},
        {"bad hex digit", R"("a" = "\U12G4";)"},
        {"lone high surrogate", R"("a" = "\UD83D x";)"},
        {"lone low surrogate", R"("a" = "\UDE00";)"},
        {"stray text", "\"a\" = \"b\"; }"},
        {"invalid UTF-8", "\"a\" = \"\xC3\x28\";"},
        {"overlong UTF-8", "\"a\" = \"\xC0\xAF\";"},
        {"truncated UTF-8", "\"a\" = \"b\"; \xE2\x84"},
        {"UTF-16 text", std::string("\xFF\xFE\"\0a\0\"\0", 8)},
    };
    for (const auto& [name, text] : cases) {
        std::string error;
        EXPECT_FALSE(StringsTable::parse(text, &error).has_value()) << name;
        // A refusal must also say why, or the caller has nothing to report.
        EXPECT_FALSE(error.empty()) << name;
    }
}

TEST(StringsTableParse, ReportsTheLineOfAnError) {
    std::string error;
    ASSERT_FALSE(StringsTable::parse("\"a\" = \"b\";\n\"c\" = \"d\"\n\"e\" = \"f\";", &error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
}

// ---------------------------------------------------------------- tables on disk

// Points the application folder at a temp folder with its own language
// folders, and puts everything back afterwards.
class StringsTableFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedAppDir = AppPaths::applicationDir();
        m_applicationDirSeam.emplace(m_dir.path());
        // Cleared after the folder has changed, so that no table read from the previous folder can
        // answer.
        StringsTable::clearCache();
        for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(var);
            // An unset variable is kept as nullopt, apart from one set to an empty text, so that
            // TearDown can restore either state. The value is copied before unsetenv, since
            // getenv's pointer can't be relied on afterwards.
            m_savedEnv.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(var);
        }
    }
    void TearDown() override {
        for (const auto& [var, value] : m_savedEnv) {
            if (value)
                setenv(var.c_str(), value->c_str(), 1);
            else
                unsetenv(var.c_str());
        }
        m_applicationDirSeam.reset();
        // Comes after the folder is put back, so the temp folder's tables don't linger for
        // whatever runs next in this process.
        StringsTable::clearCache();
    }

    // Writes Resources/<language>.lproj/<table>.strings under the temp folder. An empty text is
    // enough to make a language exist, which the tests that only choose a language make use of.
    void writeTable(const std::string& language, const std::string& table, const std::string& text) {
        writeTextFile(m_dir / "Resources" / (language + ".lproj") / (table + ".strings"), text);
    }

    // Declared before the seam, so the folder is removed only after the application folder has
    // been put back.
    TempDir m_dir;
    std::filesystem::path m_savedAppDir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_savedEnv;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationDir> m_applicationDirSeam;
};

TEST_F(StringsTableFiles, LooksUpByLanguageAndTable) {
    writeTable("English", "Localizable", "\"KB_TEXT\" = \"KB\";");
    writeTable("French", "Localizable", "\"KB_TEXT\" = \"Ko\";");
    writeTable("French", "Other", "\"KB_TEXT\" = \"kilo\";");

    EXPECT_EQ(StringsTable::lookupIn("KB_TEXT", "Localizable", "English"), "KB");
    EXPECT_EQ(StringsTable::lookupIn("KB_TEXT", "Localizable", "French"), "Ko");
    EXPECT_EQ(StringsTable::lookupIn("KB_TEXT", "Other", "French"), "kilo");
    // The table was found but lacks the key. The caller gets the same nullopt as for a missing
    // table or folder.
    EXPECT_EQ(StringsTable::lookupIn("MB_TEXT", "Localizable", "French"), std::nullopt);
    EXPECT_EQ(StringsTable::lookupIn("KB_TEXT", "Other", "English"), std::nullopt);       // no such table
    EXPECT_EQ(StringsTable::lookupIn("KB_TEXT", "Localizable", "German"), std::nullopt);  // no such folder
    EXPECT_EQ(StringsTable::table("Localizable", "French").size(), 1u);
}

TEST_F(StringsTableFiles, KeepsATableOnceRead) {
    writeTable("English", "Localizable", "\"a\" = \"first\";");
    EXPECT_EQ(StringsTable::lookupIn("a", "Localizable", "English"), "first");
    writeTable("English", "Localizable", "\"a\" = \"second\";");
    // The file has changed, yet the old text is expected: the table isn't read again until the
    // cache is cleared.
    EXPECT_EQ(StringsTable::lookupIn("a", "Localizable", "English"), "first");
    StringsTable::clearCache();
    EXPECT_EQ(StringsTable::lookupIn("a", "Localizable", "English"), "second");
}

// The missing semicolon spoils the table for all its keys, including the well-formed second pair.
// Callers see no exception, just a table without texts.
TEST_F(StringsTableFiles, MalformedTableGivesNoTexts) {
    writeTable("English", "Localizable", "\"a\" = \"b\"\n\"c\" = \"d\";");
    EXPECT_EQ(StringsTable::lookupIn("a", "Localizable", "English"), std::nullopt);
    EXPECT_TRUE(StringsTable::table("Localizable", "English").empty());
}

TEST_F(StringsTableFiles, NamesThatLeaveTheResourcesAreRefused) {
    // Placed where Resources/../secret.lproj leads, so a lookup that simply joined the names would
    // find "outside". The nullopt for "../secret" thus comes from refusing the name, not from a
    // missing file.
    writeTextFile(m_dir / "secret.lproj" / "Localizable.strings", "\"a\" = \"outside\";");
    writeTable("English", "Localizable", "\"a\" = \"inside\";");
    for (const std::string bad : {"../secret", "..", "", "English/../../secret", "Eng\nlish"}) {
        EXPECT_EQ(StringsTable::lookupIn("a", "Localizable", bad), std::nullopt) << bad;
        // The table name becomes part of the path as well, so it is held to the same rule as the
        // language.
        EXPECT_EQ(StringsTable::lookupIn("a", bad, "English"), std::nullopt) << bad;
        EXPECT_FALSE(StringsTable::hasLanguage(bad)) << bad;
    }
}

TEST_F(StringsTableFiles, ListsLanguageFolders) {
    writeTable("French", "Localizable", "");
    writeTable("de", "Localizable", "");
    writeTable("English", "Localizable", "");
    writeTextFile(m_dir / "Resources" / "notes.lproj", "a file, not a folder");
    writeTextFile(m_dir / "Resources" / "KTH" / "x.xml", "<x/>");
    // The order is by byte value, which puts capitals first: "de" comes after "French". The plain
    // file named notes.lproj and the folder without the .lproj ending are left out.
    EXPECT_EQ(StringsTable::availableLanguages(), (std::vector<std::string>{"English", "French", "de"}));
    EXPECT_TRUE(StringsTable::hasLanguage("French"));
    EXPECT_FALSE(StringsTable::hasLanguage("notes"));
}

// One environment and the folder it should select. Variables not named in env are unset for that
// case.
struct EnvCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::string expected;
};

// LANGUAGE is asked first, then LC_ALL, LC_MESSAGES and LANG. "ru:de:fr" gives German, as ru has
// no folder and de is next in the list. pt_BR keeps its region because a folder of that exact name
// exists, whereas fr_FR ends at French. If nothing fits, English is chosen.
TEST_F(StringsTableFiles, ChoosesThePreferredLanguageFromTheEnvironment) {
    for (const char* lang : {"English", "French", "German", "Chinese", "pt_BR"}) writeTable(lang, "Localizable", "");
    const std::vector<EnvCase> cases = {
        {"nothing set", {}, "English"},
        {"LANG with region and encoding", {{"LANG", "fr_FR.UTF-8"}}, "French"},
        {"LANG with modifier", {{"LANG", "de_DE@euro"}}, "German"},
        {"chinese region", {{"LANG", "zh_CN.UTF-8"}}, "Chinese"},
        {"exact region folder", {{"LANG", "pt_BR.UTF-8"}}, "pt_BR"},
        {"C locale", {{"LANG", "C.UTF-8"}}, "English"},
        {"POSIX locale", {{"LANG", "POSIX"}}, "English"},
        {"language without a folder", {{"LANG", "ru_RU.UTF-8"}}, "English"},
        {"LC_MESSAGES over LANG", {{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, "German"},
        {"LC_ALL over LC_MESSAGES", {{"LC_ALL", "zh_CN"}, {"LC_MESSAGES", "de_DE"}}, "Chinese"},
        {"LANGUAGE list first match", {{"LANGUAGE", "ru:de:fr"}, {"LANG", "fr_FR.UTF-8"}}, "German"},
        {"LANGUAGE without match falls to LANG", {{"LANGUAGE", "ru:pl"}, {"LANG", "fr_FR.UTF-8"}}, "French"},
        {"folder name itself", {{"LANG", "French"}}, "French"},
    };
    for (const auto& c : cases) {
        // Variables from the case before must go first: a leftover LC_ALL, for instance, would
        // outrank the LANG of each later case.
        for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(var);
        for (const auto& [var, value] : c.env) setenv(var.c_str(), value.c_str(), 1);
        // Without this, a choice kept from the case before could answer for the new environment.
        StringsTable::clearCache();
        EXPECT_EQ(StringsTable::preferredLanguage(), c.expected) << c.name;
    }
}

// No folder is called English here and Italian has none at all, so the fallback must accept the
// short code "en". The second half finds "fr" from fr_CA, although no folder bears the region.
TEST_F(StringsTableFiles, FallsBackToAnEnglishCodeFolder) {
    writeTable("en", "Localizable", "");
    writeTable("fr", "Localizable", "");
    setenv("LANG", "it_IT.UTF-8", 1);
    EXPECT_EQ(StringsTable::preferredLanguage(), "en");
    setenv("LANG", "fr_CA.UTF-8", 1);
    // The environment has changed since the last question, so the earlier choice must be dropped.
    StringsTable::clearCache();
    EXPECT_EQ(StringsTable::preferredLanguage(), "fr");
}

TEST_F(StringsTableFiles, LookupUsesThePreferredLanguageAndItsOverride) {
    writeTable("English", "Localizable", "\"KB_TEXT\" = \"KB\"; \"only_en\" = \"E\";");
    writeTable("French", "Localizable", "\"KB_TEXT\" = \"Ko\";");
    setenv("LANG", "fr_FR.UTF-8", 1);

    EXPECT_EQ(StringsTable::lookup("KB_TEXT"), "Ko");
    EXPECT_EQ(StringsTable::localizedString("KB_TEXT"), "Ko");
    // The key exists in English, but a lookup doesn't borrow from there when the preferred
    // language lacks it.
    EXPECT_EQ(StringsTable::lookup("only_en"), std::nullopt);
    EXPECT_EQ(StringsTable::localizedString("only_en"), "only_en");  // the key itself when missing
    // A table that doesn't exist is treated like a missing key: the key itself comes back.
    EXPECT_EQ(StringsTable::localizedString("KB_TEXT", "Missing"), "KB_TEXT");

    {
        // The override wins over LANG while this block lasts. The cache isn't cleared around it,
        // so the change must take effect by itself in both directions.
        ScopedPreferredLanguage english("English");
        EXPECT_EQ(StringsTable::preferredLanguage(), "English");
        EXPECT_EQ(StringsTable::localizedString("KB_TEXT"), "KB");
    }
    EXPECT_EQ(StringsTable::localizedString("KB_TEXT"), "Ko");
}

// Nothing has been looked up since SetUp cleared the cache, so the threads meet tables that are
// still unread. Four threads ask for each language, which mixes readers of the same table with
// readers of another.
TEST_F(StringsTableFiles, ConcurrentFirstLookupsAgree) {
    std::string text;
    // Adds lines such as "k7" = "v7"; so the right answer can be worked out from the key alone.
    for (int i = 0; i < 500; ++i) text += "\"k" + std::to_string(i) + "\" = \"v" + std::to_string(i) + "\";\n";
    writeTable("English", "Localizable", text);
    writeTable("French", "Localizable", text);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop changes it while threads are running. The counter is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([t, &wrong] {
            const std::string language = (t % 2) ? "English" : "French";
            for (int i = 0; i < 500; ++i) {
                auto v = StringsTable::lookupIn("k" + std::to_string(i), "Localizable", language);
                // Mistakes are counted in an atomic and judged once at the end, instead of
                // reporting from eight threads at a time.
                if (!v || *v != "v" + std::to_string(i)) ++wrong;
            }
        });
    }
    // Must come before the count is read, and before the fixture removes the files the threads may
    // be reading.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
