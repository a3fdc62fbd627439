#pragma once
// Shared set-up of the YouTube tests: the loopback stand-in, a temp drive
// with the real channel under it, a copy of the empty item database, a core
// made from a configuration that points at the stand-in, and helpers to run
// the entry functions and read rows and files back.
#include "PluginChannelServerTestDrive.h"

#include "plugins/youtube/core/YoutubeEntry.h"
#include "plugins/youtube/core/YoutubeHttp.h"
#include "YouTubeStandIn.h"

#include "ItemTableRows.h"

#include "platform/AppPaths.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace youtube_test {

namespace fs = std::filesystem;

struct Buffer {
    explicit Buffer(std::size_t size = Kelvoda_Plugin_Youtube::kYoutubeBufferSize) : bytes(size, '\0') {}
    std::vector<char> bytes;
    char* data() { return bytes.data(); }
    std::string text() const { return bytes.data(); }
};

inline std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The names of the files in the folder, sorted.
inline std::vector<std::string> files(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::is_directory(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes a configuration for the stand-in into folder; extra settings are
// added, a value of "-" leaves a key out.
inline void writeConfiguration(const fs::path& folder, const YouTubeStandIn& standIn,
                               std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> values = {
        {"plugin.serviceName", "YouTube"},
        {"plugin.serviceId", "9F63CA5D-6563-4729-A2E2-11CAE52CA9EB"},
        {"plugin.pluginVersion", "1.0"},
        {"plugin.supportedDataTypes", "Videos;"},
        {"plugin.CEK", "4D2A9B61-E7C3-4F08-B5D1-93A6C0E2F847"},
        {"plugin.legend", "YouTube"},
        {"plugin.autheticationUrl", standIn.signInUrl()},
        {"plugin.dataUrl", standIn.feedUrl()},
        {"plugin.webSignInOrigin", standIn.accountOrigin()},
        {"plugin.siteHostOrigin", standIn.siteOrigin()},
        {"plugin.siteDomainOrigin", standIn.siteOrigin()},
        {"plugin.limitWaitSeconds", "1"},
        {"plugin.caFile", standIn.caFile().string()},
        {"plugin.retryAttempts", "2"},
    };
    for (auto& [key, value] : extra) values[key] = value;
    std::ofstream out(folder / "Youtube_plugin_config.xml");
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n";
    for (auto& [key, value] : values)
        if (value != "-")
            out << "<setting name=\"" << key << "\" type=\"string\"><value>" << value << "</value></setting>\n";
    out << "</configuration>\n";
}

class YoutubeCoreTest : public ::testing::Test, protected ItemTableRows {
protected:
    explicit YoutubeCoreTest(YouTubeStandIn::Options options = {}) : standIn(options) {}

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        _releasePluginChannel();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        m_networkProbeSeam.emplace([] { return true; });
        root = drive.product + "/YouTube";
        fs::create_directories(root);
        dbPath = drive.product + "/Settings/9F63CA5D-6563-4729-A2E2-11CAE52CA9EB.db";
        fs::create_directories(fs::path(dbPath).parent_path());
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
        writeConfiguration(config.path(), standIn, extraSettings());
        folder = config.path().string() + "/";
        Buffer error;
        core = Kelvoda_Plugin_Youtube::createObject(folder.c_str(), folder.c_str(), error.data());
        ASSERT_NE(core, nullptr) << error.text();
    }
    void TearDown() override {
        Buffer error;
        if (core != nullptr) Kelvoda_Plugin_Youtube::deleteObject(core, error.data());
        _releasePluginChannel();
        m_networkProbeSeam.reset();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
    }
    virtual std::map<std::string, std::string> extraSettings() { return {}; }

    std::string signIn() {
        Buffer token;
        Buffer error;
        std::string user = standIn.options().account;
        std::string password = standIn.options().password;
        EXPECT_EQ(Kelvoda_Plugin_Youtube::authenticate(core, user.data(), password.data(), token.data(), error.data()),
                  1)
            << error.text();
        return token.text();
    }

    // The core's backup; list gets the whole list text.
    int backup(std::string& list, const std::string& from = "1/1/2001", std::string* errorText = nullptr) {
        Kelvoda_Plugin_Core::CoreRun run;
        run.token = standIn.options().token;
        run.from = from;
        run.metadataPath = dbPath;
        run.root = root;
        run.mount = drive.mount;
        run.culture = "en-US";
        Buffer error;
        const int result = Kelvoda_Plugin_Youtube::backup(core, run, error.data());
        std::vector<char> whole(Kelvoda_Plugin_Youtube::videoListText(core, nullptr, 0) + 1, '\0');
        Kelvoda_Plugin_Youtube::videoListText(core, whole.data(), whole.size());
        list = whole.data();
        if (errorText) *errorText = error.text();
        return result;
    }

    static std::vector<std::string> ids(const std::string& list) {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < list.size()) {
            const auto end = list.find(';', start);
            const std::string entry = list.substr(start, end - start);
            out.push_back(entry.substr(0, entry.find('|')));
            start = end + 1;
        }
        return out;
    }

    // Names and records one listed video as the facade does after writing
    // it, as a session of that one video: its row, entry and statistics are
    // on the drive afterwards.
    std::string record(const std::string& id, bool restricted = false, int* result = nullptr) {
        std::string name = recordInSession(id, restricted, result);
        EXPECT_EQ(endSaves(), 1);
        return name;
    }
    // The same within the session under way: its row may wait in the open group.
    std::string recordInSession(const std::string& id, bool restricted = false, int* result = nullptr) {
        Buffer name(Kelvoda_Plugin_Youtube::kYoutubeNameBufferSize);
        Buffer old(Kelvoda_Plugin_Youtube::kYoutubeNameBufferSize);
        Buffer error;
        bool changed = false;
        std::string videoId = id;
        EXPECT_EQ(Kelvoda_Plugin_Youtube::getUniqueFileName(core, videoId.data(), name.data(), changed, old.data(),
                                                            error.data()),
                  1);
        const int saved =
            Kelvoda_Plugin_Youtube::saveVideoBackupMetadata(core, videoId.data(), restricted, error.data());
        if (result) *result = saved;
        return name.text();
    }

    // The facade's call once a session's last video is recorded.
    int endSaves() {
        Buffer error;
        return Kelvoda_Plugin_Youtube::endVideoSaves(core, error.data());
    }

    static int recordedError(std::string* text = nullptr) {
        int code = 0;
        std::string t;
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getErrorDetails(code, t);
        if (text) *text = t;
        return code;
    }
    fs::path thumbnails() const { return fs::path(root) / "Thumbnails"; }

    YouTubeStandIn standIn;
    channel_test::TestDrive drive;
    TempDir config;
    std::string folder;
    std::string root;
    void* core = nullptr;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
};

}  // namespace youtube_test
