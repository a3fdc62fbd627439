// The photo transfer: one URL streamed from a real HTTP server through the
// real channel into a temp drive, with retries, stops, short bodies and a
// drive that goes away mid-write.
#include "PhotoTransferTestSupport.h"
#include "plugins/picasa/core/PhotoDownloadActivity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using Kelvoda_Plugin_Picasa::Album;
using Kelvoda_Plugin_Picasa::Photo;
using Kelvoda_Plugin_Picasa::PhotoDownloadActivity;
using namespace photo_transfer_test;
namespace fs = std::filesystem;

namespace {

// TransferFixture is a base class, so the drive, channel and server exist before the activity is
// built and outlive it. Each test gets a new set, which is why counters and request counts start
// from zero.
class PhotoTransferTest : public ::testing::Test, public TransferFixture {
protected:
    // Relies on dbPath, which the fixture's constructor has already set and filled with a copy of
    // the database.
    void SetUp() override {
        Album album;
        album.setAlbumID("A1");
        album.setTitle("Album");
        Photo photo;
        photo.setPhotoID("P1_A1");
        photo.setPhotoTitle("x.jpg");
        activity.initialize(dbPath);
        activity.setData(album, photo, false, false);
    }

    PhotoDownloadActivity activity;
};

TEST_F(PhotoTransferTest, BodiesOfEverySizeArriveByteForByte) {
    struct Case {
        std::string label;
        std::string body;
        bool undeclaredLength;
        std::string name;        // asked for
        std::string storedName;  // as the drive holds it
        std::string extension;
    };
    // Sizes sit around the 8192-byte chunk: 8192 fills one exactly, 8193 leaves a single byte for
    // a second, and 20000 makes two full chunks plus 3616 bytes. PNG bytes under "p.jpg" are
    // stored as "p.png", so content overrides the asked-for extension, while an empty body keeps
    // the one in its name.
    const std::vector<Case> cases = {
        {"empty", "", false, "e.jpg", "e.jpg", "jpg"},
        {"empty, no length", "", true, "f.jpg", "f.jpg", "jpg"},
        {"under five bytes, BMP", "BM", false, "b.bmp", "b.bmp", "bmp"},
        {"one full chunk", jpegBody(8192), false, "c1.jpg", "c1.jpg", "jpg"},
        {"one byte past a chunk", jpegBody(8193), false, "c2.jpg", "c2.jpg", "jpg"},
        {"three chunks, no length", jpegBody(20000), true, "c3.jpg", "c3.jpg", "jpg"},
        {"PNG under a .jpg name", pngBody(300), false, "p.jpg", "p.png", "png"},
        {"JPEG without an extension", jpegBody(100), false, "noext", "noext.jpg", "jpg"},
    };
    for (const auto& c : cases) {
        Route route;
        route.body = c.body;
        route.undeclaredLength = c.undeclaredLength;
        server.serve("/" + c.name, route);
        // The totals keep growing over the loop, so each case compares against the values taken
        // just before its own download.
        const double sizeBefore = params().getTotalSize();
        const double countBefore = params().getTotalCount();

        EXPECT_EQ(activity.tryDownload(server.url("/" + c.name), c.name, false), PhotoDownloadActivity::kDownloaded)
            << c.label;
        EXPECT_EQ(activity.lastStoredName(), c.storedName) << c.label;
        EXPECT_EQ(activity.getImageExtension(), c.extension) << c.label;
        ASSERT_TRUE(fs::exists(drive.at("Album/" + c.storedName))) << c.label;
        EXPECT_EQ(readTextFile(drive.at("Album/" + c.storedName)), c.body) << c.label;
        // The channel counts bytes and files.
        EXPECT_DOUBLE_EQ(params().getTotalSize() - sizeBefore, static_cast<double>(c.body.size())) << c.label;
        EXPECT_DOUBLE_EQ(params().getTotalCount() - countBefore, 1.0) << c.label;
        // A success ends the attempts, so one request is enough even with three allowed.
        EXPECT_EQ(server.requests("/" + c.name), 1) << c.label;
    }
    // Photo files are closed without an entry.
    EXPECT_FALSE(fs::exists(drive.at("Album/Data.xml")));
}

TEST_F(PhotoTransferTest, FailedAttemptsLeaveNothingAndAreRetried) {
    struct Case {
        std::string label;
        Route route;
        int expectedRequests;
    };
    // Declares 20000 bytes but sends 9000. That is more than one 8192-byte chunk, so the file may
    // already hold data when the body breaks off and must be removed.
    Route truncated;
    truncated.body = jpegBody(20000);
    truncated.sendBytes = 9000;
    Route notFound;
    notFound.status = 404;
    notFound.body = jpegBody(50);
    Route redirect;
    redirect.status = 302;
    // The 50-byte body arrives whole here, so it is the 206 status that makes the attempt fail.
    Route partial;
    partial.status = 206;
    partial.body = jpegBody(50);
    const std::vector<Case> cases = {
        {"truncated body", truncated, 3},
        {"404", notFound, 3},
        {"redirect not followed", redirect, 3},
        {"partial content", partial, 3},
    };
    // A separate path per case keeps the server's request counts apart. Dropping the leading slash
    // turns "/fail1.jpg" into the file name "fail1.jpg".
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = "/fail" + std::to_string(++n) + ".jpg";
        server.serve(path, c.route);
        EXPECT_EQ(activity.tryDownload(server.url(path), path.substr(1), false), PhotoDownloadActivity::kFailed)
            << c.label;
        // Three is the number of attempts the fixture sets, so these failures use up all of them.
        EXPECT_EQ(server.requests(path), c.expectedRequests) << c.label;
        EXPECT_TRUE(albumFiles().empty()) << c.label;
        EXPECT_DOUBLE_EQ(params().getTotalCount(), 0.0) << c.label;
        // Running out of attempts fails this photo only; the backup itself carries on.
        EXPECT_FALSE(params().isBackupStopped()) << c.label;
    }
    // The last attempt's failure is the backup's error; the network is up.
    EXPECT_NE(recordedError().first, 0);
}

TEST_F(PhotoTransferTest, ARefusedConnectionIsRecordedOnlyOnTheLastAttempt) {
    // With a single attempt the first failure is also the last, so the error is recorded right
    // away.
    params().setRetryAttempts("1");
    // Nothing listens on port 1.
    EXPECT_EQ(activity.tryDownload("http://127.0.0.1:1/x.jpg", "x.jpg", false), PhotoDownloadActivity::kFailed);
    EXPECT_TRUE(albumFiles().empty());
    EXPECT_NE(recordedError().first, 0);
    // The photo, the host asked and what answered there.
    EXPECT_NE(recordedError().second.find(" from 127.0.0.1:1: the connection was refused"), std::string::npos)
        << recordedError().second;
    EXPECT_EQ(recordedError().first, 353);
}

TEST_F(PhotoTransferTest, NoAttemptWithoutRetriesOrWhenStopped) {
    Route route;
    route.body = jpegBody(100);
    server.serve("/x.jpg", route);

    // The setting counts attempts, not repeats after a first try, so "0" means the server is never
    // asked.
    params().setRetryAttempts("0");
    EXPECT_EQ(activity.tryDownload(server.url("/x.jpg"), "x.jpg", false), PhotoDownloadActivity::kFailed);
    // Attempts are restored first, so that the stop flag alone is what blocks the second call.
    params().setRetryAttempts("3");
    params().setBackupState(true);
    EXPECT_EQ(activity.tryDownload(server.url("/x.jpg"), "x.jpg", false), PhotoDownloadActivity::kFailed);
    // One count covers both calls above, since they ask for the same path.
    EXPECT_EQ(server.requests("/x.jpg"), 0);
    EXPECT_TRUE(albumFiles().empty());
}

TEST_F(PhotoTransferTest, StopBetweenChunksDeletesTheHalfFile) {
    Route route;
    route.body = jpegBody(30000);
    // The hook fires after 16384 of the 30000 bytes. The server holds back the rest until the hook
    // returns, so the client can't complete the file before the stop flag is set.
    route.hookAt = 8192 * 2;
    route.hook = [] { TransferFixture::params().setBackupState(true); };
    server.serve("/x.jpg", route);

    EXPECT_EQ(activity.tryDownload(server.url("/x.jpg"), "x.jpg", false), PhotoDownloadActivity::kFailed);
    EXPECT_EQ(server.requests("/x.jpg"), 1) << "a stop ends the retries";
    EXPECT_TRUE(albumFiles().empty());
    EXPECT_DOUBLE_EQ(params().getTotalCount(), 0.0);
}

TEST_F(PhotoTransferTest, DriveRemovedMidWriteStopsTheBackupWith153) {
    Route route;
    route.body = jpegBody(40000);
    // The extra 100 bytes put the pause inside the second chunk. The hook then waits until 8192
    // bytes have been counted before deleting the mount, and the remaining 31708 bytes go out only
    // after that.
    route.hookAt = 8192 + 100;
    route.hook = removeDriveAfterFirstChunk(drive.mount);
    server.serve("/x.jpg", route);

    EXPECT_EQ(activity.tryDownload(server.url("/x.jpg"), "x.jpg", false), PhotoDownloadActivity::kFailed);
    EXPECT_EQ(server.requests("/x.jpg"), 1);
    // The lost drive stops the backup, but it must not look like a stop the user asked for.
    EXPECT_TRUE(params().isBackupStopped());
    EXPECT_FALSE(params().isManuallyStopped());
    EXPECT_EQ(recordedError().first, 153);
    // Bytes already written stay in the total even though the file is gone.
    EXPECT_DOUBLE_EQ(params().getTotalSize(), 8192.0) << "the first chunk was written before the drive left";
    EXPECT_FALSE(fs::exists(drive.at("Album/x.jpg")));
}

TEST_F(PhotoTransferTest, AFileTheDriveCannotOpenIsTriedOnce) {
    Route route;
    route.body = jpegBody(100);
    server.serve("/x.jpg", route);
    // The album's folder is a file: nothing can be created inside it.
    fs::remove_all(drive.at("Album"));
    // The fixture made "Album" as a folder, so it has to be removed before a plain file can take
    // its name.
    writeTextFile(drive.at("Album"), "not a folder");

    EXPECT_FALSE(activity.openFile("probe.jpg", 1));
    EXPECT_EQ(activity.tryDownload(server.url("/x.jpg"), "x.jpg", false), PhotoDownloadActivity::kFailed);
    // The file is opened before the server is asked, so a failed open costs no request.
    EXPECT_EQ(server.requests("/x.jpg"), 0);
}

TEST_F(PhotoTransferTest, ThePhotoEntryNamesFilesByTheirStoredExtensions) {
    struct Case {
        std::string title;
        std::string base;
    };
    // Only the last extension is cut off: "archive.tar.gz" becomes "archive.tar" and is then
    // listed as "archive.tar.png". A title without a dot is kept whole.
    const std::vector<Case> cases = {{"IMG_1.JPG", "IMG_1"}, {"archive.tar.gz", "archive.tar"}, {"photo", "photo"}};
    for (const auto& c : cases) {
        Album album;
        album.setAlbumID("A1");
        album.setTitle("Album");
        Photo photo;
        photo.setPhotoID("P9_A1");
        photo.setPhotoTitle(c.title);
        // The sequence "]]>" would normally end a CDATA section, which makes it an awkward value
        // to place in the entry.
        photo.setDescription("A ]]> tricky description");
        // Each setTags call adds one tag, so the two calls give "sea, sun" in the entry.
        photo.setTags("sea");
        photo.setTags("sun");
        photo.setPublishedDateTime(Poco::DateTime(2011, 3, 4, 10, 0, 0));
        photo.setUpdatedDateTime(Poco::DateTime(2012, 11, 5, 10, 0, 0));
        // The two extensions differ so that the photo's name and the thumbnail's name can be told
        // apart in the entry.
        photo.setImageExtension("png");
        photo.setThumbnailImageExtension("gif");
        PhotoDownloadActivity entryActivity;
        entryActivity.initialize(dbPath);
        entryActivity.setData(album, photo, false, false);
        const std::string entry = entryActivity.photoDataXmlEntry();
        EXPECT_NE(entry.find("id=\"P9_A1\""), std::string::npos) << entry;
        EXPECT_NE(entry.find("<![CDATA[" + c.base + ".png]]>"), std::string::npos) << entry;
        EXPECT_NE(entry.find("<![CDATA[" + channel_test::kThumbnailToken + "/" + c.base + ".gif]]>"), std::string::npos)
            << entry;
        // This is the updated date, 5 November 2012, written month first and without leading
        // zeros; the published date would read 3/4/2011.
        EXPECT_NE(entry.find("11/5/2012"), std::string::npos) << entry;
        EXPECT_NE(entry.find("sea, sun"), std::string::npos) << entry;
        // Eight is the length of the closing tag, so nothing may follow it.
        EXPECT_EQ(entry.substr(entry.size() - 8), "</entry>") << "a folder-level entry carries no path";
    }
}

}  // namespace
