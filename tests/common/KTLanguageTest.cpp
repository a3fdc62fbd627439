/*
 * Checks how texts are found by culture: a culture code gives a language name, that name picks an
 * .lproj folder under Resources, and the Localizable.strings inside answers the key. The fixture
 * writes three small tables to a temp application folder, so the same key reads differently in
 * each language. Two tables live side by side in process-wide state: the application's, which
 * follows the application culture or setLanguage, and the device's, which follows the culture
 * passed with each lookup. As that state outlives a test, the fixture clears it at both ends.
 */
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "platform/AppPaths.h"
#include "platform/StringsTable.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Opt = std::optional<std::string>;

TEST(KTLanguageCodes, MapsTheSevenCulturesAndFallsBackToEnglish) {
    // The language part alone is not enough: "fr-FR" gives French, but "fr" and "fr-CA" give
    // English, as do an empty and an absent code.
    const std::vector<std::pair<Opt, std::string>> cases = {
        {"en-US", "English"},      {"fr-FR", "French"},  {"es-ES", "Spanish"}, {"ja-JP", "Japanese"},
        {"zh-CHS", "Chinese"},     {"it-IT", "Italian"}, {"de-DE", "German"},  {"zh-CN", "English"},
        {"fr-CA", "English"},      {"en-us", "English"}, {"fr", "English"},    {"", "English"},
        {std::nullopt, "English"},
    };
    for (const auto& [culture, name] : cases)
        EXPECT_EQ(KTLanguage::languageNameFromCode(culture), name) << culture.value_or("(none)");
}

// Language folders of our own in a temp application folder, with texts that
// tell the tables apart.
class KTLanguageTables : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedAppDir = AppPaths::applicationDir();
        m_applicationDirSeam.emplace(m_dir.path());
        // Drops tables loaded by earlier tests, so that lookups are answered from the files
        // written below.
        StringsTable::clearCache();
        KTLanguage::reset();
        // Only English has the Picasa and "Empty" entries. French lacks them on purpose, which
        // lets a test see the key come back for a text that is missing.
        table("English",
              "\"Greeting\" = \"Hello\";\n\"GoogleDocs_FolderName\" = \"Docs EN\";\n"
              "\"Picasa_FolderName\" = \"Picasa EN\";\n\"Empty\" = \"\";");
        table("French", "\"Greeting\" = \"Bonjour\";\n\"GoogleDocs_FolderName\" = \"Docs FR\";");
        table("German", "\"Greeting\" = \"Hallo\";\n\"GoogleDocs_FolderName\" = \"Docs DE\";");
        // Chinese has a folder without a table; Japanese has no folder at all.
        std::filesystem::create_directories(m_dir / "Resources" / "Chinese.lproj");
    }
    // The cache is cleared last, once the application folder is put back, so no text read from the
    // temp folder reaches the next test.
    void TearDown() override {
        KTLanguage::reset();
        m_applicationDirSeam.reset();
        StringsTable::clearCache();
    }
    // The name goes into the path as it is: "French" ends up in
    // Resources/French.lproj/Localizable.strings. The parent folders need not exist beforehand.
    void table(const std::string& language, const std::string& text) {
        writeTextFile(m_dir / "Resources" / (language + ".lproj") / "Localizable.strings", text);
    }

    // Declared before the seams and so destroyed after them: the folder outlasts whatever still
    // points into it.
    TempDir m_dir;
    std::filesystem::path m_savedAppDir;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationDir> m_applicationDirSeam;
    // emplace on a filled optional destroys the old seam before it builds the new one, so a loop
    // over cultures never stacks them.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

// With no table loaded, even a given alternative is not returned. That differs from a loaded table
// that lacks the key, where the alternative or the key comes back.
TEST_F(KTLanguageTables, NothingBeforeACultureIsApplied) {
    EXPECT_EQ(KTLanguage::localizedString("Greeting"), std::nullopt);
    EXPECT_EQ(KTLanguage::localizedString("Greeting", Opt("alternative")), std::nullopt);
    EXPECT_EQ(KTLanguage::applicationLanguageFolder(), std::nullopt);
    // The last argument selects the application table, so "fr-FR" is not used here and the answer
    // is none, although a French text exists.
    EXPECT_EQ(KTLanguage::localizedServiceFolderName("Google Docs", "fr-FR", true), std::nullopt);
}

TEST_F(KTLanguageTables, ApplicationTableFollowsTheCulture) {
    struct Case {
        Opt culture;
        Opt greeting;
    };
    const std::vector<Case> cases = {
        {"fr-FR", "Bonjour"},    {"de-DE", "Hallo"},
        {"en-US", "Hello"},      {"xx-YY", "Hello"},      // any other culture is English
        {std::nullopt, "Hello"}, {"zh-CHS", "Greeting"},  // folder without a table: the key comes back
        {"ja-JP", std::nullopt},                          // no folder: no table
    };
    for (const auto& c : cases) {
        // Nothing is reset between rounds, so each culture has to push out the table before it. A
        // leftover would show: "zh-CHS" comes right after a round that answered "Hello", yet must
        // give the bare key.
        m_applicationLanguageSeam.emplace(c.culture);
        EXPECT_EQ(KTLanguage::localizedString("Greeting"), c.greeting) << c.culture.value_or("(none)");
    }
}

TEST_F(KTLanguageTables, SetLanguageTakesAFolderName) {
    KTLanguage::setLanguage("German");
    EXPECT_EQ(KTLanguage::localizedString("Greeting"), "Hallo");
    EXPECT_EQ(KTLanguage::applicationLanguageFolder(), "German");
    // An unknown language has to drop the German table; keeping it would still answer "Hallo".
    KTLanguage::setLanguage("Klingon");
    EXPECT_EQ(KTLanguage::localizedString("Greeting"), std::nullopt);
    // Joined to the Resources folder, this path would lead to the existing English.lproj. No
    // answer therefore means that the name itself is refused, not that a folder is lacking.
    KTLanguage::setLanguage("../Resources/English");
    EXPECT_EQ(KTLanguage::localizedString("Greeting"), std::nullopt);
}

TEST_F(KTLanguageTables, MissingTextGivesTheAlternativeOrTheKey) {
    m_applicationLanguageSeam.emplace("en-US");
    struct Case {
        std::string key;
        Opt alter;
        Opt expected;
    };
    const std::vector<Case> cases = {
        {"Greeting", Opt("alt"), "Hello"},  // a text beats the alternative
        {"Error_153", std::nullopt, "Error_153"},
        {"Error_153", Opt(""), "Error_153"},  // an empty alternative counts as none
        {"Error_153", Opt("alt"), "alt"},
        {"Empty", Opt("alt"), ""},  // a key with an empty text has a text
    };
    for (const auto& c : cases)
        EXPECT_EQ(KTLanguage::localizedString(c.key, c.alter), c.expected)
            << c.key << "/" << c.alter.value_or("(none)");
}

TEST_F(KTLanguageTables, DeviceTableSwitchesOnlyForAnotherLanguage) {
    // The reset in SetUp leaves the device side without a language, so the change counter checked
    // below counts from zero.
    EXPECT_EQ(KTLanguage::deviceLanguageFolder(), std::nullopt);
    EXPECT_EQ(KTLanguage::deviceLocalizedString("Greeting", std::nullopt, "fr-FR"), "Bonjour");
    EXPECT_EQ(KTLanguage::deviceLanguageFolder(), "French");
    EXPECT_EQ(KTLanguage::deviceTableChanges(), 1u);

    // Asking again for the culture in use must reuse its table; the counter would read 2 if it
    // were loaded anew.
    EXPECT_EQ(KTLanguage::deviceLocalizedString("Greeting", std::nullopt, "fr-FR"), "Bonjour");
    EXPECT_EQ(KTLanguage::deviceTableChanges(), 1u);

    EXPECT_EQ(KTLanguage::deviceLocalizedString("Greeting", std::nullopt, "de-DE"), "Hallo");
    EXPECT_EQ(KTLanguage::deviceLanguageFolder(), "German");
    EXPECT_EQ(KTLanguage::deviceTableChanges(), 2u);

    // The device table does not touch the application table, nor the reverse.
    EXPECT_EQ(KTLanguage::localizedString("Greeting"), std::nullopt);
    m_applicationLanguageSeam.emplace("en-US");
    EXPECT_EQ(KTLanguage::deviceLocalizedString("Greeting", std::nullopt, "de-DE"), "Hallo");
    EXPECT_EQ(KTLanguage::localizedString("Greeting"), "Hello");

    // Takes a culture code, unlike setLanguage, which takes a folder name such as "German".
    KTLanguage::setDeviceLanguage("fr-FR");
    EXPECT_EQ(KTLanguage::deviceLanguageFolder(), "French");
    EXPECT_EQ(KTLanguage::deviceLocalizedString("Nope", Opt("alt"), "fr-FR"), "alt");
    EXPECT_EQ(KTLanguage::deviceLocalizedString("Nope", std::nullopt, "fr-FR"), "Nope");
}

// The alternative stands in for a missing text, not for a missing table: "ja-JP" has no folder, so
// "alt" is not returned and no device language is recorded.
TEST_F(KTLanguageTables, DeviceCultureWithoutAFolderGivesNothing) {
    EXPECT_EQ(KTLanguage::deviceLocalizedString("Greeting", Opt("alt"), "ja-JP"), std::nullopt);
    EXPECT_EQ(KTLanguage::deviceLanguageFolder(), std::nullopt);
    // Codes are matched whole. If the "it-IT" at the start counted, the language would be Italian,
    // which has no folder here, and the answer would be none instead of the English text.
    EXPECT_EQ(KTLanguage::deviceLocalizedString("Greeting", std::nullopt, "it-IT-unknown"), "Hello");
}

TEST_F(KTLanguageTables, ServiceFolderNames) {
    // German differs from every culture in the cases below, so an answer taken from the wrong
    // table shows at once.
    m_applicationLanguageSeam.emplace("de-DE");
    struct Case {
        std::string service;
        Opt culture;
        bool useApp;
        Opt expected;
    };
    // Case is ignored but the space counts: "GOOGLE DOCS" is known, "GoogleDocs" is not. A known
    // service becomes a key such as GoogleDocs_FolderName, which is then looked up; an unknown one
    // gives none.
    const std::vector<Case> cases = {
        {"Google Docs", "fr-FR", false, "Docs FR"},
        {"GOOGLE DOCS", "en-US", false, "Docs EN"},
        {"google docs", "fr-FR", true, "Docs DE"},  // the application culture wins
        {"Picasa", "en-US", false, "Picasa EN"},
        {"picasa", "fr-FR", false, "Picasa_FolderName"},  // no text: the key names the folder
        {"Gmail", "en-US", false, "Gmail_FolderName"},
        {"Picasa Web Albums", "en-US", false, std::nullopt},
        {"GoogleDocs", "en-US", false, std::nullopt},
        {"", "en-US", true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KTLanguage::localizedServiceFolderName(c.service, c.culture, c.useApp), c.expected)
            << c.service << " " << c.culture.value_or("(none)") << " " << c.useApp;
}

TEST_F(KTLanguageTables, BundleForLocalization) {
    // These lookups use short folder names, apart from the language tables: "de-DE" finds nothing
    // below, although German.lproj exists.
    std::filesystem::create_directories(m_dir / "Resources" / "en.lproj");
    std::filesystem::create_directories(m_dir / "Resources" / "fr.lproj");
    const auto resources = AppPaths::resourcesDir();
    EXPECT_EQ(KTLanguage::bundleForLocalization(std::nullopt), resources);
    EXPECT_EQ(KTLanguage::bundleForLocalization("en-US"), resources / "en.lproj");
    EXPECT_EQ(KTLanguage::bundleForLocalization("fr-FR"), resources / "fr.lproj");
    EXPECT_EQ(KTLanguage::bundleForLocalization("fr"), resources / "fr.lproj");
    EXPECT_EQ(KTLanguage::bundleForLocalization("de-DE"), std::nullopt);
    // Empty is not the same as absent: without a culture the Resources folder itself is returned,
    // with an empty one nothing.
    EXPECT_EQ(KTLanguage::bundleForLocalization(""), std::nullopt);
    EXPECT_EQ(KTLanguage::bundleForLocalization("../en-US"), std::nullopt);
}

// Plug-ins ask on the worker while drive detection asks on the main thread,
// each for its own drive's culture: every answer must come from the table of
// the culture asked for, however the switches interleave.
TEST_F(KTLanguageTables, ConcurrentDeviceLookupsUseTheirOwnCulture) {
    // Threads only count mismatches here; the single check follows after the join.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    const std::vector<std::pair<std::string, std::string>> asks = {
        {"fr-FR", "Bonjour"}, {"de-DE", "Hallo"}, {"en-US", "Hello"}};
    // Six threads share three cultures by t % 3, so threads 0 and 3 both ask for French. Lookups
    // thus meet others for the same culture as well as for different ones.
    for (int t = 0; t < 6; ++t) {
        // t is copied because the loop goes on changing it. The two references stay valid because
        // the threads are joined before the locals go.
        threads.emplace_back([t, &asks, &wrong] {
            const auto& [culture, expected] = asks[static_cast<std::size_t>(t) % asks.size()];
            for (int i = 0; i < 300; ++i)
                if (KTLanguage::deviceLocalizedString("Greeting", std::nullopt, culture) != expected) ++wrong;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
