/*
 * Checks that an atomic write replaces a file as a whole, sets its permissions, and on failure
 * leaves the old state with no temporary file beside it.
 */
#include "platform/AtomicWrite.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(AtomicWrite, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    // The test never creates "sub", so the write has to make the parent folder itself.
    const fs::path file = dir / "sub" / "settings.xml";
    ASSERT_TRUE(writeFileAtomically(file, "first"));
    ASSERT_TRUE(writeFileAtomically(file, "second, longer"));
    EXPECT_EQ(readTextFile(file), "second, longer");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(AtomicWrite, ModeIsPrivateUnlessGiven) {
    TempDir dir;
    struct stat st {};
    ASSERT_TRUE(writeFileAtomically(dir / "private", "x"));
    ASSERT_EQ(::stat((dir / "private").c_str(), &st), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(writeFileAtomically(dir / "shared", "x", 0644));
    ASSERT_EQ(::stat((dir / "shared").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AtomicWrite, AFailedWriteKeepsWhatWasThere) {
    TempDir dir;
    // A folder where the file should be: the rename over it fails.
    fs::create_directories(dir / "taken" / "inside");
    EXPECT_FALSE(writeFileAtomically(dir / "taken", "new"));
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The one entry is the folder "taken"; a second would be the temporary file of the failed
    // write.
    EXPECT_EQ(entries, 1u) << "no temporary file left behind";
}
