// The channel server against the real device file service on a temp drive,
// unprotected and protected.
#include "common/DriveFileSystem.h"
#include "common/KeptCopy.h"
#include "CommonSeams.h"
#include "PlatformSeams.h"
#include "PluginChannelServerTestDrive.h"
#include "plugincore/ChannelPaths.h"
#include "plugincore/PluginChannelServer.h"
#include "plugincore/StatsFile.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Kelvoda_Plugin_Core::PluginChannelServer;
using Kelvoda_Plugin_Core::StatsFile;
using namespace channel_test;
namespace fs = std::filesystem;

namespace {

// Each char becomes one byte and no terminator is added, so the buffer is as long as the text and
// the sizes checked later are plain string lengths.
PluginChannelServer::Buffer bytes(const std::string& text) {
    return PluginChannelServer::Buffer(text.begin(), text.end());
}

// A JPEG's first bytes followed by filler.
std::string jpegBytes(std::size_t size) {
    // The four header bytes are part of the requested size, so jpegBytes(600) is 600 bytes in all,
    // 4 of header and 596 of filler. A size below 4 would cut the header short.
    std::string data = "\xFF\xD8\xFF\xE0";
    data.resize(size, 'x');
    return data;
}

// Builds what the plug-in hands over at a close: one entry with the folder it belongs to straight
// after its closing tag. The name, title and thumbnail hold culture tokens, so a test can tell
// which elements are localised. The physical file name stays photo.jpg whatever file the entry is
// sent with.
std::string mediaEntry(const std::string& id, const std::string& folder) {
    return "<entry id=\"" + id +
           "\" template=\"Media\">\n"
           "<physicalFileName><![CDATA[photo.jpg]]></physicalFileName>\n"
           "<name><![CDATA[Trip in " +
           kJanToken +
           "]]></name>\n"
           "<title><![CDATA[" +
           kJanToken +
           " title]]></title>\n"
           "<thumbnail><![CDATA[" +
           kThumbnailToken +
           "/photo.jpg]]></thumbnail>\n"
           "</entry>" +
           folder;
}

// Counts matches that do not overlap, as the search goes on after the end of each one: "aa" is
// found once in "aaa". The part must not be empty, since the search would then never move on.
int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Reads one value out of the "name=value;" text of stats.txt. For "IMAGES.COUNT=1;" the name
// starts at 0 and the semicolon is at 14, so one character from position 13 is returned, "1". The
// first match counts, and the name is not tied to the start of a pair, so a name that is the tail
// of an earlier, longer one would read that one's value.
std::string pair(const std::string& stats, const std::string& name) {
    auto at = stats.find(name + "=");
    // A word no count can equal, so a comparison with a number fails visibly when the name was
    // never written.
    if (at == std::string::npos) return "missing";
    auto end = stats.find(';', at);
    return stats.substr(at + name.size() + 1, end - at - name.size() - 1);
}

// Runs each TEST_P twice, on an unprotected and a protected drive. Every run gets a fixture of its
// own, and with it its own drive, so no counts or files carry over between tests.
class PluginChannelServerTest : public ::testing::TestWithParam<bool> {
protected:
    // The parameter is the protection flag itself. The path and content helpers below turn on it,
    // which lets one test body serve both kinds of drive.
    bool locked() const { return GetParam(); }
    // The two modes differ only in the protection flag; root, key and mount point are the same.
    // The French culture matters to the tests that look for "janv." and "Miniatures". The server
    // comes as a pointer so that a test can reset it and look at the drive after the end of the
    // run.
    std::unique_ptr<PluginChannelServer> makeServer() {
        return std::make_unique<PluginChannelServer>(drive.root, kCEK, locked(), drive.mount, "fr-FR");
    }
    // Where a relative file path lands on this drive.
    std::string fileOnDrive(const std::string& folder, const std::string& stem, const std::string& ext) const {
        // A file at the top has no folder part, and the slash is left out with it. On a protected
        // drive this also matters because the slash would otherwise become part of the text to
        // encode.
        if (!locked()) return drive.at(folder.empty() ? stem + "." + ext : folder + "/" + stem + "." + ext);
        // Folder and stem are encoded together, and the extension is added in clear afterwards.
        // The tests rely on that clear extension when they look for .xml or .pdf files on a
        // protected drive.
        return drive.at(encoded(folder.empty() ? stem : folder + "/" + stem) + "." + ext);
    }
    // A folder has no extension to keep in clear, so its whole path is encoded, dots included.
    std::string folderOnDrive(const std::string& folder) const { return drive.at(locked() ? encoded(folder) : folder); }
    // stats.txt once the run's counts have gone out with the catalogue.
    std::string flushedStats(PluginChannelServer& server) {
        // A failed flush is recorded with EXPECT, not ASSERT, because ASSERT returns from the
        // function without a value and so does not compile in one that returns a string.
        std::string error;
        EXPECT_EQ(server.flushCatalogue(error), 1) << error;
        return readRaw(StatsFile::pathIn(drive.root));
    }
    std::string contentOf(const std::string& path) const {
        if (!locked()) return readRaw(path);
        // Content that cannot be decrypted becomes a readable text instead of an empty optional,
        // so the comparison in the test fails and shows why.
        return decryptContent(path).value_or("<does not decrypt>");
    }

    // A server made in a test body is a local there and goes before this member does, so whatever
    // it writes at its end still finds the drive.
    TestDrive drive;
};

// The generator gives each run a readable suffix in place of an index. Suffixes have to be unique
// and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(PluginChannelServerDrives, PluginChannelServerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Protected" : "Unprotected"; });

// The whole life of one file: folder, create, two writes, then a close that also stores the entry
// and counts the file. Each stage is checked on the drive itself, not just by the status returned.
TEST_P(PluginChannelServerTest, FileTravelsFromCreateToCloseWithItsEntry) {
    auto server = makeServer();
    // Starts with text in it, so the empty error found after the create shows that successful
    // calls clear what was there before.
    std::string error = "stale";
    ASSERT_EQ(server->createDirectory("Album", error), 1) << error;
    EXPECT_TRUE(fs::is_directory(folderOnDrive("Album")));

    ASSERT_EQ(server->createFile("Album/photo.jpg", 7, error), 1) << error;
    EXPECT_EQ(error, "");
    const std::string stored = fileOnDrive("Album", "photo", "jpg");
    EXPECT_TRUE(fs::is_regular_file(stored)) << stored;
    // A file is known by the plug-in's pointer from its create to its close. The handle also tells
    // the stored path, which on a protected drive is the encoded one.
    ASSERT_NE(server->fileHandleFor(7), nullptr);
    EXPECT_EQ(server->fileHandleFor(7)->filePath(), stored);

    const std::string first = jpegBytes(600);
    // A different filler from the first chunk, so that chunks lost or swapped would show when the
    // content is compared with the 600 and 400 bytes in order.
    const std::string second(400, 'y');
    ASSERT_EQ(server->writeFile(7, bytes(first), true, error), 1) << error;
    ASSERT_EQ(server->writeFile(7, bytes(second), true, error), 1) << error;

    // The folder after the entry starts with the token for the plug-in's own folder, so it has to
    // be localised before it can be matched with the root. What remains, "Album/", picks the
    // catalogue.
    const std::string entry = mediaEntry("p1", kPicasaToken + "/Album/");
    ASSERT_EQ(server->closeFile(7, entry, error), 1) << error;
    EXPECT_EQ(error, "");
    // After a close with status 1 the pointer is no longer known, so anything needed from the
    // handle has to be taken before.
    EXPECT_EQ(server->fileHandleFor(7), nullptr);
    EXPECT_EQ(contentOf(stored), first + second);

    // The entry went to the album's Data.xml, localised in its chosen
    // elements only.
    const std::string dataXml = locked() ? drive.at(encoded("Album/Data") + ".xml") : drive.at("Album/Data.xml");
    ASSERT_TRUE(fs::exists(dataXml)) << dataXml;
    const std::string catalogue = contentOf(dataXml);
    EXPECT_NE(catalogue.find("<name><![CDATA[Trip in janv.]]></name>"), std::string::npos) << catalogue;
    EXPECT_NE(catalogue.find("<thumbnail><![CDATA[Miniatures/photo.jpg]]></thumbnail>"), std::string::npos);
    // The title holds the same token as the name but keeps it: localisation goes by element, not
    // by where a token happens to stand.
    EXPECT_NE(catalogue.find("<title><![CDATA[" + kJanToken + " title]]></title>"), std::string::npos);
    EXPECT_EQ(catalogue.find(kPicasaToken), std::string::npos);

    // The file was counted in by its clear extension.
    const std::string stats = flushedStats(*server);
    EXPECT_EQ(pair(stats, "IMAGES.COUNT"), "1");
    // The size counted is that of the file as stored, so the test asks the drive for it. On the
    // unprotected drive that is 600 + 400 = 1000 bytes.
    EXPECT_EQ(pair(stats, "IMAGES.SIZE"), std::to_string(fs::file_size(stored)));
    // One picture raises two counts, IMAGES and USERSIMAGE, and leaves those of other kinds at
    // zero.
    EXPECT_EQ(pair(stats, "USERSIMAGE.COUNT"), "1");
    EXPECT_EQ(pair(stats, "DOCS.COUNT"), "0");
}

// Follows the count through a replace: 1 after the first close, 0 while the second file is open, 1
// again when it closes. A third file that is deleted instead of closed has to bring the count back
// to 1 as well.
TEST_P(PluginChannelServerTest, CreatingOverAnExistingFileCountsTheOldOneOutAndKeepsIt) {
    auto server = makeServer();
    std::string error;
    ASSERT_EQ(server->createFile("clip.mp4", 1, error), 1) << error;
    ASSERT_EQ(server->writeFile(1, bytes(std::string(100, 'v')), false, error), 1);
    ASSERT_EQ(server->closeFile(1, "", error), 1);
    const std::string stored = fileOnDrive("", "clip", "mp4");
    // Taken from the drive and not assumed to be 100, since a protected file need not be as long
    // as the bytes written to it.
    const auto storedSize = fs::file_size(stored);
    EXPECT_EQ(pair(flushedStats(*server), "VIDEOS.COUNT"), "1");

    ASSERT_EQ(server->createFile("clip.mp4", 2, error), 1) << error;
    const std::string stats = flushedStats(*server);
    EXPECT_EQ(pair(stats, "VIDEOS.COUNT"), "0");
    EXPECT_EQ(pair(stats, "VIDEOS.SIZE"), "0");
    EXPECT_EQ(pair(stats, "FOLDER.COUNT"), "0");
    // The earlier file stays whole until the new one closes complete.
    EXPECT_EQ(fs::file_size(stored), storedSize);
    EXPECT_NE(server->fileHandleFor(2), nullptr);
    ASSERT_EQ(server->writeFile(2, bytes(std::string(300, 'w')), false, error), 1);
    // The 300 new bytes have been accepted by now, yet the file at the name has not changed: they
    // are held elsewhere until the close puts them in place.
    EXPECT_EQ(fs::file_size(stored), storedSize);
    ASSERT_EQ(server->closeFile(2, "", error), 1);
    // Compared as larger, not with an exact figure, so that the check holds in both modes: 300
    // bytes were written against 100 before.
    EXPECT_GT(fs::file_size(stored), storedSize);
    EXPECT_EQ(pair(flushedStats(*server), "VIDEOS.COUNT"), "1");

    // A new file that is dropped leaves the earlier one and its count.
    ASSERT_EQ(server->createFile("clip.mp4", 3, error), 1) << error;
    ASSERT_EQ(server->writeFile(3, bytes(std::string(10, 'x')), false, error), 1);
    ASSERT_EQ(server->deleteFile(3, error), 1) << error;
    // Still the 300-byte file of the second close. The 10 bytes written for the dropped file never
    // reached the name.
    EXPECT_GT(fs::file_size(stored), storedSize);
    EXPECT_EQ(pair(flushedStats(*server), "VIDEOS.COUNT"), "1");
}

TEST_P(PluginChannelServerTest, ClosingWithoutAnEntryCountsAndCloses) {
    auto server = makeServer();
    std::string error;
    ASSERT_EQ(server->createFile("notes.pdf", 3, error), 1);
    ASSERT_EQ(server->writeFile(3, bytes("pdf text"), false, error), 1);
    // The inner handle is taken before the close, because the server gives null for pointer 3
    // afterwards and there would be nothing left to ask whether it is open.
    auto handle = server->fileHandleFor(3)->handle();
    ASSERT_EQ(server->closeFile(3, "", error), 1);
    EXPECT_FALSE(handle->isOpen());
    EXPECT_EQ(pair(flushedStats(*server), "DOCS.COUNT"), "1");
    // Without an entry no catalogue is made, so a Data.xml or index.htm in the root would fail
    // here. The check works on a protected drive too, as the extension stays in clear.
    for (const auto& item : fs::directory_iterator(drive.root))
        EXPECT_EQ(item.path().extension(), item.path().filename() == "stats.txt" ? ".txt" : ".pdf") << item.path();
}

// The file is closed (synced) before its entry is stored; an entry that
// cannot be stored leaves the file uncounted and still known by its pointer,
// so the plug-in can delete it.
TEST_P(PluginChannelServerTest, EntryThatCannotBeStoredLeavesTheFileUncountedAndDeletable) {
    // Covers a close that gets only half way. The order matters: the data is finished first, the
    // entry comes second, and only when both are done is the file counted and its pointer
    // forgotten.
    auto server = makeServer();
    std::string error;
    ASSERT_EQ(server->createFile("photo.jpg", 4, error), 1);
    // Not well-formed: the device file service refuses to merge it.
    const int status = server->closeFile(4, "<entry id=\"x\"><name>open</entry>Picasa/", error);
    // The status is 0 for a request that could not be carried out. A drive that is gone or full
    // gives -1 instead, as other tests here check, so callers have to tell the two apart.
    EXPECT_EQ(status, 0);
    EXPECT_NE(error, "");
    ASSERT_NE(server->fileHandleFor(4), nullptr);
    // The handle is kept but its file is closed, so the pointer now serves only to find the file
    // again, as the delete below does.
    EXPECT_FALSE(server->fileHandleFor(4)->handle()->isOpen());
    EXPECT_FALSE(fs::exists(StatsFile::pathIn(drive.root)));
    ASSERT_EQ(server->deleteFile(4, error), 1) << error;
    EXPECT_FALSE(fs::exists(fileOnDrive("", "photo", "jpg")));
}

// An unknown pointer counts as success with nothing done. Write and delete do not even touch the
// error text, while the calls that take an entry leave it empty.
TEST_P(PluginChannelServerTest, UnknownHandleChangesNothing) {
    auto server = makeServer();
    std::string error = "as it was";
    EXPECT_EQ(server->writeFile(99, bytes("data"), true, error), 1);
    EXPECT_EQ(server->deleteFile(99, error), 1);
    EXPECT_EQ(error, "as it was");
    // The entry is well-formed and its folder is the plug-in root, so only the unknown pointer can
    // be why no catalogue appears.
    EXPECT_EQ(server->writeDataFile(99, mediaEntry("a", "Picasa/"), error), 1);
    EXPECT_EQ(server->closeFile(99, mediaEntry("a", "Picasa/"), error), 1);
    EXPECT_EQ(error, "");
    // Nothing but the empty service folder.
    EXPECT_TRUE(fs::is_empty(drive.root));
}

TEST_P(PluginChannelServerTest, DeletingTheOpenFileForgetsItsHandle) {
    auto server = makeServer();
    std::string error;
    ASSERT_EQ(server->createFile("gone.jpg", 5, error), 1);
    ASSERT_EQ(server->writeFile(5, bytes(jpegBytes(50)), false, error), 1);
    // Works out the stored path from the name, so it can still be looked for once the handle is
    // gone.
    const std::string stored = fileOnDrive("", "gone", "jpg");
    ASSERT_EQ(server->deleteFile(5, error), 1) << error;
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_EQ(server->fileHandleFor(5), nullptr);
    // Never counted in, so nothing was counted out either.
    EXPECT_FALSE(fs::exists(StatsFile::pathIn(drive.root)));
}

// Deleting by path works on a file already closed and counted, unlike a delete by pointer, which
// drops one still being written. Both the count and the size have to return to zero.
TEST_P(PluginChannelServerTest, DeletingByPathCountsOut) {
    auto server = makeServer();
    std::string error;
    ASSERT_EQ(server->createDirectory("Album", error), 1);
    ASSERT_EQ(server->createFile("Album/card.vcf", 6, error), 1);
    ASSERT_EQ(server->writeFile(6, bytes("BEGIN:VCARD"), false, error), 1);
    ASSERT_EQ(server->closeFile(6, "", error), 1);
    EXPECT_EQ(pair(flushedStats(*server), "CONTACTS.COUNT"), "1");

    ASSERT_EQ(server->deleteFileWithPath("Album/card.vcf", error), 1) << error;
    EXPECT_FALSE(fs::exists(fileOnDrive("Album", "card", "vcf")));
    std::string stats = flushedStats(*server);
    EXPECT_EQ(pair(stats, "CONTACTS.COUNT"), "0");
    EXPECT_EQ(pair(stats, "CONTACTS.SIZE"), "0");

    // A file that is not there: statistics unchanged, the service's answer.
    const int status = server->deleteFileWithPath("Album/none.vcf", error);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(flushedStats(*server), stats);
}

// The server is given clear names throughout. The helpers work out the stored ones, so on a
// protected drive each rename has to arrive at the encoding of the new name.
TEST_P(PluginChannelServerTest, RenamesReachTheStoredNames) {
    auto server = makeServer();
    std::string error;
    ASSERT_EQ(server->createDirectory("Old Album", error), 1);
    ASSERT_EQ(server->createFile("Old Album/a.jpg", 8, error), 1);
    ASSERT_EQ(server->closeFile(8, "", error), 1);

    ASSERT_EQ(server->renameFile("Old Album/a.jpg", "Old Album/b.jpg", error), 1) << error;
    EXPECT_TRUE(fs::exists(fileOnDrive("Old Album", "b", "jpg")));
    EXPECT_FALSE(fs::exists(fileOnDrive("Old Album", "a", "jpg")));

    ASSERT_EQ(server->renameDirectory("Old Album", "New Album", error), 1) << error;
    EXPECT_TRUE(fs::is_directory(folderOnDrive("New Album")));
    // The file is found under the new folder's name without a rename of its own.
    EXPECT_TRUE(fs::exists(fileOnDrive("New Album", "b", "jpg")));

    // The folder still holds b.jpg, so this also shows that a folder is deleted with its content.
    ASSERT_EQ(server->deleteDirectory("New Album", error), 1) << error;
    EXPECT_FALSE(fs::exists(folderOnDrive("New Album")));
}

TEST_P(PluginChannelServerTest, FolderEntriesGoToTheNamedFolder) {
    auto server = makeServer();
    std::string error;
    ASSERT_EQ(server->createDirectory("Photos", error), 1);
    const std::string entry =
        "<entry id=\"album1\" template=\"folder\"><name><![CDATA[" + kJanToken + "]]></name></entry>";
    // Takes the full path of a folder on the drive, unlike the file calls, which take paths
    // relative to the root. It is given here with a slash at the end and later without one; both
    // mean the same folder.
    ASSERT_EQ(server->writeFolderDataXML(drive.root + "/Photos/", entry, error), 1) << error;
    const std::string dataXml = locked() ? drive.at(encoded("Photos/Data") + ".xml") : drive.at("Photos/Data.xml");
    ASSERT_TRUE(fs::exists(dataXml)) << dataXml;
    EXPECT_NE(contentOf(dataXml).find("<![CDATA[janv.]]>"), std::string::npos);

    // The service folder itself (its first entry goes out with the next
    // batch, here the end of the run).
    ASSERT_EQ(server->writeFolderDataXML(drive.root + "/", entry, error), 1) << error;

    // The same id again replaces the entry (in Data.xml at the end of the run).
    ASSERT_EQ(server->writeFolderDataXML(drive.root + "/Photos", entry, error), 1);
    ASSERT_EQ(server->flushCatalogue(error), 1) << error;
    // Entries are matched by id within one catalogue. The same id also stands in the root's
    // Data.xml, and neither replaces the other.
    EXPECT_EQ(countOf(contentOf(dataXml), "id=\"album1\""), 1);
    const std::string topDataXml = locked() ? drive.at(encoded("Data") + ".xml") : drive.at("Data.xml");
    ASSERT_TRUE(fs::exists(topDataXml));
    EXPECT_EQ(countOf(contentOf(topDataXml), "id=\"album1\""), 1);
}

// Keeps two tallies of the same files: one by the server that stores them, which writes in
// batches, and one by a second server told of each file in turn. At the end both stats.txt files
// have to be equal byte for byte.
TEST_P(PluginChannelServerTest, StatsGoOutWithTheCatalogueAndEndAsPerFileCountsWould) {
    auto server = makeServer();
    auto service = std::dynamic_pointer_cast<HostService>(server->hostService());
    ASSERT_TRUE(service);
    auto clock = std::make_shared<TestClock>();
    // The test never moves this clock on, so the five closes fall within one second and only the
    // first may write stats.txt.
    ScopedClock clockScope(clock);
    std::string error;
    ASSERT_EQ(server->createDirectory("Album", error), 1);
    // The same files counted one by one, the way every update was written.
    TestDrive perFile;
    // Built without a key, so it has no device file service and cannot store files, but it can
    // still count them. Its root is on a drive of its own, which keeps the two stats.txt files
    // apart.
    PluginChannelServer counter(perFile.root, std::nullopt);
    struct Item {
        std::string name;
        std::size_t size;
        bool withEntry;
    };
    // The contents all start like a JPEG, whatever the name says, so the kinds counted at the end
    // can only come from the extensions. One item has no entry, to show that such a close is
    // counted as well.
    const std::vector<Item> items = {
        {"a.jpg", 600, true}, {"b.mov", 300, true}, {"c.pdf", 50, false}, {"d.jpg", 900, true}, {"e.eml", 20, true}};
    long handle = 20;
    std::string afterFirst;
    for (const auto& item : items) {
        ASSERT_EQ(server->createFile("Album/" + item.name, handle, error), 1) << error;
        ASSERT_EQ(server->writeFile(handle, bytes(jpegBytes(item.size)), false, error), 1) << error;
        // Read while the file is still open, because the close makes the server forget the handle.
        const std::string stored = server->fileHandleFor(handle)->filePath();
        const std::string entry = item.withEntry ? mediaEntry(item.name, kPicasaToken + "/Album/") : "";
        ASSERT_EQ(server->closeFile(handle++, entry, error), 1) << error;
        // Comes after the close, when the file has its final size on the drive; false counts it
        // in, true counts it out.
        counter.updateStats(stored, false);
        // The album's first entry rewrites the catalogue, stats.txt with it;
        // the items after it within the second leave the file as it was.
        if (afterFirst.empty()) {
            afterFirst = readRaw(StatsFile::pathIn(drive.root));
            EXPECT_EQ(pair(afterFirst, "IMAGES.COUNT"), "1");
        } else {
            EXPECT_EQ(readRaw(StatsFile::pathIn(drive.root)), afterFirst) << item.name;
        }
    }
    // Counted out by its size before it goes.
    counter.updateStats(fileOnDrive("Album", "b", "mov"), true);
    ASSERT_EQ(server->deleteFileWithPath("Album/b.mov", error), 1) << error;
    // No flush is asked for here: freeing the server has to write what is still waiting, which
    // includes the four later files and the deletion.
    server.reset();  // the end of the run
    EXPECT_EQ(readRaw(StatsFile::pathIn(drive.root)), readRaw(StatsFile::pathIn(perFile.root)));
    // These are a.jpg and d.jpg. The other three hold JPEG bytes too but go by their own
    // extensions.
    EXPECT_EQ(pair(readRaw(StatsFile::pathIn(drive.root)), "IMAGES.COUNT"), "2");
}

// A run through many albums, a few photos each: stats.txt goes out with the
// catalogue's batches, so it is replaced once a second at most (and at the
// end), however many albums the run passes through.
TEST_P(PluginChannelServerTest, StatsAreWrittenByTheSecondNotByTheAlbum) {
    auto clock = std::make_shared<TestClock>();
    // Set before the server is made, so the server meets the test's time from its first moment.
    ScopedClock clockScope(clock);
    auto server = makeServer();
    std::string error;
    const std::string stats = StatsFile::pathIn(drive.root);
    // Lies outside the plug-in root, so the extra name cannot be mistaken for one of the plug-in's
    // files.
    const fs::path held = fs::path(drive.mount) / "held-stats";
    // Each replacement is seen as a new file at the name; a second name
    // holds the one before, so its inode number is not handed out again.
    int replaced = 0;
    ino_t last = 0;
    const auto look = [&] {
        struct stat st {};
        // Returns while there is no stats.txt yet, or when the file is still the one seen last.
        // The start value 0 is no real inode number, so the first file found counts as a
        // replacement.
        if (::stat(stats.c_str(), &st) != 0 || st.st_ino == last) return;
        ++replaced;
        last = st.st_ino;
        // The old link has to go first, since a hard link cannot be made over an existing name. By
        // now the new file has its own inode, so letting go of the earlier one cannot mix them up.
        fs::remove(held);
        fs::create_hard_link(stats, held);
    };
    constexpr int kAlbums = 30;
    constexpr int kPhotos = 3;
    constexpr auto kSpacing = std::chrono::milliseconds(50);
    long handle = 100;
    for (int a = 0; a < kAlbums; ++a) {
        const std::string album = "Album " + std::to_string(a);
        ASSERT_EQ(server->createDirectory(album, error), 1) << error;
        for (int p = 0; p < kPhotos; ++p) {
            // Time moves before each photo, so 90 photos at 50 ms take 4.5 seconds of test time,
            // however long the run really lasts.
            clock->advance(kSpacing);
            const std::string name = "p" + std::to_string(p) + ".jpg";
            ASSERT_EQ(server->createFile(album + "/" + name, handle, error), 1) << error;
            ASSERT_EQ(server->writeFile(handle, bytes(jpegBytes(100)), false, error), 1) << error;
            ASSERT_EQ(server->closeFile(handle++, mediaEntry(name, kPicasaToken + "/" + album + "/"), error), 1)
                << error;
            look();
        }
    }
    server.reset();  // the end of the run
    look();
    // 30 x 3 x 50 ms is 4500 ms, rounded up to 5 seconds, so up to 7 replacements are accepted.
    // Writing once for each album would give about 30 and fail.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(kAlbums * kPhotos * kSpacing).count();
    EXPECT_LE(replaced, seconds + 2);
    // Few writes must not mean lost counts: all 90 photos are in the last one.
    EXPECT_EQ(pair(readRaw(stats), "IMAGES.COUNT"), std::to_string(kAlbums * kPhotos));
}

TEST_P(PluginChannelServerTest, DriveRemovedMidWriteReportsDriveGone) {
    auto server = makeServer();
    std::string error;
    ASSERT_EQ(server->createFile("movie.mov", 9, error), 1);
    ASSERT_EQ(server->writeFile(9, bytes(std::string(64, 'm')), false, error), 1);
    // The whole mount point goes while the file is open, as when a drive is pulled out. The write
    // before it worked, so the failure comes from the loss alone.
    fs::remove_all(drive.mount);
    EXPECT_EQ(server->writeFile(9, bytes(std::string(64, 'm')), false, error), -1);
    // A search backwards from position 0 can match only at the start, so this checks that the
    // error begins with the code; the text after it is free.
    EXPECT_EQ(error.rfind("153_", 0), 0u) << error;
}

TEST_P(PluginChannelServerTest, FreeingTheServerClosesItsOpenFiles) {
    auto server = makeServer();
    std::string error;
    ASSERT_EQ(server->createFile("a.txt", 10, error), 1);
    ASSERT_EQ(server->createFile("b.txt", 11, error), 1);
    // These copies outlive the server, so the files can be asked after the reset whether they were
    // closed.
    auto first = server->fileHandleFor(10)->handle();
    auto second = server->fileHandleFor(11)->handle();
    server.reset();
    EXPECT_FALSE(first->isOpen());
    EXPECT_FALSE(second->isOpen());
    // Files never closed by the plug-in are not counted in.
    EXPECT_FALSE(fs::exists(StatsFile::pathIn(drive.root)));
}

// ---- confinement ----

TEST(PluginChannelServerPaths, RelativePathsStayInsideThePluginRoot) {
    // An unprotected drive, so the cleaned names can be read directly on the drive.
    TestDrive drive;
    PluginChannelServer server(drive.root, kCEK, false, drive.mount, "en-US");
    struct Case {
        std::string given;
        std::string landsAt;  // relative to the root
    };
    // The path is cleaned part by part. A ".." becomes the name "_", empty parts and "." are
    // dropped, and a backslash or control character turns into "_". So "a/../../b" becomes four
    // parts, a, _, _ and b, each below the root, and a leading slash has no effect.
    const std::vector<Case> cases = {
        {"../outside", "_/outside"},      {"a/../../b", "a/_/_/b"},      {"/absolute/dir", "absolute/dir"},
        {"./here//twice/", "here/twice"}, {"back\\slash", "back_slash"}, {std::string("tab\there\x01"), "tab_here_"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(server.createDirectory(c.given, error), 1) << c.given << ": " << error;
        EXPECT_TRUE(fs::is_directory(drive.at(c.landsAt))) << c.given;
    }
    EXPECT_FALSE(fs::exists(drive.product + "/outside"));
    EXPECT_FALSE(fs::exists(drive.mount + "/b"));

    std::string error;
    // Files need a name; the root is no folder inside itself.
    EXPECT_EQ(server.createFile("../..", 1, error), 1);
    EXPECT_TRUE(fs::is_regular_file(drive.at("_/_"))) << "a file named _ inside _";
    EXPECT_EQ(server.createFile("", 2, error), 0);
    EXPECT_NE(error, "");
    // Cleans to the single name "_", so it removes that folder inside the root. The empty path
    // below has no name left at all; it would mean the root itself and is refused.
    EXPECT_EQ(server.deleteDirectory("..//.", error), 1);
    EXPECT_TRUE(fs::is_directory(drive.root));
    EXPECT_EQ(server.deleteDirectory("", error), 0);
    EXPECT_TRUE(fs::is_directory(drive.root));
}

TEST(PluginChannelServerPaths, EntriesAndFolderEntriesOutsideTheRootAreRefused) {
    TestDrive drive;
    // The neighbouring folder really exists, so the refusals below cannot be put down to a missing
    // folder.
    fs::create_directories(drive.product + "/Facebook");
    PluginChannelServer server(drive.root, kCEK, false, drive.mount, "en-US");
    std::string error;
    const std::string entry = "<entry id=\"1\" template=\"folder\"><name><![CDATA[x]]></name></entry>";
    EXPECT_EQ(server.writeFolderDataXML(drive.product + "/Facebook", entry, error), 0);
    EXPECT_NE(error, "");
    // ".." is a name inside the root, never a step out of it.
    server.writeFolderDataXML(drive.root + "/../Facebook", entry, error);
    EXPECT_FALSE(fs::exists(drive.product + "/Facebook/Data.xml"));
    // A folder path that is not absolute cannot be placed under the root, and it is refused
    // instead of being taken as relative to it.
    EXPECT_EQ(server.writeFolderDataXML("relative/Photos", entry, error), 0);

    ASSERT_EQ(server.createFile("a.jpg", 1, error), 1);
    // The entry itself is good; only the folder after it points elsewhere. The check has to come
    // before anything is written, and no Data.xml appears in that folder.
    EXPECT_EQ(server.closeFile(1, entry + "Facebook/", error), 0);
    EXPECT_NE(error.find("outside the plug-in root"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(drive.product + "/Facebook/Data.xml"));
    EXPECT_EQ(server.closeFile(1, entry + "Picasa/../../Facebook/", error), 0);
    EXPECT_EQ(server.closeFile(1, entry, error), 0) << "an entry without its folder";
    // Three refused closes in a row have not used up the pointer, so the plug-in can still close
    // the file properly or delete it.
    EXPECT_NE(server.fileHandleFor(1), nullptr);
}

TEST(PluginChannelServerPaths, EntriesFindTheirFolderFromTheMountPointOnly) {
    // A drive labelled like the product folder: only the mount point tells
    // which "Stratoharbor" is the product folder.
    TestDrive drive("Stratoharbor");
    PluginChannelServer server(drive.root, kCEK, false, drive.mount, "en-US");
    std::string error;
    ASSERT_EQ(server.createDirectory("Album", error), 1) << error;
    ASSERT_EQ(server.createFile("Album/a.jpg", 1, error), 1) << error;
    ASSERT_EQ(server.closeFile(1, mediaEntry("p1", kPicasaToken + "/Album/"), error), 1) << error;
    EXPECT_TRUE(fs::exists(drive.at("Album/Data.xml")));
    EXPECT_TRUE(fs::exists(drive.at("Album/index.htm")));
    // This is where the catalogue would land if the drive's own name were taken for the product
    // folder.
    EXPECT_FALSE(fs::exists(drive.mount + "/Picasa"));
}

// The folder carries an image extension, so a count that went by the name alone would take it for
// a picture. Both calls have to see that it is a folder, fail, and leave it in place.
TEST(PluginChannelServerPaths, AFolderInAFilesPlaceIsNeverCountedOut) {
    TestDrive drive;
    PluginChannelServer server(drive.root, kCEK, false, drive.mount, "en-US");
    std::string error;
    ASSERT_EQ(server.createFile("kept.jpg", 1, error), 1);
    ASSERT_EQ(server.closeFile(1, "", error), 1);
    ASSERT_EQ(server.createDirectory("Album.jpg", error), 1);
    const std::string before = readRaw(StatsFile::pathIn(drive.root));

    EXPECT_NE(server.createFile("Album.jpg", 2, error), 1);
    EXPECT_NE(server.deleteFileWithPath("Album.jpg", error), 1);
    EXPECT_TRUE(fs::is_directory(drive.at("Album.jpg")));
    EXPECT_EQ(readRaw(StatsFile::pathIn(drive.root)), before);
}

// A new file counts out what its name held: a file with bytes (replaced at the
// close, or still there when the new file is dropped), an empty file (replaced
// at once), never a link or nothing.
TEST(PluginChannelServerPaths, ACreateCountsOutTheFileItsNameHeldAndNothingElse) {
    // Makes a setup step that stores a file of the given size through the server, so that it is
    // counted in the usual way. The size is captured by value because the inner function outlives
    // this call. An ASSERT that fails inside leaves only that inner function, not the test.
    auto storedWith = [](std::size_t size) {
        return [size](PluginChannelServer& server, const std::string&) {
            std::string error;
            ASSERT_EQ(server.createFile("clip.mp4", 1, error), 1) << error;
            if (size > 0) {
                ASSERT_EQ(server.writeFile(1, bytes(std::string(size, 'o')), false, error), 1) << error;
            }
            ASSERT_EQ(server.closeFile(1, "", error), 1) << error;
        };
    };
    // One thing the name can hold before the new file is made, with the figures expected if the
    // new file is then dropped. If it is closed instead, the result is the same for each case: one
    // video of 50 bytes.
    struct Case {
        const char* what;
        std::function<void(PluginChannelServer&, const std::string&)> before;
        // VIDEOS.COUNT and VIDEOS.SIZE once the new file is dropped.
        const char* countAfterDrop;
        const char* sizeAfterDrop;
    };
    const std::vector<Case> cases = {
        {"nothing", [](PluginChannelServer&, const std::string&) {}, "0", "0"},
        {"a file with bytes", storedWith(100), "1", "100"},
        {"an empty file", storedWith(0), "0", "0"},
        {"a link to a file elsewhere",
         [](PluginChannelServer&, const std::string& stored) {
             // The file behind the link was never counted in, so counting the link out would take
             // away a video and 30 bytes that are not in the statistics.
             writeTextFile(stored + ".elsewhere", std::string(30, 'x'));
             fs::create_symlink(stored + ".elsewhere", stored);
         },
         "0", "0"},
    };
    // A name that was never written means the same as zero here, since some cases end without
    // anything having been counted.
    auto value = [](const std::string& stats, const std::string& name) {
        const std::string found = pair(stats, name);
        return found == "missing" ? std::string("0") : found;
    };
    for (const Case& c : cases) {
        for (const bool dropped : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (dropped ? ", the new file dropped" : ""));
            // Each of the eight combinations gets a drive and a server of its own, so that a count
            // left by one cannot hide a mistake in the next.
            TestDrive drive;
            const std::string stored = drive.at("clip.mp4");
            PluginChannelServer server(drive.root, kCEK, false, drive.mount, "en-US");
            c.before(server, stored);
            std::string error;
            ASSERT_EQ(server.createFile("clip.mp4", 2, error), 1) << error;
            ASSERT_EQ(server.writeFile(2, bytes(std::string(50, 'n')), false, error), 1) << error;
            if (dropped) {
                ASSERT_EQ(server.deleteFile(2, error), 1) << error;
            } else {
                ASSERT_EQ(server.closeFile(2, "", error), 1) << error;
            }
            ASSERT_EQ(server.flushCatalogue(error), 1) << error;
            // A run with nothing counted may leave no stats.txt, which is read as empty text and
            // so as zeros.
            const std::string stats =
                fs::exists(StatsFile::pathIn(drive.root)) ? readRaw(StatsFile::pathIn(drive.root)) : std::string();
            // With the 100-byte file the steps are 1, then 0 at the create, then 1 again: with its
            // old 100 bytes if the new file is dropped, or the new 50 if it is closed.
            EXPECT_EQ(value(stats, "VIDEOS.COUNT"), dropped ? c.countAfterDrop : "1");
            EXPECT_EQ(value(stats, "VIDEOS.SIZE"), dropped ? c.sizeAfterDrop : "50");
        }
    }
}

// A create the drive refuses leaves the file at the name as it was, and
// counted as it was.
TEST(PluginChannelServerPaths, ARefusedCreateCountsNothingOut) {
    TestDrive drive;
    PluginChannelServer server(drive.root, kCEK, false, drive.mount, "en-US");
    std::string error;
    ASSERT_EQ(server.createFile("clip.mp4", 1, error), 1) << error;
    ASSERT_EQ(server.writeFile(1, bytes(std::string(100, 'o')), false, error), 1) << error;
    ASSERT_EQ(server.closeFile(1, "", error), 1) << error;
    {
        // The faked space answer holds only inside these braces, so the flush and the checks after
        // them run with the usual one.
        ScopedVolumeSpaceQuery full([](const fs::path&) {
            return std::optional<VolumeInfo>(VolumeInfo{1'000'000, 1000});
        });
        // A drive without room gives -1, like one that is gone; the code at the start of the error
        // tells them apart.
        EXPECT_EQ(server.createFile("clip.mp4", 2, error), -1);
        EXPECT_EQ(error.rfind("154_", 0), 0u) << error;
    }
    ASSERT_EQ(server.flushCatalogue(error), 1) << error;
    const std::string stats = readRaw(StatsFile::pathIn(drive.root));
    EXPECT_EQ(pair(stats, "VIDEOS.COUNT"), "1");
    EXPECT_EQ(pair(stats, "VIDEOS.SIZE"), "100");
    // The create failed before it touched the name, so the earlier 100 bytes are still there, in
    // line with the statistics.
    EXPECT_EQ(fs::file_size(drive.at("clip.mp4")), 100u);
}

// A replace cut on FAT leaves the earlier file under its kept name only: the
// look before a new file of that name puts it back, and counts it out, as it
// would the file at the name itself.
TEST(PluginChannelServerPaths, OnFatAFileLeftUnderItsKeptNameIsCountedOutByTheNextFileOfThatName) {
    TestDrive drive;
    const std::string stored = drive.at("clip.mp4");
    const std::string kept = drive.at(DeviceFiles::keptCopyName("clip.mp4"));
    for (const std::uint64_t fileSystem : {DriveFileSystem::kMsdosSuperMagic, DriveFileSystem::kExfatSuperMagic}) {
        SCOPED_TRACE(fileSystem);
        // Declared before the server, so it is undone after it, and the server sees a FAT drive
        // for its whole life, its end included.
        ScopedDriveTypeQuery fat([fileSystem](const std::string&) { return std::optional<std::uint64_t>(fileSystem); });
        // Both rounds share one drive. The server of the first round ends after its last line and
        // may still write its counts, so they are cleared here, before the next server starts.
        fs::remove(StatsFile::pathIn(drive.root));
        PluginChannelServer server(drive.root, kCEK, false, drive.mount, "en-US");
        std::string error;
        ASSERT_EQ(server.createFile("clip.mp4", 1, error), 1) << error;
        ASSERT_EQ(server.writeFile(1, bytes(std::string(100, 'v')), false, error), 1) << error;
        ASSERT_EQ(server.closeFile(1, "", error), 1) << error;
        ASSERT_EQ(server.flushCatalogue(error), 1) << error;
        EXPECT_EQ(pair(readRaw(StatsFile::pathIn(drive.root)), "VIDEOS.COUNT"), "1");
        // Puts the drive in the state of a cut replace: the data under the kept name, nothing at
        // the real one, and the statistics still counting it.
        fs::rename(stored, kept);

        ASSERT_EQ(server.createFile("clip.mp4", 2, error), 1) << error;
        ASSERT_EQ(server.flushCatalogue(error), 1) << error;
        EXPECT_EQ(pair(readRaw(StatsFile::pathIn(drive.root)), "VIDEOS.COUNT"), "0");
        // The create has moved the earlier file back to its name with its 100 bytes. The new file
        // is still open and not yet in its place.
        EXPECT_EQ(fs::file_size(stored), 100u);
        EXPECT_FALSE(fs::exists(kept));
        ASSERT_EQ(server.deleteFile(2, error), 1) << error;
        // Dropping the new file leaves the earlier one, which has to go by hand so that the next
        // round starts with a free name.
        fs::remove(stored);
    }
}

// ---- texts ----

TEST(PluginChannelServerTexts, CultureTextsAreLoadedFromTheResources) {
    TestDrive drive;
    PluginChannelServer french(drive.root, kCEK, false, drive.mount, "fr-FR");
    EXPECT_EQ(french.languageResources().at(kThumbnailToken), "Miniatures");
    // The two dots are right: the culture text "janv." brings its own, and the one of ".jpg"
    // follows. Each token in the text is replaced, wherever it stands.
    EXPECT_EQ(french.culturedValueString(kPicasaToken + "/" + kThumbnailToken + "/" + kJanToken + ".jpg"),
              "Picasa/Miniatures/janv..jpg");

    // A culture without resources is no error: the table is empty and texts pass through with
    // their tokens.
    PluginChannelServer unknown(drive.root, kCEK, false, drive.mount, "xx-XX");
    EXPECT_TRUE(unknown.languageResources().empty());
    EXPECT_EQ(unknown.culturedValueString(kThumbnailToken), kThumbnailToken);
}

TEST(PluginChannelServerTexts, EntryLocalisationTouchesChosenElementsOnly) {
    // Has neither a root nor a drive; localising texts needs only the table set on the next line.
    PluginChannelServer server;
    server.setLanguageResources({{"TOKEN_A", "Alpha"}, {"TOKEN_B", "Beta & Co"}});
    struct Case {
        std::string name;
        std::string entry;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Listed elements are changed in their tags as well as their content, so the lang of the name
    // changes while the id of the entry stays. Attachments are localised only when they hold a
    // thumbnail. "Beta & Co" is refused in the bare icon, where the "&" would break the XML, but
    // accepted inside CDATA.
    const std::vector<Case> cases = {
        {"listed elements, tags and attributes alike",
         "<entry id=\"TOKEN_A\"><name lang=\"TOKEN_A\"><![CDATA[TOKEN_A]]></name>"
         "<title><![CDATA[TOKEN_A]]></title></entry>",
         {"id=\"TOKEN_A\"", "<name lang=\"Alpha\"><![CDATA[Alpha]]></name>", "<title><![CDATA[TOKEN_A]]></title>"},
         {}},
        {"attachments with a picture",
         "<entry id=\"w\"><attachments><attachment><thumbnail><![CDATA[TOKEN_A.jpg]]></thumbnail></attachment>"
         "</attachments></entry>",
         {"<![CDATA[Alpha.jpg]]>"},
         {"TOKEN_A"}},
        {"attachments without a picture",
         "<entry id=\"w\"><attachments><attachment><href><![CDATA[TOKEN_A]]></href></attachment></attachments>"
         "</entry>",
         {"<![CDATA[TOKEN_A]]>"},
         {"Alpha"}},
        {"comments",
         "<entry id=\"w\"><comments><comment><date><![CDATA[TOKEN_A 1]]></date></comment></comments></entry>",
         {"<![CDATA[Alpha 1]]>"},
         {"TOKEN_A"}},
        {"a culture text that would break the element leaves it",
         "<entry id=\"w\"><icon>TOKEN_B</icon><date><![CDATA[TOKEN_B]]></date></entry>",
         {"<icon>TOKEN_B</icon>", "<date><![CDATA[Beta & Co]]></date>"},
         {}},
    };
    for (const auto& c : cases) {
        auto out = server.culturedDataXMLValue(c.entry);
        ASSERT_TRUE(out) << c.name;
        for (const auto& part : c.present) EXPECT_NE(out->find(part), std::string::npos) << c.name << ": " << *out;
        for (const auto& part : c.absent) EXPECT_EQ(out->find(part), std::string::npos) << c.name << ": " << *out;
    }
    // Input that is not well-formed, or is empty, gives no value at all instead of the text
    // unchanged, so callers have to check before they use it.
    EXPECT_FALSE(server.culturedDataXMLValue("<entry><name>TOKEN_A</entry>"));
    EXPECT_FALSE(server.culturedDataXMLValue(""));
}

TEST(PluginChannelServerTexts, EntryEndsAtTheFirstClosingTagOutsideCData) {
    TestDrive drive;
    PluginChannelServer server(drive.root, kCEK, false, drive.mount, "en-US");
    std::string error;
    ASSERT_EQ(server.createDirectory("Album", error), 1);
    ASSERT_EQ(server.createFile("Album/a.jpg", 1, error), 1);
    // The name holds a closing tag inside CDATA. Ending the entry there would cut it in two and
    // take the rest of the name as part of the folder.
    const std::string entry =
        "<entry id=\"e\" template=\"Media\"><name><![CDATA[odd </entry> name]]></name></entry>Picasa/Album/";
    ASSERT_EQ(server.closeFile(1, entry, error), 1) << error;
    const std::string catalogue = readRaw(drive.at("Album/Data.xml"));
    EXPECT_NE(catalogue.find("<![CDATA[odd </entry> name]]>"), std::string::npos) << catalogue;
    EXPECT_TRUE(fs::exists(drive.at("Album/index.htm")));
}

TEST(PluginChannelServerTexts, FilePointerKeyIsTheSignedDecimal) {
    EXPECT_EQ(PluginChannelServer::filePointerKey(-1), "-1");
    EXPECT_EQ(PluginChannelServer::filePointerKey(0), "0");
    // The largest value of a 64-bit long, to show that the key is not cut to a smaller type.
    EXPECT_EQ(PluginChannelServer::filePointerKey(9223372036854775807L), "9223372036854775807");
}

TEST(PluginChannelServerTexts, ServerWithoutDeviceFileServiceFailsItsFileOperations) {
    TestDrive drive;
    // Without a key the server has no device file service. Creating files and folders then fails
    // with 0, while the two path calls below still answer true and leave nothing on the drive.
    PluginChannelServer light(drive.root, std::nullopt);
    std::string error;
    EXPECT_EQ(light.createFile("a.jpg", 1, error), 0);
    EXPECT_EQ(light.createDirectory("x", error), 0);
    EXPECT_TRUE(light.writeFileWithPath({}, "x", error));
    EXPECT_TRUE(light.fileManager(nullptr, "x"));
    EXPECT_TRUE(fs::is_empty(drive.root));
}

}  // namespace

// On a protected drive the stored name, decoded, is the name the row and the
// entry give: a clear extension after the last ".", the rest encoded.
TEST(PluginChannelServerProtectedNames, EveryStoredNameDecodesToTheNameGiven) {
    TestDrive drive;
    PluginChannelServer server(drive.root, kCEK, true, drive.mount, "en-US");
    // Undoes the stored name the way a reader of the drive would: take off the clear extension,
    // decode the rest, put the extension back. Without an extension the whole name is decoded, so
    // a dot at the end has to come out of the encoded part.
    const auto decodedName = [](const std::string& stored) {
        const std::string extension = Kelvoda_Plugin_Core::ChannelPaths::pathExtension(stored);
        const std::string stem =
            extension.empty() ? stored : Kelvoda_Plugin_Core::ChannelPaths::deletingPathExtension(stored);
        const auto plain = KTSecurity::sharedInstance().pathFromBase64String(stem);
        if (!plain) return std::string("<does not decode>");
        return extension.empty() ? *plain : *plain + "." + extension;
    };
    // The names try the places where a split at the last dot could lose something: dots or a space
    // at the end, several dots, no dot, and a letter outside ASCII.
    for (const std::string name :
         {"Untitled.", "Untitled..", "photo.jpg", "archive.tar.gz", "README", "v1.0.", "Notes. ", "é.PNG"}) {
        std::string error;
        ASSERT_EQ(server.createFile(name, -1, error), 1) << name << ": " << error;
        std::vector<std::string> stored;
        // Only regular files whose names do not start with a dot are collected, and exactly one is
        // expected for each name.
        for (const auto& entry : fs::directory_iterator(drive.root))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                stored.push_back(entry.path().filename().string());
        ASSERT_EQ(stored.size(), 1u) << name;
        EXPECT_EQ(decodedName(stored[0]), name);
        // Clears the root for the next name; a file left behind would make two and fail the count
        // above.
        fs::remove(drive.root + "/" + stored[0]);
    }
}
