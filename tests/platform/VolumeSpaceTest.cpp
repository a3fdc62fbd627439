/*
 * Checks that the size and free space of a volume agree with the standard library, that an
 * unreadable path gives no value, and that an injected query takes the place of the real one until
 * it is reset.
 */
#include "platform/VolumeSpace.h"

#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {
class VolumeSpaceTest : public ::testing::Test {
protected:
    void TearDown() override { m_volumeSpaceQuerySeam.reset(); }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedVolumeSpaceQuery> m_volumeSpaceQuerySeam;
};

TEST_F(VolumeSpaceTest, StatvfsAgreesWithTheFileSystemLibrary) {
    TempDir dir;
    auto info = VolumeSpace::query(dir.path());
    ASSERT_TRUE(info.has_value());
    auto space = std::filesystem::space(dir.path());
    EXPECT_EQ(info->totalBytes, space.capacity);
    EXPECT_GT(info->totalBytes, 0u);
    // Only bounded, not compared with space: other processes can change the free space between the
    // two calls.
    EXPECT_LE(info->freeBytes, info->totalBytes);
    EXPECT_EQ(VolumeSpace::totalBytes(dir.path()), space.capacity);
}

TEST_F(VolumeSpaceTest, UnreadableVolumeGivesNothing) {
    TempDir dir;
    // The empty path is tried as well as a missing folder.
    for (const auto& p : {dir / "no-such-folder", std::filesystem::path()}) {
        EXPECT_FALSE(VolumeSpace::query(p).has_value());
        EXPECT_FALSE(VolumeSpace::freeBytes(p).has_value());
        EXPECT_FALSE(VolumeSpace::totalBytes(p).has_value());
    }
}

TEST_F(VolumeSpaceTest, InjectedQueryReplacesStatvfsUntilCleared) {
    std::filesystem::path asked;
    m_volumeSpaceQuerySeam.emplace([&](const std::filesystem::path& p) -> std::optional<VolumeInfo> {
        asked = p;
        return VolumeInfo{1000000, 503999};
    });
    EXPECT_EQ(VolumeSpace::totalBytes("/media/drive"), 1000000u);
    EXPECT_EQ(VolumeSpace::freeBytes("/media/drive"), 503999u);
    EXPECT_EQ(asked, "/media/drive");

    // The query refers to the local variable asked, so it is reset within the test; TearDown would
    // come only after that variable is gone.
    m_volumeSpaceQuerySeam.reset();
    EXPECT_FALSE(VolumeSpace::query("/no/such/volume/at/all").has_value());
}
}  // namespace
