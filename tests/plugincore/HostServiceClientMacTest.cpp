// The channel client: status texts, the backup record it keeps up to date,
// and the drive gone or full on a temp drive with the real device file
// service underneath.
#include "common/DriveFileSystem.h"
#include "CommonSeams.h"
#include "platform/VolumeSpace.h"
#include "PlatformSeams.h"
#include "PluginChannelServerTestDrive.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugincore/StatsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using Kelvoda_Plugin_Core::HostServiceClientMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::StatsFile;
using namespace channel_test;
namespace fs = std::filesystem;

namespace {

// Each text starts as a marker, so a call that leaves an output alone can be told from one that
// empties it: an untouched error still reads "error as given", a cleared one reads "".
struct Texts {
    std::string result = "result as given";
    std::string status = "status as given";
    std::string error = "error as given";
};

// Drives the client against a temp drive. The open channel and the parameter record are
// process-wide, so both are dropped before and after each test; otherwise a stop, a total or an
// open channel would leak into the next one.
class HostServiceClientMacTest : public ::testing::Test {
protected:
    // The old channel and record go first, then the fresh record is filled, because connect()
    // takes its root, lock flag and language from it. The French culture is what the "Miniatures"
    // and "janv." checks rely on.
    void SetUp() override {
        _releasePluginChannel();
        HostServiceUsageParams::release();
        params()->setParams(drive.root, kCEK, false, 1, drive.mount);
        params()->setCulture("fr-FR");
        params()->setKeywords("fr-FR");
    }
    // Runs before the fixture's members are destroyed, so the channel is let go while its temp
    // drive still exists.
    void TearDown() override {
        _releasePluginChannel();
        HostServiceUsageParams::release();
        m_volumeSpaceQuerySeam.reset();
        m_driveTypeQuerySeam.reset();
    }
    // Asked for anew at each use: SetUp and StatusTexts release the record, and a pointer kept
    // across that would be stale.
    static HostServiceUsageParams* params() { return HostServiceUsageParams::getInstance(); }
    // Code and description as one pair, so a single comparison checks both; with nothing recorded
    // it is 0 and an empty text.
    static std::pair<int, std::string> recordedError() {
        std::pair<int, std::string> out;
        params()->getErrorDetails(out.first, out.second);
        return out;
    }

    // Declared before the client, so it is destroyed after it.
    TestDrive drive;
    HostServiceClientMac client;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedDriveTypeQuery> m_driveTypeQuerySeam;
    std::optional<ScopedVolumeSpaceQuery> m_volumeSpaceQuerySeam;
};

// Calls setResult directly, with no channel open. Status 1 gives SUC, 0 gives EXP and -1 gives
// ERR; another value, such as 2, leaves the texts as they were.
TEST_F(HostServiceClientMacTest, StatusTexts) {
    // What goes in, the two texts expected back, then what the record must hold: whether the
    // backup stops, and the code and description split from the error.
    struct Case {
        int channelStatus;
        std::string channelError;
        std::string status;
        std::string error;
        bool stops;
        int code;
        std::string description;
    };
    // A stop needs both status -1 and a code prefix: "153_" with status 0 stops nothing.
    // "154_Unable to create file..." splits at the underscore into 154 and the rest, and "153_"
    // alone still stops, with an empty description. "1530_x" and "abc_def" have an underscore but
    // no accepted code, so they give ERR without a stop.
    const std::vector<Case> cases = {
        {1, "", "SUC", "", false, 0, ""},
        {0, "Unable to create file.", "EXP", "Unable to create file.", false, 0, ""},
        {0, "153_Unable to create file.", "EXP", "153_Unable to create file.", false, 0, ""},
        {-1, "154_Unable to create file.\n\nDevice Locked: 0", "ERR", "154_Unable to create file.\n\nDevice Locked: 0",
         true, 154, "Unable to create file.\n\nDevice Locked: 0"},
        {-1, "153_Unable to create data file. gone_away", "ERR", "153_Unable to create data file. gone_away", true, 153,
         "Unable to create data file. gone_away"},
        {-1, "153_", "ERR", "153_", true, 153, ""},
        {-1, "Error while renaming file.", "ERR", "Error while renaming file.", false, 0, ""},
        {-1, "abc_def", "ERR", "abc_def", false, 0, ""},
        {-1, "1530_x", "ERR", "1530_x", false, 0, ""},
        {2, "whatever", "status as given", "error as given", false, 0, ""},
    };
    for (const auto& c : cases) {
        // A stop recorded by one case would still be set in the next, so each starts from a new
        // record.
        HostServiceUsageParams::release();
        Texts texts;
        client.setResult(c.channelStatus, c.channelError, texts.result, texts.status, texts.error);
        const std::string label = std::to_string(c.channelStatus) + " " + c.channelError;
        EXPECT_EQ(texts.result, "result as given") << label;
        EXPECT_EQ(texts.status, c.status) << label;
        EXPECT_EQ(texts.error, c.error) << label;
        EXPECT_EQ(params()->isBackupStopped(), c.stops) << label;
        // A new record already reads as manually stopped; only a stop caused by an error turns
        // that off, which makes the two flags opposites here.
        EXPECT_EQ(params()->isManuallyStopped(), !c.stops) << label;
        EXPECT_EQ(recordedError(), std::make_pair(c.code, c.description)) << label;
    }
}

// The channel is shared by all clients: a second connect() keeps the open one, and a disConnect()
// from either client closes it for both.
TEST_F(HostServiceClientMacTest, ConnectTwiceUsesTheFirstChannelUntilDisconnected) {
    client.connect();
    auto first = g_pChannelServer.load();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pluginRoot(), drive.root);
    EXPECT_EQ(first->languageResources().at(kThumbnailToken), "Miniatures");

    TestDrive other;
    // Changed while the first channel is open, so these values must have no effect until a
    // connect() that follows a disconnect.
    params()->setParams(other.root, kCEK, true, 1, other.mount);
    HostServiceClientMac another;
    another.connect();
    EXPECT_EQ(g_pChannelServer.load(), first);

    another.disConnect();
    EXPECT_FALSE(g_pChannelServer.load());
    client.disConnect();  // nothing left to release
    client.connect();
    ASSERT_TRUE(g_pChannelServer.load());
    EXPECT_NE(g_pChannelServer.load(), first);
    // Root and lock flag now come from the second setParams call.
    EXPECT_EQ(g_pChannelServer.load()->pluginRoot(), other.root);
    EXPECT_TRUE(g_pChannelServer.load()->isDeviceLocked());
}

// One image's whole life: folder, open, two writes, close, rename, delete. The size total grows
// with the writes, and the count is checked once the file is closed.
TEST_F(HostServiceClientMacTest, BackupThroughTheClientKeepsTheTotals) {
    client.connect();
    Texts dir;
    client.createDirectory(kPicasaToken + "_album", dir.result, dir.status, dir.error);
    ASSERT_EQ(dir.status, "SUC") << dir.error;

    Texts texts;
    client.openFile("Album.png", 21, texts.result, texts.status, texts.error);
    ASSERT_EQ(texts.status, "SUC") << texts.error;
    // An 8-byte PNG signature and 5 bytes of data, 13 in all; with the 4 bytes of "more" the total
    // size must be 17.
    const std::string png = "\x89PNG\r\n\x1a\n-data";
    client.writeFileV2(21, png.data(), static_cast<int>(png.size()), texts.result, texts.status, texts.error);
    ASSERT_EQ(texts.status, "SUC") << texts.error;
    client.writeFileV2(21, "more", 4, false, texts.result, texts.status, texts.error);
    ASSERT_EQ(texts.status, "SUC");
    EXPECT_DOUBLE_EQ(params()->getTotalSize(), static_cast<double>(png.size() + 4));

    // The month token inside the CDATA must reach Data.xml as the French "janv.", and the text
    // after the closing tag must not keep the entry from being stored.
    const std::string entry =
        "<entry id=\"e1\" template=\"Media\"><name><![CDATA[" + kJanToken + "]]></name></entry>Picasa/";
    // The length is not used: the whole text is handed on.
    client.closeFile(21, entry.c_str(), 5, texts.result, texts.status, texts.error);
    ASSERT_EQ(texts.status, "SUC") << texts.error;
    EXPECT_EQ(texts.result, "result as given");
    EXPECT_DOUBLE_EQ(params()->getTotalCount(), 1.0);
    EXPECT_NE(readRaw(drive.at("Data.xml")).find("<![CDATA[janv.]]>"), std::string::npos);
    EXPECT_EQ(readRaw(drive.at("Album.png")), png + "more");
    EXPECT_TRUE(client.isFileExists(drive.at("Album.png")));

    client.renameFile("Album.png", "Renamed.png", texts.result, texts.status, texts.error);
    EXPECT_EQ(texts.status, "SUC");
    // The explicit std::string selects deletion by name; a long, as in the next test, selects
    // deletion by handle.
    client.deleteFile(std::string("Renamed.png"), texts.result, texts.status, texts.error);
    EXPECT_EQ(texts.status, "SUC");
    EXPECT_FALSE(client.isFileExists(drive.at("Renamed.png")));
    std::string flushError;
    // The catalogue is flushed before the stats file is read. The only image has been deleted by
    // then, so its count is back at 0.
    ASSERT_EQ(g_pChannelServer.load()->flushCatalogue(flushError), 1) << flushError;
    EXPECT_NE(readRaw(StatsFile::pathIn(drive.root)).find("IMAGES.COUNT=0;"), std::string::npos);

    client.renameDirectory(kPicasaToken + "_album", "Second", texts.result, texts.status, texts.error);
    EXPECT_EQ(texts.status, "SUC");
    client.deleteDirectory("Second", texts.result, texts.status, texts.error);
    EXPECT_EQ(texts.status, "SUC");
    EXPECT_FALSE(fs::exists(drive.at("Second")));
    EXPECT_EQ(recordedError(), std::make_pair(0, std::string()));
}

TEST_F(HostServiceClientMacTest, DeletingTheOpenFileByHandle) {
    client.connect();
    Texts texts;
    client.openFile("half.jpg", 5, texts.result, texts.status, texts.error);
    client.writeFileV2(5, "\xFF\xD8\xFF\xE0half", 8, texts.result, texts.status, texts.error);
    // The file was never closed, so it has not been counted, and deleting it must leave the count
    // at 0 rather than below it.
    client.deleteFile(5L, texts.result, texts.status, texts.error);
    EXPECT_EQ(texts.status, "SUC") << texts.error;
    EXPECT_FALSE(fs::exists(drive.at("half.jpg")));
    EXPECT_DOUBLE_EQ(params()->getTotalCount(), 0.0);
}

TEST_F(HostServiceClientMacTest, CallsAfterDisconnectFailWithTheChannelError) {
    client.connect();
    client.disConnect();
    Texts open;
    client.openFile("a.jpg", 1, open.result, open.status, open.error);
    EXPECT_EQ(open.status, "EXP");
    // Empty, not "error as given": the call did write the error text.
    EXPECT_EQ(open.error, "");
    EXPECT_EQ(recordedError(), std::make_pair(511, std::string()));

    // Clears the 511 left by openFile, so that the next 511 can only come from the write.
    params()->setErrorDetails(0, "");
    Texts write;
    client.writeFileV2(1, "abc", 3, write.result, write.status, write.error);
    EXPECT_EQ(write.status, "EXP");
    EXPECT_EQ(recordedError().first, 511);
    EXPECT_DOUBLE_EQ(params()->getTotalSize(), 0.0);

    params()->setErrorDetails(0, "");
    Texts close;
    client.closeFile(1, "", 0, close.result, close.status, close.error);
    EXPECT_EQ(close.status, "EXP");
    EXPECT_EQ(recordedError().first, 0) << "closing records nothing";
    EXPECT_DOUBLE_EQ(params()->getTotalCount(), 0.0);
    EXPECT_FALSE(params()->isBackupStopped());
}

TEST_F(HostServiceClientMacTest, DriveRemovedMidWriteStopsTheBackup) {
    client.connect();
    Texts texts;
    client.openFile("video.mp4", 3, texts.result, texts.status, texts.error);
    ASSERT_EQ(texts.status, "SUC");
    client.writeFileV2(3, "first-chunk", 11, false, texts.result, texts.status, texts.error);
    ASSERT_EQ(texts.status, "SUC");

    // Taking away the whole mount folder stands in for unplugging the drive while the file is
    // open.
    fs::remove_all(drive.mount);
    client.writeFileV2(3, "second-chunk", 12, false, texts.result, texts.status, texts.error);
    EXPECT_EQ(texts.status, "ERR");
    EXPECT_EQ(texts.error.rfind("153_", 0), 0u) << texts.error;
    EXPECT_TRUE(params()->isBackupStopped());
    EXPECT_FALSE(params()->isManuallyStopped());
    auto [code, description] = recordedError();
    EXPECT_EQ(code, 153);
    // Dropping the 4 characters of "153_" leaves the description that was recorded.
    EXPECT_EQ(description, texts.error.substr(4));
    // Only the first chunk's 11 bytes count; the failed 12 are not added.
    EXPECT_DOUBLE_EQ(params()->getTotalSize(), 11.0);
}

TEST_F(HostServiceClientMacTest, FullDriveStopsTheBackup) {
    client.connect();
    // Answers the same figures for every path, whatever the real disk holds. The open itself must
    // then fail, before any write, and leave no file.
    m_volumeSpaceQuerySeam.emplace([](const std::filesystem::path&) -> std::optional<VolumeInfo> {
        return VolumeInfo{1'000'000'000, 1000};
    });
    Texts texts;
    client.openFile("photo.jpg", 4, texts.result, texts.status, texts.error);
    EXPECT_EQ(texts.status, "ERR");
    EXPECT_EQ(texts.error.rfind("154_", 0), 0u) << texts.error;
    EXPECT_TRUE(params()->isBackupStopped());
    EXPECT_FALSE(params()->isManuallyStopped());
    EXPECT_EQ(recordedError().first, 154);
    EXPECT_FALSE(fs::exists(drive.at("photo.jpg")));
}

// This call has no output texts, so the files on disk are the only evidence: an empty entry
// creates no Data.xml, a real one does.
TEST_F(HostServiceClientMacTest, FolderEntriesReportNothing) {
    client.connect();
    client.writeFolderDataXML(drive.root + "/", "", "unused");
    EXPECT_FALSE(fs::exists(drive.at("Data.xml")));
    client.writeFolderDataXML(drive.root + "/", "<entry id=\"x\" template=\"folder\"></entry>", "");
    EXPECT_TRUE(fs::exists(drive.at("Data.xml")));
    // Refused outside the root, silently.
    client.writeFolderDataXML(drive.product, "<entry id=\"x\" template=\"folder\"></entry>", "");
    EXPECT_FALSE(fs::exists(drive.product + "/Data.xml"));
}

// No channel is opened here, so the answer cannot depend on one. A folder counts as existing, an
// empty path does not.
TEST_F(HostServiceClientMacTest, ExistenceIsAskedOfTheFileSystem) {
    EXPECT_FALSE(client.isFileExists(drive.at("nothing-here")));
    EXPECT_FALSE(client.isFileExists(""));
    EXPECT_TRUE(client.isFileExists(drive.root));
    writeTextFile(drive.at("file.txt"), "x");
    EXPECT_TRUE(client.isFileExists(drive.at("file.txt")));
}

TEST_F(HostServiceClientMacTest, EmptyOperationsLeaveTheirTexts) {
    Texts texts;
    std::string node = "node as given";
    client.updateMetadata("Data.xml", "//entry", "v", "id", texts.result, texts.status, texts.error);
    client.getXMLNodeValue("Data.xml", "//entry", "id", node, texts.result, texts.status, texts.error);
    client.finishBackup();
    client.setPort(8080);
    // The pointer passed in is that of texts, so a constructor writing through it would show in
    // the checks below.
    HostServiceClientMac ignoring(reinterpret_cast<void*>(&texts));
    EXPECT_EQ(node, "node as given");
    EXPECT_EQ(texts.result, "result as given");
    EXPECT_EQ(texts.status, "status as given");
    EXPECT_EQ(texts.error, "error as given");
    EXPECT_FALSE(g_pChannelServer.load()) << "constructing a client opens nothing";
}

}  // namespace

// A FAT32 drive (its type injected: the machine cannot mount one): names are
// stored valid for it, and a file reaching 4 GiB fails that item with its own
// code while the next item is written.
TEST_F(HostServiceClientMacTest, OnAFatDriveNamesAreValidAndAFileTooLargeFailsOnlyItsItem) {
    m_driveTypeQuerySeam.emplace(
        [](const std::string&) { return std::optional<std::uint64_t>(DriveFileSystem::kMsdosSuperMagic); });
    client.connect();
    Texts texts;
    // Each of ?, < and > becomes an underscore. Handle 30 stays open until the end, to show that
    // the other file's failure does not touch it.
    client.openFile("Live? <2012>.jpg", 30, texts.result, texts.status, texts.error);
    ASSERT_EQ(texts.status, "SUC") << texts.error;
    EXPECT_TRUE(fs::is_regular_file(drive.at("Live_ _2012_.jpg")));

    client.openFile("movie.mp4", 31, texts.result, texts.status, texts.error);
    ASSERT_EQ(texts.status, "SUC") << texts.error;
    // Nearly 4 GiB already (sparse: nothing is really written).
    fs::resize_file(drive.at("movie.mp4"), 0xFFFFFFFFull - 10);
    // The file is 10 bytes short of 4,294,967,295, so 20 more would pass the limit.
    const std::string chunk(20, 'v');
    client.writeFileV2(31, chunk.data(), static_cast<int>(chunk.size()), false, texts.result, texts.status,
                       texts.error);
    // EXP rather than ERR: the code is recorded, but unlike 153 and 154 it does not stop the
    // backup.
    EXPECT_EQ(texts.status, "EXP");
    EXPECT_EQ(texts.error.rfind("156_", 0), 0u) << texts.error;
    EXPECT_EQ(recordedError().first, 156);
    EXPECT_FALSE(params()->isBackupStopped());
    // The chunk is refused whole; not even the 10 bytes that would fit are written.
    EXPECT_EQ(fs::file_size(drive.at("movie.mp4")), 0xFFFFFFFFull - 10);

    // The run goes on: the next item is written.
    client.writeFileV2(30, chunk.data(), static_cast<int>(chunk.size()), false, texts.result, texts.status,
                       texts.error);
    EXPECT_EQ(texts.status, "SUC") << texts.error;
    EXPECT_EQ(readRaw(drive.at("Live_ _2012_.jpg")), chunk);
}
