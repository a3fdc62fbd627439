#include "platform/MountTable.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace {

// Recorded from a desktop where a drive labelled "MY DRIVE" was mounted by
// the file manager; a folder of the same drive is also bind-mounted (listed
// first), and two hand-made lines carry a tab and a backslash.
const char* const kRecordedMountInfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "25 22 0:23 / /proc rw,nosuid,nodev,noexec,relatime shared:13 - proc proc rw\n"
    "26 22 0:24 / /sys rw,nosuid,nodev,noexec,relatime shared:2 - sysfs sysfs rw\n"
    "700 22 8:17 /photos /srv/photos rw,relatime shared:400 - vfat /dev/sdb1 rw\n"
    "612 29 8:17 / /media/alice/MY\\040DRIVE rw,nosuid,nodev,relatime shared:330 - vfat /dev/sdb1 "
    "rw,uid=1000,gid=1000,fmask=0022,dmask=0022,codepage=437,iocharset=utf8,shortname=mixed,errors=remount-ro\n"
    "613 29 8:33 / /media/alice/Tab\\011and\\134slash rw,relatime - exfat /dev/sdc1 rw\n"
    "614 29 8:49 / /mnt/no\\040optional master:1 propagate_from:2 - ntfs3 /dev/my\\040disk rw\n";

TEST(MountTableTest, UnescapesTheKernelOctalEscapes) {
    struct Case {
        const char* raw;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"/media/alice/MY\\040DRIVE", "/media/alice/MY DRIVE"},
        {"a\\011b", "a\tb"},
        {"a\\012b", "a\nb"},
        {"back\\134slash", "back\\slash"},
        {"\\040\\040", "  "},
        {"no escapes", "no escapes"},
        // Not three octal digits: left alone.
        {"a\\08b", "a\\08b"},
        {"end\\04", "end\\04"},
        {"end\\", "end\\"},
        {"\\400", "\\400"},
    };
    for (const auto& c : cases) EXPECT_EQ(MountTable::unescape(c.raw), c.expected) << c.raw;
}

TEST(MountTableTest, ParsesRecordedLinesWithAndWithoutOptionalFields) {
    auto table = MountTable::parse(kRecordedMountInfo);
    ASSERT_EQ(table.size(), 7u);

    const MountEntry& drive = table[4];
    EXPECT_EQ(drive.mountId, 612);
    EXPECT_EQ(drive.parentId, 29);
    EXPECT_EQ(drive.major, 8u);
    EXPECT_EQ(drive.minor, 17u);
    EXPECT_EQ(drive.root, "/");
    EXPECT_EQ(drive.mountPoint, "/media/alice/MY DRIVE");
    EXPECT_EQ(drive.options, "rw,nosuid,nodev,relatime");
    EXPECT_EQ(drive.fsType, "vfat");
    EXPECT_EQ(drive.source, "/dev/sdb1");

    EXPECT_EQ(table[1].mountPoint, "/proc");
    EXPECT_EQ(table[1].fsType, "proc");
    EXPECT_EQ(table[5].mountPoint, "/media/alice/Tab\tand\\slash");
    // Two optional fields before the separator.
    EXPECT_EQ(table[6].fsType, "ntfs3");
    EXPECT_EQ(table[6].source, "/dev/my disk");
    EXPECT_EQ(table[6].mountPoint, "/mnt/no optional");
}

TEST(MountTableTest, RejectsLinesWithoutTheShapeOfMountInfo) {
    const std::vector<std::string> bad = {
        "",
        "garbage",
        "22 1 259:2 / / rw,relatime shared:1 ext4 /dev/nvme0n1p2 rw",  // no separator
        "x 1 8:1 / /mnt rw - vfat /dev/sdb1 rw",                       // mount id not a number
        "22 1 8-1 / /mnt rw - vfat /dev/sdb1 rw",                      // no major:minor
        "22 1 8:1 / /mnt rw shared:1 -",                               // nothing after the separator
    };
    for (const auto& line : bad) EXPECT_FALSE(MountTable::parseLine(line).has_value()) << line;
    // Bad lines are skipped, good ones around them kept.
    auto table = MountTable::parse("garbage\n25 22 0:23 / /proc rw - proc proc rw\n\nmore garbage");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].mountPoint, "/proc");
}

TEST(MountTableTest, MountPointOfPrefersTheWholeFileSystem) {
    auto table = MountTable::parse(kRecordedMountInfo);
    EXPECT_EQ(MountTable::mountPointOf(table, 8, 17), "/media/alice/MY DRIVE");
    EXPECT_FALSE(MountTable::mountPointOf(table, 8, 18).has_value());
    // A device mounted only through a folder of it still has that mount.
    auto bindOnly = MountTable::parse("700 22 8:17 /photos /srv/photos rw - vfat /dev/sdb1 rw\n");
    EXPECT_EQ(MountTable::mountPointOf(bindOnly, 8, 17), "/srv/photos");
    const MountEntry* e = MountTable::entryOf(table, 8, 33);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fsType, "exfat");
}

TEST(MountTableTest, ReadsThisProcessTableAndRecordedFiles) {
    // The live table has the root folder on the device that holds "/".
    auto live = MountTable::read();
    ASSERT_FALSE(live.empty());
    bool hasRoot = false;
    for (const auto& e : live) hasRoot = hasRoot || e.mountPoint == "/";
    EXPECT_TRUE(hasRoot);

    TempDir dir;
    writeTextFile(dir / "mountinfo", kRecordedMountInfo);
    EXPECT_EQ(MountTable::read(dir / "mountinfo").size(), 7u);
    EXPECT_TRUE(MountTable::read(dir / "missing").empty());
}

TEST(MountTableTest, AFolderIsAMountPointOnlyWhileAVolumeIsMountedOrItIsDeclared) {
    TempDir dir;
    const auto plain = dir / "drive";
    std::filesystem::create_directories(plain);
    struct Case {
        const char* what;
        std::filesystem::path folder;
        bool mounted;
    };
    const std::vector<Case> real = {
        {"the root folder", "/", true},
        {"another file system", "/proc", true},
        {"the same, named with a trailing slash", "/proc/", true},
        {"a plain folder", plain, false},
        {"a missing folder", dir / "missing", false},
        {"an empty path", "", false},
    };
    for (const auto& c : real) EXPECT_EQ(MountTable::isMountPoint(c.folder), c.mounted) << c.what;

    // Declared, a plain folder stands for a mounted drive while it exists.
    MountTable::declareMounted(plain);
    EXPECT_TRUE(MountTable::isMountPoint(plain));
    EXPECT_TRUE(MountTable::isMountPoint(dir / "drive" / "." / ""));
    EXPECT_FALSE(MountTable::isMountPoint(plain / "Stratoharbor"));
    std::filesystem::remove_all(plain);
    EXPECT_FALSE(MountTable::isMountPoint(plain));
    std::filesystem::create_directories(plain);
    MountTable::withdrawMounted(plain);
    EXPECT_FALSE(MountTable::isMountPoint(plain));
}

// A folder of the same file system bound over another is a mount point while
// it is bound; a declared folder with something mounted over it is one only
// while that stays.
TEST(MountTableTest, ABindMountOfTheSameFileSystemCountsWhileItLasts) {
    TempDir dir;
    const auto source = dir / "source";
    const auto target = dir / "target";
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(target);
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here (needs root)";
    EXPECT_TRUE(MountTable::isMountPoint(target));
    EXPECT_FALSE(MountTable::isMountPoint(source));
    ASSERT_EQ(::umount(target.c_str()), 0);
    EXPECT_FALSE(MountTable::isMountPoint(target));

    MountTable::declareMounted(target);
    EXPECT_TRUE(MountTable::isMountPoint(target));
    ASSERT_EQ(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_TRUE(MountTable::isMountPoint(target));
    ASSERT_EQ(::umount(target.c_str()), 0);
    EXPECT_FALSE(MountTable::isMountPoint(target)) << "the declaration no longer speaks for the folder";
    MountTable::withdrawMounted(target);
}

}  // namespace
