#include "common/DriveFileSystem.h"

#include "CommonSeams.h"
#include "ExfatDriveImage.h"
#include "platform/MountTable.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Kind = DriveFileSystem::Kind;

// statfs names the file system; a FUSE mount (exfat-fuse shows as
// "fuseblk") names only FUSE, and then the file system on its device decides.
TEST(DriveFileSystemTest, TheKindComesFromTheFileSystemType) {
    struct Case {
        std::optional<std::uint64_t> type;
        std::optional<std::string> onDevice;  // asked for FUSE mounts only
        Kind kind;
    };
    const std::vector<Case> cases = {
        {DriveFileSystem::kMsdosSuperMagic, "exfat", Kind::Fat},
        {DriveFileSystem::kExfatSuperMagic, "vfat", Kind::ExFat},
        {0xEF53, "exfat", Kind::Other},     // ext4
        {0x5346544E, "vfat", Kind::Other},  // NTFS
        {std::nullopt, "exfat", Kind::Other},
        {DriveFileSystem::kFuseSuperMagic, "exfat", Kind::ExFat},
        {DriveFileSystem::kFuseSuperMagic, "vfat", Kind::Fat},
        {DriveFileSystem::kFuseSuperMagic, "msdos", Kind::Fat},
        {DriveFileSystem::kFuseSuperMagic, "ntfs", Kind::Other},
        {DriveFileSystem::kFuseSuperMagic, std::nullopt, Kind::Other},  // sshfs, no device
    };
    std::vector<std::string> asked;
    int deviceAsked = 0;
    int fuseCases = 0;
    for (const auto& c : cases) {
        ScopedDriveTypeQuery type([&](const std::string& path) {
            asked.push_back(path);
            return c.type;
        });
        ScopedDeviceTypeQuery device([&](const std::string& path) {
            EXPECT_EQ(path, "/media/u/CARD");
            ++deviceAsked;
            return c.onDevice;
        });
        fuseCases += c.type == DriveFileSystem::kFuseSuperMagic;
        EXPECT_EQ(DriveFileSystem::kindAt("/media/u/CARD"), c.kind);
    }
    EXPECT_EQ(asked, std::vector<std::string>(cases.size(), "/media/u/CARD"));
    EXPECT_EQ(deviceAsked, fuseCases) << "the device is asked about FUSE mounts only";
    // The real query: a temp folder is no FAT drive here.
    TempDir drive;
    EXPECT_EQ(DriveFileSystem::kindAt(drive.path().string()), Kind::Other);
    EXPECT_EQ(DriveFileSystem::kindAt(drive.path().string() + "/missing"), Kind::Other);
}

// A FUSE mount's kind by its line of the mount table: the file system on its
// source decides; a block device's mount ("fuseblk") whose file system
// neither udev nor libblkid can tell, as for a user without root, whose
// libblkid cannot open the stick, takes the FAT family's name rules.
TEST(DriveFileSystemTest, AFuseMountsKindComesFromItsLineOfTheMountTable) {
    TempDir work;
    const std::filesystem::path drive = work / "media" / "u" / "MY STICK";
    std::filesystem::create_directories(drive / "Stratoharbor");
    struct stat at {};
    ASSERT_EQ(::stat(drive.c_str(), &at), 0);
    const std::string device = std::to_string(major(at.st_dev)) + ":" + std::to_string(minor(at.st_dev));
    // A swap area: a file system libblkid names, and no FAT one.
    std::string swap(64 << 10, '\0');
    swap[1024] = 1;  // version 1
    swap[1028] = 1;  // its last page
    swap.replace(4096 - 10, 10, "SWAPSPACE2");
    writeTextFile(work / "swap.img", swap);
    writeTextFile(work / "blank.img", std::string(64 << 10, '\0'));
    ASSERT_EQ(MountTable::probeFileSystemType((work / "swap.img").string()), std::optional<std::string>("swap"));

    struct Case {
        const char* what;
        std::string line;  // "-" and what follows it
        Kind kind;
    };
    const std::string options = " rw,user_id=1000,group_id=1000,allow_other,blksize=4096";
    const std::vector<Case> cases = {
        {"a block device this user cannot read", "fuseblk /dev/sh-no-such-disk" + options, Kind::ExFat},
        {"an image no file system libblkid knows", "fuseblk " + (work / "blank.img").string() + options, Kind::ExFat},
        {"an image of a file system that is not FAT", "fuseblk " + (work / "swap.img").string() + options, Kind::Other},
        {"a mount of no device", "fuse.sshfs u@files.invalid:/home/u rw,user_id=1000,group_id=1000", Kind::Other},
        {"a FUSE mount that reads no block device", "fuse /dev/sh-no-such-disk" + options, Kind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table =
            "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
            "612 29 " +
            device + " / /media/u/MY\\040STICK rw,nosuid,nodev,relatime shared:330 - " + c.line + "\n";
        const std::vector<MountEntry> entries = MountTable::parse(table);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(DriveFileSystem::fuseKindAt(drive.string(), entries), c.kind);
        EXPECT_EQ(DriveFileSystem::fuseKindAt((drive / "Stratoharbor").string(), entries), c.kind);
        // A folder of a device no line holds, and a path that is not there.
        EXPECT_EQ(DriveFileSystem::fuseKindAt(drive.string(), {entries.front()}), Kind::Other);
        EXPECT_EQ(DriveFileSystem::fuseKindAt((drive / "missing").string(), entries), Kind::Other);
    }
}

TEST(DriveFileSystemTest, NamesAreMadeValidOnlyWhereTheFileSystemRefusesThem) {
    struct Case {
        std::string name;
        std::string onFat;  // and on exFAT
    };
    const std::vector<Case> cases = {
        {"photo.jpg", "photo.jpg"},
        {"a\"b*c:d<e>f?g\\h|i", "a_b_c_d_e_f_g_h_i"},
        {"tab\there\x01\x7f", "tab_here__"},
        {"Untitled.", "Untitled"},
        {"Trip . . ", "Trip"},
        {"...", "_"},
        {"  ", "_"},
        {" lead.txt", " lead.txt"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.png", "\xE6\x97\xA5\xE6\x9C\xAC.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DriveFileSystem::validName(c.name, Kind::Fat), c.onFat);
        EXPECT_EQ(DriveFileSystem::validName(c.name, Kind::ExFat), c.onFat);
        EXPECT_EQ(DriveFileSystem::validName(c.name, Kind::Other), c.name);
    }
}

TEST(DriveFileSystemTest, OnlyFat32LimitsAFileBelowFourGibibytes) {
    EXPECT_EQ(DriveFileSystem::maxFileSize(Kind::Fat), std::optional<std::uint64_t>(4294967295ull));
    EXPECT_EQ(DriveFileSystem::maxFileSize(Kind::ExFat), std::nullopt);
    EXPECT_EQ(DriveFileSystem::maxFileSize(Kind::Other), std::nullopt);
}

}  // namespace

namespace {

// A real exFAT stick through FUSE (statfs says FUSE, mountinfo "fuseblk"):
// its kind is exFAT, by the real queries of the mount table, udev and
// libblkid; the folder it is mounted on top of is not.
TEST(IntegrationDriveFileSystemOnExfat, AnExfatStickMountedThroughFuseIsExfat) {
    TempDir work;
    ExfatDriveImage stick(work / "stick.img", 32 << 20);
    if (auto reason = stick.skipReason()) GTEST_SKIP() << *reason;
    const std::filesystem::path mount = work / "mnt";
    if (!stick.mountAt(mount)) {
        if (stick.noFreeLoopDevice()) GTEST_SKIP() << "no free loop device";
        FAIL() << stick.output();
    }
    EXPECT_EQ(MountTable::probeFileSystemType(stick.device()), std::optional<std::string>("exfat"));
    std::filesystem::create_directories(mount / "Stratoharbor");
    EXPECT_EQ(DriveFileSystem::kindAt(mount.string()), Kind::ExFat);
    EXPECT_EQ(DriveFileSystem::kindAt((mount / "Stratoharbor").string()), Kind::ExFat);
    EXPECT_EQ(DriveFileSystem::kindAt(work.path().string()), Kind::Other);
    EXPECT_EQ(MountTable::probeFileSystemType((work / "stick.img").string()), std::optional<std::string>("exfat"));
    EXPECT_EQ(MountTable::probeFileSystemType((work / "missing").string()), std::nullopt);
    EXPECT_TRUE(stick.unmount()) << stick.output();
    EXPECT_FALSE(MountTable::isMountPoint(mount));
    EXPECT_EQ(DriveFileSystem::kindAt(mount.string()), Kind::Other);
}

}  // namespace
