#pragma once
// What the Facebook tests share: a temp drive under the real channel and
// device file service, a copy of the shipped item database, the loopback FQL
// stand-in trusted through its CA file, the query pause recorded instead of
// slept, and a core whose configuration points at the stand-in.
#include "PluginChannelServerTestDrive.h"

#include "FacebookStandIn.h"
#include "platform/AppPaths.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "plugins/facebook/core/FacebookBackupRun.h"
#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/core/FacebookPluginCore.h"
#include "TempDir.h"
#include "TestClock.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Statement.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace facebook_test {

inline std::string setting(const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>\n";
}

// The folders the channel makes of the placeholder tokens (culture en-US).
inline const std::string kPhotosToken = "Photos";
inline const std::string kVideosToken = "Videos";
inline const std::string kThumbToken = "Thumbnails";

class Fixture {
public:
    explicit Fixture(FacebookStandIn::Options options = {}) : standIn(options) {
        using Kelvoda_Plugin_Core::HostServiceUsageParams;
        _releasePluginChannel();
        HostServiceUsageParams::release();
        m_networkProbeSeam.emplace([] { return true; });
        standIn.start();
        Kelvoda_Plugin_Facebook::FacebookHttpSettings http;
        http.caFile = standIn.caFile().string();
        m_facebookHttpSettingsSeam.emplace(http);
        // The service folder the entries' data paths name ("Facebook/...").
        drive.root = drive.product + "/Facebook";
        std::filesystem::create_directories(drive.root);
        dbPath = drive.product + "/Settings/FB-01.db";
        std::filesystem::create_directories(drive.product + "/Settings");
        std::filesystem::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
        writeConfig("3");
        prepareParams();
    }
    ~Fixture() {
        _releasePluginChannel();
        m_networkProbeSeam.reset();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        m_facebookHttpSettingsSeam.reset();
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // The per-backup record as a run sets it (for the parts tested alone).
    void prepareParams() {
        auto& p = params();
        p.setServiceName("Facebook");
        p.setKeywords("en-US");
        p.setCulture("en-US");
        p.setParams(drive.root, "", false, 1, drive.mount);
        p.setRetryAttempts("3");
    }
    void writeConfig(const std::string& retryAttempts, bool withDataUrl = true) {
        std::string text = "<configuration>\n" + setting("plugin.serviceName", "Facebook") +
                           setting("plugin.serviceId", "65EC33E2-40FF-4E28-9785-FD578B62AE89") +
                           setting("plugin.supportedDataTypes", "Images;Videos;") +
                           setting("plugin.autheticationMechanism", "OAuth") + setting("plugin.CEK", "CEK-FB") +
                           setting("plugin.legend", "Facebook") + setting("plugin.caFile", standIn.caFile().string());
        if (!retryAttempts.empty()) text += setting("plugin.retryAttempts", retryAttempts);
        if (withDataUrl) text += setting("plugin.dataURL", standIn.dataUrl());
        writeTextFile(config / "Facebook_plugin_config.xml", text + "</configuration>\n");
    }
    static Kelvoda_Plugin_Core::HostServiceUsageParams& params() {
        return *Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance();
    }
    static std::pair<int, std::string> recordedError() {
        std::pair<int, std::string> out;
        params().getErrorDetails(out.first, out.second);
        return out;
    }

    // One run of the core as the entry function runs it; the error text in *errorText.
    int run(const std::string& types = "Images;Videos;", const std::string& from = "1/1/2001",
            std::string* errorText = nullptr) {
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        Kelvoda_Plugin_Facebook::FacebookPluginCore core(config.path().string(), config.path().string() + "/");
        std::vector<char> error(2048, '\0');
        Kelvoda_Plugin_Core::CoreRun run;
        run.metadataPath = dbPath;
        run.token = standIn.token();
        run.from = from;
        run.dataTypes = types;
        run.root = drive.root;
        run.mount = drive.mount;
        run.culture = "en-US";
        const int result = Kelvoda_Plugin_Facebook::FacebookBackupRun::run(core, run, error.data());
        if (errorText) *errorText = error.data();
        return result;
    }

    // Every file below the service folder, relative to it, with its bytes.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(drive.root)) {
            if (e.is_regular_file()) {
                out[std::filesystem::relative(e.path(), drive.root).string()] = readTextFile(e.path());
            }
        }
        return out;
    }

    // Rows: ItemID, ItemName, ItemContainerName, DerivedItemName,
    // DerivedContainerName, OriginalContainerId, ItemType, IsPartOfWall,
    // WallID, MetaDataHash, ImageExtension, ItemUpdatedOn.
    std::vector<std::vector<std::string>> rows(const std::string& type = "") const {
        Poco::Data::SQLite::Connector::registerConnector();
        std::vector<std::vector<std::string>> out;
        {
            Poco::Data::Session session("SQLite", dbPath);
            Poco::Data::Statement select(session);
            select << "SELECT ItemID, ItemName, ItemContainerName, DerivedItemName, DerivedContainerName, "
                      "OriginalContainerId, ItemType, IsPartOfWall, WallID, MetaDataHash, ImageExtension, "
                      "ItemUpdatedOn FROM backupmetadata ORDER BY rowid";
            select.execute();
            Poco::Data::RecordSet set(select);
            for (std::size_t r = 0; r < set.rowCount(); ++r) {
                std::vector<std::string> row;
                for (std::size_t c = 0; c < set.columnCount(); ++c) {
                    const Poco::Dynamic::Var v = set.value(c, r);
                    row.push_back(v.isEmpty() ? std::string() : v.convert<std::string>());
                }
                if (type.empty() || row[6] == type) out.push_back(row);
            }
        }
        Poco::Data::SQLite::Connector::unregisterConnector();
        return out;
    }

    // Runs one statement on the item database, as another program would.
    void exec(const std::string& sql) const {
        Poco::Data::SQLite::Connector::registerConnector();
        {
            Poco::Data::Session session("SQLite", dbPath);
            session << sql, Poco::Data::Keywords::now;
        }
        Poco::Data::SQLite::Connector::unregisterConnector();
    }

    std::vector<std::chrono::milliseconds> takePauses() { return clock->takeSleeps(); }

    FacebookStandIn standIn;
    channel_test::TestDrive drive;
    TempDir config;
    std::string dbPath;
    // The pauses between a query and its answer, kept instead of waited.
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    ScopedClock clockScope{clock};

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    std::optional<ScopedHttpSettings<Kelvoda_Plugin_Facebook::FacebookHttp>> m_facebookHttpSettingsSeam;
};

}  // namespace facebook_test
