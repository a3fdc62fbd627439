/*
 * Pins down the texts and disk checks of Utilities: dates, sizes, error messages, volume space,
 * folder sizes, the login item and the media summaries. The fixture gives each test a temporary
 * application folder with invented unit words, plus a fixed locale and time zone, so results do
 * not depend on the machine. Tests then swap in further seams, such as a fake volume or a console
 * sink, call Utilities and compare exact results. Because the string table is cached, a change of
 * application folder or table has to be followed by clearing that cache.
 */
#include "utility/Utilities.h"

#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "platform/LoginItems.h"
#include "platform/StringsTable.h"
#include "platform/VolumeSpace.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {
// Runs against an application folder of its own whose "Localizable" table
// has unit words that cannot be mistaken for anything else.
class UtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be read before useTable(), which replaces the application folder.
        m_savedAppDir = AppPaths::applicationDir();
        useTable(
            "\"KB_TEXT\" = \"kU\";\n\"MB_TEXT\" = \"mU\";\n\"GB_TEXT\" = \"gU\";\n\"TB_TEXT\" = \"tU\";\n"
            "\"Error_153\" = \"Drive gone\";\n");
        m_defaultLocaleSeam.emplace("en_US");
        m_defaultTimeZoneSeam.emplace("Europe/Berlin");
    }
    void TearDown() override {
        // The application folder and language go back before the cache is cleared, so that the
        // next lookup reads from the restored folder and not from this test's table.
        m_applicationDirSeam.reset();
        m_preferredLanguageSeam.reset();
        StringsTable::clearCache();
        m_defaultLocaleSeam.reset();
        m_defaultTimeZoneSeam.reset();
        m_volumeSpaceQuerySeam.reset();
        m_consoleSinkSeam.reset();
    }

    // May be called again within a test to swap tables. The second call rewrites the same path, so
    // without clearing the cache the old words could still be served.
    void useTable(const std::string& strings) {
        writeTextFile(m_app / "Resources" / "English.lproj" / "Localizable.strings", strings);
        m_applicationDirSeam.emplace(m_app.path());
        StringsTable::clearCache();
        m_preferredLanguageSeam.emplace("English");
    }

    // Every volume has the given sizes; nothing for paths under "/unreadable".
    void fakeVolume(std::uint64_t total, std::uint64_t free) {
        // Captures by value because the query runs after this function has returned. The rfind at
        // position 0 is a prefix test, and nullopt plays the part of a volume whose space cannot
        // be read.
        m_volumeSpaceQuerySeam.emplace([=](const fs::path& p) -> std::optional<VolumeInfo> {
            if (p.string().rfind("/unreadable", 0) == 0) return std::nullopt;
            return VolumeInfo{total, free};
        });
    }

    // Declared before the seams and so destroyed after them: the folder still exists while the
    // application folder is being put back.
    TempDir m_app;
    // The folder in force before the fixture's own, kept for the test that reads the shipped
    // tables.
    fs::path m_savedAppDir;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationDir> m_applicationDirSeam;
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedDefaultLocale> m_defaultLocaleSeam;
    std::optional<ScopedDefaultTimeZone> m_defaultTimeZoneSeam;
    std::optional<ScopedPreferredLanguage> m_preferredLanguageSeam;
    std::optional<ScopedVolumeSpaceQuery> m_volumeSpaceQuerySeam;
};

TEST_F(UtilitiesTest, NeverDateIsFirstOfJanuaryOfYearOneLocalTime) {
    auto never = Utilities::getDeviceDefaultBackupDate();
    // ASSERT rather than EXPECT, since the lines below dereference the optional and must not run
    // when it is empty.
    ASSERT_TRUE(never.has_value());
    // Midnight in Berlin of ICU's 1 January 1 (30 December 0 proleptic
    // Gregorian), with Berlin's local mean time of +0:53:28.
    EXPECT_EQ(*never, SHDate(sys_days(year(0) / December / 30)) - seconds(53 * 60 + 28));
    // Formatting goes back through the same calendar and zone, so the text reads 1 January of year
    // 1 and not 30 December.
    EXPECT_EQ(Utilities::getDeviceBackupSuccessfullDateToString(never), "01/01/0001");
    EXPECT_EQ(Utilities::getTopBarLastSuccessFullBackupDateToString(never), "Jan 01, 0001");
}

TEST_F(UtilitiesTest, DateTextsUseTheUsersLocaleAndZone) {
    // Half past eleven at night in UTC, chosen so that the zones disagree on the day: Berlin (+1)
    // is at 00:30 on the 10th and Tokyo (+9) at 08:30 on the 10th, while New York (-5) is still at
    // 18:30 on the 9th.
    const SHDate d = SHDate(sys_days(year(2013) / March / 9)) + hours(23) + minutes(30);
    struct Case {
        const char* locale;
        const char* zone;
        const char* shortText;
        const char* topBar;
    };
    // The locale changes only the month name. The order of the fields, the comma and the two-digit
    // day stay the same in each row.
    const std::vector<Case> cases = {
        {"en_US", "UTC", "03/09/2013", "Mar 09, 2013"},
        {"en_US", "Europe/Berlin", "03/10/2013", "Mar 10, 2013"},
        {"de_DE", "America/New_York", "03/09/2013", "März 09, 2013"},
        {"fr_FR", "Asia/Tokyo", "03/10/2013", "mars 10, 2013"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
        m_defaultLocaleSeam.emplace(c.locale);
        m_defaultTimeZoneSeam.emplace(c.zone);
        EXPECT_EQ(Utilities::getDeviceBackupSuccessfullDateToString(d), c.shortText);
        EXPECT_EQ(Utilities::getTopBarLastSuccessFullBackupDateToString(d), c.topBar);
    }
    EXPECT_EQ(Utilities::getDeviceBackupSuccessfullDateToString(std::nullopt), "");
    EXPECT_EQ(Utilities::getTopBarLastSuccessFullBackupDateToString(std::nullopt), "");
}

TEST_F(UtilitiesTest, TopBarDateTakesTheMonthNamesItIsGiven) {
    // March takes the third entry exactly as given, including its dot, whatever the locale.
    const std::vector<std::string> months = {"m1", "m2", "m3.", "m4", "m5",  "m6",
                                             "m7", "m8", "m9",  "mX", "mXI", "mXII"};
    const SHDate d = SHDate(sys_days(year(2013) / March / 9)) + hours(12);
    for (const char* locale : {"en_US", "de_DE", "ja_JP"}) {
        SCOPED_TRACE(locale);
        m_defaultLocaleSeam.emplace(locale);
        EXPECT_EQ(Utilities::getTopBarLastSuccessFullBackupDateToString(d, months), "m3. 09, 2013");
    }
    // Names that are not twelve leave the locale's.
    m_defaultLocaleSeam.emplace("en_US");
    EXPECT_EQ(Utilities::getTopBarLastSuccessFullBackupDateToString(d, {"m1", "m2"}), "Mar 09, 2013");
}

TEST_F(UtilitiesTest, StatusTimeIsNowOnTheTwentyFourHourClock) {
    m_defaultTimeZoneSeam.emplace("UTC");
    // The text carries whole seconds only. Without the floor, a start at 12:00:00.7 would lie
    // after the parsed 12:00:00 and the lower bound would fail.
    SHDate before = floor<seconds>(DateFormat::now());
    std::string text = Utilities::getDeviceStatusUpdatedDateTimeString();
    SHDate after = DateFormat::now();
    ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d\d/\d\d/\d{4} ([01]\d|2[0-3]):[0-5]\d:[0-5]\d)"))) << text;
    auto parsed = DateFormat::parseDate(text, "MM/dd/yyyy HH:mm:ss");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_GE(*parsed, before);
    EXPECT_LE(*parsed, after);
}

TEST_F(UtilitiesTest, ShortSizeTextsStepByThousands) {
    // The value moves to the next unit only while it is above 1000, not at 1000 itself. So 1000
    // stays "1000.0B", 1001 becomes 1.001 and prints as "1.0kU", and 1000000 stops at "1000.0kU"
    // after one division. A negative size is never divided.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0.0B"},
        {512, "512.0B"},
        {999.94, "999.9B"},
        {1000, "1000.0B"},
        {1001, "1.0kU"},
        {1500, "1.5kU"},
        {1000000, "1000.0kU"},
        {1000001, "1.0mU"},
        {1500000, "1.5mU"},
        {2500000000.0, "2.5gU"},
        {1500000000000.0, "1.5tU"},
        {1500000000000000.0, "1500.0tU"},  // never more than four steps
        {-5, "-5.0B"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(Utilities::fileSizeInFormattedString(bytes), text);
    }
}

TEST_F(UtilitiesTest, CapacityTextsFollowTheRanges) {
    // The unit is chosen before rounding, so 999999 is 999.999 thousand and prints as "1000 kU"
    // instead of moving up to "1.0 mU". Bytes and thousands have no decimals, millions have one,
    // larger units two. 999.5 is already past the byte range and rounds to "1 kU". The space at
    // the end belongs to the text.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0 B "},
        {999, "999 B "},
        {999.5, "1 kU "},
        {1000, "1 kU "},
        {1499, "1 kU "},
        {1500, "2 kU "},
        {999999, "1000 kU "},
        {1000000, "1.0 mU "},
        {1550000, "1.6 mU "},
        {999999999, "1000.0 mU "},
        {1000000000, "1.00 gU "},
        {2500000000.0, "2.50 gU "},
        {999999999999.0, "1000.00 gU "},
        {1000000000000.0, "1.00 tU "},
        {1500000000000.0, "1.50 tU "},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(Utilities::getStringSize(bytes), text);
    }
    // NaN falls in none of the ranges and gives an empty text.
    EXPECT_EQ(Utilities::getStringSize(std::nan("")), "");
}

TEST_F(UtilitiesTest, TheByteUnitComesFromTheTableAndIsBWithoutIt) {
    // Replaces the fixture's table, which has no byte unit.
    useTable("\"B_TEXT\" = \"bU\";\n\"KB_TEXT\" = \"kU\";\n");
    EXPECT_EQ(Utilities::getStringSize(0), "0 bU ");
    EXPECT_EQ(Utilities::getStringSize(999), "999 bU ");
    EXPECT_EQ(Utilities::fileSizeInFormattedString(512), "512.0bU");
    EXPECT_EQ(Utilities::fileSizeInFormattedString(1500), "1.5kU");
    // A table from before the byte unit says "B", as every size text did.
    useTable("\"KB_TEXT\" = \"kU\";\n");
    EXPECT_EQ(Utilities::getStringSize(0), "0 B ");
    EXPECT_EQ(Utilities::fileSizeInFormattedString(512), "512.0B");
}

// Every unit of every size text, bytes too, in each shipped language.
TEST_F(UtilitiesTest, SizeTextsSpeakEachShippedLanguage) {
    // Back to the real application folder, whose tables are the ones under test. The cache is
    // cleared so that no words of the fixture's table remain.
    m_applicationDirSeam.emplace(m_savedAppDir);
    StringsTable::clearCache();
    struct Case {
        const char* language;
        std::vector<std::string> capacity;   // 0, 9000, 1.5e6, 2.5e9, 1.5e12 bytes
        std::vector<std::string> shortText;  // 512, 1500, 1.5e6, 2.5e9, 1.5e12 bytes
    };
    // Only the language varies here, while the locale stays at the fixture's en_US. Five of the
    // languages expect the same unit words as English; French alone differs.
    const std::vector<std::string> englishCapacity = {"0 B ", "9 KB ", "1.5 MB ", "2.50 GB ", "1.50 TB "};
    const std::vector<std::string> englishShort = {"512.0B", "1.5KB", "1.5MB", "2.5GB", "1.5TB"};
    const std::vector<Case> cases = {
        {"English", englishCapacity, englishShort},
        {"French",
         {"0 o ", "9 Ko ", "1.5 Mo ", "2.50 Go ", "1.50 To "},
         {"512.0o", "1.5Ko", "1.5Mo", "2.5Go", "1.5To"}},
        {"German", englishCapacity, englishShort},
        {"Spanish", englishCapacity, englishShort},
        {"Italian", englishCapacity, englishShort},
        {"Japanese", englishCapacity, englishShort},
        {"Chinese", englishCapacity, englishShort},
    };
    const std::vector<double> capacityBytes = {0, 9000, 1.5e6, 2.5e9, 1.5e12};
    const std::vector<double> shortBytes = {512, 1500, 1.5e6, 2.5e9, 1.5e12};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        m_preferredLanguageSeam.emplace(c.language);
        // One index runs through both byte lists and both text lists, so the four must keep the
        // same length and order.
        for (std::size_t i = 0; i < capacityBytes.size(); ++i) {
            EXPECT_EQ(Utilities::getStringSize(capacityBytes[i]), c.capacity[i]);
            EXPECT_EQ(Utilities::fileSizeInFormattedString(shortBytes[i]), c.shortText[i]);
        }
    }
}

TEST_F(UtilitiesTest, MissingUnitKeyShowsTheKeyItself) {
    // Only the byte unit has a built-in fallback. For the others a missing entry shows its key, so
    // 1500 becomes 1.5 followed by "KB_TEXT", while the number is still scaled and rounded as
    // usual.
    useTable("\"MB_TEXT\" = \"mU\";\n");
    EXPECT_EQ(Utilities::fileSizeInFormattedString(1500), "1.5KB_TEXT");
    EXPECT_EQ(Utilities::fileSizeInFormattedString(1500000), "1.5mU");
    EXPECT_EQ(Utilities::getStringSize(1000), "1 KB_TEXT ");
    EXPECT_EQ(Utilities::getStringSize(2500000000.0), "2.50 GB_TEXT ");
}

TEST_F(UtilitiesTest, ErrorTextsComeFromTheLocalizableTable) {
    // The key is "Error_" followed by the code, given as a number or as text. A code without an
    // entry comes back as that key, so callers get a non-empty text for unknown codes too.
    EXPECT_EQ(Utilities::getErrorStringForCode(153), "Drive gone");
    EXPECT_EQ(Utilities::getErrorStringForCode("153"), "Drive gone");
    EXPECT_EQ(Utilities::getErrorStringForCode(999), "Error_999");
    EXPECT_EQ(Utilities::getErrorStringForCode("abc"), "Error_abc");
}

TEST_F(UtilitiesTest, SizeOfFile) {
    TempDir dir;
    writeTextFile(dir / "a.bin", std::string(1234, 'x'));
    writeTextFile(dir / "empty", "");
    EXPECT_EQ(Utilities::sizeOfFile(dir / "a.bin"), 1234u);
    EXPECT_EQ(Utilities::sizeOfFile(dir / "empty"), 0u);
    // A missing file gives 0 like an empty one, so the result cannot tell the two apart.
    EXPECT_EQ(Utilities::sizeOfFile(dir / "missing"), 0u);
}

TEST_F(UtilitiesTest, VolumeSpaceAndItsConsoleLine) {
    std::vector<std::string> lines;
    m_consoleSinkSeam.emplace([&](const std::string& l) { lines.push_back(l); });
    fakeVolume(8000000000ull, 1234567ull);
    // The flag selects the figure: true asks for the free bytes, false for the total.
    EXPECT_EQ(Utilities::getSpaceAtVolumePath("/media/u/KT", true), 1234567u);
    EXPECT_EQ(Utilities::getSpaceAtVolumePath("/media/u/KT", false), 8000000000u);
    // Successful queries stay quiet; only the failed one below writes a line, and the line names
    // the path.
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(Utilities::getSpaceAtVolumePath("/unreadable/KT", true).has_value());
    EXPECT_EQ(lines, std::vector<std::string>{"Couldn't find the space for the volume : /unreadable/KT"});

    // The real volume of a temp folder, through statvfs.
    m_volumeSpaceQuerySeam.reset();
    TempDir dir;
    // Compares the total and not the free space, because other programs may change the free space
    // between the two calls.
    EXPECT_EQ(Utilities::getSpaceAtVolumePath(dir.path(), false), fs::space(dir.path()).capacity);
}

TEST_F(UtilitiesTest, DriveIsFullBelow504000FreeBytes) {
    m_consoleSinkSeam.emplace([](const std::string&) {});
    // The limit itself is not full: 503999 free bytes count as full, 504000 do not.
    const std::vector<std::pair<std::uint64_t, bool>> cases = {
        {0, true}, {503999, true}, {504000, false}, {504001, false}, {512000, false}, {4000000000ull, false},
    };
    for (const auto& [free, full] : cases) {
        SCOPED_TRACE(free);
        fakeVolume(8000000000ull, free);
        EXPECT_EQ(Utilities::isDeviceFull("/media/u/KT"), full);
    }
    // A volume that cannot be read counts as full here, whereas the 95 percent check below answers
    // false for it.
    EXPECT_TRUE(Utilities::isDeviceFull("/unreadable/KT"));
}

TEST_F(UtilitiesTest, NinetyFivePercentFull) {
    m_consoleSinkSeam.emplace([](const std::string&) {});
    struct Case {
        std::uint64_t total;
        std::uint64_t free;
        bool expected;
    };
    // A volume is 95 percent full when at most a twentieth of it is free. For 2000 bytes that is
    // 100: with 101 free, 1899 are used, which is 94.95 percent. The last row has one byte more
    // than the rounded-down twentieth free, a difference too small for a double at that size, so
    // the comparison has to be exact. The row before it would overflow 64 bits if the used bytes
    // were multiplied by 100.
    const std::vector<Case> cases = {
        {100, 5, true},   // exactly 95 % used
        {100, 6, false},  // 94 %
        {100, 0, true},
        {2000, 100, true},   // 95.0 %
        {2000, 101, false},  // 94.95 %
        {8000000000ull, 400000000ull, true},
        {8000000000ull, 400000001ull, false},
        {0, 0, false},          // empty volume
        {100, 200, false},      // more free than total
        {1ull << 63, 0, true},  // no overflow on huge volumes
        {(1ull << 63) + 100, ((1ull << 63) + 100) / 20 + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " / " + std::to_string(c.free));
        fakeVolume(c.total, c.free);
        EXPECT_EQ(Utilities::isDevice95PercentFull("/media/u/KT"), c.expected);
    }
    EXPECT_FALSE(Utilities::isDevice95PercentFull("/unreadable/KT"));
}

TEST_F(UtilitiesTest, ProductFolderSizeLeavesOutOnlyItsOwnSettings) {
    TempDir drive;
    const fs::path product = drive / "Stratoharbor";
    // The sizes all differ, so a wrong sum hints at which file was counted or missed. The top
    // Settings folder is left out with its subfolders.
    writeTextFile(product / "Settings" / "Device_config.xml", std::string(100, 's'));
    writeTextFile(product / "Settings" / "Deeper" / "KeyStore.xml", std::string(1000, 'k'));
    // A Settings folder deeper down is ordinary content and counts.
    writeTextFile(product / "Picasa" / "Settings" / "a.txt", std::string(7, 'a'));
    writeTextFile(product / "Picasa" / "Album" / "photo.jpg", std::string(30, 'p'));
    // Its name merely begins with "Settings", so it counts too: the folder name must match as a
    // whole.
    writeTextFile(product / "SettingsBackup" / "b.txt", std::string(11, 'b'));
    writeTextFile(product / "top.txt", std::string(5, 't'));
    writeTextFile(drive / "outside.txt", std::string(10000, 'o'));
    fs::create_directories(product / "EmptyFolder");
    // 7 + 30 + 11 + 5 = 53 bytes. The 10000 bytes beside the product folder are not part of it.
    EXPECT_EQ(Utilities::getBackupDirectorySizeAtPath(drive.path()), 7u + 30u + 11u + 5u);

    TempDir emptyDrive;
    // A drive without the product folder and a path that does not exist both give 0 rather than an
    // error.
    EXPECT_EQ(Utilities::getBackupDirectorySizeAtPath(emptyDrive.path()), 0u);
    EXPECT_EQ(Utilities::getBackupDirectorySizeAtPath(emptyDrive / "gone"), 0u);
}

TEST_F(UtilitiesTest, LoginItemOfTheApplication) {
    // Starts without an autostart folder, so no leftover item can answer for the application.
    fs::remove_all(AppPaths::autostartDir());
    EXPECT_FALSE(Utilities::isAppSetToRunAtLogon());

    ASSERT_TRUE(Utilities::addApplicationToLoginItems(true));
    EXPECT_TRUE(Utilities::isAppSetToRunAtLogon());
    // The item is found by the path of the executable, which lies under the fixture's temporary
    // application folder.
    auto file = LoginItems::itemFile(AppPaths::applicationDir() / "bin" / "stratoharbor");
    ASSERT_TRUE(file.has_value());
    std::string text = readTextFile(*file);
    // The path is quoted and "--hidden" stands outside the quotes as an argument of its own. The
    // newline in the searched text makes sure that nothing follows it.
    EXPECT_NE(text.find("Exec=\"" + (m_app / "bin" / "stratoharbor").string() + "\" --hidden\n"), std::string::npos);

    // Removing an existing item answers true, unlike the second removal below, which finds none.
    EXPECT_TRUE(Utilities::addApplicationToLoginItems(false));
    EXPECT_FALSE(Utilities::isAppSetToRunAtLogon());

    // Stopping while not a login item changes nothing and answers NO.
    writeTextFile(AppPaths::autostartDir() / "other.desktop", "[Desktop Entry]\nExec=/usr/bin/other\n");
    std::vector<fs::path> before;
    for (const auto& e : fs::directory_iterator(AppPaths::autostartDir())) before.push_back(e.path());
    EXPECT_FALSE(Utilities::addApplicationToLoginItems(false));
    std::vector<fs::path> after;
    for (const auto& e : fs::directory_iterator(AppPaths::autostartDir())) after.push_back(e.path());
    EXPECT_EQ(before, after);
    EXPECT_EQ(readTextFile(AppPaths::autostartDir() / "other.desktop"), "[Desktop Entry]\nExec=/usr/bin/other\n");
    fs::remove_all(AppPaths::autostartDir());
}
}  // namespace

namespace {
// Inherits the set-up unchanged, so the sizes in the summaries use the invented unit words as
// well.
class UtilitiesMediaSummaryTest : public UtilitiesTest {};

TEST_F(UtilitiesMediaSummaryTest, SummarisesTheStatisticsInAFixedOrder) {
    TempDir drive;
    const fs::path folder = drive / "Stratoharbor" / "Picasa";
    // The file starts with the images, yet the summary puts messages first, then photos and
    // videos. Documents with a count of 0 do not appear, nor do the user images and folders,
    // though their counts are not 0.
    writeTextFile(folder / "stats.txt",
                  "IMAGES.COUNT=3;IMAGES.SIZE=1500000;VIDEOS.COUNT=1;VIDEOS.SIZE=2500000000;"
                  "MESSAGES.COUNT=2;MESSAGES.SIZE=2048;USERSIMAGE.COUNT=9;USERSIMAGE.SIZE=999999999;"
                  "FOLDER.COUNT=4;FOLDER.SIZE=7;DOCS.COUNT=0;DOCS.SIZE=0;");
    // The latest readable latestUpdatedDate wins, here 30 November 2012. 2013-01-01 would be later
    // but is not written as month/day/year, and the updatedDate of 2019 is not looked at for this
    // service.
    writeTextFile(folder / "Data.xml",
                  "<?xml version=\"1.0\"?><data>"
                  "<entry><latestUpdatedDate>03/04/2012</latestUpdatedDate></entry>"
                  "<entry><latestUpdatedDate>11/30/2012</latestUpdatedDate></entry>"
                  "<entry><latestUpdatedDate>2013-01-01</latestUpdatedDate></entry>"
                  "<entry><updatedDate>12/31/2019</updatedDate></entry></data>");
    auto summary = Utilities::getMediasForService("Picasa", drive.path(), false, "");
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->mediaItems, "2 Message(s) (2.0kU) 3 Photo(s) (1.5mU) 1 Video(s) (2.5gU) ");
    // 2 messages + 3 photos + 1 video.
    EXPECT_EQ(summary->totalMediaItems, 6);
    // 2048 + 1,500,000 + 2,500,000,000 bytes; the user images are not added.
    EXPECT_EQ(summary->totalMediaSize, "2.5gU");
    EXPECT_EQ(summary->updatedDate, "Nov 30, 2012");
}

TEST_F(UtilitiesMediaSummaryTest, TwitterDatesComeFromUpdatedDate) {
    TempDir drive;
    const std::string data =
        "<data><entry><updatedDate>05/06/2011</updatedDate><latestUpdatedDate>12/31/2019</latestUpdatedDate>"
        "</entry><entry><updatedDate>not a date</updatedDate></entry></data>";
    writeTextFile(drive / "Stratoharbor" / "Twitter" / "stats.txt", "POSTS.COUNT=1;POSTS.SIZE=10;");
    // A protected drive: the deciphered Data.xml comes from the caller.
    auto summary = Utilities::getMediasForService("Twitter", drive.path(), true, data);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->mediaItems, "1 Post(s) (10.0B) ");
    // The day has no leading zero here, unlike in the top bar date.
    EXPECT_EQ(summary->updatedDate, "May 6, 2011");

    auto withoutBytes = Utilities::getMediasForService("Twitter", drive.path(), true, "");
    // Missing data costs only the date. The summary itself still comes back.
    ASSERT_TRUE(withoutBytes.has_value());
    EXPECT_EQ(withoutBytes->updatedDate, "");
}

TEST_F(UtilitiesMediaSummaryTest, FolderWithoutStatisticsHasNoItems) {
    std::vector<std::string> lines;
    m_consoleSinkSeam.emplace([&](const std::string& l) { lines.push_back(l); });
    TempDir drive;
    auto summary = Utilities::getMediasForService("Flickr", drive.path(), false, "");
    // A missing statistics file is no failure: the caller gets a summary of zeros.
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->mediaItems, "0 Item(s)");
    EXPECT_EQ(summary->totalMediaItems, 0);
    EXPECT_EQ(summary->totalMediaSize, "0.0B");
    EXPECT_EQ(summary->updatedDate, "");
    // Only the statistics file is reported, although Data.xml is missing as well. The check also
    // guards the access to lines[0].
    ASSERT_EQ(lines.size(), 1u);
    // Compares just the beginning of the line, up to the first newline; what follows it is left
    // open.
    EXPECT_EQ(lines[0].rfind("Error reading file at " + drive.path().string() + "/Stratoharbor/Flickr/stats.txt\n", 0),
              0u);
}

TEST_F(UtilitiesMediaSummaryTest, StatisticsPieceWithoutEqualsSignFailsTheSummary) {
    TempDir drive;
    writeTextFile(drive / "Stratoharbor" / "Gmail" / "stats.txt", "MESSAGES.COUNT=2;garbage;");
    // One malformed piece discards the whole summary, including the valid count before it.
    EXPECT_FALSE(Utilities::getMediasForService("Gmail", drive.path(), false, "").has_value());
    // Without a final ";" the last entry is not read.
    writeTextFile(drive / "Stratoharbor" / "Gmail" / "stats.txt", "MESSAGES.COUNT=2;CONTACTS.COUNT=5");
    auto summary = Utilities::getMediasForService("Gmail", drive.path(), false, "");
    ASSERT_TRUE(summary.has_value());
    // Just the 2 messages: the 5 contacts have no ";" after them, otherwise the total would be 7.
    EXPECT_EQ(summary->totalMediaItems, 2);
}
}  // namespace
