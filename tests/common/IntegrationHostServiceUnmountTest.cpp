// A real volume lazily unmounted while a file on it is being written: a small
// ext4 image loop-mounted as the drive. The chunk after the unmount answers
// 153 at once (the drive checks' interval has not passed on the test's
// clock), nothing appears in the mount folder left behind, and the bytes
// written before are on the volume, whole. Needs root and a loop device;
// skipped with the reason otherwise.
#include "common/HostService.h"
#include "common/KTSecurity.h"
#include "CommonSeams.h"
#include "LoopDriveImage.h"
#include "platform/Crypto.h"
#include "platform/MountTable.h"
#include "TempDir.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

namespace fs = std::filesystem;

namespace {

const std::string kCek = "5C3F7A2E-9B1D-4E6F-8A0C-2D4B6E8F1A3C";
using Bytes = IHostService::Buffer;

// How many descriptors of this process are open on the device.
int descriptorsOn(dev_t device) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == device) ++count;
    }
    return count;
}

Bytes readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    return Bytes(s.begin(), s.end());
}

class IntegrationHostServiceUnmount : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = volume.skipReason()) GTEST_SKIP() << *reason;
        ASSERT_TRUE(volume.format()) << volume.output();
        m_recheckDelaySeam.emplace(std::chrono::milliseconds(0));
    }
    void TearDown() override { m_recheckDelaySeam.reset(); }

    TempDir tmp;
    fs::path drive = tmp / "mnt";
    fs::path check = tmp / "check";
    LoopDriveImage volume{tmp / "drive.img", 16 * 1024 * 1024};

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
};

TEST_F(IntegrationHostServiceUnmount, LazyUnmountFailsTheNextChunkAndWritesNothingIntoTheEmptyFolder) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "protected" : "plain");
        if (!volume.mountAt(drive)) GTEST_SKIP() << "the image could not be loop-mounted: " << volume.output();
        ASSERT_TRUE(MountTable::isMountPoint(drive));
        const std::string name = locked ? "locked.bin" : "plain.bin";
        fs::create_directories(drive / "Stratoharbor" / "Picasa");

        HostService service(kCek, drive.string(), locked, "/nowhere/IndexTemplate.htm");
        ScopedClock frozen(std::make_shared<TestClock>());  // the interval never passes
        const std::string path = (drive / "Stratoharbor" / "Picasa" / name).string();
        KTResult created = service.createFile(path);
        ASSERT_EQ(created.statusCode(), 1) << created.toString();
        auto record = std::make_shared<FileHandle>(std::any_cast<PlatformFileHandle>(created.extra()), path);

        Bytes written;
        std::mt19937 gen(locked ? 2 : 1);
        for (std::size_t size : {8192u, 5000u}) {
            Bytes chunk(size);
            for (auto& b : chunk) b = static_cast<std::uint8_t>(gen());
            KTResult r = service.writeFileV2(record, chunk, static_cast<std::int64_t>(size), true, nullptr);
            ASSERT_EQ(r.statusCode(), 1) << r.toString();
            written.insert(written.end(), chunk.begin(), chunk.end());
        }

        // The service keeps the folders it works in open.
        struct stat volumeRoot {};
        ASSERT_EQ(::stat(drive.c_str(), &volumeRoot), 0);
        EXPECT_GT(descriptorsOn(volumeRoot.st_dev), 1);

        // The file is open, so only a lazy unmount takes the volume away.
        ASSERT_TRUE(volume.unmount(drive)) << volume.output();
        ASSERT_FALSE(MountTable::isMountPoint(drive));
        KTResult after = service.writeFileV2(record, Bytes(8192, 7), 8192, true, nullptr);
        EXPECT_EQ(after.statusCode(), -1);
        EXPECT_EQ(after.errorMessage(), "153_Unable to create file.");
        EXPECT_TRUE(fs::is_empty(drive));
        EXPECT_EQ(service.closeFile(record->handle()).statusCode(), 1);
        record.reset();
        EXPECT_TRUE(fs::is_empty(drive));
        // Nothing of the run holds the volume that went: its folders closed
        // when the drive was found gone, the file when it was closed.
        EXPECT_EQ(descriptorsOn(volumeRoot.st_dev), 0);

        // The volume, mounted again, holds what was written before it went.
        ASSERT_TRUE(volume.mountAt(check)) << volume.output();
        const Bytes stored = readBytes(check / "Stratoharbor" / "Picasa" / name);
        if (locked) {
            auto cipher = KTSecurity::sharedInstance().encryptedDataV2(written, std::nullopt, kCek, 128, 1);
            ASSERT_TRUE(cipher.has_value());
            EXPECT_EQ(stored, *cipher);
        } else {
            EXPECT_EQ(stored, written);
        }
        ASSERT_TRUE(volume.unmount(check)) << volume.output();
    }
}

}  // namespace
