// A real drive unmounted mid-backup: a small ext4 image loop-mounted as the
// drive, the e2e program backing it up from the Picasa stand-in, and a lazy
// unmount once photos are flowing. The run ends with 153 and nothing is
// written into the mount folder left behind. Needs root and a loop device;
// skipped with the reason otherwise.
#include "E2eSupport.h"
#include "LoopbackTls.h"
#include "LoopDriveImage.h"
#include "NetworkCheckPage.h"
#include "platform/MountTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <unistd.h>

using namespace e2e;

namespace {

class IntegrationDriveUnmount : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = volume.skipReason()) GTEST_SKIP() << *reason;
        ASSERT_TRUE(app.hasPicasa()) << "the Picasa bundle is not in the built application folder";
        ASSERT_TRUE(volume.format()) << volume.output();
        if (!volume.mountAt(drive)) GTEST_SKIP() << "the image could not be loop-mounted: " << volume.output();
        ASSERT_TRUE(MountTable::isMountPoint(drive));

        standIn = std::make_unique<PicasaStandIn>(account);
        standIn->start();
        app.pointAt(*standIn);
        network.pointAt(app);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
    }

    PicasaStandIn::Options account = [] {
        PicasaStandIn::Options o;
        o.albums = 6;
        o.photosPerAlbum = 40;
        o.pageSize = 20;
        o.bodyBytes = 128 * 1024;
        return o;
    }();
    AppCopy app;
    NetworkCheckPage network;
    TempDir work;
    fs::path drive = work / "mnt";
    LoopDriveImage volume{work / "drive.img", 64 * 1024 * 1024};
    std::unique_ptr<PicasaStandIn> standIn;
};

TEST_F(IntegrationDriveUnmount, UnmountedMidBackupEndsWith153AndWritesNothingIntoTheEmptyFolder) {
    auto run = std::async(std::launch::async, [&] { return runBackup(app, drive, account, {}, work.path()); });

    // Photos are flowing: the drive goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (standIn->requestsUnder(PicasaStandIn::kMediaPrefix).size() < 3 &&
           run.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_NE(run.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the backup ended before the drive could be unmounted:\n"
        << run.get().output;
    ASSERT_TRUE(volume.unmount(drive)) << volume.output();
    EXPECT_FALSE(MountTable::isMountPoint(drive));

    const RunResult result = run.get();
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("status=2 detail=153"), std::string::npos) << result.output;

    // The folder the volume left is as empty as it was before mounting.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(drive)) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << "written under the empty mount folder: " << ::testing::PrintToString(left);
}

}  // namespace
