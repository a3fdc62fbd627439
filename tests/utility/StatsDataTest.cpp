/*
 * Pins down how the "KEY=VALUE;" entries of a "stats.txt" become a MediaTypesItems record, and
 * what happens when the text is malformed or the file cannot be read. Most tests pass their text
 * to the fixture's read(), which writes it to a temporary folder and asks the shared StatsData for
 * the record. A size appears there both as a number and as text with a unit word, and the fixture
 * supplies its own unit words. Two tables of keys and getters let a test check one entry against
 * the other figures. The last test swaps the shared instance and follows its figures into the
 * media summary.
 */
#include "utility/StatsData.h"

#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/StringsTable.h"
#include "PlatformSeams.h"
#include "TempDir.h"
#include "utility/Utilities.h"
#include "UtilitySeams.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// A resources folder whose unit words cannot be mistaken for anything else,
// a service folder to hold "stats.txt", and captured console lines.
class StatsDataTest : public ::testing::Test {
protected:
    // The strings file is written first, then the application folder is switched, and only then is
    // the cache cleared. Otherwise a table loaded by an earlier test could still supply its unit
    // words here.
    void SetUp() override {
        m_savedAppDir = AppPaths::applicationDir();
        writeTextFile(m_app / "Resources" / "English.lproj" / "Localizable.strings",
                      "\"KB_TEXT\" = \"kU\";\n\"MB_TEXT\" = \"mU\";\n\"GB_TEXT\" = \"gU\";\n\"TB_TEXT\" = \"tU\";\n");
        m_applicationDirSeam.emplace(m_app.path());
        StringsTable::clearCache();
        m_preferredLanguageSeam.emplace("English");
        m_consoleSinkSeam.emplace([this](const std::string& line) { m_console.push_back(line); });
    }
    void TearDown() override {
        // The sink goes first because its lambda writes to this fixture's m_console.
        m_consoleSinkSeam.reset();
        m_sharedStatsDataSeam.reset();
        m_applicationDirSeam.reset();
        m_preferredLanguageSeam.reset();
        // Drops the invented unit words, so that tests running later in the process do not get
        // "kU" from the cache.
        StringsTable::clearCache();
    }

    // Writes the same file on each call, so a test may call it in a loop. The result is empty when
    // the text is malformed; an entry that is absent leaves its figure at zero.
    std::optional<MediaTypesItems> read(const std::string& text) {
        writeTextFile(m_drive / "stats.txt", text);
        return StatsData::sharedStatsData().mediaTypesFiles(m_drive.path(), false);
    }

    TempDir m_app;
    TempDir m_drive;
    fs::path m_savedAppDir;
    std::vector<std::string> m_console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationDir> m_applicationDirSeam;
    // Declared after m_console, so it is destroyed before the vector its lambda fills.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedPreferredLanguage> m_preferredLanguageSeam;
    std::optional<ScopedSharedStatsData> m_sharedStatsDataSeam;
};

// Every count and every size figure of the record, by name, so that a test
// can check that one key fills one figure and leaves all others alone.
struct CountField {
    // Key as it stands in "stats.txt", without the equals sign.
    const char* key;
    // Holds a pointer to a member function; std::function calls it on the record passed in.
    std::function<std::int32_t(const MediaTypesItems&)> get;
};
// The folder keys are left out on purpose: they fill no figure, which expectFolderFiguresUntouched
// checks.
const std::vector<CountField> kCountFields = {
    {"IMAGES.COUNT", &MediaTypesItems::images},
    {"MESSAGES.COUNT", &MediaTypesItems::messages},
    {"DOCS.COUNT", &MediaTypesItems::docs},
    {"CONTACTS.COUNT", &MediaTypesItems::contacts},
    {"POSTS.COUNT", &MediaTypesItems::posts},
    {"VIDEOS.COUNT", &MediaTypesItems::videos},
    {"USERSIMAGE.COUNT", &MediaTypesItems::userImages},
    {"USERSVIDEO.COUNT", &MediaTypesItems::userVideos},
};

struct SizeField {
    const char* key;
    // Must be a getter that returns a reference into the record. One returning by value would
    // leave this reference pointing at a string that is already gone.
    std::function<const std::string&(const MediaTypesItems&)> text;
    std::function<double(const MediaTypesItems&)> value;
    // Whether the size counts towards totalMediaSize; false for the two user figures.
    bool inTotal;
};
const std::vector<SizeField> kSizeFields = {
    {"IMAGES.SIZE", &MediaTypesItems::imagesSize, &MediaTypesItems::imagesSizeValue, true},
    {"MESSAGES.SIZE", &MediaTypesItems::messagesSize, &MediaTypesItems::messagesSizeValue, true},
    {"DOCS.SIZE", &MediaTypesItems::docsSize, &MediaTypesItems::docsSizeValue, true},
    {"CONTACTS.SIZE", &MediaTypesItems::contactsSize, &MediaTypesItems::contactsSizeValue, true},
    {"POSTS.SIZE", &MediaTypesItems::postsSize, &MediaTypesItems::postsSizeValue, true},
    {"VIDEOS.SIZE", &MediaTypesItems::videosSize, &MediaTypesItems::videosSizeValue, true},
    {"USERSIMAGE.SIZE", &MediaTypesItems::userImagesSize, &MediaTypesItems::userImagesSizeValue, false},
    {"USERSVIDEO.SIZE", &MediaTypesItems::userVideosSize, &MediaTypesItems::userVideosSizeValue, false},
};

// Holds even for text that contains FOLDER entries: the count and value stay 0 and the size text
// stays empty, not "0.0B".
void expectFolderFiguresUntouched(const MediaTypesItems& items) {
    EXPECT_EQ(items.folders(), 0);
    EXPECT_EQ(items.foldersSize(), "");
    EXPECT_EQ(items.foldersSizeValue(), 0);
}
}  // namespace

TEST_F(StatsDataTest, ImageFiguresAndTheTotalLeaveTheUserImagesOut) {
    // The total stays at 2048 and does not become 3072, although the user images have a size of
    // their own.
    auto items = read("IMAGES.COUNT=3;IMAGES.SIZE=2048;USERSIMAGE.SIZE=1024;");
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->images(), 3);
    EXPECT_EQ(items->imagesSizeValue(), 2048);
    EXPECT_EQ(items->imagesSize(), "2.0kU");
    EXPECT_EQ(items->userImagesSizeValue(), 1024);
    EXPECT_EQ(items->userImagesSize(), "1.0kU");
    EXPECT_EQ(items->totalMediaSizeValue(), 2048);
    EXPECT_EQ(items->totalMediaSize(), "2.0kU");
    // A successful reading writes nothing to the console.
    EXPECT_TRUE(m_console.empty());
}

TEST_F(StatsDataTest, EachCountKeyFillsItsOwnCountOnly) {
    for (const auto& field : kCountFields) {
        SCOPED_TRACE(field.key);
        auto items = read(std::string(field.key) + "=7;");
        ASSERT_TRUE(items.has_value());
        // The keys are compared as pointers, which works because both loops walk the same table.
        for (const auto& other : kCountFields)
            EXPECT_EQ(other.get(*items), other.key == field.key ? 7 : 0) << other.key;
        // A size that was never given has an empty text, whereas the total below always has one,
        // "0.0B" when nothing was added.
        for (const auto& size : kSizeFields) EXPECT_EQ(size.text(*items), "") << size.key;
        EXPECT_EQ(items->totalMediaSizeValue(), 0);
        EXPECT_EQ(items->totalMediaSize(), "0.0B");
    }
}

TEST_F(StatsDataTest, EachSizeKeyFillsItsTextAndValueAndTheTotalWhereItBelongs) {
    for (const auto& field : kSizeFields) {
        SCOPED_TRACE(field.key);
        // Chosen to tell the unit steps apart: 1500000 / 1000 / 1000 gives 1.5, while steps of
        // 1024 would give 1.4.
        auto items = read(std::string(field.key) + "=1500000;");
        ASSERT_TRUE(items.has_value());
        for (const auto& other : kSizeFields) {
            const bool same = std::string(other.key) == field.key;
            EXPECT_EQ(other.text(*items), same ? "1.5mU" : "") << other.key;
            EXPECT_EQ(other.value(*items), same ? 1500000 : 0) << other.key;
        }
        // The reverse of the check in the count test: a size entry leaves the counts alone.
        for (const auto& count : kCountFields) EXPECT_EQ(count.get(*items), 0) << count.key;
        EXPECT_EQ(items->totalMediaSizeValue(), field.inTotal ? 1500000 : 0);
        EXPECT_EQ(items->totalMediaSize(), field.inTotal ? "1.5mU" : "0.0B");
    }
}

TEST_F(StatsDataTest, AFileAsThePlugInCoreWritesItGivesEveryFigure) {
    // The sizes come before the counts here and the keys follow no order of the record, so the
    // reading must go by key and not by position.
    auto items = read(
        "VIDEOS.SIZE=2500000000;IMAGES.SIZE=3000;MESSAGES.SIZE=999;DOCS.SIZE=1001;CONTACTS.SIZE=0;POSTS.SIZE=20;"
        "FOLDER.SIZE=2500005020;USERSVIDEO.SIZE=2000000000;USERSIMAGE.SIZE=1000;VIDEOS.COUNT=2;IMAGES.COUNT=3;"
        "MESSAGES.COUNT=4;DOCS.COUNT=1;CONTACTS.COUNT=0;POSTS.COUNT=6;FOLDER.COUNT=16;USERSVIDEO.COUNT=1;"
        "USERSIMAGE.COUNT=1;");
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->videos(), 2);
    EXPECT_EQ(items->images(), 3);
    EXPECT_EQ(items->messages(), 4);
    EXPECT_EQ(items->docs(), 1);
    EXPECT_EQ(items->contacts(), 0);
    EXPECT_EQ(items->posts(), 6);
    EXPECT_EQ(items->userVideos(), 1);
    EXPECT_EQ(items->userImages(), 1);
    EXPECT_EQ(items->videosSize(), "2.5gU");
    EXPECT_EQ(items->imagesSize(), "3.0kU");
    EXPECT_EQ(items->messagesSize(), "999.0B");
    EXPECT_EQ(items->docsSize(), "1.0kU");
    // A zero size is still a size text.
    EXPECT_EQ(items->contactsSize(), "0.0B");
    EXPECT_EQ(items->postsSize(), "20.0B");
    EXPECT_EQ(items->userVideosSize(), "2.0gU");
    // Exactly 1000 is still shown in bytes, while 1001 for the documents already reads "1.0kU":
    // the unit changes only above the limit.
    EXPECT_EQ(items->userImagesSize(), "1000.0B");
    // 2,500,000,000 + 3000 + 999 + 1001 + 0 + 20; the user figures and the
    // folder figures are not added.
    EXPECT_EQ(items->totalMediaSizeValue(), 2500005020.0);
    EXPECT_EQ(items->totalMediaSize(), "2.5gU");
    expectFolderFiguresUntouched(*items);
}

TEST_F(StatsDataTest, TheFolderFiguresNeverReachTheRecord) {
    // These entries are well formed, so the reading succeeds; their values are simply dropped,
    // from the total as well.
    auto items = read("FOLDER.COUNT=12;FOLDER.SIZE=4096;");
    ASSERT_TRUE(items.has_value());
    expectFolderFiguresUntouched(*items);
    EXPECT_EQ(items->totalMediaSizeValue(), 0);
}

TEST_F(StatsDataTest, TextAfterTheLastSemicolonIsNotAnEntry) {
    // The videos entry lacks its closing semicolon, so it is ignored, and the entry before it
    // still counts. Leftover text does not fail the reading, unlike a bad piece between
    // semicolons.
    auto items = read("IMAGES.COUNT=3;VIDEOS.COUNT=5");
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->images(), 3);
    EXPECT_EQ(items->videos(), 0);
}

TEST_F(StatsDataTest, ALaterEntryWinsButBothSizesAreAddedToTheTotal) {
    // Each entry is applied as it is met. The images figure is overwritten, 1000 and then 500, but
    // the total grows each time, 1000 + 500 = 1500, so with a repeated key it no longer equals the
    // sum of the sizes shown.
    auto items = read("IMAGES.COUNT=3;IMAGES.SIZE=1000;IMAGES.COUNT=4;IMAGES.SIZE=500;");
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->images(), 4);
    EXPECT_EQ(items->imagesSizeValue(), 500);
    EXPECT_EQ(items->imagesSize(), "500.0B");
    EXPECT_EQ(items->totalMediaSizeValue(), 1500);
}

TEST_F(StatsDataTest, ValuesAreReadByTheirLeadingNumberAndKeysExactlyAsTheyStand) {
    struct Case {
        const char* text;
        std::int32_t images;
        double imagesSize;
    };
    // In the first case "12abc" gives 12 and "2.5e3xyz" gives 2.5 * 1000 = 2500. A value without a
    // leading number gives 0, and "0x10" stops at the x. Counts beyond 32 bits are held at INT_MAX
    // or INT_MIN. A space before a number is skipped, but a space in a key makes it an unknown
    // key, which is ignored. Empty text gives a record of zeros, not a failure.
    const std::vector<Case> cases = {
        {"IMAGES.COUNT=12abc;IMAGES.SIZE=2.5e3xyz;", 12, 2500},
        {"IMAGES.COUNT=abc;IMAGES.SIZE=abc;", 0, 0},
        {"IMAGES.COUNT= 8;IMAGES.SIZE= 16;", 8, 16},
        {"IMAGES.COUNT=-2;IMAGES.SIZE=-16;", -2, -16},
        {"IMAGES.COUNT=99999999999;IMAGES.SIZE=0x10;", INT_MAX, 0},
        {"IMAGES.COUNT=-99999999999;", INT_MIN, 0},
        // A second "=" ends the value.
        {"IMAGES.COUNT=4=5;IMAGES.SIZE=7=9;", 4, 7},
        // Keys are neither trimmed nor matched without case.
        {" IMAGES.COUNT=3;images.size=100;IMAGES.SIZE =100;", 0, 0},
        {"IMAGES.COUNT=;IMAGES.SIZE=;", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto items = read(c.text);
        ASSERT_TRUE(items.has_value());
        EXPECT_EQ(items->images(), c.images);
        EXPECT_EQ(items->imagesSizeValue(), c.imagesSize);
        // Images are the only sizes in these texts, so the total must equal them, negative values
        // included.
        EXPECT_EQ(items->totalMediaSizeValue(), c.imagesSize);
    }
}

TEST_F(StatsDataTest, APieceWithoutEqualsSignFailsTheWholeReading) {
    // An empty piece counts as one without an equals sign, which is why ";" and the doubled
    // semicolon fail. The good entry does not save the reading, whether it comes before or after
    // the bad piece.
    for (const char* text : {"IMAGES.COUNT=3;garbage;", "IMAGES.COUNT=3;;", ";", "garbage;IMAGES.COUNT=3;"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read(text).has_value());
    }
    // Malformed text is reported by the empty result alone; the console line belongs to files that
    // cannot be read.
    EXPECT_TRUE(m_console.empty());
}

TEST_F(StatsDataTest, AnUnreadableFileGivesZerosAfterAConsoleLine) {
    struct Case {
        const char* what;
        // Receives the path where "stats.txt" is expected and puts the obstacle there; the first
        // case leaves it empty.
        std::function<void(const fs::path&)> prepare;
        std::string reason;
    };
    // The contents show that nothing is taken from a refused file. The valid count before the
    // broken bytes must not appear, and the oversized file is all semicolons, which would give an
    // empty result if it were parsed.
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&) {}, "No such file or directory"},
        {"a folder", [](const fs::path& f) { fs::create_directories(f); }, "The path is a folder."},
        {"not UTF-8", [](const fs::path& f) { writeTextFile(f, "IMAGES.COUNT=3;\xff\xfe;"); },
         "The file is not UTF-8 text."},
        {"too large", [](const fs::path& f) { writeTextFile(f, std::string(StatsData::kMaxStatsFileBytes + 1, ';')); },
         "The file is larger than " + std::to_string(StatsData::kMaxStatsFileBytes) + " bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, since one of them makes a directory where the next needs a
        // file.
        TempDir folder;
        const fs::path file = folder / "stats.txt";
        c.prepare(file);
        // The sink only appends, so the lines of the previous case must go before the count below
        // means anything.
        m_console.clear();
        auto items = StatsData::sharedStatsData().mediaTypesFiles(folder.path(), true);
        ASSERT_TRUE(items.has_value());
        for (const auto& count : kCountFields) EXPECT_EQ(count.get(*items), 0) << count.key;
        for (const auto& size : kSizeFields) {
            EXPECT_EQ(size.text(*items), "") << size.key;
            EXPECT_EQ(size.value(*items), 0) << size.key;
        }
        EXPECT_EQ(items->totalMediaSize(), "0.0B");
        EXPECT_EQ(items->totalMediaSizeValue(), 0);
        ASSERT_EQ(m_console.size(), 1u);
        // The path and the reason share one console line, parted by a line break inside it.
        EXPECT_EQ(m_console[0], "Error reading file at " + file.string() + "\n" + c.reason);
    }
}

TEST_F(StatsDataTest, TheExportFlagChangesNothing) {
    // One file is read twice, so any difference between the two records could come only from the
    // flag.
    writeTextFile(m_drive / "stats.txt", "DOCS.COUNT=2;DOCS.SIZE=3000;USERSVIDEO.SIZE=5;");
    auto plain = StatsData::sharedStatsData().mediaTypesFiles(m_drive.path(), false);
    auto forExport = StatsData::sharedStatsData().mediaTypesFiles(m_drive.path(), true);
    ASSERT_TRUE(plain && forExport);
    EXPECT_EQ(plain->docs(), forExport->docs());
    EXPECT_EQ(plain->docsSize(), forExport->docsSize());
    EXPECT_EQ(plain->userVideosSizeValue(), forExport->userVideosSizeValue());
    EXPECT_EQ(plain->totalMediaSize(), forExport->totalMediaSize());
}

TEST_F(StatsDataTest, TheSharedInstanceIsOneAndCanBeStoodInFor) {
    // Kept to check at the end that the default instance is the one that comes back.
    StatsData& first = StatsData::sharedStatsData();
    EXPECT_EQ(&first, &StatsData::sharedStatsData());

    // The media summary reads its statistics through the shared instance.
    class FixedStatistics : public StatsData {
    public:
        // Ignores its arguments and returns words that no file could produce, so they are easy to
        // recognise in the summary.
        std::optional<MediaTypesItems> mediaTypesFiles(const fs::path&, bool) override {
            MediaTypesItems items;
            items.setContacts(5);
            items.setContactsSize("five");
            items.setTotalMediaSize("all");
            return items;
        }
    };
    auto standIn = std::make_shared<FixedStatistics>();
    m_sharedStatsDataSeam.emplace(standIn);
    EXPECT_EQ(&StatsData::sharedStatsData(), standIn.get());
    auto summary = Utilities::getMediasForService("Gmail", m_drive.path(), false, "");
    ASSERT_TRUE(summary.has_value());
    // Kinds with a count of zero add no text, and the space at the end is part of the expected
    // result.
    EXPECT_EQ(summary->mediaItems, "5 Contact(s) (five) ");
    EXPECT_EQ(summary->totalMediaSize, "all");

    m_sharedStatsDataSeam.emplace(nullptr);
    EXPECT_EQ(&StatsData::sharedStatsData(), &first);
}
