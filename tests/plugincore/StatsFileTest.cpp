// The statistics file: its text, its classification of files and its
// counting, on real "stats.txt" files in temp folders.
#include "PluginChannelServerTestDrive.h"
#include "plugincore/PluginChannelServer.h"
#include "plugincore/StatsFile.h"
#include "utility/StatsData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using Kelvoda_Plugin_Core::PluginChannelServer;
using Kelvoda_Plugin_Core::StatsFile;
using namespace channel_test;
namespace fs = std::filesystem;

namespace {

// The initial text with some pairs set, in the file's order.
std::string statsWith(const std::vector<std::pair<std::string, std::string>>& values) {
    // Each call starts from a fresh copy of the constant, so pairs set in one expected text cannot
    // leak into the next.
    std::string text(StatsFile::kInitialText);
    for (const auto& [name, value] : values) {
        // The search text includes "=0;", so a pair can be set once per call. There is no check
        // for what stands before the name: "IMAGE.SIZE" would also match inside
        // "USERSIMAGE.SIZE=0;", so pass full pair names.
        const std::string from = name + "=0;";
        auto at = text.find(from);
        // An unknown name is reported as a non-fatal failure. ASSERT_ macros do not fit here
        // because they return without a value, and this function returns a string.
        if (at == std::string::npos)
            ADD_FAILURE() << name;
        else
            text.replace(at, from.size(), name + "=" + value + ";");
    }
    return text;
}

// Returns void because the ASSERT_ macros below leave the function with a plain return. No data is
// written, so even a file of more than 2 GB is made at once.
void writeFileOfSize(const std::string& path, std::uint64_t size) {
    fs::create_directories(fs::path(path).parent_path());
    // O_TRUNC empties a file left by an earlier case, so the result depends on the given size
    // alone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    // Growing an empty file with ftruncate fills it with zero bytes. The counting reads the size
    // of a file, so its content does not matter to these tests.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// Leading blanks and one sign are accepted, and reading stops at the first character that is not a
// digit, so "12abc" gives 12. Text without leading digits gives 0. A number beyond 64 bits ends at
// the nearest limit, as with strtoll, instead of wrapping.
TEST(StatsFileText, LeadingIntegerReadsLikeTheCLibrary) {
    struct Case {
        std::string text;
        std::int64_t value;
    };
    const std::vector<Case> cases = {
        {"0", 0},
        {"1000", 1000},
        {"  42", 42},
        {"-7", -7},
        {"+8", 8},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"2147483648", 2147483648LL},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
    };
    // The quotes in the message make empty texts and leading blanks visible when a case fails.
    for (const auto& c : cases) EXPECT_EQ(StatsFile::leadingInteger(c.text), c.value) << "'" << c.text << "'";
}

// The update works on a text passed in, so no drive or file is needed. The new value is the stored
// value plus the amount. If that sum is below zero, the stored value stays, or 0 is written when
// the stored value was itself negative.
TEST(StatsFileText, UpdatingAPair) {
    PluginChannelServer server;
    struct Case {
        std::string name;
        std::string text;
        std::int64_t amount;
        std::string pair;
        std::string expected;
    };
    // Traced: "12abc" reads as 12, so adding 1 writes 13, while subtracting 20 would give -8 and
    // so writes 12 without the "abc". For -5 plus 2 the sum is -3 and the old value is negative
    // too, hence 0. A missing pair starts from 0 and goes at the end, so 0 minus 9 also writes 0.
    // A name must match as a whole: IMAGE.SIZE does not touch USERSIMAGE.SIZE.
    const std::vector<Case> cases = {
        {"adds", "A.SIZE=10;B.SIZE=5;", 7, "A.SIZE", "A.SIZE=17;B.SIZE=5;"},
        {"subtracts", "A.SIZE=10;B.SIZE=5;", -4, "B.SIZE", "A.SIZE=10;B.SIZE=1;"},
        {"reaching exactly zero writes 0", "A.SIZE=10;", -10, "A.SIZE", "A.SIZE=0;"},
        {"below zero keeps the old value", "A.SIZE=10;", -11, "A.SIZE", "A.SIZE=10;"},
        {"a negative stored value never stays negative", "A.SIZE=-5;", 2, "A.SIZE", "A.SIZE=0;"},
        {"a dirty value is rewritten clean", "A.SIZE=12abc;", 1, "A.SIZE", "A.SIZE=13;"},
        {"a dirty value below zero is rewritten as read", "A.SIZE=12abc;", -20, "A.SIZE", "A.SIZE=12;"},
        {"a name that ends another name is not it", "USERSIMAGE.SIZE=5;", 3, "IMAGE.SIZE",
         "USERSIMAGE.SIZE=5;IMAGE.SIZE=3;"},
        {"a missing pair is added", "A.SIZE=1;", 9, "B.COUNT", "A.SIZE=1;B.COUNT=9;"},
        {"a missing pair counted out is added as 0", "A.SIZE=1;", -9, "B.COUNT", "A.SIZE=1;B.COUNT=0;"},
        {"a pair without its closing semicolon is closed", "A.SIZE=1;B.SIZE=4", 1, "B.SIZE", "A.SIZE=1;B.SIZE=5;"},
        {"beyond 2^31", "A.SIZE=2147483647;", 2, "A.SIZE", "A.SIZE=2147483649;"},
        {"saturates instead of wrapping", "A.SIZE=9223372036854775807;", 5, "A.SIZE", "A.SIZE=9223372036854775807;"},
    };
    // The amount comes before the pair name in the call, and its sign alone decides between adding
    // and subtracting.
    for (const auto& c : cases) EXPECT_EQ(server.updateStatValues(c.text, c.amount, c.pair), c.expected) << c.name;
}

// The type follows from the extension alone, without regard to letter case, so the root folder
// given here is not used. An unknown or empty extension falls to DOCS.
TEST(StatsFileText, ClassifyingByExtension) {
    PluginChannelServer server("/nowhere", std::nullopt);
    struct Case {
        std::string extension;
        bool countingOut;
        std::string type;
    };
    // The suffix "_old" is taken off when counting out, so "jpg_old" is then an image but counts
    // in as DOCS. The suffix itself is matched in lower case: "JPG_OLD" stays unknown even when
    // counting out. "_old" alone leaves an empty extension, which is DOCS again.
    const std::vector<Case> cases = {
        {"jpeg", false, "IMAGES"},   {"JPG", false, "IMAGES"},   {"Png", false, "IMAGES"},
        {"sr2", false, "IMAGES"},    {"mp4", false, "VIDEOS"},   {"MPEG4", false, "VIDEOS"},
        {"3gpp", false, "VIDEOS"},   {"vcf", false, "CONTACTS"}, {"eml", false, "MESSAGES"},
        {"xml", false, "POSTS"},     {"pdf", false, "DOCS"},     {"", false, "DOCS"},
        {"jpg_old", true, "IMAGES"}, {"jpg_old", false, "DOCS"}, {"mov_old", true, "VIDEOS"},
        {"JPG_OLD", true, "DOCS"},   {"_old", true, "DOCS"},
    };
    // The message names the direction because "jpg_old" stands in the table twice with different
    // results.
    for (const auto& c : cases)
        EXPECT_EQ(server.getDataType(c.extension, c.countingOut), c.type)
            << c.extension << (c.countingOut ? " (out)" : " (in)");
    // The table above samples the extensions. These sizes catch one that is added to or dropped
    // from the lists, so they must change together with them.
    EXPECT_EQ(server.imageExtensions().size(), 26u);
    EXPECT_EQ(server.videoExtensions().size(), 29u);
}

// A file that cannot be used gives the whole initial text, not an error and not a part of what was
// read.
TEST(StatsFileText, ReadFallsBackToTheInitialText) {
    TestDrive drive;
    const std::string initial(StatsFile::kInitialText);
    const std::string file = StatsFile::pathIn(drive.root);
    // A new drive has no statistics file yet.
    EXPECT_EQ(StatsFile::read(drive.root), initial) << "missing";

    // A readable text comes back as it stands, even when it holds a single pair. Missing pairs are
    // not filled in on reading.
    writeTextFile(file, "IMAGES.SIZE=3;");
    EXPECT_EQ(StatsFile::read(drive.root), "IMAGES.SIZE=3;");

    // The bytes FF and FE cannot occur in UTF-8. One such byte makes the whole text unusable,
    // although the pair name before it is readable.
    writeTextFile(file, "IMAGES.SIZE=\xff\xfe;");
    EXPECT_EQ(StatsFile::read(drive.root), initial) << "not UTF-8";

    // One byte above the limit. The content is plain ASCII, so the size and not the encoding is
    // what rejects it.
    writeTextFile(file, std::string(StatsFile::kMaxBytes + 1, 'x'));
    EXPECT_EQ(StatsFile::read(drive.root), initial) << "too large";

    // The old file has to go first, because create_symlink fails when something already stands at
    // the path.
    fs::remove(file);
    writeTextFile(drive.temp / "elsewhere.txt", "IMAGES.SIZE=77;");
    fs::create_symlink(drive.temp / "elsewhere.txt", file);
    // The link's target holds a valid text with 77, so getting the initial text shows that the
    // link was not followed.
    EXPECT_EQ(StatsFile::read(drive.root), initial) << "a link";
    // Writing replaces the link, not what it points at.
    ASSERT_TRUE(StatsFile::write(drive.root, "A=1;"));
    // The path is now a regular file. The next two checks tell a replaced link from a write that
    // went through it: the target keeps 77 and the new text stands at the path itself.
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(readTextFile(drive.temp / "elsewhere.txt"), "IMAGES.SIZE=77;");
    EXPECT_EQ(readTextFile(file), "A=1;");
    // Nothing but the file is left beside it.
    int entries = 0;
    // Counts the entries other than the statistics file, so a temporary file left behind by the
    // write would show here.
    for (const auto& item : fs::directory_iterator(drive.root)) entries += item.path() != fs::path(file) ? 1 : 0;
    EXPECT_EQ(entries, 0);

    // Writing does not create the folder. It reports the failure through its result.
    EXPECT_FALSE(StatsFile::write(drive.root + "/missing-folder", "A=1;"));
}

// ---- counting through the server ----

class StatsFileCounting : public ::testing::Test {
protected:
    // Reads the file directly and not with StatsFile::read, whose fallback to the initial text
    // would hide a file that was not written.
    std::string stats() const { return readTextFile(StatsFile::pathIn(drive.root)); }
    // GoogleTest builds a new fixture object for each test, so no test sees the figures of
    // another.
    TestDrive drive;
};

// An image counted in changes the size and count of its type, of the folder total and of the
// user's own images. With 1000 bytes and a count of 1, mixed-up sizes and counts would show.
TEST_F(StatsFileCounting, FirstImageCreatesTheFileInItsInitialOrder) {
    PluginChannelServer server(drive.root, std::nullopt);
    writeFileOfSize(drive.at("Album/photo.jpg"), 1000);
    server.updateStats(drive.at("Album/photo.jpg"), false);
    // Written out in full instead of with statsWith, so the order of the pairs is pinned apart
    // from the constant.
    EXPECT_EQ(stats(),
              "VIDEOS.SIZE=0;IMAGES.SIZE=1000;MESSAGES.SIZE=0;DOCS.SIZE=0;CONTACTS.SIZE=0;POSTS.SIZE=0;"
              "FOLDER.SIZE=1000;USERSVIDEO.SIZE=0;USERSIMAGE.SIZE=1000;VIDEOS.COUNT=0;IMAGES.COUNT=1;"
              "MESSAGES.COUNT=0;DOCS.COUNT=0;CONTACTS.COUNT=0;POSTS.COUNT=0;FOLDER.COUNT=1;USERSVIDEO.COUNT=0;"
              "USERSIMAGE.COUNT=1;");

    // The application's reader sees the same figures.
    auto read = StatsData::sharedStatsData().mediaTypesFiles(drive.root, false);
    // Stops the test here when nothing was read, because the lines below dereference the result.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->images(), 1);
    EXPECT_EQ(read->userImages(), 1);
    EXPECT_EQ(read->videos(), 0);
}

// Files in thumbnail and resource folders still count for their type and the folder total, but not
// for the USERS pairs. The folder name is compared without regard to letter case and is also
// recognised in encoded paths.
TEST_F(StatsFileCounting, ThumbnailAndResourceFoldersAreNotTheUsersOwn) {
    PluginChannelServer server(drive.root, std::nullopt);
    // Gives the texts that stand for the two tokens, so that folders carrying these names are
    // recognised.
    server.setLanguageResources({{kThumbnailToken, "Miniatures"}, {kResourcesToken, "Ressources"}});
    struct Case {
        std::string relative;
        bool usersOwn;
    };
    const std::vector<Case> cases = {
        {"Album/photo.jpg", true},
        {"Album/Miniatures/photo.jpg", false},
        {"Album/miniatures/photo.jpg", false},
        {"Wall/Ressources/pic.png", false},
        {encoded("Album/Miniatures/photo") + ".jpg", false},
        {encoded("Wall/Ressources/pic") + ".png", false},
        {encoded("Album/Other/photo") + ".jpg", true},
        {"Videos/clip.mp4", true},
        {"Videos/Miniatures/clip.mp4", false},
    };
    for (const auto& c : cases) {
        // Starts each case from zero, so that a count of 1 can be expected. In the first round
        // there is no file, and fs::remove then just returns false.
        fs::remove(StatsFile::pathIn(drive.root));
        writeFileOfSize(drive.at(c.relative), 10);
        server.updateStats(drive.at(c.relative), false);
        // The extension is added outside the encoded part in the table, so it can be read from
        // encoded paths too.
        const bool video = c.relative.ends_with(".mp4");
        const std::string users = video ? "USERSVIDEO" : "USERSIMAGE";
        const std::string type = video ? "VIDEOS" : "IMAGES";
        const std::string text = stats();
        EXPECT_NE(text.find(type + ".COUNT=1;"), std::string::npos) << c.relative;
        EXPECT_NE(text.find("FOLDER.SIZE=10;"), std::string::npos) << c.relative;
        // The zero is searched for explicitly: a missing pair would fail the case instead of
        // passing as "not counted".
        EXPECT_NE(text.find(users + ".COUNT=" + (c.usersOwn ? "1;" : "0;")), std::string::npos)
            << c.relative << ": " << text;
    }
}

// No language resources are set here, so a folder named with the token itself is the one that
// marks a thumbnail.
TEST_F(StatsFileCounting, WithoutCultureTextsTheTokensThemselvesMark) {
    PluginChannelServer server(drive.root, std::nullopt);
    const std::string path = drive.at("Album/" + kThumbnailToken + "/t.jpg");
    writeFileOfSize(path, 5);
    server.updateStats(path, false);
    EXPECT_NE(stats().find("USERSIMAGE.COUNT=0;"), std::string::npos);
}

TEST_F(StatsFileCounting, CountingOutMoreThanAPairHoldsKeepsThatPair) {
    PluginChannelServer server(drive.root, std::nullopt);
    writeTextFile(StatsFile::pathIn(drive.root), statsWith({{"IMAGES.SIZE", "10"},
                                                            {"IMAGES.COUNT", "5"},
                                                            {"FOLDER.SIZE", "5000"},
                                                            {"FOLDER.COUNT", "9"},
                                                            {"USERSIMAGE.SIZE", "100"},
                                                            {"USERSIMAGE.COUNT", "1"}}));
    // The file must exist when it is counted out, because the amount taken off is its present
    // size.
    writeFileOfSize(drive.at("p.jpg"), 100);
    server.updateStats(drive.at("p.jpg"), true);
    EXPECT_EQ(stats(), statsWith({{"IMAGES.SIZE", "10"},
                                  {"IMAGES.COUNT", "4"},
                                  {"FOLDER.SIZE", "4900"},
                                  {"FOLDER.COUNT", "8"},
                                  {"USERSIMAGE.SIZE", "0"},
                                  {"USERSIMAGE.COUNT", "0"}}));
}

// Messages have no USERS pair, so just the type and the folder total move. Afterwards the text
// must equal the initial one in full, with no pair added or moved.
TEST_F(StatsFileCounting, CountingInAndOutReturnsToZero) {
    PluginChannelServer server(drive.root, std::nullopt);
    writeFileOfSize(drive.at("m.eml"), 321);
    server.updateStats(drive.at("m.eml"), false);
    EXPECT_EQ(
        stats(),
        statsWith({{"MESSAGES.SIZE", "321"}, {"MESSAGES.COUNT", "1"}, {"FOLDER.SIZE", "321"}, {"FOLDER.COUNT", "1"}}));
    server.updateStats(drive.at("m.eml"), true);
    EXPECT_EQ(stats(), std::string(StatsFile::kInitialText));
}

// The same name is classified by direction: counted in, "jpg_old" is an unknown extension and goes
// to DOCS; counted out, it is an image.
TEST_F(StatsFileCounting, SetAsideFilesCountOutByTheirRealType) {
    PluginChannelServer server(drive.root, std::nullopt);
    writeFileOfSize(drive.at("photo.jpg_old"), 40);
    server.updateStats(drive.at("photo.jpg_old"), false);
    EXPECT_EQ(stats(),
              statsWith({{"DOCS.SIZE", "40"}, {"DOCS.COUNT", "1"}, {"FOLDER.SIZE", "40"}, {"FOLDER.COUNT", "1"}}));

    // Replaces the figures of the first half, so that IMAGES holds enough to take 40 bytes from:
    // 100 - 40 = 60.
    writeTextFile(
        StatsFile::pathIn(drive.root),
        statsWith({{"IMAGES.SIZE", "100"}, {"IMAGES.COUNT", "2"}, {"FOLDER.SIZE", "100"}, {"FOLDER.COUNT", "2"}}));
    // USERSIMAGE is at 0 in the prepared text. Counting out from it would go below zero, so it
    // stays at 0 and does not appear in the expected values.
    server.updateStats(drive.at("photo.jpg_old"), true);
    EXPECT_EQ(stats(),
              statsWith({{"IMAGES.SIZE", "60"}, {"IMAGES.COUNT", "1"}, {"FOLDER.SIZE", "60"}, {"FOLDER.COUNT", "1"}}));
}

// One size is 2147483653, just past a signed 32-bit number, and the sum of two is 4294967306, past
// an unsigned one as well. Either width would cut the total.
TEST_F(StatsFileCounting, LargeTotalsAreWrittenInFull) {
    PluginChannelServer server(drive.root, std::nullopt);
    // A sparse file: its size without the disk space.
    const std::uint64_t size = (std::uint64_t{1} << 31) + 5;
    writeFileOfSize(drive.at("big.mov"), size);
    server.updateStats(drive.at("big.mov"), false);
    // Counting the same path again adds it again. Whoever calls must see to it that a file is
    // counted once.
    server.updateStats(drive.at("big.mov"), false);
    EXPECT_NE(stats().find("VIDEOS.SIZE=" + std::to_string(2 * size) + ";"), std::string::npos) << stats();
}

// The count goes up although the size cannot be read, and the size pairs stay at 0. The type still
// comes from the extension.
TEST_F(StatsFileCounting, AMissingFileCountsWithNoBytes) {
    PluginChannelServer server(drive.root, std::nullopt);
    server.updateStats(drive.at("not-there.pdf"), false);
    EXPECT_EQ(stats(), statsWith({{"DOCS.COUNT", "1"}, {"FOLDER.COUNT", "1"}}));
}

// Two servers share one drive, so a lock kept inside one server object would not be enough to
// pass. Reading, changing and writing the file must happen as one step across both.
TEST_F(StatsFileCounting, ConcurrentUpdatesLoseNoCount) {
    PluginChannelServer first(drive.root, std::nullopt);
    PluginChannelServer second(drive.root, std::nullopt);
    writeFileOfSize(drive.at("doc.txt"), 3);
    constexpr int kThreads = 6;
    constexpr int kEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while threads already
        // run. The rest is captured by reference, which holds because the threads are joined
        // before these variables go away.
        threads.emplace_back([&, t] {
            // Odd threads use one server and even threads the other, so both write at the same
            // time.
            auto& server = t % 2 ? first : second;
            for (int i = 0; i < kEach; ++i) server.updateStats(drive.at("doc.txt"), false);
        });
    }
    // The figures may be read after the last thread has finished, not before.
    for (auto& thread : threads) thread.join();
    const int total = kThreads * kEach;
    // Six threads with 20 updates give a count of 120 and, at 3 bytes a time, a size of 360. An
    // update that overwrote another one would leave less.
    EXPECT_EQ(stats(), statsWith({{"DOCS.SIZE", std::to_string(3 * total)},
                                  {"DOCS.COUNT", std::to_string(total)},
                                  {"FOLDER.SIZE", std::to_string(3 * total)},
                                  {"FOLDER.COUNT", std::to_string(total)}}));
}

}  // namespace
