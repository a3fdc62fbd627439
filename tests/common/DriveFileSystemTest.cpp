#include "common/DriveFileSystem.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Kind = DriveFileSystem::Kind;

TEST(DriveFileSystemTest, TheKindComesFromTheFileSystemType) {
    struct Case {
        std::optional<std::uint64_t> type;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {DriveFileSystem::kMsdosSuperMagic, Kind::Fat},
        {DriveFileSystem::kExfatSuperMagic, Kind::ExFat},
        {0xEF53, Kind::Other},      // ext4
        {0x5346544E, Kind::Other},  // NTFS
        {std::nullopt, Kind::Other},
    };
    std::vector<std::string> asked;
    for (const auto& c : cases) {
        DriveFileSystem::setTypeQuery([&](const std::string& path) {
            asked.push_back(path);
            return c.type;
        });
        EXPECT_EQ(DriveFileSystem::kindAt("/media/u/CARD"), c.kind);
    }
    DriveFileSystem::setTypeQuery({});
    EXPECT_EQ(asked, std::vector<std::string>(cases.size(), "/media/u/CARD"));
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
