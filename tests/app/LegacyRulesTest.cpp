// The first-generation window's rules that need no window, as tables.
#include "app/legacy/LegacyRules.h"
#include "app/legacy/USBStatisticsData.h"

#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "plugincore/StatsFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

using namespace LegacyRules;
namespace fs = std::filesystem;

namespace {

// Shows which key was asked for, so a wrong key cannot pass.
std::string bracketKey(const std::string& key) { return "[" + key + "]"; }

// Every character 7 points wide: widths follow the text's length.
double sevenPerChar(const std::string& text) { return 7.0 * static_cast<double>(text.size()); }

}  // namespace

// ---- main window

TEST(LegacyRulesTest, ServiceListOrderFollowsStatusThenConfiguredThenServiceListOrder) {
    // Input order matters here: services that carry no configured entry end up behind the
    // configured ones in exactly this order.
    const std::vector<std::string> serviceList = {"Gmail", "Google Docs", "Picasa", "Flickr", "Twitter"};
    struct Case {
        const char* what;
        // Pairs of service name and status number, in the order the services were configured. That
        // order decides the outcome, so the rows are not interchangeable.
        std::vector<ConfiguredService> configured;
        std::vector<std::string> expected;
    };
    // Status 1 entries are each put in front of the ones before, so Picasa then Gmail comes out as
    // Gmail, Picasa. Statuses 2, 3 and 4 follow in configured order whatever the number, and
    // services with no entry come last. In the status 5 and 6 row Flickr, with status 0,
    // disappears as well, leaving only the two services that were never configured.
    const Case cases[] = {
        {"nothing configured keeps ServiceList order", {}, {"Gmail", "Google Docs", "Picasa", "Flickr", "Twitter"}},
        {"two successes come in reverse configured order ahead of the rest",
         {{"Picasa", 1}, {"Flickr", 2}, {"Gmail", 1}},
         {"Gmail", "Picasa", "Flickr", "Google Docs", "Twitter"}},
        {"failed, running and not backed up keep configured order",
         {{"Twitter", 4}, {"Picasa", 3}, {"Gmail", 2}},
         {"Twitter", "Picasa", "Gmail", "Google Docs", "Flickr"}},
        {"status 5 and 6 leave the list", {{"Picasa", 5}, {"Gmail", 6}, {"Flickr", 0}}, {"Google Docs", "Twitter"}},
        {"a configured service without a plug-in is ignored", {{"YouTube", 1}}, serviceList},
    };
    for (const auto& c : cases) EXPECT_EQ(orderServices(serviceList, c.configured), c.expected) << c.what;
}

// Status picks the kind of page, and the unlocked flag matters only for statuses 1 to 3: unlocked
// gives the data viewer, locked the export screen. Status 4 gives the same start page either way.
TEST(LegacyRulesTest, PageChoiceByStatusAndProtection) {
    using P = LegacyPage;
    struct Case {
        int status;
        bool unlocked;
        // After the page come three optional flags. An empty one is a result of its own, different
        // from false, so a rule that fills in false where the table has nullopt fails.
        PageChoice expected;
    };
    // Statuses 1 and 2 agree while unlocked but differ while locked: 1 sets the last two flags, 2
    // leaves all three empty. Statuses 5 and 0 must equal a default-constructed PageChoice.
    const Case cases[] = {
        {1, true, {P::DataViewer, true, std::nullopt, true}},
        {1, false, {P::ExportScreen, std::nullopt, true, true}},
        {2, true, {P::DataViewer, true, std::nullopt, true}},
        {2, false, {P::ExportScreen, std::nullopt, std::nullopt, std::nullopt}},
        {3, true, {P::DataViewer, false, std::nullopt, false}},
        {3, false, {P::ExportScreen, std::nullopt, false, false}},
        {4, true, {P::GetStarted, std::nullopt, std::nullopt, std::nullopt}},
        {4, false, {P::GetStarted, std::nullopt, std::nullopt, std::nullopt}},
        {5, true, {}},
        {0, false, {}},
    };
    // The comparison yields a plain bool, so a failure shows just the status and the unlocked
    // flag, not which member differed.
    for (const auto& c : cases)
        EXPECT_TRUE(pageForService(c.status, c.unlocked) == c.expected) << c.status << " unlocked " << c.unlocked;
}

// A unit gives way to the next only strictly above its limit: 1000 bytes stay "1000 B" and 1001
// become "1.0" of the next unit. Likewise 1000000 still reads 1000.0 in the smaller unit.
TEST(LegacyRulesTest, DownloadSizeStepsAreThousands) {
    struct Case {
        double bytes;
        std::optional<std::string> expected;
    };
    // Bytes are cut, not rounded, so 999.9 reads 999. Above 1.0e12 there is no larger unit and the
    // result is empty, while exactly 1.0e12 still reads 1000.0.
    const Case cases[] = {
        {0, "0 B"},
        {999.9, "999 B"},
        {1000, "1000 B"},
        {1001, "1.0 [KB_TEXT]"},
        {1000000, "1000.0 [KB_TEXT]"},
        {1500000, "1.5 [MB_TEXT]"},
        {3.0e9 + 1, "3.0 [GB_TEXT]"},
        {1.0e12, "1000.0 [GB_TEXT]"},
        {1.0e12 + 1e6, std::nullopt},
    };
    // The lookup function is passed in, so the expected texts carry the bracketed key instead of a
    // translated unit. The plain "B" has no brackets because it does not come from the lookup.
    for (const auto& c : cases) EXPECT_EQ(downloadSizeInString(c.bytes, bracketKey), c.expected) << c.bytes;
}

// The keys do not follow one pattern: GoogleDocsSettings has an s that the others lack, and the
// second column uses Gdocs and Flikr. They cannot be built from the service name, so each pair is
// pinned in full.
TEST(LegacyRulesTest, ServiceTextKeysByName) {
    struct Case {
        const char* name;
        std::optional<std::string> item, setup;
    };
    const Case cases[] = {
        {"Gmail", "GmailSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsGmail_Text"},
        {"Google Docs", "GoogleDocsSettings_lblServiceName_Text", "DataViewerPane_linkServiceSettingsGdocs_Text"},
        {"YouTube", "YouTubeSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsYouTube_Text"},
        {"Picasa", "PicasaSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsPicasa_Text"},
        {"Facebook", "FacebookSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsFacebook_Text"},
        {"Flickr", "FlickrSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsFlikr_Text"},
        {"Twitter", "TwitterSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsTwitter_Text"},
        {"gmail", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names match with their exact case: "gmail" and the empty name give no key at all, not an
        // empty string.
        EXPECT_EQ(myServiceItemKey(c.name), c.item) << c.name;
        EXPECT_EQ(setupServiceBackupKey(c.name), c.setup) << c.name;
    }
}

// The share is the open service folder's size divided by the sum over the service folders on the
// drive. Here that is 3000000000 / (3000000000 + 9000000000), or 25.00%.
TEST(LegacyRulesTest, PicasaShareIsSixtyFourBitAndOverThisCallsFoldersOnly) {
    TempDir drive;
    // Writes a stats file holding the initial text with only the folder size changed. The ASSERT
    // inside leaves this lambda alone, not the whole test, so a failed write is reported and the
    // test goes on.
    auto writeStats = [&](const std::string& folder, long long folderBytes) {
        const fs::path dir = drive / "Stratoharbor" / folder;
        fs::create_directories(dir);
        std::string text(Kelvoda_Plugin_Core::StatsFile::kInitialText);
        // The 14 is the length of "FOLDER.SIZE=0;". If the initial text lost that entry, find
        // would return npos and replace would throw std::out_of_range.
        text.replace(text.find("FOLDER.SIZE=0;"), 14, "FOLDER.SIZE=" + std::to_string(folderBytes) + ";");
        ASSERT_TRUE(Kelvoda_Plugin_Core::StatsFile::write(dir.string(), text));
    };
    // Over 2 GiB each: 32-bit fields would wrap.
    writeStats("My Picasa Items", 3000000000LL);
    // Gmail is never the open folder below. It is there only to enlarge the total, so a share
    // computed from Picasa alone would read 100.00%.
    writeStats("My Gmail Items", 9000000000LL);
    // A folder without a stats file sits among the service folders and must leave the total as it
    // is.
    fs::create_directories(drive / "Stratoharbor" / "Settings");
    const fs::path picasa = drive / "Stratoharbor" / "My Picasa Items";
    // Gmail is in the list but gets no line, because the open folder is Picasa's. The list selects
    // which service may be shown and does not limit the total, as the next call shows: with Gmail
    // left out of the list the share is still 25.00%.
    EXPECT_EQ(serviceShares(drive.path(), picasa, {"Gmail", "Picasa"}), std::vector<std::string>{"25.00% Picasa"});
    // A second call divides by its own folders again, not by a running total.
    EXPECT_EQ(serviceShares(drive.path(), picasa, {"Picasa"}), std::vector<std::string>{"25.00% Picasa"});
    // The open folder belongs to a service that is not in the list, so there is nothing to show.
    EXPECT_TRUE(serviceShares(drive.path(), picasa, {"Gmail"}).empty());

    // With no stats file on the drive the total is zero. The service still gets its line, reading
    // 0.00%, so the division by zero has to be caught before formatting.
    TempDir empty;
    fs::create_directories(empty / "Stratoharbor" / "My Picasa Items");
    EXPECT_EQ(serviceShares(empty.path(), empty / "Stratoharbor" / "My Picasa Items", {"Picasa"}),
              std::vector<std::string>{"0.00% Picasa"});
}

// ---- top bar

TEST(LegacyRulesTest, NextRunTextOverAnInjectedClock) {
    // 2024-01-01 is a Monday.
    struct Case {
        const char* what;
        const char* frequency;
        const char* day;
        const char* time;
        // Year, month, day, hour and minute on a 24-hour clock, whereas the scheduled time is a
        // 12-hour text with AM or PM.
        LocalTime now;
        std::optional<std::string> expected;
    };
    // A run due today counts until its minute has passed: at 22:30 a 10:30 PM run is still today,
    // at 22:31 it moves a whole week to Jan 8. The monthly rule keeps the day number and lets it
    // overflow: Jan 31, 2023 leads to Feb 30, two days beyond Feb 28, which is Mar 2. An unknown
    // frequency or unreadable time gives no text.
    const Case cases[] = {
        {"weekly Monday, before the time", "Week", "Monday", "10:30 PM", {2024, 1, 1, 21, 15}, "Jan 1, 2024 10:30 PM"},
        {"weekly Monday, at the minute", "Week", "Monday", "10:30 PM", {2024, 1, 1, 22, 30}, "Jan 1, 2024 10:30 PM"},
        {"weekly Monday, a minute late", "Week", "Monday", "10:30 PM", {2024, 1, 1, 22, 31}, "Jan 8, 2024 10:30 PM"},
        {"weekly Monday, from Wednesday", "Week", "Monday", "10:30 PM", {2024, 1, 3, 9, 0}, "Jan 8, 2024 10:30 PM"},
        {"weekly Saturday, from Monday", "Week", "Saturday", "9:05 AM", {2024, 1, 1, 23, 0}, "Jan 6, 2024 9:05 AM"},
        {"daily, before", "Day", "", "7:05 AM", {2024, 1, 1, 7, 4}, "Jan 1, 2024 7:05 AM"},
        {"daily, after", "Day", "", "7:05 AM", {2024, 1, 1, 7, 6}, "Jan 2, 2024 7:05 AM"},
        {"daily, year end", "Day", "", "7:05 AM", {2023, 12, 31, 8, 0}, "Jan 1, 2024 7:05 AM"},
        {"12 AM is midnight", "Day", "", "12:00 AM", {2024, 1, 1, 0, 1}, "Jan 2, 2024 12:00 AM"},
        {"12 PM is noon", "Day", "", "12:00 PM", {2024, 1, 1, 11, 59}, "Jan 1, 2024 12:00 PM"},
        {"monthly 15th from the 20th", "Month", "15th", "10:30 AM", {2024, 1, 20, 9, 0}, "Feb 15, 2024 10:30 AM"},
        {"monthly 15th from the 10th", "Month", "15th", "10:30 AM", {2024, 1, 10, 9, 0}, "Jan 15, 2024 10:30 AM"},
        {"monthly 15th on the day, in time", "Month", "15th", "10:30 AM", {2024, 1, 15, 9, 0}, "Jan 15, 2024 10:30 AM"},
        {"monthly 15th on the day, late", "Month", "15th", "10:30 AM", {2024, 1, 15, 11, 0}, "Feb 15, 2024 10:30 AM"},
        {"monthly from December", "Month", "15th", "10:30 AM", {2024, 12, 20, 9, 0}, "Jan 15, 2025 10:30 AM"},
        {"monthly 30th past February's end", "Month", "30th", "1:00 AM", {2023, 1, 31, 9, 0}, "Mar 2, 2023 1:00 AM"},
        {"another frequency gives nothing", "Hour", "", "10:30 AM", {2024, 1, 1, 9, 0}, std::nullopt},
        {"an unreadable time gives nothing", "Day", "", "half past", {2024, 1, 1, 9, 0}, std::nullopt},
    };
    // The current time is an argument, so the rows hold on whatever day the tests run.
    for (const auto& c : cases) EXPECT_EQ(scheduleBackupDate(c.frequency, c.day, c.time, c.now), c.expected) << c.what;
}

TEST(LegacyRulesTest, SecondLineKeyByDetailCode) {
    // Only listed codes have a key. Another number such as 357 and an empty detail both give an
    // empty key, which callers must tell apart from a real one.
    const std::pair<const char*, const char*> cases[] = {
        {"511", "UnableToReachService"}, {"500", "Error_500"}, {"501", "Error_501"}, {"357", ""}, {"", ""}};
    for (const auto& [detail, key] : cases) EXPECT_EQ(lowerLineKeyForDetail(detail), key) << detail;
}

// ---- data viewer

TEST(LegacyRulesTest, DisplayPathCountsFromTheServiceFolder) {
    // This is the text to display for the service folder itself. It is passed in and replaces
    // everything in the path up to and including that folder, so the mount point never shows.
    const std::string top = "Drive/Stratoharbor/My Facebook Items/";
    struct Case {
        const char* path;
        std::string expected;
    };
    // The file name is dropped whatever it is called, and the folders below the service folder are
    // appended with a closing slash. The Gmail path does not contain the folder searched for, so
    // the last argument comes back as the fallback.
    const Case cases[] = {
        {"/media/u/Drive/Stratoharbor/My Facebook Items/index.htm", top},
        {"/media/u/Drive/Stratoharbor/My Facebook Items/Albums/index.htm", top + "Albums/"},
        {"/media/u/Drive/Stratoharbor/My Facebook Items/Albums/Summer/clone.htm", top + "Albums/Summer/"},
        {"/media/u/Drive/Stratoharbor/My Gmail Items/index.htm", "unchanged"},
    };
    for (const auto& c : cases) EXPECT_EQ(cropURL(c.path, "My Facebook Items", top, "unchanged"), c.expected) << c.path;
}

// Each stage is tried only while the text before it measures 210 points or more. For Albums at 6
// points the full 44 characters take 264 and the first short form, 47 characters, takes 282. The
// second, "Drive/Stratoharbor/.../Albums", has 29 characters and fits with 174.
TEST(LegacyRulesTest, HeaderPathShortensInStagesBelow210Points) {
    const std::string full = "/media/u/Drive/Stratoharbor/My Facebook Items/index.htm";
    struct Case {
        const char* what;
        std::string display;
        // Width of one character in points. Varying it drives the same path into different stages
        // without real fonts.
        double perChar;
        std::string expected;
        bool shortened;
    };
    // At 9 points the 29 characters of the second stage take 261, so the third stage, 16
    // characters and 144 points, is used. At 30 points even "Drive/.../Summer..." takes 570, yet
    // it is returned, because no shorter form follows. That last stage appends the dots even to a
    // short name, hence "Bee...".
    const Case cases[] = {
        // 30 characters at 7 points = 210: exactly 210 is shortened.
        {"exactly 210 is shortened", "Drive/Stratoharbor/My Faceboo/", 7.0, "Drive/.../My Faceboo", true},
        {"209.9 is shown whole", "Drive/Stratoharbor/My Faceboo/", 209.9 / 30, "Drive/Stratoharbor/My Faceboo/", false},
        {"top folder keeps four characters", "Drive/Stratoharbor/My Facebook Items/", 7.0, "Drive/Stratoharbor/My F...",
         true},
        {"below the top ends with the last folder", "Drive/Stratoharbor/My Facebook Items/Albums/Summer/", 4.3,
         "Drive/Stratoharbor/My Facebook Items/.../Summer", true},
        {"second stage", "Drive/Stratoharbor/My Facebook Items/Albums/", 6.0, "Drive/Stratoharbor/.../Albums", true},
        {"third stage", "Drive/Stratoharbor/My Facebook Items/Albums/", 9.0, "Drive/.../Albums", true},
        {"last stage keeps six characters and is shown however wide",
         "Drive/Stratoharbor/My Facebook Items/Summer holidays/", 30.0, "Drive/.../Summer...", true},
        {"last stage keeps a short name whole", "Drive/Stratoharbor/My Facebook Items/Bee/", 60.0, "Drive/.../Bee...",
         true},
    };
    for (const auto& c : cases) {
        const double perChar = c.perChar;
        // The measuring function is called on candidate texts as well as on the full one, so it
        // has to work for strings that are not real paths.
        auto header = shortenForHeader(c.display, "My Facebook Items", full,
                                       [perChar](const std::string& t) { return perChar * double(t.size()); });
        EXPECT_EQ(header.text, c.expected) << c.what;
        // The tool tip exists exactly when the text was shortened. It holds the complete path with
        // the file name, not the display text.
        EXPECT_EQ(header.toolTip.has_value(), c.shortened) << c.what;
        if (c.shortened) {
            EXPECT_EQ(header.toolTip, full) << c.what;
        }
    }
}

// Widths come from the injected measure, so the layout can be checked as plain numbers. The checks
// run in sequence on one object, and each step relies on the crumbs left by the one before.
TEST(LegacyRulesTest, BreadcrumbKeepsItsInvariantsThroughPagesBackAndReturns) {
    Breadcrumb crumbs(sevenPerChar);
    // Recomputes the row from its left edge and compares every crumb with it. The first separator
    // is at 25 and its text at 35; a crumb of width 105 puts the next separator at 25 + 105 + 17 =
    // 147. A crumb removed without moving the end position back would show up here.
    auto checkInvariants = [&](const char* when) {
        int x = 25;
        for (std::size_t i = 0; i < crumbs.crumbs().size(); ++i) {
            const auto& crumb = crumbs.crumbs()[i];
            EXPECT_EQ(crumb.separatorX, x) << when << " crumb " << i;
            EXPECT_EQ(crumb.x, x + 10) << when << " crumb " << i;
            // The width is cut to a whole number before it is added, so fractions do not build up
            // along the row.
            x += static_cast<int>(crumb.width) + 17;
        }
        // The stored end position is where the next separator will go, which is why it must equal
        // the recomputed x after the last crumb.
        EXPECT_EQ(crumbs.xAxis(), x) << when;
        EXPECT_EQ(crumbs.backEnabled(), crumbs.crumbs().size() > 1) << when;
    };
    // The return value tells whether a crumb was added, which is not the same as whether the page
    // may load.
    EXPECT_TRUE(crumbs.pageStarted("My Picasa Items", "file:///d/top/index.htm"));
    EXPECT_EQ(crumbs.crumbs().front().x, 35);
    EXPECT_TRUE(crumbs.pageStarted("Albums", "file:///d/top/Albums/index.htm"));
    EXPECT_TRUE(crumbs.pageStarted("Summer", "file:///d/top/Albums/Summer/index.htm"));
    checkInvariants("after three pages");
    // A folder named like an existing crumb adds none.
    EXPECT_FALSE(crumbs.pageStarted("Albums", "file:///d/elsewhere/Albums/index.htm"));
    // A page without a title adds no crumb either; the count below proves that both refused calls
    // left the row alone.
    EXPECT_FALSE(crumbs.pageStarted("", "file:///x"));
    EXPECT_EQ(crumbs.crumbs().size(), 3u);

    // Two backs in a row: the urls come back in order, no gap in the row.
    EXPECT_EQ(crumbs.goBack(), std::optional<std::string>("file:///d/top/Albums/index.htm"));
    checkInvariants("after one back");
    // Going back removes the last crumb but leaves the one returned to in place. When that page
    // starts, its name is already in the row and no duplicate appears.
    EXPECT_EQ(crumbs.goBack(), std::optional<std::string>("file:///d/top/index.htm"));
    checkInvariants("after two backs");
    // A single crumb has nowhere to go back to, so the call gives nothing and the crumb stays. The
    // returnTo(0) below still finds it.
    EXPECT_FALSE(crumbs.goBack().has_value());

    // Returning to the first crumb clears it; its page start puts it back at x 35.
    EXPECT_TRUE(crumbs.pageStarted("Albums", "file:///d/top/Albums/index.htm"));
    // Unlike goBack, returnTo removes the target crumb along with the later ones. The caller has
    // to load the returned url so that its page start adds the crumb again.
    auto url = crumbs.returnTo(0);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "file:///d/top/index.htm");
    EXPECT_TRUE(crumbs.crumbs().empty());
    EXPECT_TRUE(crumbs.pageStarted("My Picasa Items", *url));
    EXPECT_EQ(crumbs.crumbs().front().x, 35);
    EXPECT_FALSE(crumbs.backEnabled());
    checkInvariants("after returning to the first");
    // An index beyond the row gives nothing instead of reading past the end.
    EXPECT_FALSE(crumbs.returnTo(5).has_value());
}

// ---- statistics reader

TEST(LegacyRulesTest, StatsReaderTable) {
    using V = USBStatisticsData::Value;
    // The values are optional because a key that is absent and a key that says 0 are different
    // readings, and both occur in the table.
    struct Case {
        const char* what;
        std::optional<std::string> file;  // nothing: no file at all
        V video, images, folders, posts;
    };
    const std::string initial(Kelvoda_Plugin_Core::StatsFile::kInitialText);
    // An entry counts only once its semicolon is reached, and its key must match from the first
    // character, so a blank or line break in front hides it. The value is the part between the
    // first and a second equals sign: " -4=9" reads -4. One byte that is not UTF-8 discards the
    // whole file, including the good entry before it.
    const Case cases[] = {
        {"the writer's initial file gives present zeros", initial, 0, 0, 0, 0},
        {"two closed entries", "VIDEOS.SIZE=1024;IMAGES.SIZE=20;", 1024, 20, std::nullopt, std::nullopt},
        {"an unclosed last entry is lost", "VIDEOS.SIZE=5;IMAGES.SIZE=7", 5, std::nullopt, std::nullopt, std::nullopt},
        {"digits then letters", "FOLDER.SIZE=12abc;", std::nullopt, std::nullopt, 12, std::nullopt},
        {"letters alone read 0", "FOLDER.SIZE=abc;", std::nullopt, std::nullopt, 0, std::nullopt},
        {"a blank before the key does not match", " FOLDER.SIZE=3;", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"a line break before the key does not match", "POSTS.SIZE=1;\nFOLDER.SIZE=3;", std::nullopt, std::nullopt,
         std::nullopt, 1},
        {"over 2 GiB", "FOLDER.SIZE=5000000000;", std::nullopt, std::nullopt, 5000000000LL, std::nullopt},
        {"value up to a further =; blanks and sign", "VIDEOS.SIZE= -4=9;", -4, std::nullopt, std::nullopt,
         std::nullopt},
        {"an entry without = is skipped", "JUNK;IMAGES.SIZE=2;", std::nullopt, 2, std::nullopt, std::nullopt},
        {"a repeated key keeps the last", "IMAGES.SIZE=2;IMAGES.SIZE=9;", std::nullopt, 9, std::nullopt, std::nullopt},
        {"an empty file", std::string(), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"no file", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"not UTF-8", std::string("FOLDER.SIZE=1;\xff;"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps one row's stats.txt from being read by the next, which
        // matters most for the row without a file.
        TempDir folder;
        if (c.file) {
            std::ofstream out(folder / "stats.txt", std::ios::binary);
            out << *c.file;
        }
        // A reading before with every key, so a stale value would show.
        auto& reader = USBStatisticsData::sharedInstance();
        // The reader is one shared object that keeps its values between calls. Loading zeros first
        // means a row expecting nothing passes only if the next read clears all four values, even
        // when the file is missing or unreadable.
        reader.readText(initial);
        reader.getDataFromTextFile(folder.path());
        EXPECT_EQ(reader.video(), c.video) << c.what;
        EXPECT_EQ(reader.images(), c.images) << c.what;
        EXPECT_EQ(reader.folders(), c.folders) << c.what;
        EXPECT_EQ(reader.posts(), c.posts) << c.what;
    }
}

// ---- storage and zoom views

TEST(LegacyRulesTest, SpaceTextsFromGigabytes) {
    // Steps here are 1024, and exactly 1.0 already uses the larger unit. So 0.5 gives 512.0, and
    // 0.0005 * 1024 * 1024 = 524.288 gives 524 without decimals. Below one of the smallest named
    // unit the text is "0 B", even for 0.0000005, which is about 537 bytes.
    const std::pair<double, const char*> cases[] = {{1.5, "1.5 [GB_TEXT]"},   {1.0, "1.0 [GB_TEXT]"},
                                                    {0.5, "512.0 [MB_TEXT]"}, {0.0005, "524 [KB_TEXT]"},
                                                    {0.0000005, "0 B"},       {0, "0 B"}};
    for (const auto& [gb, expected] : cases) EXPECT_EQ(getSpaceInString(gb, bracketKey), expected) << gb;
}

TEST(LegacyRulesTest, ProductFolderSizeSkipsShortPathsAndSettings) {
    TempDir drive;
    const fs::path product = drive / "Stratoharbor";
    // Makes the parent folders and a file of the given size. The stream is a temporary, closed at
    // the end of its statement, so the bytes are on disk before any size is read.
    auto put = [&](const std::string& relative, std::size_t bytes) {
        fs::create_directories((product / relative).parent_path());
        std::ofstream(product / relative, std::ios::binary) << std::string(bytes, 'x');
    };
    fs::create_directories(product);
    // The sizes 10, 100, 1000 and 7 differ so that a wrong total tells which file was counted.
    // Path lengths are taken relative to the product folder, and 21 against 22 characters pins the
    // limit.
    put("My Picasa Items/x", 10);                  // 17 characters: not counted
    put("My Picasa Items/a.jpg", 100);             // 21: not counted
    put("My Picasa Items/ab.jpg", 1000);           // 22: counted
    put("Settings/a/very/long/path/file.xml", 7);  // below Settings: never counted
    // A folder with a long enough path counts with its own size attribute.
    fs::create_directories(product / "My Picasa Items/Album Summer");
    struct stat info {};
    // A folder's own size depends on the file system, so it is read back instead of being written
    // as a constant. The ASSERT stops the test before an unfilled structure is used.
    ASSERT_EQ(::lstat((product / "My Picasa Items/Album Summer").c_str(), &info), 0);
    const auto folderSizes = static_cast<std::uint64_t>(info.st_size);
    EXPECT_EQ(productFolderSize(product), 1000u + folderSizes);
    // A missing folder counts as empty and does not raise an error.
    EXPECT_EQ(productFolderSize(drive / "missing"), 0u);
}

// Both inputs are percentages of a bar 60 points wide: 50 and 25 become 30 and 15, and the
// remaining 15 is the third part. The three parts add up to 60 in each row.
TEST(LegacyRulesTest, SmallBarAndAttachPoint) {
    struct Case {
        double backup, other;
        SmallBar expected;
    };
    const Case cases[] = {{50, 25, {30, 15, 15}}, {0, 0, {0, 0, 60}}, {100, 0, {60, 0, 0}}, {10, 40, {6, 24, 30}}};
    for (const auto& c : cases) EXPECT_TRUE(smallBarSegments(c.backup, c.other) == c.expected) << c.backup;

    // The share is cut to a whole percent before scaling: 37.52 becomes 37, 37 * 0.6 = 22.2
    // becomes 22, and x is 26 plus half of that, 37. The 1.9 row shows the order of steps, since
    // scaling first would give 1.14 and a width of 1, not 0.
    const std::pair<double, AttachPoint> points[] = {
        {37.52, {37, 457, 22}}, {0, {26, 457, 0}}, {100, {56, 457, 60}}, {1.9, {26, 457, 0}}};
    for (const auto& [share, expected] : points) EXPECT_TRUE(zoomAttachPoint(share) == expected) << share;
}

TEST(LegacyRulesTest, ZoomBarSegmentsByServiceAndMediaType) {
    // Facebook, Flickr, Google Docs, Gmail, Picasa, Twitter, YouTube
    auto services = serviceBarSegments({0, 25, 0, 50, 25, 0, 0});
    // Services with a zero share still get a segment, so an index always stands for the same
    // service. The ASSERT protects the fixed indices used below.
    ASSERT_EQ(services.size(), 7u);
    EXPECT_DOUBLE_EQ(services[1].width, 93.75);
    // The segment starts right behind the second one, because the third has no width: 25% of 375
    // is 93.75.
    EXPECT_DOUBLE_EQ(services[3].x, 93.75);
    EXPECT_DOUBLE_EQ(services[3].width, 187.5);
    EXPECT_EQ((std::vector<int>{services[4].red, services[4].green, services[4].blue}),
              (std::vector<int>{153, 102, 204}));
    EXPECT_DOUBLE_EQ(services[6].x + services[6].width, 375);
    // When all shares are zero the list is empty, in contrast to a single zero share, which keeps
    // its place.
    EXPECT_TRUE(serviceBarSegments({0, 0, 0, 0, 0, 0, 0}).empty());

    MediaSizes media;
    // The sizes add up to 100, so one unit is 3.75 points wide: 10 images give 37.5 points.
    // Documents and posts share the last segment, (15 + 10) * 3.75 = 93.75, which leaves five
    // segments for six sizes.
    media.images = 10, media.videos = 20, media.messages = 30, media.contacts = 15, media.docs = 15, media.posts = 10;
    auto parts = mediaBarSegments(media);
    ASSERT_EQ(parts.size(), 5u);
    const double expectedWidths[] = {37.5, 75, 112.5, 56.25, 93.75};  // documents and posts together
    for (std::size_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(parts[i].width, expectedWidths[i]) << i;
    EXPECT_EQ(parts[4].red, 255);
    EXPECT_TRUE(mediaBarSegments({}).empty());
}

TEST(LegacyRulesTest, ServiceLabelsAndLegendPositions) {
    {
        ScopedApplicationLanguage english(std::string("en-US"));
        // The folders carry the drive culture's names, as the plug-ins write them.
        const std::string flickr = serviceFolderName("Flickr", std::string("en-US"));
        const std::string docs = serviceFolderName("Google Docs", std::string("en-US"));
        // The helper must give the same name as the shared language code, or labels would not be
        // found for folders on a drive.
        EXPECT_EQ(flickr, *KTLanguage::localizedServiceFolderName("Flickr", std::string("en-US"), false));
        EXPECT_EQ(serviceLabel(flickr, 25, 100), "25.00% Flickr");
        EXPECT_EQ(serviceLabel(docs, 1, 3), "33.33% Google Docs");
        // A zero total reads 0.00% and must not be divided by.
        EXPECT_EQ(serviceLabel(flickr, 0, 0), "0.00% Flickr");
        // A folder that belongs to no service gives an empty label and no colour, so both results
        // have to be checked before drawing.
        EXPECT_EQ(serviceLabel("Settings", 5, 10), "");
        EXPECT_FALSE(serviceColour("Settings"));
        EXPECT_EQ(serviceColour(serviceFolderName("Twitter", std::string("en-US"))), (std::vector<int>{255, 153, 255}));
    }

    // Items run three to a row, 138 apart, and the fourth wraps to a row 25 lower in y. The offset
    // between the two x values is 14 in the first row but 15 for the fourth item, so one formula
    // does not cover the table.
    const std::vector<LegendItem> four = {{30, 40, 44, 37}, {168, 40, 182, 37}, {306, 40, 320, 37}, {30, 15, 45, 12}};
    EXPECT_EQ(serviceLegendPositions(4), four);
    const auto seven = serviceLegendPositions(7);
    ASSERT_EQ(seven.size(), 7u);
    // Seven items need three rows, at y 76, 51 and 26. The rows sampled are the ends of the first
    // row and the start of the other two; the start height depends on the count, since four items
    // begin at 40.
    const std::pair<int, LegendItem> rows[] = {
        {0, {30, 76, 45, 73}}, {2, {306, 76, 321, 73}}, {3, {30, 51, 45, 48}}, {6, {30, 26, 45, 23}}};
    for (const auto& [i, item] : rows) EXPECT_EQ(seven[static_cast<std::size_t>(i)], item) << i;
    EXPECT_TRUE(serviceLegendPositions(0).empty());
}

// ---- calendar

TEST(LegacyRulesTest, CalendarCellsAndLeapYears) {
    struct Case {
        int year, month;
        // Cells are numbered from 1, with Sunday in the first column. The last cell is firstCell +
        // days - 1, for example 7 + 31 - 1 = 37.
        int firstCell, lastCell, days;
    };
    const Case cases[] = {
        {2023, 10, 1, 31, 31},                        // 1 Oct 2023 is a Sunday: cell 1
        {2022, 10, 7, 37, 31},                        // 1 Oct 2022 is a Saturday: 31 days end in cell 37
        {2024, 2, 5, 33, 29},                         // leap year
        {2023, 2, 4, 31, 28},  {1900, 2, 5, 32, 28},  // divisible by 100, not by 400
        {2000, 2, 3, 31, 29},                         // divisible by 400
        {2024, 4, 2, 31, 30},
    };
    for (const auto& c : cases) {
        auto cells = monthCells(c.year, c.month);
        // Six weeks of seven cells, whatever the month needs, so the view can index all 42.
        ASSERT_EQ(cells.size(), 42u);
        EXPECT_EQ(daysInMonth(c.month, c.year), c.days) << c.year << "-" << c.month;
        EXPECT_EQ(cells[static_cast<std::size_t>(c.firstCell - 1)], 1) << c.year << "-" << c.month;
        EXPECT_EQ(cells[static_cast<std::size_t>(c.lastCell - 1)], c.days) << c.year << "-" << c.month;
        // Cells outside the month hold 0. Counting the others catches stray days before the first
        // or after the last cell, which the two checks above would miss.
        int placed = 0;
        for (int d : cells) placed += d ? 1 : 0;
        EXPECT_EQ(placed, c.days);
    }
    // The tag is the digits 123 followed by the cell number, not a sum: cell 9 is 1239, but cell
    // 10 is 12310 and not 1240.
    const std::pair<int, int> tags[] = {{1, 1231}, {9, 1239}, {10, 12310}, {37, 12337}, {42, 12342}};
    for (const auto& [cell, tag] : tags) {
        EXPECT_EQ(cellTag(cell), tag);
        EXPECT_TRUE(isDayCellTag(tag));
    }
    // These two would be cells 0 and 43, one beyond each end of the grid.
    EXPECT_FALSE(isDayCellTag(1230));
    EXPECT_FALSE(isDayCellTag(12343));
}

// The date is compared by year, then month, then day. Comparing the parts separately would refuse
// 31/12/2023, whose day and month are both larger than today's.
TEST(LegacyRulesTest, FutureDaysAreRefused) {
    const LocalTime today{2024, 5, 15, 12, 0};
    struct Case {
        int day, month, year;
        bool accepted;
    };
    // Today itself is accepted. The row 31/4/2024 passes although April has 30 days, so this rule
    // tells only whether a date is later than today, not whether it exists.
    const Case cases[] = {{15, 5, 2024, true},  {16, 5, 2024, false}, {31, 4, 2024, true}, {1, 6, 2024, false},
                          {31, 12, 2023, true}, {1, 1, 2025, false},  {1, 1, 1, true}};
    for (const auto& c : cases)
        EXPECT_EQ(notAfterToday(c.day, c.month, c.year, today), c.accepted) << c.day << "/" << c.month << "/" << c.year;
    // Day, month, year without leading zeros.
    EXPECT_EQ(chosenDateText(3, 7, 2011), "3/7/2011");
}

TEST(LegacyRulesTest, MonthNamesAndFieldPlacementByMonthNumber) {
    // The placement is a table by month number, not a measured width. Month 13 gets the same pair
    // as 7, so a number outside the year still gives a position.
    const std::pair<int, MonthYearX> cases[] = {{3, {17, 72}},  {6, {17, 72}}, {1, {27, 82}},  {2, {27, 82}},
                                                {10, {27, 82}}, {9, {34, 87}}, {12, {34, 87}}, {8, {20, 75}},
                                                {7, {13, 72}},  {13, {13, 72}}};
    for (const auto& [month, expected] : cases) EXPECT_TRUE(alignMonthAndYearText(month) == expected) << month;
    // The round trip succeeds only if the twelve names differ and both directions use the same
    // lookup.
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(monthFromName(monthName(m, bracketKey), bracketKey), m);
    EXPECT_EQ(monthName(1, bracketKey), "[Jan_Text]");
    // Names are compared with the looked-up text, so an English month name is not recognised when
    // the lookup returns something else.
    EXPECT_FALSE(monthFromName("January", bracketKey));
}

// ---- drop-down

TEST(LegacyRulesTest, DropDownTypeNamesAndRecordedSelection) {
    EXPECT_EQ(typeNameKeys("Facebook").front(), "Freinds");
    EXPECT_EQ(typeNameKeys("Google Docs").size(), 4u);
    EXPECT_EQ(typeNameKeys("Gmail"),
              (std::vector<std::string>{"ZoominForm_lblContacts_Text", "ZoominForm_lblMessages_Text"}));
    // Services without types give an empty list, so callers must not take its first element
    // unchecked.
    EXPECT_TRUE(typeNameKeys("Twitter").empty());
    EXPECT_TRUE(typeNameKeys("YouTube").empty());
    EXPECT_TRUE(usesSmallDropDown("Flickr"));
    EXPECT_FALSE(usesSmallDropDown("Facebook"));

    struct Case {
        const char* what;
        bool small, fresh;
        std::vector<int> recorded;
        std::set<int> ticked;
    };
    // A box is named by its tag, 1231 for the first. The small panel ignores a recorded 1232, and
    // a fresh selection ignores the record completely.
    const Case cases[] = {
        {"four-type panel restores every recorded box", false, false, {1231, 1233}, {1231, 1233}},
        {"two-type panel restores only the first", true, false, {1231, 1232}, {1231}},
        {"a fresh selection ticks nothing", false, true, {1231, 1233}, {}},
        {"nothing recorded", false, false, {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(restoredTicks(c.small, c.fresh, c.recorded), c.ticked) << c.what;
    // A first list that is not empty is returned unchanged, with nothing merged in from the
    // second. The second is used only when the first is empty, as the next line shows.
    EXPECT_EQ(recordSelection({1231, 1233}, {1232}), (std::vector<int>{1231, 1233}));
    EXPECT_EQ(recordSelection({}, {1232}), (std::vector<int>{1232}));

    // There is a summary only for a partial selection, above zero and below the maximum. All,
    // none, or a maximum of 0 give no text.
    const std::tuple<int, int, std::optional<std::string>> summaries[] = {
        {2, 1, "1 out of 2 types"}, {2, 2, std::nullopt}, {2, 0, std::nullopt},
        {4, 3, "3 out of 4 types"}, {4, 4, std::nullopt}, {0, 1, std::nullopt}};
    for (const auto& [max, selected, expected] : summaries)
        EXPECT_EQ(typeSummary(max, selected), expected) << max << " " << selected;
}

// ---- list clicks

// A list's selection and flags (a plain list keeps the case tables simple).
struct Selection {
    std::vector<int> selected;
    bool multipleAllowed = false;
    bool emptyAllowed = false;
    // Turns the row list into a set, so the order and repeats in a table row do not matter.
    ClickState click() const {
        return {std::set<int>(selected.begin(), selected.end()), multipleAllowed, emptyAllowed};
    }
};

TEST(LegacyRulesTest, ListClickRules) {
    struct Case {
        const char* what;
        Selection state;
        int row;
        bool toggling;
        std::vector<int> expectedRows;
        std::set<int> expected() const { return {expectedRows.begin(), expectedRows.end()}; }
    };
    // Without the empty flag, the last selected row cannot be toggled off, in either mode. A plain
    // click always ends with just the clicked row, even when several were selected before.
    const Case cases[] = {
        {"single: plain click selects the row alone", {{1}, false, false}, 2, false, {2}},
        {"single: toggling a selected row with empty allowed deselects", {{1}, false, true}, 1, true, {}},
        {"single: toggling a selected row without empty keeps it", {{1}, false, false}, 1, true, {1}},
        {"multi: toggling a selected row deselects it", {{1, 2}, true, false}, 1, true, {2}},
        {"multi: toggling the only row without empty keeps it", {{1}, true, false}, 1, true, {1}},
        {"multi: toggling the only row with empty clears", {{1}, true, true}, 1, true, {}},
        {"multi: toggling an unselected row adds it", {{1}, true, false}, 3, true, {1, 3}},
        {"multi: plain click on the only selected row changes nothing", {{2}, true, false}, 2, false, {2}},
        {"multi: plain click selects alone", {{1, 2}, true, false}, 2, false, {2}},
    };
    for (const auto& c : cases) EXPECT_EQ(clickOnRow(c.state.click(), c.row, c.toggling), c.expected()) << c.what;

    // The y position at which each row starts. A click at 50 lies below 40 and above 80, so it
    // belongs to row 1.
    const std::vector<double> offsets = {0, 40, 80};
    struct Outside {
        const char* what;
        Selection state;
        std::vector<double> offsets;
        double y;
        std::vector<int> expectedRows;
        std::set<int> expected() const { return {expectedRows.begin(), expectedRows.end()}; }
    };
    // If an empty selection is allowed, the click clears it and the position is not used.
    // Otherwise the last row starting above the click is taken, so 500 gives row 2; a click at 5,
    // above the first offset of 10, falls back to row 0.
    const Outside outside[] = {
        {"empty allowed deselects all", {{1}, false, true}, offsets, 50, {}},
        {"selects the last row above the click", {{0}, false, false}, offsets, 50, {1}},
        {"below the last row", {{0}, false, false}, offsets, 500, {2}},
        {"above the first row gives row 0", {{2}, false, false}, {10, 40, 80}, 5, {0}},
        {"one row leaves the selection", {{0}, false, false}, {0}, 50, {0}},
    };
    for (const auto& c : outside) EXPECT_EQ(clickOutsideCells(c.state.click(), c.offsets, c.y), c.expected()) << c.what;
}
