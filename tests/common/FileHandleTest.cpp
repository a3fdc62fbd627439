/*
 * Checks who closes a file descriptor: the kernel is asked about the raw number after the wrapper
 * is closed or destroyed, so the wrapper's own isOpen() is not the only witness.
 */
#include "common/FileHandle.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace {

// F_GETFD fails on a number that is not open; success shows only that the number is in use, not by
// which file.
bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openScratch(const TempDir& dir) { return ::open((dir / "f.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }

}  // namespace

TEST(FileHandleTest, PlatformFileClosesOnReleaseAndOnExplicitClose) {
    TempDir dir;
    int fd = openScratch(dir);
    ASSERT_GE(fd, 0);
    {
        PlatformFile file(fd);
        EXPECT_TRUE(file.isOpen());
        EXPECT_TRUE(isOpenDescriptor(fd));
    }
    EXPECT_FALSE(isOpenDescriptor(fd));

    fd = openScratch(dir);
    ASSERT_GE(fd, 0);
    PlatformFile file(fd);
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(isOpenDescriptor(fd));
    // A second close must not close a descriptor that now belongs to someone else.
    int other = openScratch(dir);
    // open() takes the lowest free number, so this normally reuses fd's: if 5 was just closed,
    // other is 5, and a repeated close of 5 would show below.
    ASSERT_GE(other, 0);
    EXPECT_TRUE(file.close());
    EXPECT_TRUE(isOpenDescriptor(other));
    ::close(other);
}

TEST(FileHandleTest, RecordOwnsItsHandleUntilTheLastHolderGoes) {
    TempDir dir;
    int fd = openScratch(dir);
    ASSERT_GE(fd, 0);
    auto platform = std::make_shared<PlatformFile>(fd);
    auto record = std::make_shared<FileHandle>(platform, (dir / "f.bin").string());
    // Drops the test's own reference, leaving the record's as the one that keeps the descriptor
    // open.
    platform.reset();
    EXPECT_TRUE(isOpenDescriptor(fd));
    EXPECT_EQ(record->filePath(), (dir / "f.bin").string());
    EXPECT_EQ(record->handle()->fd(), fd);

    record->setFilePath("/elsewhere/f.png");
    EXPECT_EQ(record->filePath(), "/elsewhere/f.png");
    record.reset();
    EXPECT_FALSE(isOpenDescriptor(fd));
}
