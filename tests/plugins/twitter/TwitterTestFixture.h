#pragma once
// Shared set-up of the Twitter tests: a temp drive with the real channel and
// device file service under it, a copy of the empty item database, the
// per-backup record, pauses that do not wait, and helpers to read rows and
// files back.
#include "PluginChannelServerTestDrive.h"
#include "TestClock.h"

#include "plugins/twitter/core/TwitterHttp.h"

#include "ItemTableRows.h"

#include "platform/AppPaths.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace twitter_test {

namespace fs = std::filesystem;

class TwitterDriveTest : public ::testing::Test, protected ItemTableRows {
protected:
    void SetUp() override {
        // Local times in the tests are UTC.
        setenv("TZ", "UTC", 1);
        tzset();
        _releasePluginChannel();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        m_networkProbeSeam.emplace([] { return true; });
        root = drive.product + "/Twitter";
        fs::create_directories(root);
        dbPath = drive.product + "/Settings/Twitter_BackupMetaData.db";
        fs::create_directories(fs::path(dbPath).parent_path());
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
        auto* params = Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance();
        params->setServiceName("Twitter");
        params->setBackupState(false);
        params->setKeywords("");
        params->setCulture("en-US");
        params->setParams(root, "", false, 1, drive.mount);
        params->setRetryAttempts("2");
    }
    void TearDown() override {
        m_twitterHttpSettingsSeam.reset();
        _releasePluginChannel();
        m_networkProbeSeam.reset();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
    }

    // One column of every row matching the where clause (value bound).
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static std::vector<std::string> files(const fs::path& dir) {
        std::vector<std::string> names;
        if (!fs::is_directory(dir)) return names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static int recordedError(std::string* text = nullptr) {
        int code = 0;
        std::string t;
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getErrorDetails(code, t);
        if (text) *text = t;
        return code;
    }
    static bool stopped() { return Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->isBackupStopped(); }

    fs::path resources() const { return fs::path(root) / "Resources"; }

    channel_test::TestDrive drive;
    std::string root;
    // The pauses between attempts, kept instead of waited.
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    ScopedClock clockScope{clock};
    std::vector<std::chrono::milliseconds> pauses() const { return clock->sleeps(); }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    std::optional<ScopedHttpSettings<Kelvoda_Plugin_Twitter::TwitterHttp>> m_twitterHttpSettingsSeam;
};

}  // namespace twitter_test
