// The export's read-ahead of drive files, on files of a temp folder.
#include "appcore/ExportReadAhead.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives a null result a text of its own, so it cannot be mistaken for a file that was read and is
// empty.
std::string textOf(const std::shared_ptr<const ExportReadAhead::File>& file) {
    if (!file) return "(nothing)";
    return std::string(reinterpret_cast<const char*>(file->bytes().data()), file->bytes().size());
}

class ExportReadAheadTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name, const std::string& text) {
        const fs::path path = dir / name;
        writeTextFile(path, text);
        return path;
    }
    TempDir dir;
};

TEST_F(ExportReadAheadTest, FilesComeWholeOnceAndThosePassedOverAreDropped) {
    // The bound counts bytes: c below fills it exactly and must still be delivered.
    ExportReadAhead ahead(1024);
    const fs::path a = file("a", "first file");
    const fs::path b = file("b", "passed over");
    const fs::path c = file("c", std::string(1024, 'c'));  // exactly the bound
    const fs::path empty = file("empty", "");
    for (const auto& f : {a, b, c, empty}) ASSERT_TRUE(ahead.want(f));
    EXPECT_FALSE(ahead.want(a)) << "asked for while it waits";

    EXPECT_EQ(textOf(ahead.take(a)), "first file");
    EXPECT_EQ(textOf(ahead.take(a)), "(nothing)") << "taken twice";
    // Taking c passes over b: the taker went on without it.
    EXPECT_EQ(textOf(ahead.take(c)), std::string(1024, 'c'));
    EXPECT_EQ(textOf(ahead.take(b)), "(nothing)");
    // An empty file is a result like any other: the pointer is set and the bytes are empty.
    const auto none = ahead.take(empty);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->bytes().empty());
    EXPECT_EQ(textOf(ahead.take(file("d", "never asked for"))), "(nothing)");
    // Everything taken or dropped: room for as many as before.
    for (const auto& f : {a, b, c, empty}) EXPECT_TRUE(ahead.want(f));
}

TEST_F(ExportReadAheadTest, AtMostTheBoundWaitsAndUnreadableFilesGiveNothing) {
    ExportReadAhead ahead(16);
    std::vector<fs::path> files;
    // Fills the number of places while staying far from a limit on size per file, so the refusal
    // that follows comes from the count.
    for (std::size_t i = 0; i < ExportReadAhead::kFiles; ++i) files.push_back(file("f" + std::to_string(i), "small"));
    for (const auto& f : files) ASSERT_TRUE(ahead.want(f));
    EXPECT_FALSE(ahead.want(file("more", "one too many")));
    // Also shows that the refused request pushed none of the waiting files out.
    for (const auto& f : files) EXPECT_EQ(textOf(ahead.take(f)), "small");

    fs::create_directories(dir / "folder");
    const fs::path fifo = dir / "fifo";
    // Opening a FIFO for reading normally blocks until somebody writes, so a reader without a
    // guard for this would hang the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<const char*, fs::path>> cases = {
        {"larger than the bound", file("large", std::string(17, 'x'))},
        {"missing", dir / "missing"},
        {"a folder", dir / "folder"},
        {"a FIFO nobody writes", fifo},
    };
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        // Asking succeeds even for a missing path; that a file cannot be delivered shows when it
        // is taken.
        ASSERT_TRUE(ahead.want(path));
        EXPECT_EQ(textOf(ahead.take(path)), "(nothing)");
    }
}

TEST_F(ExportReadAheadTest, AFileRemovedAfterItWasReadIsToldApart) {
    ExportReadAhead ahead(1024);
    const fs::path gone = file("gone", "removed later");
    const fs::path kept = file("kept", "stays");
    ASSERT_TRUE(ahead.want(gone));
    ASSERT_TRUE(ahead.want(kept));
    // Taken before the removal, so the contents are known to have been read while the file still
    // existed.
    const auto read = ahead.take(gone);
    fs::remove(gone);
    EXPECT_EQ(textOf(read), "removed later");
    ASSERT_NE(read, nullptr);
    // The bytes outlive the file, so the taker has to ask whether the file is still there.
    EXPECT_FALSE(read->stillLinked());
    const auto stays = ahead.take(kept);
    ASSERT_NE(stays, nullptr);
    EXPECT_TRUE(stays->stillLinked());
}

TEST_F(ExportReadAheadTest, ForgetDropsWhatWasNotTakenAndMakesRoom) {
    ExportReadAhead ahead(1024);
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < ExportReadAhead::kFiles; ++i) files.push_back(file("f" + std::to_string(i), "small"));
    for (const auto& f : files) ASSERT_TRUE(ahead.want(f));
    ahead.forget();
    // All waiting files are gone after forget(), not just the oldest; asking again then finds
    // every place free.
    for (const auto& f : files) EXPECT_EQ(textOf(ahead.take(f)), "(nothing)");
    for (const auto& f : files) EXPECT_TRUE(ahead.want(f));
    // Taking the last file passes over the others, yet it still arrives whole.
    EXPECT_EQ(textOf(ahead.take(files.back())), "small");
}

}  // namespace
