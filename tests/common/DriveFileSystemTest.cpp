#include "common/DriveFileSystem.h"

#include "CommonSeams.h"
#include "ExfatDriveImage.h"
#include "platform/MountTable.h"
#include "TempDir.h"

#include <gtest/gtest.h>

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
