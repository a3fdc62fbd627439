// A sign-in test that fails while a backup of the same plug-in is in flight
// against the loopback Picasa stand-in: the test reports its own error, and
// the backup keeps its record, stop flag and channel and ends as a success.
#include "PluginChannelServerTestDrive.h"

#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "PicasaStandIn.h"
#include "platform/AppPaths.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "plugins/picasa/facade/PicasaPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Picasa::PicasaPlugin;
namespace ErrorCode = Kelvoda_Plugin_Core::ErrorCode;
namespace fs = std::filesystem;

namespace {

// The backup runs on a thread of its own, so the list is guarded by a mutex; the test takes the
// same lock when it reads the results.
struct Finishes : BackupEventDelegate {
    std::mutex mutex;
    std::vector<std::shared_ptr<BackupEventArgs>> all;
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override {
        std::lock_guard<std::mutex> lock(mutex);
        all.push_back(args);
    }
};

// What one sign-in test answered, and what the backup's state was right after.
struct Observed {
    // The defaults are the opposite of what the test expects: the run code should be 0, runStopped
    // false, and both runManuallyStopped and sameChannel true. A record that was never filled in
    // therefore cannot pass.
    int status = -1;
    std::string error;
    int runCode = -1;
    std::string runText;
    bool runStopped = true;
    bool runManuallyStopped = false;
    bool sameChannel = false;
};

class IntegrationSignInDuringBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        _releasePluginChannel();
        HostServiceUsageParams::release();
        m_networkProbeSeam.emplace([] { return true; });
        standIn.start();
        fs::create_directories(drive.product + "/Settings");
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db",
                      drive.product + "/Settings/Picasa_BackupMetaData.db");
        writeConfig(runConfig.path(), standIn.authUrl());
        // The sign-in test reads its own configuration, whose address nobody
        // listens on, so its exchange fails with an exception.
        writeConfig(testConfig.path(), "https://127.0.0.1:1/accounts/ClientLogin");
        m_picasaConfigurationFolderSeam.emplace(runConfig.path().string());
    }
    void TearDown() override {
        // The hook captures the test body's locals by reference, and those are already gone when
        // TearDown runs, so it is cleared before anything else.
        standIn.setRequestHook({});
        m_picasaConfigurationFolderSeam.reset();
        m_networkProbeSeam.reset();
        _releasePluginChannel();
        HostServiceUsageParams::release();
    }

    void writeConfig(const fs::path& folder, const std::string& authUrl) {
        auto setting = [](const std::string& name, const std::string& value) {
            return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>\n";
        };
        writeTextFile(folder / "Picasa_plugin_config.xml",
                      "<configuration>\n" + setting("plugin.serviceName", "Picasa") +
                          setting("plugin.serviceId", "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35") +
                          setting("plugin.pluginVersion", "1.0") + setting("plugin.targetAppVersion", "1.0") +
                          setting("plugin.supportedDataTypes", "Photos;") +
                          setting("plugin.autheticationMechanism", "ClientLogin") + setting("plugin.CEK", "CEK-1") +
                          setting("plugin.legend", "Picasa Web Albums") + setting("plugin.autheticationUrl", authUrl) +
                          setting("plugin.dataUrl", standIn.dataUrl()) +
                          setting("plugin.caFile", standIn.caFile().string()) + setting("plugin.retryAttempts", "2") +
                          "</configuration>\n");
    }

    std::shared_ptr<KTServiceSettings> service() {
        auto settings = std::make_shared<KTServiceSettings>();
        settings->setServiceName(std::string("Picasa"));
        settings->setAuthID(PicasaStandIn::Options().accountId);
        settings->setAuthPassword(PicasaStandIn::Options().password);
        return settings;
    }
    std::shared_ptr<KTDeviceSettings> device() {
        auto settings = std::make_shared<KTDeviceSettings>();
        settings->setMountPoint(drive.mount);
        settings->setCulture(std::string("en-US"));
        settings->setMode(true);
        return settings;
    }

    // One sign-in test from the stand-in's thread while the backup waits for
    // its answer, with the network check answering as given.
    Observed signInTestDuringTheRun(PicasaPlugin& plugin, bool networkUp) {
        // Remembered before the sign-in test so that a channel closed or replaced by it can be
        // told apart afterwards.
        const auto channel = g_pChannelServer.load();
        // emplace destroys the seam already held before it builds the new one, so the overrides
        // replace each other and do not nest.
        m_networkProbeSeam.emplace([networkUp] { return networkUp; });
        m_picasaConfigurationFolderSeam.emplace(testConfig.path().string());
        const KTResult result = plugin.authenticate(service());
        // Both seams go back to the run's values before this returns, because the backup continues
        // as soon as the hook ends and must find its own configuration and a network that is up.
        m_picasaConfigurationFolderSeam.emplace(runConfig.path().string());
        m_networkProbeSeam.emplace([] { return true; });

        Observed seen;
        seen.status = result.statusCode();
        seen.error = result.errorMessage();
        // Read after authenticate has returned, so an error or stop flag that the failed sign-in
        // wrote into the shared instance would show here.
        HostServiceUsageParams* run = HostServiceUsageParams::getInstance();
        run->getErrorDetails(seen.runCode, seen.runText);
        seen.runStopped = run->isBackupStopped();
        seen.runManuallyStopped = run->isManuallyStopped();
        // The first operand rejects a null channel: without it, no channel before and none after
        // would count as the same one.
        seen.sameChannel = channel && g_pChannelServer.load() == channel;
        return seen;
    }

    channel_test::TestDrive drive;
    TempDir runConfig;
    TempDir testConfig;
    PicasaStandIn standIn;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    // Declared after the temporary folders, so it is destroyed before them even if TearDown did
    // not reset it.
    std::optional<ScopedConfigurationFolder<PicasaPlugin>> m_picasaConfigurationFolderSeam;
};

}  // namespace

// The backup runs on a second thread, and its first photo request triggers the hook, which makes
// two failing sign-ins on the same plug-in before the photo is answered. The checks start once the
// backup thread has ended.
TEST_F(IntegrationSignInDuringBackupTest, AFailingSignInTestLeavesTheRunningBackupAlone) {
    PicasaPlugin plugin;
    Finishes finishes;
    plugin.setBackupEventDelegate(&finishes);

    std::atomic<bool> tested{false};
    std::vector<Observed> seen;
    standIn.setRequestHook([&](const PicasaStandIn::Request& request) {
        // exchange returns the old value, so the first media request gets false and goes on, while
        // later ones get true and return. Requests outside the media prefix leave at the first
        // operand and do not use up the flag.
        if (request.path.rfind(PicasaStandIn::kMediaPrefix, 0) != 0 || tested.exchange(true)) return;
        // A failed ASSERT here leaves only the hook, not the test; seen then stays empty and the
        // size check after the join stops the test.
        ASSERT_TRUE(plugin.isBackupOn());
        // The order fixes the indexes used below: seen[0] is the refused connection, seen[1] the
        // network reported as down.
        seen.push_back(signInTestDuringTheRun(plugin, true));
        seen.push_back(signInTestDuringTheRun(plugin, false));
    });

    std::thread run([&] {
        plugin.beginBackup("Stratoharbor/Settings/Picasa_BackupMetaData.db", nullptr, service(), device(), "akek");
    });
    run.join();

    ASSERT_TRUE(tested.load()) << "no photo was asked for";
    // Must be fatal, since the lines below index both entries.
    ASSERT_EQ(seen.size(), 2u);
    // Each test reports its own failure: nobody listens (353), then the
    // network check answers "down" (357).
    EXPECT_EQ(seen[0].status, ErrorCode::kNetConnectionRefused) << seen[0].error;
    EXPECT_NE(seen[0].error.find("Connection refused"), std::string::npos) << seen[0].error;
    EXPECT_EQ(seen[1].status, ErrorCode::kNetworkDown) << seen[1].error;
    EXPECT_EQ(seen[1].error, "Either network is down on server not reachable.");
    for (const auto& s : seen) {
        EXPECT_EQ(s.runCode, 0) << s.runText;
        EXPECT_FALSE(s.runStopped);
        EXPECT_TRUE(s.runManuallyStopped);
        EXPECT_TRUE(s.sameChannel) << "the backup's channel was closed or replaced";
    }

    // The backup went on to the end and succeeded, fetching every photo.
    std::lock_guard<std::mutex> lock(finishes.mutex);
    // The delegate belongs to the plug-in that also ran the sign-in tests, so exactly one entry
    // shows that neither failure was announced as a finish of the backup.
    ASSERT_EQ(finishes.all.size(), 1u);
    EXPECT_EQ(finishes.all[0]->backupStatus(), 1) << "detail " << finishes.all[0]->detail();
    EXPECT_EQ(finishes.all[0]->detail(), "");
    for (const auto& album : standIn.albums()) {
        for (const auto& item : album.items) {
            if (item.video()) continue;
            SCOPED_TRACE(item.title);
            // Exactly one request per photo: 0 would mean it was skipped, 2 that it was fetched
            // again, which the configured retries could otherwise hide behind a success. The
            // closing slash keeps an id such as 1 from also matching 10.
            EXPECT_EQ(standIn.requestsUnder(PicasaStandIn::kMediaPrefix + album.id + "/" + item.id + "/").size(), 1u);
        }
    }
}
