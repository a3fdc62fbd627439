// One photo backed up end to end: a real HTTP server, the real channel and
// device file service on a temp drive, and a copy of the shipped item
// database. New, edited (with its "_old" copy) and failing photos.
#include "PhotoTransferTestSupport.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugins/picasa/core/PhotoDownloadActivity.h"

#include <gtest/gtest.h>

#include <Poco/URIStreamOpener.h>

#include <malloc.h>

#include <filesystem>
#include <string>
#include <vector>

using Kelvoda_Plugin_Picasa::Album;
using Kelvoda_Plugin_Picasa::Photo;
using Kelvoda_Plugin_Picasa::PhotoDownloadActivity;
using namespace photo_transfer_test;
namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class PhotoDownloadActivityTest : public ::testing::Test, public TransferFixture {
protected:
    Album album() const {
        Album a;
        a.setAlbumID("A1");
        a.setTitle("Album");
        a.setResourceTitle("Album");
        return a;
    }

    // A photo whose image and thumbnail the server serves under its key.
    Photo photo(const std::string& key, const std::string& id, const std::string& title, const std::string& image,
                const std::string& thumbnail, int updatedDay = 5) {
        Route imageRoute;
        imageRoute.body = image;
        server.serve("/img/" + key, imageRoute);
        Route thumbRoute;
        thumbRoute.body = thumbnail;
        server.serve("/thumb/" + key, thumbRoute);
        Photo p;
        p.setPhotoID(id);
        p.setPhotoTitle(title);
        p.setImagePath(server.url("/img/" + key));
        p.setThumbnailUrl(server.url("/thumb/" + key));
        p.setPublishedDateTime(Poco::DateTime(2011, 3, 4, 10, 0, 0));
        p.setUpdatedDateTime(Poco::DateTime(2012, 11, updatedDay, 10, 0, 0));
        p.setDescription("desc of " + title);
        return p;
    }

    bool run(const Photo& p, bool edited, bool cover = false) {
        PhotoDownloadActivity activity;
        activity.registerFactory();
        activity.initialize(dbPath);
        activity.setData(album(), p, edited, cover);
        activity.runActivity();
        activity.tearDown();
        // The end of the run: the catalogue kept in memory goes to the drive.
        if (auto channel = g_pChannelServer.load()) {
            std::string error;
            channel->flushCatalogue(error);
        }
        lastExtension = activity.getImageExtension();
        return activity.getDownloadStatus();
    }

    void sql(const std::string& statement) {
        Poco::Data::Session session("SQLite", dbPath);
        session << statement, Poco::Data::Keywords::now;
    }

    std::string albumData() const { return readTextFile(drive.at("Album/Data.xml")); }

    std::string lastExtension;
};

// Every scheduled run registers the stream factory again: only the first
// registration may keep memory. (Under AddressSanitizer the allocator is not
// glibc's and its leak check covers this instead.)
TEST(PhotoDownloadActivityFactoryTest, RegisteringAgainKeepsNoMemory) {
    PhotoDownloadActivity().registerFactory();
    EXPECT_TRUE(Poco::URIStreamOpener::defaultOpener().supportsScheme("http"));
    constexpr int kRuns = 1000;
    const auto before = ::mallinfo2().uordblks;
    for (int i = 0; i < kRuns; ++i) PhotoDownloadActivity().registerFactory();
    const auto after = ::mallinfo2().uordblks;
    // A lost factory is well over 16 bytes; allow for unrelated churn.
    EXPECT_LT(after, before + 16 * kRuns) << "grew by " << (after - before) << " bytes";
}

TEST_F(PhotoDownloadActivityTest, NewPhotosAreWrittenWithEntryAndRowUnderUniqueNames) {
    struct Case {
        std::string id;
        std::string body;
        std::string thumb;
        std::string file;       // as stored
        std::string thumbFile;  // as stored, in the thumbnail folder
        std::string derived;    // DerivedItemName
        std::string extension;
    };
    const std::vector<Case> cases = {
        {"P1_A1", jpegBody(5000, 'a'), jpegBody(300, 'b'), "x.jpg", "x.jpg", "x.jpg", "jpg"},
        {"P2_A1", jpegBody(9000, 'c'), jpegBody(200, 'd'), "x(1).jpg", "x(1).jpg", "x(1).jpg", "jpg"},
        // PNG content under a .jpg title: the drive's name follows the content,
        // in the row as in the file and its entry.
        {"P3_A1", pngBody(700), pngBody(90), "x(2).png", "x(2).png", "x(2).png", "png"},
    };
    Rows expectedRows;
    for (const auto& c : cases) {
        ASSERT_TRUE(run(photo(c.id, c.id, "x.jpg", c.body, c.thumb), false)) << c.id;
        EXPECT_EQ(readTextFile(drive.at("Album/" + c.file)), c.body) << c.id;
        EXPECT_EQ(readTextFile(drive.at("Album/Miniatures/" + c.thumbFile)), c.thumb) << c.id;
        const std::string data = albumData();
        EXPECT_EQ(occurrences(data, "id=\"" + c.id + "\""), 1u) << data;
        EXPECT_NE(data.find("<![CDATA[" + c.file + "]]>"), std::string::npos) << data;
        EXPECT_NE(data.find("<![CDATA[Miniatures/" + c.thumbFile + "]]>"), std::string::npos) << data;
        expectedRows.push_back({c.id, "x.jpg", c.derived, "Album", c.id.substr(0, 2), "PicasaPhoto", c.extension,
                                c.extension, "11/5/2012 10:0 AM"});
    }
    EXPECT_EQ(rows(), expectedRows);
    // Photo and thumbnail each count once.
    EXPECT_DOUBLE_EQ(params().getTotalCount(), 6.0);
    // The album's media folder entry was rewritten after the photo.
    EXPECT_NE(readTextFile(drive.at("Data.xml")).find("id=\"A1\""), std::string::npos);
    EXPECT_EQ(recordedError().first, 0);
}

TEST_F(PhotoDownloadActivityTest, NamesThatAreOnlyDotsStayOneComponent) {
    ASSERT_TRUE(run(photo("d", "P1_A1", "..", jpegBody(100), jpegBody(50)), false));
    // The row names the file as it is stored.
    EXPECT_EQ(rows().at(0).at(2), "__.jpg");
    EXPECT_TRUE(fs::exists(drive.at("Album/__.jpg")));
}

TEST_F(PhotoDownloadActivityTest, EditedPhotoReplacesTheOldCopyOnlyOnceTheNewOneIsSafe) {
    const std::string oldBody = jpegBody(4000, 'o');
    const std::string oldThumb = jpegBody(120, 'q');
    ASSERT_TRUE(run(photo("old", "P1_A1", "x.jpg", oldBody, oldThumb), false));

    const std::string newBody = jpegBody(12000, 'n');
    const std::string newThumb = jpegBody(150, 'm');
    // The title changed at the service; the file keeps its stored name.
    ASSERT_TRUE(run(photo("new", "P1_A1", "renamed.jpg", newBody, newThumb, 20), true));

    EXPECT_EQ(readTextFile(drive.at("Album/x.jpg")), newBody);
    EXPECT_EQ(readTextFile(drive.at("Album/Miniatures/x.jpg")), newThumb);
    EXPECT_EQ(albumFiles(), (std::vector<std::string>{"Data.xml", "Miniatures/x.jpg", "index.htm", "x.jpg"}));
    const Rows r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][1], "renamed.jpg");
    EXPECT_EQ(r[0][2], "x.jpg");
    EXPECT_EQ(r[0][8], "11/20/2012 10:0 AM");
    const std::string data = albumData();
    EXPECT_EQ(occurrences(data, "id=\"P1_A1\""), 1u) << data;
    EXPECT_NE(data.find("11/20/2012"), std::string::npos) << data;
}

TEST_F(PhotoDownloadActivityTest, EditedPhotoGetsItsOldCopyBackOnEveryFailedDownloadAndNoCopyStaysAside) {
    struct Case {
        std::string label;
        bool breakPhoto;
        bool breakThumbnail;
        bool refuseUpdate;
    };
    const std::vector<Case> cases = {
        {"photo body cut short", true, false, false},
        {"thumbnail body cut short", false, true, false},
        {"record update refused", false, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "P" + std::to_string(++n) + "_A1";
        const std::string title = "e" + std::to_string(n) + ".jpg";
        const std::string oldBody = jpegBody(3000, 'o');
        const std::string oldThumb = jpegBody(100, 'q');
        ASSERT_TRUE(run(photo("old" + id, id, title, oldBody, oldThumb), false)) << c.label;
        const Rows rowsBefore = rows();
        const std::string dataBefore = albumData();

        Photo edited = photo("new" + id, id, title, jpegBody(20000, 'n'), jpegBody(150, 'm'), 21);
        Route cut;
        cut.body = jpegBody(20000, 'n');
        cut.sendBytes = 10000;
        if (c.breakPhoto) server.serve("/img/new" + id, cut);
        if (c.breakThumbnail) server.serve("/thumb/new" + id, cut);
        if (c.refuseUpdate)
            sql("CREATE TRIGGER refuse BEFORE UPDATE ON backupmetadata BEGIN SELECT RAISE(ABORT, 'refused'); END");

        EXPECT_FALSE(run(edited, true)) << c.label;
        // The old copy goes once the new files and entry stand, before the
        // record: a refused record (as a run cut short there) leaves the new
        // files under the stored names and the row on the old version.
        EXPECT_EQ(readTextFile(drive.at("Album/" + title)), c.refuseUpdate ? jpegBody(20000, 'n') : oldBody) << c.label;
        EXPECT_EQ(readTextFile(drive.at("Album/Miniatures/" + title)), c.refuseUpdate ? jpegBody(150, 'm') : oldThumb)
            << c.label;
        for (const auto& f : albumFiles()) EXPECT_EQ(f.find("_old"), std::string::npos) << c.label << ": " << f;
        EXPECT_EQ(rows(), rowsBefore) << c.label;
        if (!c.refuseUpdate) {
            EXPECT_EQ(albumData(), dataBefore) << c.label;
        } else {
            // The entry is written before the record: a refused record leaves
            // the new entry, and the next run, which still sees the old row,
            // edits the photo again and brings files, row and entry together.
            sql("DROP TRIGGER refuse");
            params().setErrorDetails(0, "");
            ASSERT_TRUE(run(edited, true)) << c.label;
            EXPECT_EQ(readTextFile(drive.at("Album/" + title)), jpegBody(20000, 'n')) << c.label;
            EXPECT_NE(rows(), rowsBefore) << c.label;
            EXPECT_EQ(occurrences(albumData(), "<entry id=\"" + id + "\""), 1u) << c.label;
            EXPECT_NE(albumData().find("11/21/2012"), std::string::npos) << c.label;
            for (const auto& f : albumFiles()) EXPECT_EQ(f.find("_old"), std::string::npos) << c.label << ": " << f;
        }
        params().setErrorDetails(0, "");
    }
}

// A photo edited into another format is stored under the new extension, and
// its row says so: the next edit then finds the file to put aside as "_old"
// (and back on failure) and leaves no copy of an earlier format behind.
TEST_F(PhotoDownloadActivityTest, EditsThatChangeTheFormatKeepTheOldCopyAndTheRowRight) {
    const std::string jpg1 = jpegBody(4000, 'o');
    ASSERT_TRUE(run(photo("v1", "P1_A1", "x.jpg", jpg1, jpegBody(120, 'q')), false));

    struct Step {
        std::string label;
        std::string body, thumb;
        bool breakPhoto;
        std::string extension;  // of the files and the row afterwards
        std::string expectedBody;
    };
    const std::string png2 = pngBody(900);
    const std::string jpg3 = jpegBody(6000, 'k');
    const std::vector<Step> steps = {
        {"jpg to png", png2, pngBody(80), false, "png", png2},
        {"failed edit of the png", jpegBody(20000, 'n'), jpegBody(150, 'm'), true, "png", png2},
        {"png back to jpg", jpg3, jpegBody(140, 'r'), false, "jpg", jpg3},
    };
    int day = 10;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        const std::string key = "v" + std::to_string(day);
        Photo edited = photo(key, "P1_A1", "x.jpg", step.body, step.thumb, ++day);
        if (step.breakPhoto) {
            Route cut;
            cut.body = step.body;
            cut.sendBytes = step.body.size() / 2;
            server.serve("/img/" + key, cut);
        }
        EXPECT_EQ(run(edited, true), !step.breakPhoto);
        const std::string file = "x." + step.extension;
        EXPECT_EQ(readTextFile(drive.at("Album/" + file)), step.expectedBody);
        EXPECT_EQ(albumFiles(), (std::vector<std::string>{"Data.xml", "Miniatures/" + file, "index.htm", file}));
        const Rows r = rows();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0][6], step.extension) << "thumbnail extension";
        EXPECT_EQ(r[0][7], step.extension) << "image extension";
        EXPECT_NE(albumData().find("<![CDATA[" + file + "]]>"), std::string::npos) << albumData();
        params().setErrorDetails(0, "");
    }
}

TEST_F(PhotoDownloadActivityTest, AFailedNewPhotoLeavesNoFileEntryOrRow) {
    struct Case {
        std::string label;
        bool breakPhoto;
        bool breakThumbnail;
        bool refuseInsert;
    };
    const std::vector<Case> cases = {
        {"photo body cut short", true, false, false},
        {"thumbnail body cut short", false, true, false},
        {"record refused", false, false, true},
    };
    for (const auto& c : cases) {
        Photo p = photo("n", "P1_A1", "n.jpg", jpegBody(6000), jpegBody(100));
        Route cut;
        cut.body = jpegBody(6000);
        cut.sendBytes = 3000;
        if (c.breakPhoto) server.serve("/img/n", cut);
        if (c.breakThumbnail) server.serve("/thumb/n", cut);
        if (c.refuseInsert)
            sql("CREATE TRIGGER refuse BEFORE INSERT ON backupmetadata BEGIN SELECT RAISE(ABORT, 'refused'); END");

        EXPECT_FALSE(run(p, false)) << c.label;
        std::vector<std::string> files = albumFiles();
        // A refused record comes after the entry: that entry stays until the
        // next run fetches the photo again and replaces it.
        if (c.refuseInsert)
            std::erase_if(files, [](const std::string& f) { return f == "Data.xml" || f == "index.htm"; });
        EXPECT_TRUE(files.empty()) << c.label;
        EXPECT_TRUE(rows().empty()) << c.label;
        EXPECT_FALSE(fs::exists(drive.at("Data.xml"))) << c.label;
        if (c.refuseInsert) sql("DROP TRIGGER refuse");
        params().setErrorDetails(0, "");
    }
}

TEST_F(PhotoDownloadActivityTest, APhotoWhoseEntryCannotBeStoredGetsNoRowAndIsFetchedAgain) {
    // The album's catalogue cannot be written (a folder stands in its place):
    // the photo must not be recorded, or the next run would skip it and its
    // entry would never be written.
    fs::create_directories(drive.at("Album/Data.xml"));
    const Photo p = photo("e", "P1_A1", "e.jpg", jpegBody(4000), jpegBody(100));
    EXPECT_FALSE(run(p, false));
    EXPECT_TRUE(rows().empty());
    params().setErrorDetails(0, "");

    fs::remove_all(drive.at("Album/Data.xml"));
    ASSERT_TRUE(run(p, false));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(occurrences(albumData(), "<entry id=\"P1_A1\""), 1u) << albumData();
    EXPECT_EQ(readTextFile(drive.at("Album/e.jpg")), jpegBody(4000));
}

TEST_F(PhotoDownloadActivityTest, AFailedLookupOfAnEditedPhotoTouchesNothing) {
    const std::string oldBody = jpegBody(3000, 'o');
    ASSERT_TRUE(run(photo("old", "P1_A1", "x.jpg", oldBody, jpegBody(100)), false));
    const auto filesBefore = albumFiles();
    sql("ALTER TABLE backupmetadata RENAME TO moved");

    EXPECT_FALSE(run(photo("new", "P1_A1", "x.jpg", jpegBody(5000, 'n'), jpegBody(90)), true));
    EXPECT_EQ(server.requests("/img/new"), 0);
    EXPECT_EQ(albumFiles(), filesBefore);
    EXPECT_EQ(readTextFile(drive.at("Album/x.jpg")), oldBody);
    EXPECT_NE(recordedError().first, 0) << "the failed lookup is reported";
}

TEST_F(PhotoDownloadActivityTest, DriveRemovedMidPhotoStopsTheBackup) {
    Photo p = photo("gone", "P1_A1", "g.jpg", jpegBody(30000), jpegBody(100));
    Route route;
    route.body = jpegBody(30000);
    route.hookAt = 8192 + 100;
    route.hook = removeDriveAfterFirstChunk(drive.mount);
    server.serve("/img/gone", route);

    EXPECT_FALSE(run(p, false));
    EXPECT_TRUE(params().isBackupStopped());
    EXPECT_EQ(recordedError().first, 153);
    EXPECT_EQ(server.requests("/img/gone"), 1);
    EXPECT_EQ(server.requests("/thumb/gone"), 0);
    EXPECT_FALSE(fs::exists(drive.mount));
}

TEST_F(PhotoDownloadActivityTest, ACoverIsSavedWithoutRowOrEntry) {
    Route route;
    route.body = pngBody(400);
    server.serve("/cover", route);
    Album coverAlbum = album();
    coverAlbum.setTitle("Album/" + channel_test::kThumbnailToken);
    Photo cover;
    cover.setPhotoTitle("A1.jpg");
    cover.setImagePath(server.url("/cover"));

    PhotoDownloadActivity activity;
    activity.initialize(dbPath);
    activity.setData(coverAlbum, cover, false, true);
    activity.runActivity();
    EXPECT_FALSE(activity.getDownloadStatus());
    EXPECT_EQ(activity.getImageExtension(), "png");
    EXPECT_EQ(readTextFile(drive.at("Album/Miniatures/A1.png")), pngBody(400));
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(fs::exists(drive.at("Album/Data.xml")));
}

}  // namespace
