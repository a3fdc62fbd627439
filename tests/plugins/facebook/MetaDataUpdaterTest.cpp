// The metadata updater: the texts it builds, the walk over a WallID list,
// the re-queries in groups, and which hashes a changed album, photo or video
// gets stored.
#include "FacebookTestSupport.h"
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/FacebookMetaDataUpdater.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace Kelvoda_Plugin_Facebook;
using facebook_test::Fixture;

namespace {

// Indexes the rows by column 0, so that tests can look up an album, photo or video by its id.
// Should an id occur twice, the later row wins.
std::map<std::string, std::vector<std::string>> rowsById(Fixture& f) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& row : f.rows()) out[row[0]] = row;
    return out;
}

// Uses the hash function of the database class itself, so the tests check which text is hashed and
// not how.
std::string md5(const std::string& text) { return FacebookDbInterface().createHashValue(text); }

}  // namespace

TEST(FacebookMetaDataUpdater, TextsAndTheWallIdWalk) {
    Fixture f;
    // An id counts only when a semicolon follows it: "p1;p2" gives p1 alone. Underscores are part
    // of an id, and repeated ids are kept.
    const struct {
        std::string list;
        std::vector<std::string> posts;
    } walks[] = {{"p1;p2;", {"p1", "p2"}},
                 {"1234567890_111;22_3;", {"1234567890_111", "22_3"}},
                 {"p1;p2", {"p1"}},
                 {"", {}},
                 {"p1;p1;", {"p1", "p1"}}};
    for (const auto& w : walks) EXPECT_EQ(FacebookMetaDataUpdater::wallPostIds(w.list), w.posts) << w.list;

    // The separator stands only between names, so one tag has none and an empty list gives an
    // empty text.
    const struct {
        std::vector<std::string> tags;
        std::string text;
    } tags[] = {{{}, ""}, {{"Ann"}, "Ann"}, {{"Ann", "Bob", "Cy"}, "Ann, Bob, Cy"}};
    for (const auto& t : tags) EXPECT_EQ(FacebookMetaDataUpdater::getFormattedTags(t.tags), t.text);

    FacebookMetaDataUpdater updater;
    // The folder names come from the parameters, so the expected paths follow their values.
    const std::string photos = Fixture::params().getValue("ImagesKey");
    const std::string thumb = "/" + Fixture::params().getValue("ThumbnailKey") + "/";
    // Only the album folder is exchanged. The third argument marks where the rest of the path
    // begins: the thumbnail folder with its slashes for a thumbnail, a single slash for the photo
    // itself.
    EXPECT_EQ(updater.getNewNodeValue("../" + photos + "/Trip" + thumb + "123.jpg", "Trip (2)", thumb),
              "../" + photos + "/Trip (2)" + thumb + "123.jpg");
    EXPECT_EQ(updater.getNewNodeValue("../" + photos + "/Trip/123.jpg", "Trip (2)", "/"),
              "../" + photos + "/Trip (2)/123.jpg");
    // A value without the marker has no file part to keep, so the result ends at the album folder.
    EXPECT_EQ(updater.getNewNodeValue("nothing", "Trip", thumb), "../" + photos + "/Trip");
    EXPECT_EQ(FacebookMetaDataUpdater::idsOf("'a','b',"), (std::vector<std::string>{"a", "b"}));
}

TEST(FacebookMetaDataUpdater, ChangedDetailsGetTheirNewHashesAndNothingIsFetchedAgain) {
    FacebookStandIn::Options options;
    options.albums = 2;
    options.photosPerAlbum = 2;
    options.videos = 1;
    options.wall = true;
    Fixture f(options);
    // The wall has to be part of this run, since the rows get their post lists from it.
    ASSERT_EQ(f.run("Images;Videos;WallMessages;"), 1) << f.recordedError().second;
    const auto before = rowsById(f);
    const auto albums = f.standIn.albums();
    const std::string shown = albums[0].aid;   // on the wall (post 1000_2002)
    const std::string hidden = albums[1].aid;  // on no post
    const std::string shownPhoto = albums[0].photos[0].pid;
    const std::string video = f.standIn.videos()[0].vid;
    // Column 8 lists the posts that show the item, in the form wallPostIds reads, and column 9
    // holds the hash. These two checks make sure that one album is on a post and the other on
    // none, as the rest of the test needs.
    ASSERT_EQ(before.at(shown)[8], "1000_2002;");
    ASSERT_EQ(before.at(hidden)[8], "");

    f.standIn.editDetails(shown, "A new description");
    f.standIn.editDetails(hidden, "Another description");
    f.standIn.editDetails(shownPhoto, "A new caption");
    f.standIn.editDetails(video, "A new video text");
    // Forgets the requests of the backup, so the counts below are those of the updater alone.
    f.standIn.clearRequests();

    FacebookMetaDataUpdater updater;
    // The updater works on the database the backup has filled, so it needs the same path, and it
    // must be initialized before the first update.
    updater.initialize(f.dbPath, f.standIn.token(), f.standIn.dataUrl());
    updater.updateMetaData("Videos");
    updater.updateMetaData("Images");
    updater.updateMetaData("images");  // not a type: nothing

    const auto after = rowsById(f);
    // An album or photo on a post gets its new hash; one on no post keeps its own.
    EXPECT_EQ(after.at(shown)[9], md5(albums[0].name + "A new description"));
    EXPECT_EQ(after.at(hidden)[9], before.at(hidden)[9]);
    // For the hash the tags follow the caption with nothing between them, unlike the
    // comma-separated text of getFormattedTags.
    std::string tags;
    for (const auto& tag : albums[0].photos[0].tags) tags += tag;
    EXPECT_EQ(after.at(shownPhoto + "_" + shown)[9], md5("A new caption" + tags));
    // A changed video gets its hash whether or not a post shows it.
    // (Its tagged people are unknown to the service: no tags.)
    EXPECT_EQ(after.at(video)[9], md5(f.standIn.videos()[0].title + ".mp4" + "A new video text"));
    EXPECT_NE(after.at(video)[9], before.at(video)[9]);
    EXPECT_EQ(f.standIn.mediaRequests(), 0);
    // The few ids fit into one group, so one query of each kind is enough.
    EXPECT_EQ(f.standIn.queries("album").size(), 1u);
    EXPECT_EQ(f.standIn.queries("photo").size(), 1u);
    EXPECT_EQ(f.standIn.queries("photo_tag").size(), 1u);
    EXPECT_EQ(f.standIn.queries("video").size(), 1u);

    // A second pass finds nothing changed.
    const auto settled = rowsById(f);
    // A new updater holds nothing from the first pass, so equal rows mean that the stored values
    // alone show there is nothing to do.
    FacebookMetaDataUpdater again;
    again.initialize(f.dbPath, f.standIn.token(), f.standIn.dataUrl());
    again.updateMetaData("Videos");
    again.updateMetaData("Images");
    EXPECT_EQ(rowsById(f), settled);
}

TEST(FacebookMetaDataUpdater, IdListsGoOutInGroupsWithEachIdEncoded) {
    FacebookStandIn::Options options;
    // The service has no albums. The ids asked for come only from the rows created below, and no
    // answer changes them.
    options.albums = 0;
    options.videos = 0;
    Fixture f(options);
    FacebookDbInterface db;
    db.setConnectionString(f.dbPath);
    const Poco::DateTime when(2011, 3, 1);
    // With the one added after the loop there are 451 ids, which makes groups of 200, 200 and 51,
    // hence the three queries.
    for (int i = 0; i < 450; ++i) {
        db.createEntryV2("a" + std::to_string(i), "A", "p", "A", "p", "a", "p_ID", when, when, "FacebookAlbum", "false",
                         "", "", "");
    }
    // Put into the query as it stands, this id would close the list early and add a condition of
    // its own.
    db.createEntryV2("x') OR (aid", "A", "p", "A", "p", "a", "p_ID", when, when, "FacebookAlbum", "false", "", "", "");

    FacebookMetaDataUpdater updater;
    updater.initialize(f.dbPath, f.standIn.token(), f.standIn.dataUrl());
    updater.updateMetaData("Images");
    const auto queries = f.standIn.queries("album");
    ASSERT_EQ(queries.size(), 3u);
    bool encoded = false;
    for (const auto& q : queries) {
        // The list is cut at the last bracket and not the first, because one id contains a bracket
        // itself. The text still starts with "in (", which does no harm as only commas are
        // counted: 199 commas are 200 ids.
        const auto open = q.query.find("in (");
        const std::string list = q.query.substr(open, q.query.rfind(')') - open);
        EXPECT_LE(static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1, 200u);
        if (q.rawTarget.find("x%27%29%20OR%20%28aid") != std::string::npos) encoded = true;
    }
    EXPECT_TRUE(encoded);
    // No photo rows: nothing to ask for, no photo or tag request.
    EXPECT_TRUE(f.standIn.queries("photo").empty());
    EXPECT_TRUE(f.standIn.queries("photo_tag").empty());
}

TEST(FacebookMetaDataUpdater, PhotosAreAskedForAgainOnlyInAlbumsWhoseLastUpdateMoved) {
    // One edit at the service and what two passes should make of it. editedAlbum is an index into
    // the service's albums, and photoStepInFull decides whether all albums or none are passed to
    // setAlbumsInFull.
    struct Case {
        const char* name;
        std::function<void(FacebookStandIn&)> edit;
        int editedAlbum;  // -1: none
        bool photoStepInFull;
        bool answersFail;
        // Whether the album's row takes the listed update (the next pass
        // then asks for nothing).
        bool settles;
    };
    // The caption edit touches album 0 and the tag edit album 1, which must agree with editedAlbum
    // in the table.
    const auto caption = [](FacebookStandIn& s) { s.editDetails(s.albums()[0].photos[0].pid, "A new caption"); };
    const auto tag = [](FacebookStandIn& s) { s.tagPhoto(s.albums()[1].photos[1].pid, "Cy Tagged"); };
    // An album settles only if the photo step was in full and the answers arrived. In the last two
    // rows one of these is missing, so the photos must be asked for again.
    const std::vector<Case> cases = {
        {"nothing edited", [](FacebookStandIn&) {}, -1, true, false, false},
        {"a caption, the photo step in full", caption, 0, true, false, true},
        {"a tag, the photo step in full", tag, 1, true, false, true},
        {"a caption, no photo step", caption, 0, false, false, false},
        {"a caption, the answers failing", caption, 0, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FacebookStandIn::Options options;
        options.albums = 2;
        options.photosPerAlbum = 2;
        options.videos = 0;
        options.wall = true;
        Fixture f(options);
        ASSERT_EQ(f.run("Images;WallMessages;"), 1) << f.recordedError().second;
        const auto albums = f.standIn.albums();
        const auto before = rowsById(f);
        c.edit(f.standIn);
        f.standIn.clearRequests();
        // Set only after the backup, which needs working photo queries to create the rows.
        if (c.answersFail) f.standIn.setFault(FacebookStandIn::Kind::Photo, FacebookStandIn::Fault::Status500);

        // Each pass builds a new updater, so the second can know of the first only through the
        // database.
        const auto pass = [&] {
            FacebookMetaDataUpdater updater;
            updater.initialize(f.dbPath, f.standIn.token(), f.standIn.dataUrl());
            std::set<std::string> inFull;
            if (c.photoStepInFull) {
                for (const auto& album : albums) inFull.insert(album.aid);
            }
            // Has to be given before updateMetaData, which decides by it whether an album may take
            // the listed update.
            updater.setAlbumsInFull(inFull);
            updater.updateMetaData("Images");
        };
        pass();
        const auto photos = f.standIn.queries("photo");
        // Without an edit no photo is asked for. The rest is skipped, as an editedAlbum of -1 is
        // no valid index.
        if (c.editedAlbum < 0) {
            EXPECT_TRUE(photos.empty());
            EXPECT_TRUE(f.standIn.queries("photo_tag").empty());
            continue;
        }
        ASSERT_GE(photos.size(), 1u);
        for (std::size_t a = 0; a < albums.size(); ++a) {
            for (const auto& photo : albums[a].photos) {
                // Holds in both directions: the query names each photo of the edited album and
                // none of the other's.
                EXPECT_EQ(photos[0].query.find(photo.pid) != std::string::npos, static_cast<int>(a) == c.editedAlbum)
                    << photo.pid;
            }
        }
        const std::string aid = albums[static_cast<std::size_t>(c.editedAlbum)].aid;
        // Column 11 is what moves when the album takes the listed update. It must stay as it was
        // if the step was not completed, or the change would be lost to later passes.
        EXPECT_EQ(rowsById(f).at(aid)[11] != before.at(aid)[11], c.settles);

        f.standIn.setFault(FacebookStandIn::Kind::Photo, FacebookStandIn::Fault::None);
        // The second pass is counted alone and with the fault removed: it asks for photos exactly
        // when the first one did not settle the album.
        f.standIn.clearRequests();
        pass();
        EXPECT_EQ(f.standIn.queries("photo").empty(), c.settles);
    }
}
