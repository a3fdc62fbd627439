// The channel functions over the process's channel server, on a temp drive.
#include "common/DataXmlDocument.h"
#include "PluginChannelServerTestDrive.h"
#include "plugincore/ChannelPaths.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugincore/StatsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using Kelvoda_Plugin_Core::ChannelPaths;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::StatsFile;
using namespace channel_test;
namespace fs = std::filesystem;

namespace {

// The channel server is one for the whole process, and opening while one exists keeps the old one.
// Each test therefore starts and ends without a server; the release in TearDown also comes before
// the drive is destroyed.
class ChannelFunctions : public ::testing::Test {
protected:
    void SetUp() override { _releasePluginChannel(); }
    void TearDown() override { _releasePluginChannel(); }
    // French by default, so that localised names differ from their English forms and a path left
    // untranslated shows.
    void open(bool locked = false, const std::string& culture = "fr-FR") {
        // The call takes a text by reference but must leave it as it was.
        std::string unused = "untouched";
        _initializePluginChannel(drive.root.c_str(), kCEK.c_str(), locked, drive.mount.c_str(), culture.c_str(),
                                 unused);
        ASSERT_EQ(unused, "untouched");
        ASSERT_TRUE(g_pChannelServer.load());
    }
    TestDrive drive;
};

// With no server each function answers 0 and clears the error text it was given, so a caller does
// not read a message left from an earlier call.
TEST_F(ChannelFunctions, WithoutAServerEveryCallAnswersZeroAndAnEmptyError) {
    const char data[] = "abc";
    const std::vector<std::pair<std::string, std::function<int(std::string&)>>> calls = {
        {"_openFile", [](std::string& e) { return _openFile("a.jpg", 1, e); }},
        {"_closeFile", [](std::string& e) { return _closeFile("", 1, "<entry/>", e); }},
        {"_createFile file", [](std::string& e) { return _createFile("a.jpg", e, false); }},
        {"_createFile folder", [](std::string& e) { return _createFile("Album", e, true); }},
        {"_writeDataToFile", [&](std::string& e) { return _writeDataToFile(" ", 1, data, 3, true, e); }},
        {"_deleteFile", [](std::string& e) { return _deleteFile("a.jpg", -1, e, false); }},
        {"_renameFile", [](std::string& e) { return _renameFile("a", "b", e, true); }},
        {"_writeFolderDataXML", [](std::string& e) { return _writeFolderDataXML("/x", "<entry/>", e); }},
    };
    for (const auto& [name, call] : calls) {
        std::string error = "stale";
        EXPECT_EQ(call(error), 0) << name;
        EXPECT_EQ(error, "") << name;
    }
    // None of the calls may have reached the drive either.
    EXPECT_TRUE(fs::is_empty(drive.root));
}

TEST_F(ChannelFunctions, OpeningTwiceKeepsTheFirstServer) {
    open();
    auto first = g_pChannelServer.load();
    std::string unused;
    // Every argument differs from the first opening, and all are ignored: the server and its root
    // stay as they were.
    _initializePluginChannel("/elsewhere/Stratoharbor/Other", "", true, "/elsewhere", "en-US", unused);
    EXPECT_EQ(g_pChannelServer.load(), first);
    EXPECT_EQ(first->pluginRoot(), drive.root);
    _releasePluginChannel();
    EXPECT_FALSE(g_pChannelServer.load());
    _releasePluginChannel();  // nothing to release
    EXPECT_FALSE(g_pChannelServer.load());
}

TEST_F(ChannelFunctions, PathsAreLocalisedBeforeTheyReachTheDrive) {
    open();
    std::string error;
    ASSERT_EQ(_createFile(("Album/" + kThumbnailToken).c_str(), error, true), 1) << error;
    EXPECT_TRUE(fs::is_directory(drive.at("Album/Miniatures")));
    // The month token becomes "janv.", whose own dot stands before that of the extension; hence
    // the two dots in "janv..jpg".
    ASSERT_EQ(_openFile(("Album/" + kThumbnailToken + "/" + kJanToken + ".jpg").c_str(), 4, error), 1) << error;
    EXPECT_TRUE(fs::exists(drive.at("Album/Miniatures/janv..jpg")));
    // The old path is given with the token again and must be translated to find the folder made
    // above.
    ASSERT_EQ(_renameFile(("Album/" + kThumbnailToken).c_str(), "Thumbs", error, true), 1) << error;
    EXPECT_TRUE(fs::is_directory(drive.at("Album/Thumbs")));
}

TEST_F(ChannelFunctions, FileRoundTripWithEntry) {
    open();
    std::string error;
    ASSERT_EQ(_createFile("Album", error, true), 1);
    ASSERT_EQ(_openFile("Album/a.gif", 12, error), 1) << error;
    const std::string gif = "GIF89a-picture";
    // The file is found by its handle, 12; the path argument is a mere blank.
    ASSERT_EQ(_writeDataToFile(" ", 12, gif.data(), static_cast<long>(gif.size()), true, error), 1) << error;
    // Only the given length is written.
    ASSERT_EQ(_writeDataToFile(" ", 12, "tail-and-more", 4, true, error), 1) << error;
    // The name holds one ISO 8859-1 byte, E9, which is not valid UTF-8 in this place. After the
    // entry's closing tag follows a path that ends in the folder, and the entry is expected in
    // that folder's catalogue.
    const std::string entry =
        "<entry id=\"g\" template=\"Media\"><name><![CDATA[caf\xE9]]></name></entry>" + kPicasaToken + "/Album/";
    ASSERT_EQ(_closeFile("ignored", 12, entry.c_str(), error), 1) << error;
    EXPECT_EQ(readRaw(drive.at("Album/a.gif")), gif + "tail");
    // An entry that is not UTF-8 is read as ISO 8859-1.
    const std::string catalogue = readRaw(drive.at("Album/Data.xml"));
    // The byte E9 has become the two bytes C3 A9, so the catalogue as a whole stays valid UTF-8.
    EXPECT_NE(catalogue.find("caf\xC3\xA9"), std::string::npos) << catalogue;
    EXPECT_TRUE(ChannelPaths::isValidUtf8(catalogue));
}

TEST_F(ChannelFunctions, HandleMinusOneIsTheFileMadeWithoutAHandle) {
    open();
    std::string error;
    // A file made this way gets no handle from the caller; it is registered under -1, where the
    // close below finds it.
    ASSERT_EQ(_createFile("loose.txt", error, false), 1) << error;
    auto server = g_pChannelServer.load();
    ASSERT_TRUE(server->fileHandleFor(-1));
    ASSERT_EQ(_closeFile("", -1, "", error), 1);
    // The run's counts reach stats.txt with the catalogue.
    ASSERT_EQ(server->flushCatalogue(error), 1) << error;
    EXPECT_NE(readRaw(StatsFile::pathIn(drive.root)).find("DOCS.COUNT=1;"), std::string::npos);

    // Takes the registration -1 again and is left open, so the delete that follows has a file it
    // could wrongly hit.
    ASSERT_EQ(_createFile("second.txt", error, false), 1);
    // Handle -1 deletes by path and never reaches that registration.
    ASSERT_EQ(_deleteFile("loose.txt", -1, error, false), 1) << error;
    EXPECT_FALSE(fs::exists(drive.at("loose.txt")));
    EXPECT_TRUE(server->fileHandleFor(-1));
    EXPECT_TRUE(fs::exists(drive.at("second.txt")));
    ASSERT_EQ(server->flushCatalogue(error), 1) << error;
    // The deleted file is taken off the count, and second.txt, not yet closed, has not been added
    // to it.
    EXPECT_NE(readRaw(StatsFile::pathIn(drive.root)).find("DOCS.COUNT=0;"), std::string::npos);

    ASSERT_EQ(_deleteFile("", -1, error, false), 0) << "no file named";
    ASSERT_EQ(_createFile("Sub", error, true), 1);
    ASSERT_EQ(_deleteFile("Sub", -1, error, true), 1) << error;
    EXPECT_FALSE(fs::exists(drive.at("Sub")));
}

TEST_F(ChannelFunctions, FolderEntries) {
    open();
    std::string error = "stale";
    // An empty entry is turned down and must not leave an empty catalogue behind.
    EXPECT_EQ(_writeFolderDataXML((drive.root + "/").c_str(), "", error), 0);
    EXPECT_FALSE(fs::exists(drive.at("Data.xml")));
    // Tokens are replaced inside the entry's text as well, not just in paths.
    const std::string entry =
        "<entry id=\"f\" template=\"folder\"><name><![CDATA[" + kPicasaToken + "]]></name></entry>";
    ASSERT_EQ(_writeFolderDataXML((drive.root + "/").c_str(), entry.c_str(), error), 1) << error;
    EXPECT_NE(readRaw(drive.at("Data.xml")).find("<![CDATA[Picasa]]>"), std::string::npos);
}

// The channel's start mends damaged catalogues beside the plug-in's first
// requests: what the run queues after it, and every drive operation, find
// the catalogue mended; the repair reaches the run's error details unless
// the run reported something of its own meanwhile.
TEST_F(ChannelFunctions, TheStartsCatalogueWorkIsDoneBeforeTheDriveIsTouched) {
    // Breaks off inside the second entry's opening tag: entry a is complete and can be kept, entry
    // b cannot.
    const std::string cut =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData><entry id=\"a\" "
        "template=\"folder\"><name><![CDATA[kept]]></name></entry><entry id=\"b\" templ";
    for (const bool runReportsFirst : {false, true}) {
        SCOPED_TRACE(runReportsFirst ? "the run reports first" : "nothing else reported");
        _releasePluginChannel();
        fs::create_directories(drive.at("Album"));
        // Written while no channel is open, so that the next start finds the damage.
        writeTextFile(drive.at("Album/Data.xml"), cut);
        HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
        // The record is shared by the whole process, so it is emptied first: a code left in it
        // would look like a report of the run's own.
        params->setErrorDetails(0, "");
        open();
        auto server = g_pChannelServer.load();
        bool taskSawItMended = false;
        // Queued behind the start's own work. The flag is written through a reference and read
        // once the drive operation below has returned, which must not happen before the queued
        // task has run.
        server->afterStartWork(
            [&] { taskSawItMended = DataXmlDocument::isUsable(readRaw(drive.at("Album/Data.xml")), nullptr); });
        // The repair's note must give way to this one: a report of the run's own is not to be
        // replaced.
        if (runReportsFirst) params->setErrorDetails(7, "the run's own");

        std::string error;
        const std::string entry = "<entry id=\"c\" template=\"folder\"><name><![CDATA[new]]></name></entry>";
        ASSERT_EQ(_writeFolderDataXML(drive.at("Album/").c_str(), entry.c_str(), error), 1) << error;
        EXPECT_TRUE(taskSawItMended);
        int code = 0;
        std::string text;
        params->getErrorDetails(code, text);
        if (runReportsFirst) {
            EXPECT_EQ(code, 7);
            EXPECT_EQ(text, "the run's own");
        } else {
            EXPECT_EQ(code, Kelvoda_Plugin_Core::ErrorCode::kCatalogueRebuilt);
            EXPECT_NE(text.find("damaged"), std::string::npos) << text;
        }
        _releasePluginChannel();
        // Read after the release, so it shows what the channel leaves on the drive: the entry
        // saved from the damaged catalogue and the new one together.
        const std::string written = readRaw(drive.at("Album/Data.xml"));
        EXPECT_NE(written.find("kept"), std::string::npos) << written;
        EXPECT_NE(written.find("new"), std::string::npos) << written;
        bool damagedCopyKept = false;
        for (const auto& file : fs::directory_iterator(drive.at("Album")))
            damagedCopyKept = damagedCopyKept || file.path().filename().string().find("-damaged-") != std::string::npos;
        EXPECT_TRUE(damagedCopyKept);
        // Removes the damaged copy as well; left there, it would satisfy the next round's check
        // without a new one being made.
        fs::remove_all(drive.at("Album"));
        params->setErrorDetails(0, "");
    }
}

TEST_F(ChannelFunctions, BadTextsGiveZeroAndLeaveTheErrorText) {
    open();
    std::string error = "as it was";
    // The byte FF does not occur in UTF-8, so the path is turned down before the error text is
    // touched.
    EXPECT_EQ(_openFile("bad\xFF.jpg", 1, error), 0);
    EXPECT_EQ(error, "as it was");
    // No data with a length, and below a negative length, are turned down in the same way.
    EXPECT_EQ(_writeDataToFile(" ", 1, nullptr, 10, false, error), 0);
    EXPECT_EQ(_writeDataToFile(" ", 1, "x", -1, false, error), 0);
    EXPECT_EQ(error, "as it was");
    // Null texts are empty texts.
    EXPECT_EQ(_closeFile(nullptr, 77, nullptr, error), 1);
    EXPECT_EQ(error, "");
}

TEST_F(ChannelFunctions, ReleasingClosesFilesStillOpen) {
    open();
    std::string error;
    ASSERT_EQ(_openFile("open.jpg", 3, error), 1);
    // Holds on to the file's handle beyond the channel's life, to see that the release closed it.
    auto handle = g_pChannelServer.load()->fileHandleFor(3)->handle();
    _releasePluginChannel();
    EXPECT_FALSE(handle->isOpen());
    open();
    EXPECT_EQ(_closeFile("", 3, "", error), 1) << "the new channel knows no such handle";
    // A file closed by the release and not by the plug-in brings no statistics file into being.
    EXPECT_FALSE(fs::exists(StatsFile::pathIn(drive.root)));
}

// On a protected drive the callers use plain names and bytes while the drive holds encoded ones.
TEST_F(ChannelFunctions, ProtectedDriveThroughTheFunctions) {
    open(true);
    std::string error;
    ASSERT_EQ(_createFile("Album", error, true), 1);
    ASSERT_EQ(_openFile("Album/p.png", 2, error), 1);
    const std::string png = "\x89PNG\r\n-image";
    ASSERT_EQ(_writeDataToFile(" ", 2, png.data(), static_cast<long>(png.size()), true, error), 1);
    ASSERT_EQ(_closeFile("", 2, "", error), 1);
    // The path without its extension is encoded as one name, folder included, and ".png" stays
    // readable.
    const std::string stored = drive.at(encoded("Album/p") + ".png");
    // Content that cannot be decrypted gives an empty text here and so fails the comparison.
    EXPECT_EQ(decryptContent(stored).value_or(""), png);
    ASSERT_EQ(g_pChannelServer.load()->flushCatalogue(error), 1) << error;
    EXPECT_NE(readRaw(StatsFile::pathIn(drive.root)).find("IMAGES.COUNT=1;"), std::string::npos);
}

TEST_F(ChannelFunctions, SettingAPlainDeviceFileService) {
    _setPluginWrapperObject();  // no server: nothing happens
    EXPECT_FALSE(g_pChannelServer.load());
    // A server put in place directly has no device file service, unlike one opened through the
    // functions; the call must supply it.
    g_pChannelServer.store(std::make_shared<Kelvoda_Plugin_Core::PluginChannelServer>());
    EXPECT_FALSE(g_pChannelServer.load()->hostService());
    _setPluginWrapperObject();
    EXPECT_TRUE(g_pChannelServer.load()->hostService());
}

}  // namespace
