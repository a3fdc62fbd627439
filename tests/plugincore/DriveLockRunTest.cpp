// One writer per service folder: a run of a service whose folder another
// process writes in reports the drive busy and touches nothing.
#include "PluginChannelServerTestDrive.h"

#include "common/BackupEventArgs.h"
#include "common/BackupParameters.h"
#include "common/DriveLock.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "ForkedLockHolder.h"
#include "PlatformSeams.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/PluginChannelServer.h"
#include "plugincore/PluginFacade.h"
#include "TestClock.h"
#include "TickingMainThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Kelvoda_Plugin_Core::CoreEntries;
using Kelvoda_Plugin_Core::CoreSlot;
using Kelvoda_Plugin_Core::PluginChannelServer;
using Kelvoda_Plugin_Core::ServicePlugin;
using namespace channel_test;
using namespace std::chrono_literals;

namespace {

CoreSlot g_slot;

// A facade whose run notes that it ran, opens the channel on the service
// folder as a plug-in's does, and reports success.
class ProbePlugin : public ServicePlugin {
public:
    ProbePlugin() : ServicePlugin(g_slot, CoreEntries{}) { setDelegate(this); }
    void initialize() override {}
    void stopBackup() override { stopRun(coreExists()); }
    void processBackup(const BackupParameters& parameters) override {
        ++runs;
        const std::string mount = parameters.deviceSettings()->mountPoint().value_or("");
        PluginChannelServer channel(
            mount + "/Stratoharbor/" + serviceFolderName(parameters.serviceSettings(), parameters.deviceSettings()),
            kCEK, false, mount, "en-US");
        report(1, "", parameters.serviceSettings(), parameters.deviceSettings());
    }
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override { details.push_back(args->detail()); }

    int runs = 0;
    std::vector<std::string> details;
};

class DriveLockRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_mainThreadSeam.emplace(main);
        m_driveLockWaitLimitSeam.emplace(200ms);
        device->setMountPoint(drive.mount);
        device->setMode(true);
        device->setCulture(std::string("en-US"));
        service->setServiceName(std::string("Picasa"));
        writeTextFile(stale, "half an item");
    }
    void TearDown() override {
        m_driveLockWaitLimitSeam.reset();
        m_mainThreadSeam.reset();
    }

    void run() { plugin.beginBackup("Stratoharbor/Settings/BackupMetaData.db", nullptr, service, device, ""); }

    TestDrive drive;
    // A file another writer is still writing, or a killed run left.
    const std::string stale = drive.at(".photo.jpg.0123456789ab.tmp");
    std::shared_ptr<TickingMainThread> main = std::make_shared<TickingMainThread>();
    std::shared_ptr<KTDeviceSettings> device = std::make_shared<KTDeviceSettings>();
    std::shared_ptr<KTServiceSettings> service = std::make_shared<KTServiceSettings>();
    ProbePlugin plugin;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedDriveLockWaitLimit> m_driveLockWaitLimitSeam;
    std::optional<ScopedMainThread> m_mainThreadSeam;
};

TEST_F(DriveLockRunTest, ARunWhereAnotherProcessWritesReportsTheDriveBusyAndTouchesNothing) {
    ForkedLockHolder other(DriveLock::folderLockPath(drive.mount, "Picasa"));
    ASSERT_TRUE(other.held());
    run();
    EXPECT_EQ(plugin.runs, 0);
    EXPECT_EQ(plugin.details, std::vector<std::string>{std::to_string(Kelvoda_Plugin_Core::ErrorCode::kDriveBusy)});
    EXPECT_EQ(service->backupStatus(), 2);
    EXPECT_TRUE(std::filesystem::exists(stale));

    // The holder killed, the next run goes ahead and clears what it left.
    other.kill();
    run();
    EXPECT_EQ(plugin.runs, 1);
    EXPECT_EQ(plugin.details.back(), "");
    EXPECT_FALSE(std::filesystem::exists(stale));
    // The run let go of the folder when it ended.
    EXPECT_TRUE(freeForAnotherProcess(DriveLock::folderLockPath(drive.mount, "Picasa")));
}

TEST_F(DriveLockRunTest, AnotherServiceOnTheSameDriveStillRuns) {
    ForkedLockHolder other(DriveLock::folderLockPath(drive.mount, "Flickr"));
    ASSERT_TRUE(other.held());
    run();
    EXPECT_EQ(plugin.runs, 1);
    EXPECT_EQ(plugin.details, std::vector<std::string>{""});
    EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST_F(DriveLockRunTest, AChannelOpenedWhileAnotherProcessWritesLeavesItsTemporaries) {
    ForkedLockHolder other(DriveLock::folderLockPath(drive.mount, "Picasa"));
    ASSERT_TRUE(other.held());
    { PluginChannelServer channel(drive.root, kCEK, false, drive.mount, "en-US"); }
    EXPECT_TRUE(std::filesystem::exists(stale));
    other.kill();
    { PluginChannelServer channel(drive.root, kCEK, false, drive.mount, "en-US"); }
    EXPECT_FALSE(std::filesystem::exists(stale));
}

}  // namespace

namespace {

TEST_F(DriveLockRunTest, AStopWhileWaitingForTheDriveEndsTheWaitWithOneReport) {
    ForkedLockHolder other(DriveLock::folderLockPath(drive.mount, "Picasa"));
    ASSERT_TRUE(other.held());
    m_driveLockWaitLimitSeam.emplace(60s);
    auto clock = std::make_shared<TestClock>();
    ScopedClock scope(clock);
    const auto began = std::chrono::steady_clock::now();
    std::thread waiting([this] { run(); });
    // Stopped while it sleeps between tries; the next try ends the wait.
    const bool asleep = clock->waitForSleepers(1);
    EXPECT_TRUE(asleep);
    plugin.stopBackup();
    clock->advance(asleep ? std::chrono::milliseconds(50) : std::chrono::milliseconds(60s));
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    EXPECT_EQ(plugin.runs, 0);
    EXPECT_EQ(plugin.details, std::vector<std::string>{"501"});
    EXPECT_TRUE(std::filesystem::exists(stale));
}

}  // namespace
