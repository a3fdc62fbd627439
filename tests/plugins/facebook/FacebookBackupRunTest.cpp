// Whole runs of the core against the stand-in: what a first run stores, what
// a second run leaves alone, and how changes, renames and failures land.
#include "FacebookTestSupport.h"
#include "plugins/facebook/core/VideoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using facebook_test::Fixture;
using facebook_test::kPhotosToken;
using facebook_test::kThumbToken;
using facebook_test::kVideosToken;

namespace {

std::string photoPath(const std::string& album, const std::string& pid, const std::string& ext) {
    return kPhotosToken + "/" + album + "/" + pid + "." + ext;
}

}  // namespace

TEST(FacebookBackupRun, FirstRunStoresServedBytesAndSecondRunFetchesNoMedia) {
    Fixture f;
    ASSERT_EQ(f.run(), 1) << f.recordedError().second;

    const auto files = f.files();
    for (const auto& album : f.standIn.albums()) {
        for (const auto& photo : album.photos) {
            const std::string stored = photoPath(album.name, photo.pid, photo.ext);
            ASSERT_EQ(files.count(stored), 1u) << stored;
            EXPECT_EQ(files.at(stored), f.standIn.photoBody(photo.pid));
            const std::string thumb =
                kPhotosToken + "/" + album.name + "/" + kThumbToken + "/" + photo.pid + "." + photo.ext;
            ASSERT_EQ(files.count(thumb), 1u) << thumb;
            EXPECT_EQ(files.at(thumb), f.standIn.thumbnailBody(photo.pid));
        }
    }
    for (const auto& video : f.standIn.videos()) {
        EXPECT_EQ(files.at(kVideosToken + "/" + video.vid + ".mp4"), f.standIn.videoBody(video.vid));
        EXPECT_EQ(files.at(kVideosToken + "/" + kThumbToken + "/" + video.vid + ".jpg"),
                  f.standIn.videoThumbnailBody(video.vid));
    }
    EXPECT_EQ(f.rows("FacebookAlbum").size(), 2u);
    EXPECT_EQ(f.rows("FacebookPhotos").size(), 6u);
    EXPECT_EQ(f.rows("FacebookVideo").size(), 2u);
    // The service folder's Data.xml names the photos and videos folders.
    const std::string data = files.at("Data.xml");
    EXPECT_NE(data.find("Images"), std::string::npos);
    EXPECT_NE(data.find("Videos"), std::string::npos);
    // The token went out with every query, and only over the queries.
    for (const auto& request : f.standIn.requests()) {
        if (request.path == "/method/fql.query") {
            EXPECT_EQ(request.token, f.standIn.token());
            EXPECT_EQ(request.header("User-Agent").rfind("Mozilla/5.0", 0), 0u);
        } else {
            EXPECT_EQ(request.rawTarget.find(f.standIn.token()), std::string::npos);
        }
    }

    const int mediaBefore = f.standIn.mediaRequests();
    ASSERT_EQ(f.run(), 1);
    EXPECT_EQ(f.standIn.mediaRequests(), mediaBefore);
    EXPECT_EQ(f.files(), files);
}

TEST(FacebookBackupRun, ChangedPhotoIsReplacedOnceTheNewOneIsComplete) {
    Fixture f;
    ASSERT_EQ(f.run("Images;"), 1);
    const auto album = f.standIn.albums()[0];
    const auto photo = album.photos[0];  // jpg: becomes png
    f.standIn.changePhoto(photo.pid);
    f.standIn.clearRequests();

    ASSERT_EQ(f.run("Images;"), 1) << f.recordedError().second;
    const auto files = f.files();
    EXPECT_EQ(files.count(photoPath(album.name, photo.pid, "jpg")), 0u);
    ASSERT_EQ(files.count(photoPath(album.name, photo.pid, "png")), 1u);
    EXPECT_EQ(files.at(photoPath(album.name, photo.pid, "png")), f.standIn.photoBody(photo.pid));
    for (const auto& [path, bytes] : files) EXPECT_EQ(path.find("_old"), std::string::npos) << path;
    // Only the changed photo's two files were fetched again.
    EXPECT_EQ(f.standIn.mediaRequests(), 2);
    EXPECT_EQ(f.rows("FacebookPhotos").size(), 6u);
}

TEST(FacebookBackupRun, ChangedPhotoKeepsItsOldCopyWhenTheNewOneFails) {
    Fixture f;
    ASSERT_EQ(f.run("Images;"), 1);
    const auto album = f.standIn.albums()[0];
    const auto photo = album.photos[0];
    const std::string before = f.files().at(photoPath(album.name, photo.pid, "jpg"));
    f.standIn.changePhoto(photo.pid);
    f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::Status500);

    EXPECT_EQ(f.run("Images;"), 511);
    const auto files = f.files();
    ASSERT_EQ(files.count(photoPath(album.name, photo.pid, "jpg")), 1u);
    EXPECT_EQ(files.at(photoPath(album.name, photo.pid, "jpg")), before);
    for (const auto& [path, bytes] : files) EXPECT_EQ(path.find("_old"), std::string::npos) << path;
    // The status failure is recorded with its text, from the last attempt:
    // the photo, its album, the host and what answered there.
    EXPECT_EQ(f.recordedError().second, "The photo " + photo.pid + " of album \"" + album.name +
                                            "\" from 127.0.0.1:" + std::to_string(f.standIn.port()) +
                                            ": NetworkException: The server answered 500 Internal Server Error");
}

TEST(FacebookBackupRun, RenamedAlbumMovesItsFolderAndRows) {
    Fixture f;
    ASSERT_EQ(f.run("Images;"), 1);
    const auto album = f.standIn.albums()[1];
    f.standIn.renameAlbum(album.aid, "Renamed Album");
    const int mediaBefore = f.standIn.mediaRequests();

    ASSERT_EQ(f.run("Images;"), 1);
    const auto files = f.files();
    for (const auto& photo : album.photos) {
        EXPECT_EQ(files.count(photoPath("Renamed Album", photo.pid, photo.ext)), 1u);
        EXPECT_EQ(files.count(photoPath(album.name, photo.pid, photo.ext)), 0u);
    }
    EXPECT_EQ(f.standIn.mediaRequests(), mediaBefore);
    for (const auto& row : f.rows("FacebookPhotos")) {
        if (row[0].find(album.aid) != std::string::npos) {
            EXPECT_EQ(row[4], "Renamed Album");
        }
    }
}

// A run killed between the folder's rename and its rows left the folder
// under the new name and the rows on the old one: the next run finishes the
// rename and fetches nothing again.
TEST(FacebookBackupRun, ARenameCutShortAfterItsFolderIsFinishedByTheNextRun) {
    Fixture f;
    ASSERT_EQ(f.run("Images;"), 1);
    const auto album = f.standIn.albums()[1];
    std::filesystem::rename(f.drive.root + "/" + kPhotosToken + "/" + album.name,
                            f.drive.root + "/" + kPhotosToken + "/Renamed Album");
    f.standIn.renameAlbum(album.aid, "Renamed Album");
    const int mediaBefore = f.standIn.mediaRequests();

    ASSERT_EQ(f.run("Images;"), 1) << f.recordedError().second;
    const auto files = f.files();
    for (const auto& photo : album.photos)
        EXPECT_EQ(files.count(photoPath("Renamed Album", photo.pid, photo.ext)), 1u) << photo.pid;
    EXPECT_EQ(f.standIn.mediaRequests(), mediaBefore);
    for (const auto& row : f.rows("FacebookPhotos")) {
        if (row[0].find(album.aid) != std::string::npos) {
            EXPECT_EQ(row[4], "Renamed Album");
        }
    }
}

TEST(FacebookBackupRun, UntidyTitlesStayInsideTheServiceFolder) {
    FacebookStandIn::Options options;
    options.albums = 6;
    options.photosPerAlbum = 2;
    options.untidyTitles = true;
    Fixture f(options);
    ASSERT_EQ(f.run("Images;"), 1) << f.recordedError().second;
    const auto rows = f.rows("FacebookAlbum");
    ASSERT_EQ(rows.size(), 6u);
    std::set<std::string> folders;
    for (const auto& row : rows) {
        folders.insert(row[3]);
        EXPECT_EQ(row[3].find('/'), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_directory(f.drive.root + "/" + kPhotosToken + "/" + row[3])) << row[3];
    }
    // Two albums of one name get two folders.
    EXPECT_EQ(folders.size(), 6u);
    // The ampersand split by the parser arrives whole.
    EXPECT_EQ(folders.count("Holiday & Trip"), 1u);
    EXPECT_EQ(f.rows("FacebookPhotos").size(), 12u);
}

TEST(FacebookBackupRun, ExpiredTokenStopsTheRunWithTheConfigurationCode) {
    Fixture f;
    f.standIn.setFault(FacebookStandIn::Kind::Album, FacebookStandIn::Fault::ErrorResponse);
    std::string error;
    const int result = f.run("Images;Videos;", "1/1/2001", &error);
    EXPECT_EQ(result, 503);
    EXPECT_NE(error.find("Invalid Auth Token"), std::string::npos) << error;
    // The videos were skipped once the backup stopped.
    EXPECT_TRUE(f.standIn.queries("video").empty());
    EXPECT_TRUE(f.rows().empty());
}

TEST(FacebookBackupRun, RetryAttemptsSettingIsCheckedBeforeAnyType) {
    for (const std::string retry : {"", "0", "-2", "three"}) {
        Fixture f;
        f.writeConfig(retry);
        std::string error;
        EXPECT_EQ(f.run("Images;", "1/1/2001", &error), 503) << "retry: '" << retry << "'";
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(f.standIn.requests().empty()) << "retry: '" << retry << "'";
    }
}

TEST(FacebookBackupRun, MissingDataUrlAnswersZero) {
    Fixture f;
    f.writeConfig("3", false);
    // An absent key reads as an empty address: nothing can be listed, and
    // the run does not pass for a success.
    EXPECT_NE(f.run("Images;"), 1);
    EXPECT_TRUE(f.standIn.requests().empty());
}

TEST(FacebookBackupRun, StopRaisedDuringPhotosSkipsVideos) {
    Fixture f;
    f.standIn.setRequestHook([](const FacebookStandIn::Request& request) {
        if (request.path.rfind("/media/", 0) == 0) Fixture::params().setBackupState(true);
    });
    const int result = f.run("Videos;Images;");
    EXPECT_TRUE(result == 1 || result == 511) << result;
    EXPECT_TRUE(f.standIn.queries("video").empty());
    EXPECT_LE(f.rows("FacebookPhotos").size(), 1u);
}

TEST(FacebookBackupRun, BodyShorterThanDeclaredIsAFailedDownload) {
    Fixture f;
    f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::ShortBody);
    EXPECT_EQ(f.run("Images;"), 511);
    EXPECT_TRUE(f.rows("FacebookPhotos").empty());
    for (const auto& [path, bytes] : f.files()) {
        EXPECT_TRUE(path.find("/") == std::string::npos || path.find("Data.xml") != std::string::npos) << path;
    }
}

TEST(FacebookBackupRun, ChangedVideoIsReplacedAndUnchangedOnesAreLeft) {
    Fixture f;
    ASSERT_EQ(f.run("Videos;"), 1);
    const auto video = f.standIn.videos()[1];
    f.standIn.changeVideo(video.vid);
    f.standIn.clearRequests();
    ASSERT_EQ(f.run("Videos;"), 1) << f.recordedError().second;
    EXPECT_EQ(f.standIn.mediaRequests(), 2);  // the changed video and its thumbnail
    const auto files = f.files();
    EXPECT_EQ(files.at(kVideosToken + "/" + video.vid + ".mp4"), f.standIn.videoBody(video.vid));
    for (const auto& [path, bytes] : files) EXPECT_EQ(path.find("_old"), std::string::npos) << path;
    const auto rows = f.rows("FacebookVideo");
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row[3], row[0] + ".mp4");
        EXPECT_EQ(row[4], "Videos");
        EXPECT_EQ(row[5], "Videos_ID");
        EXPECT_EQ(row[10], "jpg");  // the thumbnail's type
    }
}

TEST(FacebookBackupRun, VideosShownInAWallPostAreMarkedOrRecordedAsWallVideos) {
    Fixture f;
    ASSERT_EQ(f.run("Videos;"), 1);
    const auto listed = f.standIn.videos();
    Kelvoda_Plugin_Facebook::Video known;
    known.setID(listed[0].vid);
    known.setResourceTitle("Clip 1.mp4");
    known.setDescription(listed[0].description);
    known.setTags("Friend 501");
    known.setTags("Friend 502");
    known.setModifiedDateTime(Poco::DateTime(Poco::Timestamp::fromEpochTime(listed[0].updated)));
    std::multimap<Poco::DateTime, Kelvoda_Plugin_Facebook::Video> one{{known.getModifiedDateTime(), known}};
    Kelvoda_Plugin_Facebook::WallMessageResources post;
    post.setPostID("post_1");
    f.prepareParams();
    f.standIn.clearRequests();
    {
        Kelvoda_Plugin_Facebook::VideoProcessor processor;
        processor.initialize(f.dbPath, f.standIn.token(), post);
        processor.processVideo(one, Poco::DateTime(2001, 1, 1));
    }
    // Unchanged: no download, the post is added to its row.
    EXPECT_EQ(f.standIn.mediaRequests(), 0);
    int marked = 0;
    for (const auto& row : f.rows("FacebookVideo")) {
        if (row[0] == known.getID() && row[7] == "true" && row[8] == "post_1;") ++marked;
    }
    EXPECT_EQ(marked, 1);
}

// A run killed while it replaced a changed item leaves the stored copy set
// aside ("<name>_old"), with or without a new file under the stored name.
// The next run takes the item up again: it ends with the new version alone,
// as one uninterrupted run does, and no copy stays aside.
TEST(FacebookBackupRun, CopiesACutRunLeftAsideAreTakenUpByTheNextRun) {
    struct Case {
        const char* kind;
        bool unrecordedFileUnderName;
    };
    for (const Case c : {Case{"photo", false}, Case{"photo", true}, Case{"video", false}, Case{"video", true},
                         Case{"friend", false}, Case{"friend", true}}) {
        SCOPED_TRACE(std::string(c.kind) + (c.unrecordedFileUnderName ? " with a cut new file" : " aside alone"));
        FacebookStandIn::Options options;
        options.friends = true;
        Fixture f(options);
        const std::string scope = "Images;Videos;Friends;";
        ASSERT_EQ(f.run(scope), 1) << f.recordedError().second;

        // The stored names the cut run had set aside, and the new version's
        // files that one uninterrupted run stores.
        std::vector<std::string> stored;
        std::map<std::string, std::string> expected;
        const std::string kind = c.kind;
        if (kind == "photo") {
            const auto album = f.standIn.albums()[0];
            const auto photo = album.photos[0];
            stored = {photoPath(album.name, photo.pid, photo.ext),
                      kPhotosToken + "/" + album.name + "/" + kThumbToken + "/" + photo.pid + "." + photo.ext};
            f.standIn.changePhoto(photo.pid);
            const std::string ext = photo.ext == "jpg" ? "png" : "jpg";
            expected[photoPath(album.name, photo.pid, ext)] = f.standIn.photoBody(photo.pid);
            expected[kPhotosToken + "/" + album.name + "/" + kThumbToken + "/" + photo.pid + "." + ext] =
                f.standIn.thumbnailBody(photo.pid);
        } else if (kind == "video") {
            const auto video = f.standIn.videos()[0];
            stored = {kVideosToken + "/" + video.vid + ".mp4",
                      kVideosToken + "/" + kThumbToken + "/" + video.vid + ".jpg"};
            f.standIn.changeVideo(video.vid);
            expected[stored[0]] = f.standIn.videoBody(video.vid);
            expected[stored[1]] = f.standIn.videoThumbnailBody(video.vid);
        } else {
            std::string title;
            for (const auto& row : f.rows("FacebookContact"))
                if (row[0] == "C_21") title = row[1];
            ASSERT_FALSE(title.empty());
            stored = {"Contacts/" + title + ".vcf", "Contacts/Resources/" + title + ".jpg"};
            f.standIn.changeFriend("21");
            expected["Contacts/Resources/" + title + ".jpg"] = f.standIn.extraBody("v2_f21.jpg");
        }
        for (const std::string& name : stored) {
            const std::filesystem::path path = std::filesystem::path(f.drive.root) / name;
            ASSERT_TRUE(std::filesystem::exists(path)) << name;
            std::filesystem::rename(path, path.string() + "_old");
            if (c.unrecordedFileUnderName) writeTextFile(path, "cut short");
        }

        ASSERT_EQ(f.run(scope), 1) << f.recordedError().second;
        const auto files = f.files();
        for (const auto& [path, bytes] : files) EXPECT_EQ(path.find("_old"), std::string::npos) << path;
        for (const auto& [path, bytes] : expected) {
            ASSERT_EQ(files.count(path), 1u) << path;
            EXPECT_EQ(files.at(path), bytes) << path;
        }
        if (kind == "friend") {
            EXPECT_NE(files.at(stored[0]).find("END:VCARD"), std::string::npos);
        }
    }
}

// The old copies of a changed item go once its new files stand, before its
// row follows. A run cut short at the row's update (here the update fails,
// as the database refuses it) leaves the new files under their names, no
// copy aside, and the row on the old version; the next run fetches the item
// again and ends as one uninterrupted run does.
TEST(FacebookBackupRun, AChangedItemsRowThatCannotFollowLeavesNoCopyAsideAndTheItemIsFetchedAgain) {
    struct Case {
        const char* kind;
        const char* itemType;
    };
    for (const Case c :
         {Case{"photo", "FacebookPhotos"}, Case{"video", "FacebookVideo"}, Case{"friend", "FacebookContact"}}) {
        SCOPED_TRACE(c.kind);
        FacebookStandIn::Options options;
        options.friends = true;
        Fixture f(options);
        const std::string scope = "Images;Videos;Friends;";
        ASSERT_EQ(f.run(scope), 1) << f.recordedError().second;

        std::string itemId;
        std::map<std::string, std::string> expected;
        const std::string kind = c.kind;
        if (kind == "photo") {
            const auto album = f.standIn.albums()[0];
            const auto photo = album.photos[0];
            f.standIn.changePhoto(photo.pid);
            const std::string ext = photo.ext == "jpg" ? "png" : "jpg";
            expected[photoPath(album.name, photo.pid, ext)] = f.standIn.photoBody(photo.pid);
            expected[kPhotosToken + "/" + album.name + "/" + kThumbToken + "/" + photo.pid + "." + ext] =
                f.standIn.thumbnailBody(photo.pid);
            for (const auto& row : f.rows(c.itemType))
                if (row[3].rfind(photo.pid, 0) == 0) itemId = row[0];
        } else if (kind == "video") {
            const auto video = f.standIn.videos()[0];
            f.standIn.changeVideo(video.vid);
            expected[kVideosToken + "/" + video.vid + ".mp4"] = f.standIn.videoBody(video.vid);
            expected[kVideosToken + "/" + kThumbToken + "/" + video.vid + ".jpg"] =
                f.standIn.videoThumbnailBody(video.vid);
            itemId = video.vid;
        } else {
            std::string title;
            for (const auto& row : f.rows(c.itemType))
                if (row[0] == "C_21") title = row[1];
            ASSERT_FALSE(title.empty());
            f.standIn.changeFriend("21");
            expected["Contacts/Resources/" + title + ".jpg"] = f.standIn.extraBody("v2_f21.jpg");
            itemId = "C_21";
        }
        const auto rowUpdated = [&] {
            for (const auto& row : f.rows(c.itemType))
                if (row[0] == itemId) return row[11];
            return std::string();
        };
        const std::string updatedBefore = rowUpdated();
        ASSERT_FALSE(updatedBefore.empty()) << itemId;

        f.exec("CREATE TRIGGER cut BEFORE UPDATE ON backupmetadata WHEN OLD.ItemID = '" + itemId +
               "' BEGIN SELECT RAISE(ABORT, 'cut'); END");
        f.run(scope);
        EXPECT_EQ(rowUpdated(), updatedBefore) << "the row left the old version";
        auto files = f.files();
        for (const auto& [path, bytes] : files) EXPECT_EQ(path.find("_old"), std::string::npos) << path;
        for (const auto& [path, bytes] : expected) {
            ASSERT_EQ(files.count(path), 1u) << path;
            EXPECT_EQ(files.at(path), bytes) << path;
        }

        f.exec("DROP TRIGGER cut");
        const int mediaBefore = f.standIn.mediaRequests();
        ASSERT_EQ(f.run(scope), 1) << f.recordedError().second;
        if (kind != "friend") {
            EXPECT_GT(f.standIn.mediaRequests(), mediaBefore) << "not fetched again";
        }
        EXPECT_NE(rowUpdated(), updatedBefore) << "the row stayed on the old version";
        files = f.files();
        for (const auto& [path, bytes] : files) EXPECT_EQ(path.find("_old"), std::string::npos) << path;
        for (const auto& [path, bytes] : expected) {
            ASSERT_EQ(files.count(path), 1u) << path;
            EXPECT_EQ(files.at(path), bytes) << path;
        }
    }
}

// Photos, videos and the wall's pictures of other people's photos and links:
// while one item is written, the next one's request is already on its way.
// Media answer through a redirect on another host, which the run follows on
// its own connection; an item's last followed answer waits (five seconds at
// most) until the next item's first request has arrived, so a run that asks
// for the next item only once this one is written shows the opposite order.
TEST(FacebookBackupRun, TheNextItemsRequestArrivesWhileTheItemBeforeIsWritten) {
    using Photo = FacebookStandIn::Photo;
    struct Case {
        const char* name;
        FacebookStandIn::Options options;
        std::string types;
        // The last address of the item before and the first of the next one
        // (paths), and where the next one is stored with its served bytes.
        std::function<std::string(const FacebookStandIn&)> lastOfItem;
        std::function<std::string(const FacebookStandIn&)> firstOfNext;
        std::function<std::string(const FacebookStandIn&)> storedNext;
        std::function<std::string(const FacebookStandIn&)> servedNext;
    };
    FacebookStandIn::Options photos;
    photos.albums = 1;
    photos.photosPerAlbum = 2;
    photos.videos = 0;
    FacebookStandIn::Options videos;
    videos.albums = 0;
    videos.videos = 3;
    FacebookStandIn::Options wall = photos;
    wall.wall = true;
    const auto photo = [](const FacebookStandIn& s, int n) -> Photo { return s.albums()[0].photos[n]; };
    const std::vector<Case> cases = {
        {"album photos", photos, "Images;", [&](auto& s) { return "/media/thumb/" + photo(s, 0).pid; },
         [&](auto& s) { return "/media/photo/" + photo(s, 1).pid; },
         [&](auto& s) { return photoPath(s.albums()[0].name, photo(s, 1).pid, photo(s, 1).ext); },
         [&](auto& s) { return s.photoBody(photo(s, 1).pid); }},
        {"videos", videos, "Videos;", [](auto& s) { return "/media/vthumb/" + s.videos()[0].vid; },
         [](auto& s) { return "/media/video/" + s.videos()[1].vid; },
         [](auto& s) { return kVideosToken + "/" + s.videos()[1].vid + ".mp4"; },
         [](auto& s) { return s.videoBody(s.videos()[1].vid); }},
        // Another person's photo (two sizes), then a link's picture.
        {"wall pictures", wall, "WallMessages;", [](auto&) { return std::string("/media/extra/9001_t.jpg"); },
         [](auto&) { return std::string("/media/extra/link_2003.png"); },
         [](auto&) { return std::string("Wall Posts/Resources/2003.png"); },
         [](auto& s) { return s.extraBody("link_2003.png"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.options);
        if (c.options.wall) {
            // The post with both pictures alone: no like picture, which
            // follows no redirect.
            std::vector<FacebookStandIn::WallPost> posts;
            for (const auto& post : f.standIn.wallPosts()) {
                if (post.postId == "1000_2003") posts.push_back(post);
            }
            ASSERT_EQ(posts.size(), 1u);
            f.standIn.setWallPosts(posts);
        }
        f.standIn.setRedirects(1);
        const std::string last = c.lastOfItem(f.standIn);
        const std::string next = c.firstOfNext(f.standIn);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> events;
        f.standIn.setRequestHook([&](const FacebookStandIn::Request& request) {
            const bool followed = request.rawTarget.find("redirected") != std::string::npos;
            std::unique_lock<std::mutex> lock(mutex);
            if (!followed && request.path == next) {
                events.push_back("next asked");
                changed.notify_all();
            }
            if (followed && request.path == last) {
                changed.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return std::find(events.begin(), events.end(), "next asked") != events.end(); });
                events.push_back("item before answered");
            }
        });
        const int result = f.run(c.types);
        f.standIn.setRequestHook({});
        EXPECT_EQ(result, 1) << f.recordedError().second;
        EXPECT_EQ(events, (std::vector<std::string>{"next asked", "item before answered"}));
        const auto files = f.files();
        const std::string stored = c.storedNext(f.standIn);
        ASSERT_EQ(files.count(stored), 1u) << stored;
        EXPECT_EQ(files.at(stored), c.servedNext(f.standIn));
    }
}

// A rerun where one listed item was edited and one is new among unchanged
// ones: exactly the edited and the new item are fetched (their media asked
// for, nothing else), one row is added and the edited item's row follows
// its new version; the unchanged items' files stay as they were.
TEST(FacebookBackupRun, ARerunFetchesTheEditedAndTheNewItemAndNothingElse) {
    struct Change {
        std::string editedRow;
        std::string addedRow;
        std::string editedFiles;
    };
    struct Case {
        const char* name;
        FacebookStandIn::Options options;
        std::string types;
        std::string rowType;
        // Edits one item and adds one; answers the media paths the rerun
        // must ask for (sorted), the edited and the new item's row ids and
        // the text naming the edited item's files.
        std::function<std::vector<std::string>(FacebookStandIn&, Change&)> change;
    };
    FacebookStandIn::Options photos;
    photos.albums = 1;
    photos.photosPerAlbum = 4;
    photos.videos = 0;
    FacebookStandIn::Options videos;
    videos.albums = 0;
    videos.videos = 4;
    FacebookStandIn::Options friends;
    friends.albums = 0;
    friends.videos = 0;
    friends.friends = true;
    FacebookStandIn::Options messages = friends;
    messages.friends = false;
    messages.messages = true;
    FacebookStandIn::Options wall;
    wall.albums = 1;
    wall.photosPerAlbum = 2;
    wall.videos = 1;
    wall.wall = true;
    const std::vector<Case> cases = {
        {"photos", photos, "Images;", "FacebookPhotos",
         [](FacebookStandIn& s, Change& change) {
             auto albums = s.albums();
             FacebookStandIn::Photo photo = albums[0].photos[1];
             photo.pid = albums[0].aid + "099";
             photo.modified += 7200;
             albums[0].photos.push_back(photo);
             s.setAlbums(albums);
             const std::string edited = albums[0].photos[2].pid;
             const std::string added = photo.pid;
             change = {edited + "_" + albums[0].aid, added + "_" + albums[0].aid, edited};
             s.changePhoto(edited);
             std::vector<std::string> paths = {"/media/photo/" + edited, "/media/thumb/" + edited,
                                               "/media/photo/" + added, "/media/thumb/" + added};
             std::sort(paths.begin(), paths.end());
             return paths;
         }},
        {"videos", videos, "Videos;", "FacebookVideo",
         [](FacebookStandIn& s, Change& change) {
             auto listed = s.videos();
             FacebookStandIn::Video video = listed[0];
             video.vid = "7000099";
             video.title = "A new clip";
             video.updated += 7200;
             video.taggedUids.clear();
             listed.push_back(video);
             s.setVideos(listed);
             const std::string edited = listed[2].vid;
             const std::string added = video.vid;
             change = {edited, added, edited};
             s.changeVideo(edited);
             std::vector<std::string> paths = {"/media/video/" + edited, "/media/vthumb/" + edited,
                                               "/media/video/" + added, "/media/vthumb/" + added};
             std::sort(paths.begin(), paths.end());
             return paths;
         }},
        {"friends", friends, "Friends;", "FacebookContact",
         [](FacebookStandIn& s, Change& change) {
             auto listed = s.friends();
             listed.push_back({"26", "New Friend", "f26.jpg", "", listed.back().updated + 100});
             s.setFriends(listed);
             s.changeFriend("21");
             // Friend 24 has the same name: its files share the title's start.
             change = {"C_21", "C_26", "Ann Friend"};
             return std::vector<std::string>{"/media/extra/f26.jpg", "/media/extra/v2_f21.jpg"};
         }},
        // Each written post fetches its actor's and target's pictures again
        // (both the owner's here).
        {"wall posts", wall, "WallMessages;", "FacebookWallMessage",
         [](FacebookStandIn& s, Change& change) {
             auto posts = s.wallPosts();
             FacebookStandIn::WallPost post = posts[0];
             post.postId = "1000_2099";
             post.message = "A new post";
             post.created = posts.back().created + 100;
             post.updated = post.created + 50;
             post.icon.clear();
             post.media = {{"link", "", "", "", "", "https://example.com/new", "link_new.png", ""}};
             posts.push_back(post);
             s.setWallPosts(posts);
             s.changePost("1000_2001");
             change = {"1000_2001", "1000_2099", "1000_2001"};
             return std::vector<std::string>{"/media/extra/link_new.png", "/media/extra/u1000.jpg",
                                             "/media/extra/u1000.jpg", "/media/extra/u1000.jpg",
                                             "/media/extra/u1000.jpg"};
         }},
        // Messages are never edited: the new one alone is written.
        {"messages", messages, "Messages;", "FacebookMessage",
         [](FacebookStandIn& s, Change& change) {
             auto listed = s.messages();
             FacebookStandIn::Message message = listed[0];
             message.id = "m9";
             message.body = "A new one";
             message.created = listed.back().created + 100;
             listed.push_back(message);
             s.setMessages(listed);
             change = {"", message.id, ""};
             return std::vector<std::string>{};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.options);
        ASSERT_EQ(f.run(c.types), 1) << f.recordedError().second;
        const auto rowsBefore = f.rows(c.rowType);
        const auto filesBefore = f.files();
        Change change;
        const std::vector<std::string> expected = c.change(f.standIn, change);
        const std::string& edited = change.editedRow;
        const std::string& added = change.addedRow;
        f.standIn.clearRequests();

        ASSERT_EQ(f.run(c.types), 1) << f.recordedError().second;
        std::vector<std::string> asked;
        for (const auto& request : f.standIn.requests()) {
            if (request.path.rfind("/media/", 0) == 0) asked.push_back(request.path);
        }
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, expected);

        const auto rowsAfter = f.rows(c.rowType);
        ASSERT_EQ(rowsAfter.size(), rowsBefore.size() + 1);
        std::map<std::string, std::vector<std::string>> before, after;
        for (const auto& row : rowsBefore) before[row[0]] = row;
        for (const auto& row : rowsAfter) after[row[0]] = row;
        EXPECT_EQ(before.count(added), 0u);
        EXPECT_EQ(after.count(added), 1u);
        for (const auto& [id, row] : before) {
            ASSERT_EQ(after.count(id), 1u) << id;
            // Only the edited item's row follows a new version (its update time).
            if (id == edited) {
                EXPECT_NE(after.at(id)[11], row[11]) << id;
            } else {
                EXPECT_EQ(after.at(id), row) << id;
            }
        }
        // Every file of an unchanged item is left as it was.
        const auto filesAfter = f.files();
        for (const auto& [path, bytes] : filesBefore) {
            // Catalogues and the drive's figures follow every run.
            if (path.find("Data.xml") != std::string::npos || path.find("index.htm") != std::string::npos ||
                path == "stats.txt")
                continue;
            if (!change.editedFiles.empty() && path.find(change.editedFiles) != std::string::npos) continue;
            const auto now = filesAfter.find(path);
            ASSERT_NE(now, filesAfter.end()) << path;
            EXPECT_EQ(now->second, bytes) << path;
        }
    }
}

namespace {

// A channel closed after an item is flushed to the drive and opened anew for
// the next: one run keeps one channel from the first media request of a type
// to its last.
TEST(FacebookBackupRun, OneChannelCarriesEveryItemOfAType) {
    struct Case {
        const char* name;
        int albums;
        int videos;
        std::string types;
    };
    const Case cases[] = {{"photos", 2, 0, "Images;"}, {"videos", 0, 4, "Videos;"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FacebookStandIn::Options options;
        options.albums = c.albums;
        options.photosPerAlbum = 3;
        options.videos = c.videos;
        Fixture f(options);
        std::mutex mutex;
        std::weak_ptr<Kelvoda_Plugin_Core::PluginChannelServer> first;
        int media = 0;
        int otherChannel = 0;
        f.standIn.setRequestHook([&](const FacebookStandIn::Request& request) {
            if (request.path.rfind("/media/", 0) != 0) return;
            const auto now = g_pChannelServer.load();
            std::lock_guard lock(mutex);
            if (media++ == 0) first = now;
            if (!now || now != first.lock()) ++otherChannel;
        });
        ASSERT_EQ(f.run(c.types), 1) << f.recordedError().second;
        f.standIn.setRequestHook({});
        EXPECT_GE(media, 6) << "every item's media and thumbnail";
        EXPECT_EQ(otherChannel, 0) << "of " << media << " media requests";
    }
}

}  // namespace

namespace {

// The summary entries an album's photos change (the album's in the photos
// folder, the photos folder's in the service folder) are written once the
// album's photos are stored, not again after every photo.
TEST(FacebookBackupRun, AnAlbumsSummaryEntriesAreWrittenOnceItsPhotosAreStored) {
    FacebookStandIn::Options options;
    options.albums = 1;
    options.photosPerAlbum = 5;
    options.videos = 0;
    Fixture f(options);
    const auto album = f.standIn.albums()[0];
    const std::string albumEntry = "<entry id=\"" + album.aid + "\"";
    const std::string summary = f.drive.root + "/" + kPhotosToken + "/Data.xml";
    std::mutex mutex;
    int media = 0;
    bool writtenBeforeTheLastPhotos = false;
    f.standIn.setRequestHook([&](const FacebookStandIn::Request& request) {
        if (request.path.rfind("/media/", 0) != 0) return;
        std::lock_guard lock(mutex);
        // From the fourth photo's requests on, two photos at least are stored.
        if (++media < 7 || !std::filesystem::exists(summary)) return;
        if (readTextFile(summary).find(albumEntry) != std::string::npos) writtenBeforeTheLastPhotos = true;
    });
    ASSERT_EQ(f.run("Images;"), 1) << f.recordedError().second;
    f.standIn.setRequestHook({});
    EXPECT_EQ(media, 10);
    EXPECT_FALSE(writtenBeforeTheLastPhotos);

    const auto files = f.files();
    const std::string& photos = files.at(kPhotosToken + "/Data.xml");
    const auto entry = photos.find(albumEntry);
    ASSERT_NE(entry, std::string::npos) << photos;
    EXPECT_NE(photos.find("<totalItems><![CDATA[5]]></totalItems>", entry), std::string::npos) << photos;
    EXPECT_NE(photos.find(album.photos.back().pid, entry), std::string::npos) << "the latest photo: " << photos;
    const std::string& root = files.at("Data.xml");
    EXPECT_NE(root.find("<totalItems><![CDATA[5]]></totalItems>"), std::string::npos) << root;
}

}  // namespace

namespace {

// The photo-table requests of the last run: the album listings ("aid =")
// and the details asked for again ("pid in").
struct PhotoQueries {
    std::vector<std::string> listedAlbums;
    std::vector<std::string> askedAgain;
};

PhotoQueries photoQueries(const FacebookStandIn& standIn) {
    PhotoQueries out;
    for (const auto& q : standIn.queries("photo")) {
        const auto aid = q.query.find("aid ='");
        if (aid != std::string::npos)
            out.listedAlbums.push_back(q.query.substr(aid + 6, q.query.find('\'', aid + 6) - aid - 6));
        if (q.query.find("where pid in") != std::string::npos) out.askedAgain.push_back(q.query);
    }
    return out;
}

}  // namespace

TEST(FacebookBackupRun, AnEditedPhotoReachesTheDriveAndOnlyItsAlbumIsAskedForAgain) {
    FacebookStandIn::Options options;
    options.wall = true;
    Fixture f(options);
    const std::string types = "Images;WallMessages;";
    ASSERT_EQ(f.run(types), 1) << f.recordedError().second;

    // Nothing new: no album's photos are listed or asked for again.
    f.standIn.clearRequests();
    ASSERT_EQ(f.run(types), 1) << f.recordedError().second;
    EXPECT_TRUE(photoQueries(f.standIn).listedAlbums.empty());
    EXPECT_TRUE(photoQueries(f.standIn).askedAgain.empty());
    EXPECT_TRUE(f.standIn.queries("photo_tag").empty());
    EXPECT_EQ(f.standIn.mediaRequests(), 0);

    // A new caption and one more tag on one photo: that album alone is
    // listed and asked for again, and its entry on the drive shows both.
    const auto albums = f.standIn.albums();
    const auto edited = albums[0].photos[1];
    f.standIn.editDetails(edited.pid, "A new caption");
    f.standIn.tagPhoto(edited.pid, "Cy Tagged");
    f.standIn.clearRequests();
    ASSERT_EQ(f.run(types), 1) << f.recordedError().second;
    const PhotoQueries queries = photoQueries(f.standIn);
    EXPECT_EQ(queries.listedAlbums, std::vector<std::string>{albums[0].aid});
    ASSERT_EQ(queries.askedAgain.size(), 1u);
    for (const auto& photo : albums[0].photos) EXPECT_NE(queries.askedAgain[0].find(photo.pid), std::string::npos);
    for (const auto& photo : albums[1].photos) EXPECT_EQ(queries.askedAgain[0].find(photo.pid), std::string::npos);
    const auto files = f.files();
    const std::string entries = files.at(kPhotosToken + "/" + albums[0].name + "/Data.xml");
    EXPECT_NE(entries.find("A new caption"), std::string::npos);
    EXPECT_NE(entries.find("Cy Tagged"), std::string::npos);
    EXPECT_EQ(entries.find(edited.caption), std::string::npos);
    EXPECT_EQ(files.at(photoPath(albums[0].name, edited.pid, edited.ext)), f.standIn.photoBody(edited.pid));

    // Settled: the next run asks for nothing again.
    f.standIn.clearRequests();
    ASSERT_EQ(f.run(types), 1) << f.recordedError().second;
    EXPECT_TRUE(photoQueries(f.standIn).listedAlbums.empty());
    EXPECT_TRUE(photoQueries(f.standIn).askedAgain.empty());
    EXPECT_EQ(f.standIn.mediaRequests(), 0);
}

TEST(FacebookBackupRun, AnAlbumWithAPhotoThatFailedIsListedAgainByTheNextRun) {
    struct Case {
        const char* name;
        bool afterAFirstRun;
        // Makes the change the failing run meets; answers the photo the run
        // after must bring.
        std::function<FacebookStandIn::Photo(FacebookStandIn&)> change;
        std::string folder;  // the album's folder once the change is in
    };
    const std::vector<Case> cases = {
        // The new album's row shows the listing from its first run on.
        {"a new album's photo", false, [](FacebookStandIn& s) { return s.albums()[0].photos[0]; }, "Album 1"},
        // The rename stores the album's new update before its photos.
        {"a renamed album's changed photo", true,
         [](FacebookStandIn& s) {
             const auto album = s.albums()[0];
             s.renameAlbum(album.aid, "Renamed Album");
             s.changePhoto(album.photos[0].pid);
             return s.albums()[0].photos[0];
         },
         "Renamed Album"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.afterAFirstRun) {
            ASSERT_EQ(f.run("Images;"), 1) << f.recordedError().second;
        }
        const FacebookStandIn::Photo photo = c.change(f.standIn);
        f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::Status500);
        EXPECT_NE(f.run("Images;"), 1);
        f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::None);
        ASSERT_EQ(f.run("Images;"), 1) << f.recordedError().second;
        const auto files = f.files();
        const std::string stored = photoPath(c.folder, photo.pid, photo.ext);
        ASSERT_EQ(files.count(stored), 1u) << stored;
        EXPECT_EQ(files.at(stored), f.standIn.photoBody(photo.pid));
    }
}

TEST(FacebookBackupRun, APhotoWhoseRowARunCutShortLostIsFetchedAgain) {
    Fixture f;
    ASSERT_EQ(f.run("Images;"), 1) << f.recordedError().second;
    // A kill loses the rows of the group not yet committed, the album's row
    // and its listing stay as the first run stored them.
    const auto album = f.standIn.albums()[0];
    const auto photo = album.photos[2];
    const std::string id = photo.pid + "_" + album.aid;
    f.exec("DELETE FROM backupmetadata WHERE ItemID = '" + id + "'");
    f.standIn.clearRequests();

    ASSERT_EQ(f.run("Images;"), 1) << f.recordedError().second;
    EXPECT_EQ(f.standIn.mediaRequests(), 2);
    int rows = 0;
    for (const auto& row : f.rows("FacebookPhotos")) rows += row[0] == id ? 1 : 0;
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(f.files().at(photoPath(album.name, photo.pid, photo.ext)), f.standIn.photoBody(photo.pid));
}
