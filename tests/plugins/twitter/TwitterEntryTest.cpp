// The entry functions over a core made from a configuration file.
#include "TempDir.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "PluginCoreSeams.h"
#include "plugins/twitter/core/TwitterEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

using namespace Kelvoda_Plugin_Twitter;

namespace {

struct Buffer {
    std::vector<char> bytes = std::vector<char>(kTwitterBufferSize, '\0');
    char* data() { return bytes.data(); }
    std::string text() const { return bytes.data(); }
};

class TwitterEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_networkProbeSeam.emplace([] { return true; });
        std::ofstream(dir.path() / "Twitter_plugin_config.xml")
            << "<configuration>\n"
               "<setting name=\"plugin.serviceName\" type=\"string\"><value>Twitter</value></setting>\n"
               "<setting name=\"plugin.consumerKey\" type=\"string\"><value>abc=</value></setting>\n"
               "<setting name=\"plugin.retryAttempts\" type=\"string\"><value>2</value></setting>\n"
               "<setting name=\"plugin.userTimelineURL\" "
               "type=\"string\"><value>http://127.0.0.1:1/u</value></setting>\n"
               "</configuration>\n";
    }
    void TearDown() override {
        m_networkProbeSeam.reset();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
    }
    TempDir dir;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
};

TEST_F(TwitterEntryTest, CoreAnswersItsValuesAndKeywords) {
    const std::string folder = dir.path().string() + "/";
    Buffer error;
    void* core = createObject(folder.c_str(), folder.c_str(), error.data());
    ASSERT_NE(core, nullptr) << error.text();
    Buffer value;
    EXPECT_EQ(getName(core, value.data(), error.data()), 1);
    EXPECT_EQ(value.text(), "Twitter");
    Buffer key;
    EXPECT_EQ(getConsumerKey(core, key.data(), error.data()), 1);
    EXPECT_EQ(key.text(), "abc=");
    Buffer absent;
    EXPECT_EQ(getLegend(core, absent.data(), error.data()), 1);
    EXPECT_EQ(absent.text(), "");
    Buffer keywords;
    getKeywords(keywords.data());
    EXPECT_EQ(keywords.text().rfind("TidestorageKey||TwitterKey||ResourcesKey||Sun||", 0), 0u);
    EXPECT_EQ(stopBackup(core, error.data()), 1);
    EXPECT_TRUE(Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->isBackupStopped());
    EXPECT_EQ(deleteObject(core, error.data()), 1);
    // The record starts afresh after the core is gone.
    EXPECT_FALSE(Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->isBackupStopped());
    EXPECT_EQ(deleteObject(nullptr, error.data()), 1);
}

// A run onto the drive folder with a stand-in grant.
Kelvoda_Plugin_Core::CoreRun runOn(const TempDir& drive) {
    Kelvoda_Plugin_Core::CoreRun run;
    run.metadataPath = (drive.path() / "none.db").string();
    run.token = "t";
    run.tokenSecret = "s";
    run.consumerKey = "k";
    run.consumerSecret = "c";
    run.verifier = "v";
    run.from = "1/1/2001";
    run.root = drive.path().string();
    run.mount = drive.path().string();
    run.culture = "en-US";
    return run;
}

TEST_F(TwitterEntryTest, FolderWithoutSeparatorFindsNoConfiguration) {
    const std::string folder = dir.path().string();
    Buffer error;
    EXPECT_EQ(createObject(folder.c_str(), folder.c_str(), error.data()), nullptr);
    EXPECT_NE(error.text(), "");
}

TEST_F(TwitterEntryTest, BackupWithoutMentionsAddressStillRunsAndReportsItsFailures) {
    const std::string folder = dir.path().string() + "/";
    Buffer error;
    void* core = createObject(folder.c_str(), folder.c_str(), error.data());
    ASSERT_NE(core, nullptr);
    TempDir drive;
    const int result = backup(core, runOn(drive), error.data());
    // Nothing listens on either address: the failures are recorded and the
    // run answers 511 or the code of the failure that stopped it.
    EXPECT_NE(result, 1);
    EXPECT_NE(result, 0);
    deleteObject(core, error.data());
}

// A profile picture's replacement killed at any step leaves a state the next
// run settles before anything else: the author ends with the whole new
// picture under its type, or keeps the stored one, never with none, and no
// temporary or set-aside file stays.
TEST_F(TwitterEntryTest, NextRunSettlesAPictureReplacementAKilledRunLeft) {
    const std::string oldPng = std::string("\x89PNG\r\n\x1a\n", 8) + "old picture";
    const std::string newGif = "GIF89a new picture";
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* step;
        Files left;
        Files settled;
    };
    const std::vector<Case> cases = {
        {"download cut short", {{"5000.png", oldPng}, {"5000.partial", "GIF8"}}, {{"5000.png", oldPng}}},
        {"whole, stored one still in place", {{"5000.png", oldPng}, {"5000.part", newGif}}, {{"5000.gif", newGif}}},
        {"whole, stored one set aside", {{"5000.png_old", oldPng}, {"5000.part", newGif}}, {{"5000.gif", newGif}}},
        {"whole, stored one gone", {{"5000.part", newGif}}, {{"5000.gif", newGif}}},
        {"whole, first picture of the author", {{"5001.part", oldPng}}, {{"5001.png", oldPng}}},
        {"in place, stored one still aside", {{"5000.gif", newGif}, {"5000.png_old", oldPng}}, {{"5000.gif", newGif}}},
        {"set aside, nothing new", {{"5000.png_old", oldPng}}, {{"5000.png", oldPng}}},
    };
    const std::string folder = dir.path().string() + "/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Buffer error;
        void* core = createObject(folder.c_str(), folder.c_str(), error.data());
        ASSERT_NE(core, nullptr);
        TempDir drive;
        const std::filesystem::path resources = drive.path() / "Resources";
        std::filesystem::create_directories(resources);
        for (const auto& [name, bytes] : c.left) std::ofstream(resources / name, std::ios::binary) << bytes;
        (void)backup(core, runOn(drive), error.data());
        deleteObject(core, error.data());
        Files settled;
        for (const auto& file : std::filesystem::directory_iterator(resources)) {
            std::ifstream in(file.path(), std::ios::binary);
            settled[file.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        EXPECT_EQ(settled, c.settled);
    }
}

}  // namespace
