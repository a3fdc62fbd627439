// How the album run meets refusals of the item database (made real with
// SQLite triggers on the drive's file) and a video that never arrives.
#include "FacebookTestSupport.h"

#include <gtest/gtest.h>

using facebook_test::Fixture;
using facebook_test::kPhotosToken;

namespace {

void execute(const std::string& dbPath, const std::string& sql) {
    Poco::Data::SQLite::Connector::registerConnector();
    {
        Poco::Data::Session session("SQLite", dbPath);
        session << sql, Poco::Data::Keywords::now;
    }
    Poco::Data::SQLite::Connector::unregisterConnector();
}

}  // namespace

TEST(FacebookAlbumDecisions, AlbumWhoseRowIsRefusedIsSkippedForTheRun) {
    Fixture f;
    const auto refused = f.standIn.albums()[1];
    execute(f.dbPath, "CREATE TRIGGER refuse BEFORE INSERT ON backupmetadata WHEN NEW.ItemID = '" + refused.aid +
                          "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(f.run("Images;"), 511);
    // Its photos were not even listed, and its half-made folder is gone.
    for (const auto& request : f.standIn.queries("photo")) {
        EXPECT_EQ(request.query.find(refused.aid), std::string::npos) << request.query;
    }
    EXPECT_FALSE(std::filesystem::exists(f.drive.root + "/" + kPhotosToken + "/" + refused.name));
    EXPECT_EQ(f.rows("FacebookPhotos").size(), f.standIn.albums()[0].photos.size());

    // The next run, without the refusal, brings the album.
    execute(f.dbPath, "DROP TRIGGER refuse");
    EXPECT_EQ(f.run("Images;"), 1);
    EXPECT_EQ(f.rows("FacebookAlbum").size(), 2u);
}

TEST(FacebookAlbumDecisions, RenameRolledBackKeepsTheOldFolderForItsPhotos) {
    Fixture f;
    ASSERT_EQ(f.run("Images;"), 1);
    const auto album = f.standIn.albums()[0];
    execute(f.dbPath, "CREATE TRIGGER refuse BEFORE UPDATE ON backupmetadata WHEN OLD.ItemID = '" + album.aid +
                          "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    f.standIn.renameAlbum(album.aid, "New Name");
    f.standIn.changePhoto(album.photos[1].pid);  // png: becomes jpg
    f.run("Images;");
    const auto files = f.files();
    // The folder went back, and the changed photo landed where the rows point.
    EXPECT_FALSE(std::filesystem::exists(f.drive.root + "/" + kPhotosToken + "/New Name"));
    EXPECT_EQ(files.count(kPhotosToken + "/" + album.name + "/" + album.photos[1].pid + ".jpg"), 1u);
    for (const auto& row : f.rows("FacebookPhotos")) EXPECT_EQ(row[4].find("New Name"), std::string::npos);
}

TEST(FacebookAlbumDecisions, VideoMissingAfterEveryAttemptIsAFailedRun) {
    Fixture f;
    f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::Status404);
    EXPECT_EQ(f.run("Videos;"), 511);
    EXPECT_TRUE(f.rows("FacebookVideo").empty());
    // The video, the host asked and what answered there.
    const std::string text = Fixture::recordedError().second;
    EXPECT_EQ(text.rfind("The video \"", 0), 0u) << text;
    EXPECT_NE(text.find(") from 127.0.0.1:" + std::to_string(f.standIn.port()) +
                        ": NetworkException: The server answered 404 Not Found"),
              std::string::npos)
        << text;
}
