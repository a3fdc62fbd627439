// The whole backup run: configuration, album list, albums, and the result
// folded from what happened, over a temp drive and a loopback feed server.
#include "AlbumProcessorTestFixture.h"

#include "plugincore/PluginCore.h"
#include "plugins/picasa/core/PicasaBackupRun.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;
using Kelvoda_Plugin_Picasa::PicasaBackupRun;
using namespace picasa_test;

namespace {

// Updated in 2021, so it lies after run()'s default from date of 1/1/2010 and gets backed up. The
// tests see its photo p1 as the file Holiday/beach.jpg, the request /img/p1 and the id p1_100
// (photo id, underscore, album id).
const ServedAlbum kHoliday{
    "100", "Holiday", "2021-03-01T10:00:00.000Z", {{"p1", "beach.jpg", "2021-02-01T10:00:00.000Z"}}};
const ServedAlbum kOld{"900", "Ancient", "2001-03-01T10:00:00.000Z", {{"o1", "old.jpg", "2001-02-01T10:00:00.000Z"}}};

// Each test serves an album list, builds a core from a configuration file written for it, runs the
// whole backup once or twice, then checks the returned code, the error text, the drive and the
// server's request counts.
class PicasaBackupRunTest : public PicasaDriveTest {
protected:
    void SetUp() override {
        PicasaDriveTest::SetUp();
        // The run sets up the per-backup record itself.
        HostServiceUsageParams::release();
        // The list names both albums, so leaving one out is the run's own decision and not the
        // feed's.
        server.set("/data", {200, albumFeed(server.origin(), {kHoliday, kOld})});
        serve(kHoliday);
        // The old album is served as well: a run that wrongly asked for it would get a good answer
        // and create its folder, which the folder check would show.
        serve(kOld);
    }

    // retryAttempts: the setting's text, or no setting at all.
    std::unique_ptr<PluginCore> makeCore(std::optional<std::string> retryAttempts) {
        std::string settings;
        auto setting = [](const std::string& name, const std::string& value) {
            return "<setting name=\"" + name + "\"><value>" + value + "</value></setting>";
        };
        // An absent setting and an empty one are different inputs: nullopt writes no element at
        // all, while "" writes one with an empty value.
        if (retryAttempts) settings += setting("plugin.retryAttempts", *retryAttempts);
        settings += setting("plugin.dataUrl", server.origin() + "/data");
        const fs::path file = configDir.path() / "Picasa_plugin_config.xml";
        writeTextFile(file, "<?xml version=\"1.0\"?><configuration><appSettings>" +
                                setting("plugin.serviceName", "Picasa") + settings + "</appSettings></configuration>");
        return std::make_unique<PluginCore>(file.string(), (configDir.path() / "KTRVDevLog.log").string());
    }

    // Runs the backup synchronously over the fixture's drive and database and returns its result
    // code. The core comes from the caller, so two runs can share one, as the complete-run test
    // does.
    int run(PluginCore& core, const std::string& backupFrom = "1/1/2010") {
        // Refilled with zeros on every call, so text left by an earlier run cannot satisfy or
        // spoil a check on this one.
        error.assign(PluginCore::kBufferSize, '\0');
        Kelvoda_Plugin_Core::CoreRun run;
        run.metadataPath = dbPath;
        run.token = "token-1";
        run.from = backupFrom;
        run.root = drive.root;
        run.mount = drive.mount;
        run.culture = "en-US";
        return PicasaBackupRun::run(core, run, error.data());
    }
    // Reads up to the first zero byte. Call run() first: before that the vector is empty and its
    // data() may be null.
    std::string errorText() const { return std::string(error.data()); }

    TempDir configDir;
    std::vector<char> error;
};

TEST_F(PicasaBackupRunTest, CompleteRunBacksUpAlbumsUpdatedAfterTheFromDate) {
    auto core = makeCore("2");
    EXPECT_EQ(run(*core), 1) << errorText();
    EXPECT_EQ(errorText(), "");
    EXPECT_EQ(folders(drive.root), std::vector<std::string>{"Holiday"}) << "the album older than the date is left";
    EXPECT_TRUE(fs::exists(drive.at("Holiday/beach.jpg")));
    EXPECT_EQ(column("ItemType", "ItemId", "100"), std::vector<std::string>{"PicasaFolder"});
    EXPECT_NE(readTextFile(drive.at("Data.xml")).find("id=\"100\""), std::string::npos);
    EXPECT_FALSE(g_pChannelServer.load());

    // A second run on a fresh record fetches no photo again.
    HostServiceUsageParams::release();
    EXPECT_EQ(run(*core), 1) << errorText();
    // One request over both runs: the drive and the database are kept between them, so the second
    // run finds the photo already stored.
    EXPECT_EQ(server.count("/img/p1"), 1);
}

TEST_F(PicasaBackupRunTest, MissingOrUnusableRetrySettingIsAConfigurationError) {
    // No setting, empty text, text that is no number, zero and a negative number: none of them
    // gives a usable count of attempts.
    const std::vector<std::optional<std::string>> cases = {std::nullopt, "", "abc", "0", "-3"};
    for (const auto& value : cases) {
        SCOPED_TRACE(value ? "\"" + *value + "\"" : std::string("absent"));
        HostServiceUsageParams::release();
        auto core = makeCore(value);
        const int result = run(*core);
        // The result must be neither success (1), nor the general failure of a run (511), nor 0,
        // so a caller can tell a bad configuration from a failed backup.
        EXPECT_NE(result, 1);
        EXPECT_NE(result, 511);
        EXPECT_NE(result, 0);
        EXPECT_NE(errorText(), "") << "the configuration error's text reaches the caller";
        EXPECT_EQ(server.total(), 0) << "nothing fetched";
        EXPECT_TRUE(folders(drive.root).empty());
    }
}

TEST_F(PicasaBackupRunTest, FailedAlbumListGives511WithTheTextOfWhatFailed) {
    server.set("/data", {500, "down"});
    auto core = makeCore("2");
    EXPECT_EQ(run(*core), 511);
    EXPECT_NE(errorText().find("getAlbumList()"), std::string::npos) << errorText();
    // Two requests, because retryAttempts is "2": the setting counts all the attempts, not the
    // extra ones after the first.
    EXPECT_EQ(server.count("/data"), 2);
    EXPECT_EQ(server.count("/data/albumid/100"), 0) << "no album processed";
    EXPECT_TRUE(folders(drive.root).empty());
}

// A later page of the album list that keeps failing keeps the albums listed
// before it: they are backed up, and the run ends as a failed one naming the
// list's host and answer, so the next run lists again.
TEST_F(PicasaBackupRunTest, ALaterAlbumPageThatFailsKeepsTheAlbumsListedBeforeIt) {
    std::string first = albumFeed(server.origin(), {kHoliday});
    // Puts the next link directly behind the feed's opening text, so it belongs to the feed itself
    // and not to an album entry.
    first.insert(std::string(kFeedHead).size(),
                 "<link rel='next' type='application/atom+xml' href='" + server.origin() + "/data2'/>");
    server.set("/data", {200, first});
    server.set("/data2", {500, "down"});
    auto core = makeCore("2");
    EXPECT_EQ(run(*core), 511);
    EXPECT_EQ(server.count("/data2"), 2);
    EXPECT_EQ(folders(drive.root), std::vector<std::string>{"Holiday"});
    EXPECT_TRUE(fs::exists(drive.at("Holiday/beach.jpg")));
    EXPECT_NE(errorText().find("The album list from " + server.origin().substr(server.origin().find("://") + 3) +
                               ": The server answered 500 Internal Server Error"),
              std::string::npos)
        << errorText();
}

TEST_F(PicasaBackupRunTest, UnparsableFromDateEndsWithTheMappedCodeAndItsText) {
    auto core = makeCore("2");
    // Month 13 and day 45 don't exist in either order of day and month, so the date fails to parse
    // under any culture.
    const int result = run(*core, "13/45/2020");
    EXPECT_NE(result, 1);
    EXPECT_NE(result, 511);
    // Code and text handed to the caller must be the ones the core keeps, and no request may go
    // out before the date is understood.
    EXPECT_EQ(result, core->getExceptionCode());
    EXPECT_EQ(errorText(), core->getExceptionDetails());
    EXPECT_NE(errorText(), "");
    EXPECT_EQ(server.total(), 0);
}

TEST_F(PicasaBackupRunTest, StopAfterTheAlbumListProcessesNoAlbum) {
    // The hook raises the stop flag while the list is being requested, so the stop falls between
    // reading the list and the first album.
    server.setHook([](const std::string& path) {
        if (path == "/data") HostServiceUsageParams::getInstance()->setBackupState(true);
    });
    auto core = makeCore("2");
    // A stopped run still returns 1: stopping is not counted as a failure here, and the missing
    // folders alone show that it ended early.
    EXPECT_EQ(run(*core), 1);
    EXPECT_EQ(server.count("/data/albumid/100"), 0);
    EXPECT_TRUE(folders(drive.root).empty());
}

TEST_F(PicasaBackupRunTest, PhotoThatFailsEveryAttemptGives511) {
    // Only the image request fails; the list and the album feed still answer, so the error must
    // come from the photo's own download.
    server.set("/img/p1", {500, "nope"});
    auto core = makeCore("2");
    EXPECT_EQ(run(*core), 511);
    // The photo by its title and id, its album, the host and its answer.
    EXPECT_NE(errorText().find("The photo \"beach.jpg\" (id p1_100) of album \"Holiday\" from 127.0.0.1:"),
              std::string::npos)
        << errorText();
    EXPECT_NE(errorText().find(": NetworkException: The server answered 500 Internal Server Error"), std::string::npos)
        << errorText();
    EXPECT_FALSE(fs::exists(drive.at("Holiday/beach.jpg")));
}

TEST_F(PicasaBackupRunTest, StopFlagAndRecordedErrorOfAnEarlierRunAreCleared) {
    auto core = makeCore("2");
    auto* params = HostServiceUsageParams::getInstance();
    // Both are set before the run starts. A kept stop flag would leave the photo out, and a kept
    // 503 could turn the result into something other than 1.
    params->setBackupState(true);
    params->setErrorDetails(503, "left over");
    EXPECT_EQ(run(*core), 1) << errorText();
    EXPECT_TRUE(fs::exists(drive.at("Holiday/beach.jpg")));
}

}  // namespace
