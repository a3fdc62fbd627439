#pragma once
// Shared set-up of the Flickr tests: a temp drive with the real channel and
// device file service under it, a copy of the empty item database, the
// per-backup record, and the loopback Flickr stand-in (HTTPS, test CA).
#include "PluginChannelServerTestDrive.h"

#include "FlickrStandIn.h"

#include "ItemTableRows.h"

#include "platform/AppPaths.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "plugins/flickr/core/FlickrHttp.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace flickr_test {

namespace fs = std::filesystem;

// The stand-in, started once for all tests of the program (making its CA
// costs an openssl run); each test resets its switches and data. It lives
// until the program ends, but its servers stop when the tests are done, so
// none of its threads is still handling a connection while the program's
// statics go.
inline FlickrStandIn*& sharedStandInSlot() {
    static FlickrStandIn* standIn = nullptr;
    return standIn;
}

inline FlickrStandIn& sharedStandIn() {
    FlickrStandIn*& standIn = sharedStandInSlot();
    if (!standIn) {
        standIn = new FlickrStandIn();
        standIn->start();
    }
    return *standIn;
}

class StopSharedStandIn : public ::testing::Environment {
public:
    void TearDown() override {
        if (FlickrStandIn* standIn = sharedStandInSlot()) standIn->stop();
    }
};
inline const bool kStopSharedStandInRegistered = (::testing::AddGlobalTestEnvironment(new StopSharedStandIn), true);

class FlickrDriveTest : public ::testing::Test, protected ItemTableRows {
protected:
    void SetUp() override {
        _releasePluginChannel();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        m_networkProbeSeam.emplace([] { return true; });
        root = drive.product + "/Flickr";
        fs::create_directories(root);
        dbPath = drive.product + "/Settings/Flickr_BackupMetaData.db";
        fs::create_directories(fs::path(dbPath).parent_path());
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
        auto* params = Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance();
        params->setBackupState(false);
        params->setKeywords("");
        params->setCulture("en-US");
        params->setParams(root, "", false, 1, drive.mount);
        params->setRetryAttempts("2");
        m_flickrHttpCaFileSeam.emplace(standIn().caFile().string());
        resetStandIn();
    }
    void TearDown() override {
        _releasePluginChannel();
        m_networkProbeSeam.reset();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        resetStandIn();
    }

    static FlickrStandIn& standIn() { return sharedStandIn(); }

    // Two sets of three items (the last a video) and two items in no set.
    static void resetStandIn() {
        static const FlickrStandIn pristine;  // never started: its data only
        FlickrStandIn& s = standIn();
        s.setSets(pristine.sets());
        s.setLooseItems(pristine.looseItems());
        s.setListStatus(200);
        s.setRedirect(FlickrStandIn::Redirect::None);
        s.setShortBodies(false);
        s.setNoContentLength(false);
        s.setPlainHttpMedia(false);
        s.setStopAfterMediaRequests(-1);
        s.setRequestHook({});
        for (const auto& set : pristine.sets())
            for (const auto& item : set.items) {
                s.setSizesStatus(item.id, 200);
                s.setMediaStatus(item.id, 200);
            }
        for (const auto& item : pristine.looseItems()) s.setMediaStatus(item.id, 200);
        s.failLoosePage(1, 0);
        s.failLoosePage(2, 0);
        s.failLoosePage(3, 0);
        s.clearRequests();
    }

    const std::string& key() const { return standIn().options().apiKey; }
    const std::string& secret() const { return standIn().options().apiSecret; }
    const std::string& token() const { return standIn().options().token; }

    std::string at(const std::string& relative) const { return root + "/" + relative; }
    // The thumbnail folder's name on the drive (the channel replaces the
    // placeholder token with the culture's name).
    static std::string thumbs() { return "Thumbnails"; }

    void execute(const std::string& sql) {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        session << sql, Poco::Data::Keywords::now;
    }

    static std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> names;
        if (!fs::is_directory(dir)) return names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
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

    channel_test::TestDrive drive;
    std::string root;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    std::optional<ScopedCaFile<Kelvoda_Plugin_Flickr::FlickrHttp>> m_flickrHttpCaFileSeam;
};

}  // namespace flickr_test
