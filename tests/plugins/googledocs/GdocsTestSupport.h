#pragma once
// Shared set-up of the Google Docs tests: a temp folder standing in for a
// mounted drive with the real channel and device file service under it, a
// copy of the empty item database, the per-backup record, and the loopback
// stand-in with the plug-in's connections trusting its CA.
#include "GoogleDocsStandIn.h"
#include "plugins/googledocs/core/GdocsHttp.h"

#include "ItemTableRows.h"

#include "common/HostService.h"
#include "CommonSeams.h"
#include "platform/AppPaths.h"
#include "platform/MountTable.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "TempDir.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace gdocs_test {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The plug-in's configuration file pointing at the stand-in, in a folder of
// its own; keys named in `leaveOut` are not written, those in `overrides`
// get the value given.
inline void writeConfig(const fs::path& folder, const GoogleDocsStandIn& standIn,
                        const std::string& retryAttempts = "2", const std::vector<std::string>& leaveOut = {},
                        const std::vector<std::pair<std::string, std::string>>& overrides = {}) {
    std::vector<std::pair<std::string, std::string>> settings = {
        {"plugin.serviceName", "Google Docs"},
        {"plugin.serviceId", "3A815768-35D9-4199-90FB-9C0B9867347F"},
        {"plugin.pluginVersion", "1.0"},
        {"plugin.targetAppVersion", "1.0"},
        {"plugin.supportedDataTypes", "Documents;Images;Videos;Others;"},
        {"plugin.autheticationMechanism", "ClientLogin"},
        {"plugin.CEK", "A7C41E92-3B6D-4F08-8E15-D29B60C7F3A4"},
        {"plugin.legend", "Google Docs"},
        {"plugin.PKEKSalt", "f6a2d018-93e7-4c5b-a71d-2e8c4b90d3a6"},
        {"plugin.autheticationUrl", standIn.authUrl()},
        {"plugin.clientLoginUrl", standIn.clientLoginUrl()},
        {"plugin.dataUrl", standIn.dataUrl()},
        {"plugin.labelDataUrl", standIn.labelDataUrl()},
        {"plugin.contentServerUrl", standIn.contentOrigin()},
        {"plugin.caFile", (folder / "stand-in-ca.pem").string()},
        {"plugin.retryAttempts", retryAttempts},
        {"plugin.pauseIntervalInMinutes", "5"},
    };
    for (const auto& [key, value] : overrides)
        for (auto& setting : settings)
            if (setting.first == key) setting.second = value;
    // A path of this folder's own: connections keep one TLS context per CA
    // file path, and a later stand-in may reuse an earlier one's path.
    fs::create_directories(folder);
    fs::copy_file(standIn.caFile(), folder / "stand-in-ca.pem", fs::copy_options::overwrite_existing);
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n";
    for (const auto& [key, value] : settings) {
        if (std::find(leaveOut.begin(), leaveOut.end(), key) != leaveOut.end()) continue;
        std::string escaped;
        for (char c : value) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
        text += "<setting name=\"" + key + "\" type=\"string\"><value>" + escaped + "</value></setting>\n";
    }
    writeFile(folder / "Gdocs_plugin_config.xml", text + "</configuration>\n");
}

// A temp folder standing in for a drive: "<temp>/drive" is the mount point,
// "<mount>/Stratoharbor/GoogleDocs" the plug-in root.
struct Drive {
    TempDir temp;
    std::string mount;
    std::string product;
    std::string root;
    Drive() {
        mount = (temp.path() / "drive").string();
        product = mount + "/Stratoharbor";
        root = product + "/GoogleDocs";
        fs::create_directories(root);
        MountTable::declareMounted(mount);
        m_recheckDelaySeam.emplace(std::chrono::milliseconds(0));
    }
    ~Drive() { MountTable::withdrawMounted(mount); }

public:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
};

// The drive, the item database, the per-backup record and the stand-in.
class GdocsDriveTest : public ::testing::Test, protected ItemTableRows {
protected:
    explicit GdocsDriveTest(GoogleDocsStandIn::Options options = {}) : standIn(std::move(options)) {}

    void SetUp() override {
        standIn.start();
        const fs::path ca = drive.temp.path() / "stand-in-ca.pem";
        fs::copy_file(standIn.caFile(), ca);
        m_gdocsHttpCaFileSeam.emplace(ca.string());
        _releasePluginChannel();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        m_networkProbeSeam.emplace([] { return true; });
        dbPath = drive.product + "/Settings/GoogleDocs_BackupMetaData.db";
        fs::create_directories(fs::path(dbPath).parent_path());
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
        auto* params = Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance();
        params->setServiceName("Google Docs");
        params->setBackupState(false);
        params->setKeywords("");
        params->setCulture("en-US");
        params->setParams(drive.root, "", false, 1, drive.mount);
        params->setRetryAttempts("2");
    }
    void TearDown() override {
        _releasePluginChannel();
        m_networkProbeSeam.reset();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        Kelvoda_Plugin_Gdocs::GdocsHttp::connections().closeAll();
    }

    // Runs one statement on the item database, as another program would.
    void exec(const std::string& sql) {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        session << sql, Poco::Data::Keywords::now;
    }

    // The regular files directly in the plug-in root, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(drive.root))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The service folder's Data.xml once the channel has folded its journal
    // in (the channel is released; the next user opens it again).
    std::string dataXml() const {
        _releasePluginChannel();
        const std::string text = readFile(fs::path(drive.root) / "Data.xml");
        Kelvoda_Plugin_Core::HostServiceClientMac().connect();
        return text;
    }

    static int recordedError() {
        int code = 0;
        std::string text;
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
        return code;
    }

    GoogleDocsStandIn standIn;
    Drive drive;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    std::optional<ScopedCaFile<Kelvoda_Plugin_Gdocs::GdocsHttp>> m_gdocsHttpCaFileSeam;
};

}  // namespace gdocs_test
