// A sign-in test's own state: what a plug-in does inside one (handled
// failures, the network check answering "down", channel calls, ending its
// core) stays away from the record, stop flag and channel of a backup that
// runs meanwhile on another thread.
#include "plugincore/SignInTestScope.h"

#include "PluginChannelServerTestDrive.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"

#include <Poco/Net/NetException.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceClientMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::SignInTestScope;
namespace ErrorCode = Kelvoda_Plugin_Core::ErrorCode;
using namespace channel_test;

namespace {

class SignInTestScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        _releasePluginChannel();
        HostServiceUsageParams::release();
        // The backup under way: its record, retry count and open channel.
        backup()->setParams(drive.root, "", false, 1, drive.mount);
        backup()->setCulture("en-US");
        backup()->setKeywords("en-US");
        backup()->setRetryAttempts("2");
        backup()->setTotalCount(7);
        HostServiceClientMac().connect();
        m_channel = g_pChannelServer.load();
        ASSERT_TRUE(m_channel);
    }
    void TearDown() override {
        m_networkProbeSeam.reset();
        _releasePluginChannel();
        HostServiceUsageParams::release();
    }

    static HostServiceUsageParams* backup() { return HostServiceUsageParams::getInstance(); }

    // Runs the work on another thread, as the host's sign-in test does.
    static void onAnotherThread(const std::function<void()>& work) {
        std::thread thread(work);
        thread.join();
    }

    void expectBackupUntouched() {
        int code = -1;
        std::string text;
        backup()->getErrorDetails(code, text);
        EXPECT_EQ(code, 0) << text;
        EXPECT_FALSE(backup()->isBackupStopped());
        EXPECT_TRUE(backup()->isManuallyStopped());
        EXPECT_EQ(backup()->getRetryAttempts(), 2);
        EXPECT_EQ(backup()->getTotalCount(), 7);
        EXPECT_EQ(backup()->getPluginRoot(), drive.root);
        EXPECT_EQ(g_pChannelServer.load(), m_channel) << "the backup's channel was closed or replaced";
    }

    TestDrive drive;
    std::shared_ptr<Kelvoda_Plugin_Core::PluginChannelServer> m_channel;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
};

}  // namespace

TEST_F(SignInTestScopeTest, FailuresInsideATestLandInItsOwnRecord) {
    struct Case {
        const char* name;
        bool networkUp;
        int code;
        std::string text;  // a part of the recorded text
    };
    const std::vector<Case> cases = {
        {"connection refused", true, ErrorCode::kNetConnectionRefused, "Connection refused"},
        {"network check answers down", false, ErrorCode::kNetworkDown, "Either network is down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_networkProbeSeam.emplace([up = c.networkUp] { return up; });
        int code = -1;
        std::string text;
        bool stopped = false;
        onAnotherThread([&] {
            SignInTestScope test;
            EXPECT_TRUE(SignInTestScope::active());
            EXPECT_EQ(HostServiceUsageParams::getInstance(), &test.params());
            // As a core's sign-in does: handled outside a retry loop.
            ExceptionHandlerMac("Picasa").handleException(Poco::Net::ConnectionRefusedException("127.0.0.1:1"),
                                                          "Connection refused", test.params().getRetryAttempts());
            test.params().getErrorDetails(code, text);
            stopped = test.params().isBackupStopped();
            // Ending the core made for the test releases the test's record only.
            HostServiceUsageParams::release();
        });
        EXPECT_EQ(code, c.code);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_EQ(stopped, !c.networkUp) << "357 stops what the test runs, not the backup";
        expectBackupUntouched();
    }
}

TEST_F(SignInTestScopeTest, TheChannelIsOutOfReachInsideATest) {
    std::string status, error, result;
    onAnotherThread([&] {
        SignInTestScope test;
        HostServiceClientMac client;
        client.connect();
        client.disConnect();
        client.createDirectory("FromATest", result, status, error);
        client.openFile("FromATest.txt", 5, result, status, error);
    });
    EXPECT_EQ(status, "EXP");
    EXPECT_NE(error, "");
    EXPECT_FALSE(std::filesystem::exists(drive.at("FromATest")));
    EXPECT_FALSE(std::filesystem::exists(drive.at("FromATest.txt")));
    expectBackupUntouched();
}

TEST_F(SignInTestScopeTest, ScopesNestAndEndWithTheirThread) {
    onAnotherThread([&] {
        EXPECT_FALSE(SignInTestScope::active());
        SignInTestScope outer;
        {
            SignInTestScope inner;
            EXPECT_EQ(HostServiceUsageParams::getInstance(), &inner.params());
        }
        EXPECT_EQ(HostServiceUsageParams::getInstance(), &outer.params());
    });
    // The backup's own thread never was inside a test.
    EXPECT_FALSE(SignInTestScope::active());
    EXPECT_NE(HostServiceUsageParams::getInstance(), nullptr);
    expectBackupUntouched();
}
