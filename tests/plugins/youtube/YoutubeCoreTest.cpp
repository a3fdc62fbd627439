// The core's entry functions against the loopback stand-in: sign-in, the
// uploads feed and its paging, naming and recording each video with its
// thumbnail, Data.xml entry and row, on a temp drive and a real item database.
#include "YoutubeTestFixture.h"

#include "LoopbackTls.h"
#include "PluginCoreSeams.h"
#include "TestClock.h"

#include "plugins/youtube/core/YoutubeNames.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace youtube_test {
namespace {

using namespace Kelvoda_Plugin_Youtube;

// A video file as the plug-in writes it beside its record.
void putFile(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST_F(YoutubeCoreTest, SignInAnswersTheAuthLineOrNothing) {
    const struct {
        const char* name;
        std::string password;
        std::string token;  // expected
    } cases[] = {
        {"accepted (password with & = + %)", standIn.options().password, standIn.options().token},
        {"refused", "wrong", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer token;
        Buffer error;
        std::string user = standIn.options().account;
        std::string password = c.password;
        EXPECT_EQ(authenticate(core, user.data(), password.data(), token.data(), error.data()), 1);
        EXPECT_EQ(token.text(), c.token);
    }
    // The password reached the service intact inside the form body.
    const auto posts = standIn.requestsTo("/accounts/ClientLogin");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_NE(posts[0].body.find("Passwd=p%26ss%3Dw%2Brd%25&service=youtube"), std::string::npos) << posts[0].body;
    EXPECT_EQ(posts[0].body.rfind("accountType=HOSTED_OR_GOOGLE&Email=", 0), 0u);
}

TEST_F(YoutubeCoreTest, TheTokenIsTheRestOfTheAuthLineWhateverTheStatus) {
    const struct {
        int status;
        const char* body;
        const char* token;
    } cases[] = {
        {200, "SID=s\nLSID=l\nAuth=Tok-1\n", "Tok-1"},
        {200, "SID=s\nLSID=l\nAuth=Tok-2", "Tok-2"},
        {200, "Auth=Tok-3\r\nSID=s\n", "Tok-3"},
        {403, "Auth=Tok-4\n", "Tok-4"},
        {403, "Error=BadAuthentication\n", ""},
        {200, "SID=s\nXAuth=nope\n", ""},
        {500, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        standIn.setSignInReply(c.status, c.body);
        Buffer token;
        Buffer error;
        std::string user = "u";
        std::string password = "p";
        EXPECT_EQ(authenticate(core, user.data(), password.data(), token.data(), error.data()), 1);
        EXPECT_EQ(token.text(), c.token);
    }
}

// A sign-in reply that ends before its declared length holds no token, not
// a token cut short.
TEST_F(YoutubeCoreTest, ASignInReplyCutShortGrantsNoToken) {
    standIn.setSignInCut(true);
    Buffer token;
    Buffer error;
    std::string user = standIn.options().account;
    std::string password = standIn.options().password;
    EXPECT_NE(authenticate(core, user.data(), password.data(), token.data(), error.data()), 1);
    EXPECT_EQ(token.text(), "");
    EXPECT_NE(error.text().find("cut off"), std::string::npos) << error.text();
    standIn.setSignInCut(false);
    EXPECT_EQ(signIn(), standIn.options().token);
}

class YoutubeUntrustedTest : public YoutubeCoreTest {
protected:
    std::map<std::string, std::string> extraSettings() override {
        other = std::make_unique<TempDir>();
        makeTestCertificates(other->path(), "Other CA");
        return {{"plugin.caFile", (other->path() / "ca.pem").string()}};
    }
    std::unique_ptr<TempDir> other;
};

TEST_F(YoutubeUntrustedTest, SignInToAnUnverifiedPeerFailsWithoutSendingTheForm) {
    Buffer token;
    Buffer error;
    std::string user = standIn.options().account;
    std::string password = standIn.options().password;
    const int result = authenticate(core, user.data(), password.data(), token.data(), error.data());
    EXPECT_NE(result, 1);
    EXPECT_NE(error.text(), "");
    EXPECT_EQ(token.text(), "");
    EXPECT_TRUE(standIn.requestsTo("/accounts/ClientLogin").empty());
}

TEST_F(YoutubeCoreTest, FirstBackupListsEveryVideoOldestFirstWithTheTokenOnEachPage) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    const auto videos = standIn.videos();
    std::string expected;
    for (const auto& v : videos) expected += v.id + "|" + v.title + ".mp4;";
    EXPECT_EQ(list, expected);
    const auto pages = standIn.requestsTo("/feeds/api/users/default/uploads");
    ASSERT_EQ(pages.size(), 2u);  // three videos, two per page
    for (const auto& page : pages) EXPECT_EQ(page.authorization, "GoogleLogin auth=" + standIn.options().token);
}

TEST_F(YoutubeCoreTest, PagingEndsAtForeignSelfAndMisplacedNextLinksAndAtAFailingPage) {
    const struct {
        const char* name;
        YouTubeStandIn::NextLink link;
        int failingPage;
        int expectedVideos;
        std::size_t expectedRequests;
        int expectedResult;
    } cases[] = {
        {"normal", YouTubeStandIn::NextLink::Normal, 0, 3, 2, 1},
        // A next link not followed leaves the list incomplete: an error is
        // recorded and the run is not taken for a complete one.
        {"self", YouTubeStandIn::NextLink::Self, 0, 2, 1, 511},
        {"foreign", YouTubeStandIn::NextLink::Foreign, 0, 2, 1, 511},
        {"href second", YouTubeStandIn::NextLink::SecondAttribute, 0, 2, 1, 1},
        // Both attempts of page 2 fail: page 1's videos stay, the error is recorded.
        {"page 2 fails", YouTubeStandIn::NextLink::Normal, 2, 2, 3, 511},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.clearRequests();
        standIn.setNextLink(c.link);
        standIn.setFeed500(2, c.failingPage == 2 ? 2 : 0);
        std::string list;
        std::string errorText;
        EXPECT_EQ(backup(list, "1/1/2001", &errorText), c.expectedResult);
        EXPECT_EQ(static_cast<int>(ids(list).size()), c.expectedVideos) << list;
        EXPECT_EQ(standIn.requestsTo("/feeds/api/users/default/uploads").size(), c.expectedRequests);
        // Nothing ever left for the foreign host: all requests are the stand-in's.
        for (const auto& r : standIn.requests()) EXPECT_EQ(r.host.find("foreign"), std::string::npos);
        if (c.expectedResult == 511) {
            std::string text;
            const int code = recordedError(&text);
            EXPECT_GE(code, 1);
            EXPECT_EQ(errorText, text);
            if (c.failingPage == 2)
                EXPECT_NE(text.find("A page of the video list from " + Poco::URI(standIn.feedUrl()).getAuthority() +
                                    ": The server answered 500 Internal Server Error"),
                          std::string::npos)
                    << text;
            else
                EXPECT_NE(text.find("The video list is incomplete"), std::string::npos) << text;
        } else {
            EXPECT_EQ(recordedError(), 0);
        }
    }
}

TEST_F(YoutubeCoreTest, StatesRejectedFailedAndRestrictedAreDroppedProcessingKept) {
    auto videos = standIn.videos();
    videos[0].state = "processing";
    videos[1].state = "restricted";
    videos[2].state = "rejected";
    YouTubeStandIn::Video failed = videos[2];
    failed.id = "Yt9-failed";
    failed.state = "failed";
    videos.push_back(failed);
    standIn.setVideos(videos);
    std::string list;
    ASSERT_EQ(backup(list), 1);
    EXPECT_EQ(ids(list), std::vector<std::string>{videos[0].id});
}

TEST_F(YoutubeCoreTest, BackupFromDateLeavesOutVideosNotUpdatedAfterIt) {
    // The videos were updated on 13 March 2011 at 07:16, 08:16 and 09:16 UTC.
    std::string list;
    ASSERT_EQ(backup(list, "3/14/2011"), 1);
    EXPECT_EQ(list, "");
    ASSERT_EQ(backup(list, "3/13/2011"), 1);
    EXPECT_EQ(ids(list).size(), 3u);
}

TEST_F(YoutubeCoreTest, RecordedVideosAreNotListedAgainUntilTheyChange) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    for (const std::string& id : ids(list)) {
        int saved = 0;
        record(id, false, &saved);
        EXPECT_EQ(saved, 1) << id;
    }
    ASSERT_EQ(backup(list), 1);
    EXPECT_EQ(list, "");
    const auto videos = standIn.videos();
    standIn.touchVideo(videos[1].id, videos[1].updated + 3600);
    ASSERT_EQ(backup(list), 1);
    EXPECT_EQ(ids(list), std::vector<std::string>{videos[1].id});
}

class YoutubeRerunTest : public YoutubeCoreTest {
protected:
    YoutubeRerunTest() : YoutubeCoreTest(options()) {}
    static YouTubeStandIn::Options options() {
        YouTubeStandIn::Options o;
        o.videos = 6;
        o.pageSize = 4;
        return o;
    }
    void exec(const std::string& statement) const {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        session << statement, Poco::Data::Keywords::now;
    }
};

// A rerun lists exactly the videos whose rows do not match the feed: an
// edited one, a new one and one whose row was rebuilt from the catalogues (no
// container, type or update date); not the unchanged ones, nor a restricted
// one that changed.
TEST_F(YoutubeRerunTest, ARerunListsExactlyTheEditedNewAndRebuiltVideos) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    auto videos = standIn.videos();
    const std::string edited = videos[1].id, restricted = videos[2].id, rebuilt = videos[4].id;
    for (const std::string& id : ids(list)) {
        int saved = 0;
        record(id, id == restricted, &saved);
        EXPECT_EQ(saved, 1) << id;
    }
    ASSERT_EQ(backup(list), 1);
    ASSERT_EQ(list, "");

    standIn.touchVideo(edited, videos[1].updated + 3600);
    standIn.touchVideo(restricted, videos[2].updated + 3600);
    YouTubeStandIn::Video added = videos[0];
    added.id = "YtAdded-x";
    added.title = "Added later";
    added.updated = videos[5].updated + 7200;
    added.seed = "added";
    videos = standIn.videos();
    videos.push_back(added);
    standIn.setVideos(videos);
    exec("UPDATE backupmetadata SET OriginalContainerId = '', ItemType = '', ItemUpdatedOn = '' WHERE ItemID = '" +
         rebuilt + "'");

    std::string errorText;
    ASSERT_EQ(backup(list, "1/1/2001", &errorText), 1) << errorText;
    // Oldest update first.
    EXPECT_EQ(ids(list), (std::vector<std::string>{edited, rebuilt, added.id}));
    EXPECT_EQ(recordedError(), 0);
}

TEST_F(YoutubeCoreTest, AChangeWithinTheSameMinuteCountsAsUnchanged) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    for (const std::string& id : ids(list)) record(id);
    const auto videos = standIn.videos();
    standIn.touchVideo(videos[0].id, videos[0].updated + 10);  // 07:16:40 -> 07:16:50
    ASSERT_EQ(backup(list), 1);
    EXPECT_EQ(list, "") << "updated " << videos[0].updated;
}

TEST_F(YoutubeCoreTest, RecordingStoresThumbnailEntryAndRow) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    const auto videos = standIn.videos();
    const std::string name = record(videos[0].id);
    EXPECT_EQ(name, "Clip 1.mp4");
    EXPECT_EQ(readFile(thumbnails() / "Clip 1.jpg"), standIn.thumbnailBody(videos[0].id));
    EXPECT_EQ(column("ItemType", "ItemID", videos[0].id), std::vector<std::string>{"YoutubeVideo"});
    EXPECT_EQ(column("ItemName", "ItemID", videos[0].id), std::vector<std::string>{"Clip 1"});
    EXPECT_EQ(column("DerivedItemName", "ItemID", videos[0].id), std::vector<std::string>{"Clip 1.mp4"});
    EXPECT_EQ(column("OriginalContainerId", "ItemID", videos[0].id), std::vector<std::string>{"YouTube_ID"});
    const std::string dataXml = readFile(fs::path(root) / "Data.xml");
    EXPECT_NE(dataXml.find(videos[0].id), std::string::npos);
    EXPECT_NE(dataXml.find("Thumbnails/Clip 1.jpg"), std::string::npos) << dataXml;
    EXPECT_NE(dataXml.find("holiday,  beach, sun"), std::string::npos) << dataXml;
}

// The videos of one session commit their rows in groups of a second on the
// steady clock, with the syncs of the drive before each commit, not one per
// video; the catalogue holds them all once the session ends. Until their
// group commits, another connection (a later run after a kill) finds none of
// those rows, and fetches their videos again.
TEST_F(YoutubeRerunTest, ASessionsRowsCommitInGroupsOfASecond) {
    const auto clock = std::make_shared<TestClock>();
    const ScopedClock clockScope(clock);
    std::string list;
    ASSERT_EQ(backup(list), 1);
    const std::vector<std::string> listed = ids(list);
    ASSERT_EQ(listed.size(), 6u);
    int saved = 0;
    recordInSession(listed[0], false, &saved);
    ASSERT_EQ(saved, 1);
    // Counted from here, after the saves' channel set its own hook.
    int commits = 0;
    const ScopedBeforeCommit hook([&commits] {
        ++commits;
        return true;
    });
    for (std::size_t i = 1; i < 5; ++i) {
        recordInSession(listed[i], false, &saved);
        EXPECT_EQ(saved, 1) << listed[i];
    }
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(column("ItemType", "ItemType", "YoutubeVideo").size(), 0u);
    clock->advance(std::chrono::milliseconds(1001));
    recordInSession(listed[5], false, &saved);
    EXPECT_EQ(saved, 1);
    // The group of a second ago commits before the new row; that one opens the next.
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(column("ItemType", "ItemType", "YoutubeVideo").size(), 5u);
    EXPECT_EQ(endSaves(), 1);
    EXPECT_EQ(commits, 2);
    EXPECT_EQ(column("ItemType", "ItemType", "YoutubeVideo").size(), 6u);
    const std::string dataXml = readFile(fs::path(root) / "Data.xml");
    for (const std::string& id : listed) EXPECT_NE(dataXml.find("\"" + id + "\""), std::string::npos) << id;
    EXPECT_EQ(files(thumbnails()).size(), 6u);
}

TEST_F(YoutubeCoreTest, RestrictedVideoGetsItsRowOnlyAndIsNeverListedAgain) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    const auto videos = standIn.videos();
    int saved = 0;
    record(videos[2].id, true, &saved);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(column("ItemType", "ItemID", videos[2].id), std::vector<std::string>{"YoutubeVideoRestricted"});
    EXPECT_TRUE(files(thumbnails()).empty());
    standIn.touchVideo(videos[2].id, videos[2].updated + 7200);
    ASSERT_EQ(backup(list), 1);
    for (const std::string& id : ids(list)) EXPECT_NE(id, videos[2].id);
}

// A thumbnail the service keeps refusing (404) or cuts short is the
// thumbnail's failure only: the video keeps its row and an entry without a
// thumbnail, and the runs after it ask for the thumbnail alone, never the
// video again, until it is stored.
TEST_F(YoutubeCoreTest, AThumbnailThatFailsKeepsTheVideoAndIsAskedForAloneLater) {
    const struct {
        const char* name;
        bool notFound;
        bool shortBody;
    } cases[] = {{"404", true, false}, {"short body", false, true}};
    std::string list;
    ASSERT_EQ(backup(list), 1);
    const auto videos = standIn.videos();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const YouTubeStandIn::Video& video = videos[static_cast<std::size_t>(n++)];
        const std::string thumbnailPath = "/vi/" + video.id + "/default.jpg";
        standIn.setThumbnail404(c.notFound);
        standIn.setThumbnailShort(c.shortBody);
        Buffer name(kYoutubeNameBufferSize), old(kYoutubeNameBufferSize), error;
        bool changed = false;
        std::string id = video.id;
        ASSERT_EQ(getUniqueFileName(core, id.data(), name.data(), changed, old.data(), error.data()), 1);
        EXPECT_EQ(saveVideoBackupMetadata(core, id.data(), false, error.data()), kYoutubeRecordedWithoutThumbnail);
        EXPECT_NE(error.text().find("(video " + video.id + ")"), std::string::npos) << error.text();
        EXPECT_EQ(endSaves(), 1);
        EXPECT_FALSE(fs::exists(thumbnails() / YoutubeNames::thumbnailName(name.text())));
        EXPECT_EQ(column("ItemType", "ItemID", video.id), std::vector<std::string>{"YoutubeVideo"});
        EXPECT_EQ(column("ImageExtension", "ItemID", video.id), std::vector<std::string>{"ThumbnailMissing"});
        auto entryOf = [&] {
            const std::string dataXml = readFile(fs::path(root) / "Data.xml");
            const std::size_t at = dataXml.find("<entry id=\"" + video.id + "\"");
            return at == std::string::npos ? std::string() : dataXml.substr(at, dataXml.find("</entry>", at) - at);
        };
        EXPECT_NE(entryOf(), "");
        EXPECT_EQ(entryOf().find("Thumbnails/"), std::string::npos) << entryOf();

        // Still refused: the video is not listed again, its thumbnail is
        // asked for again, and the run says which one failed.
        const std::size_t asked = standIn.requestsTo(thumbnailPath).size();
        std::string errorText;
        EXPECT_EQ(backup(list, "1/1/2001", &errorText), 511);
        for (const std::string& listed : ids(list)) EXPECT_NE(listed, video.id);
        EXPECT_GT(standIn.requestsTo(thumbnailPath).size(), asked);
        EXPECT_NE(errorText.find("(video " + video.id + ")"), std::string::npos) << errorText;
        // The host asked and what answered there.
        EXPECT_NE(errorText.find(") from 127.0.0.1:"), std::string::npos) << errorText;
        EXPECT_NE(errorText.find(c.notFound ? "The server answered 404 Not Found" : "The answer ended after"),
                  std::string::npos)
            << errorText;
        EXPECT_EQ(column("ImageExtension", "ItemID", video.id), std::vector<std::string>{"ThumbnailMissing"});

        // Answered: stored alone, named by the entry, the row done with it.
        standIn.setThumbnail404(false);
        standIn.setThumbnailShort(false);
        ASSERT_EQ(backup(list, "1/1/2001", &errorText), 1) << errorText;
        for (const std::string& listed : ids(list)) EXPECT_NE(listed, video.id);
        EXPECT_EQ(readFile(thumbnails() / YoutubeNames::thumbnailName(name.text())), standIn.thumbnailBody(video.id));
        EXPECT_EQ(column("ImageExtension", "ItemID", video.id), std::vector<std::string>{""});
        EXPECT_NE(entryOf().find("Thumbnails/" + YoutubeNames::thumbnailName(name.text())), std::string::npos)
            << entryOf();
        const std::size_t stored = standIn.requestsTo(thumbnailPath).size();
        ASSERT_EQ(backup(list), 1);
        EXPECT_EQ(standIn.requestsTo(thumbnailPath).size(), stored);
    }
}

// While a video is recorded the next listed video's thumbnail is already
// requested (the first one's right after the listing); a read-ahead answer
// that failed counts as that video's first attempt, the retry fetches anew.
// After the last video the kept connections are closed.
TEST_F(YoutubeCoreTest, TheNextThumbnailIsOnItsWayWhileAVideoIsRecorded) {
    const auto videos = standIn.videos();
    ASSERT_EQ(videos.size(), 3u);
    const auto thumbnailRequests = [&](const std::string& id) {
        return standIn.requestsTo("/vi/" + id + "/default.jpg").size();
    };
    // The request comes from the read-ahead's own thread: waited for, bounded.
    const auto requestedSoon = [&](const std::string& id) {
        for (int tries = 0; tries < 2000 && thumbnailRequests(id) == 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return thumbnailRequests(id) != 0;
    };
    standIn.setThumbnail404For(videos[1].id, true);
    std::string list;
    ASSERT_EQ(backup(list), 1);
    ASSERT_EQ(ids(list), (std::vector<std::string>{videos[0].id, videos[1].id, videos[2].id}));
    EXPECT_TRUE(requestedSoon(videos[0].id)) << "the first thumbnail is read ahead after the listing";

    int saved = 0;
    record(videos[0].id, false, &saved);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(thumbnailRequests(videos[0].id), 1u) << "taken from the read-ahead, not asked again";
    EXPECT_TRUE(requestedSoon(videos[1].id)) << "the next thumbnail is read ahead before its own record";

    standIn.setThumbnail404For(videos[1].id, false);
    record(videos[1].id, false, &saved);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(thumbnailRequests(videos[1].id), 2u) << "the failed answer read ahead, then the retry";
    EXPECT_EQ(readFile(thumbnails() / "Clip 2.jpg"), standIn.thumbnailBody(videos[1].id));

    record(videos[2].id, false, &saved);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(thumbnailRequests(videos[2].id), 1u);
    EXPECT_EQ(readFile(thumbnails() / "Clip 3.jpg"), standIn.thumbnailBody(videos[2].id));
    EXPECT_EQ(YoutubeHttp::connections().idleConnections(), 0u) << "no connection kept after the last video";
    EXPECT_EQ(recordedError(), 0);
}

TEST_F(YoutubeCoreTest, RenamedVideoGetsTheNewNameAndItsOldThumbnailGoesOnlyOnceTheNewOneIsStored) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    const auto videos = standIn.videos();
    record(videos[0].id);
    ASSERT_EQ(files(thumbnails()), std::vector<std::string>{"Clip 1.jpg"});

    standIn.touchVideo(videos[0].id, videos[0].updated + 3600, "Beach day");
    // The videos as the plug-in has them on the drive when it records: the
    // older copy, and the new one written under the new name.
    const auto videoFiles = [this] {
        std::vector<std::string> mp4s;
        for (const std::string& f : files(root))
            if (f.size() > 4 && f.substr(f.size() - 4) == ".mp4") mp4s.push_back(f);
        return mp4s;
    };
    putFile(fs::path(root) / "Clip 1.mp4", "old video");
    putFile(fs::path(root) / "Beach day.mp4", "new video");
    // The new thumbnail cannot be fetched: the renamed video is recorded all
    // the same under its new name, its older copy and the old video's
    // thumbnail go, and the next run fetches the thumbnail alone.
    standIn.setThumbnail404(true);
    ASSERT_EQ(backup(list), 1);
    Buffer name(kYoutubeNameBufferSize), old(kYoutubeNameBufferSize), error;
    bool changed = false;
    std::string id = videos[0].id;
    ASSERT_EQ(getUniqueFileName(core, id.data(), name.data(), changed, old.data(), error.data()), 1);
    EXPECT_EQ(name.text(), "Beach day.mp4");
    EXPECT_TRUE(changed);
    EXPECT_EQ(old.text(), "Clip 1.mp4");
    EXPECT_EQ(saveVideoBackupMetadata(core, id.data(), false, error.data()), kYoutubeRecordedWithoutThumbnail);
    EXPECT_EQ(endSaves(), 1);
    EXPECT_TRUE(files(thumbnails()).empty());
    EXPECT_EQ(videoFiles(), std::vector<std::string>{"Beach day.mp4"});
    EXPECT_EQ(column("DerivedItemName", "ItemID", videos[0].id), std::vector<std::string>{"Beach day.mp4"});

    standIn.setThumbnail404(false);
    ASSERT_EQ(backup(list), 1);
    for (const std::string& listed : ids(list)) EXPECT_NE(listed, videos[0].id);
    EXPECT_EQ(files(thumbnails()), std::vector<std::string>{"Beach day.jpg"});
    EXPECT_EQ(column("DerivedItemName", "ItemID", videos[0].id), std::vector<std::string>{"Beach day.mp4"});
    EXPECT_EQ(videoFiles(), std::vector<std::string>{"Beach day.mp4"});
}

// A run cut at the row update of a renamed video (the update refused by the
// database, as a kill there leaves it): the old thumbnail and the older copy
// of the video are already gone and the row still names the old video, so
// nothing is left that no row names, and the next run completes the rename.
TEST_F(YoutubeCoreTest, ARenameCutAtTheRowUpdateLeavesNoThumbnailThatNoRowNames) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    const auto videos = standIn.videos();
    record(videos[0].id);
    ASSERT_EQ(files(thumbnails()), std::vector<std::string>{"Clip 1.jpg"});
    standIn.touchVideo(videos[0].id, videos[0].updated + 3600, "Beach day");

    const auto refuseUpdates = [this](bool refuse) {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        session << (refuse ? "CREATE TRIGGER cut BEFORE UPDATE ON backupmetadata BEGIN SELECT RAISE(ABORT, 'cut'); END"
                           : "DROP TRIGGER cut"),
            Poco::Data::Keywords::now;
    };
    // The older copy, and the new one written under the new name.
    putFile(fs::path(root) / "Clip 1.mp4", "old video");
    putFile(fs::path(root) / "Beach day.mp4", "new video");
    refuseUpdates(true);
    ASSERT_EQ(backup(list), 1);
    record(videos[0].id);
    EXPECT_EQ(files(thumbnails()), std::vector<std::string>{"Beach day.jpg"});
    EXPECT_EQ(column("DerivedItemName", "ItemID", videos[0].id), std::vector<std::string>{"Clip 1.mp4"});
    EXPECT_FALSE(fs::exists(fs::path(root) / "Clip 1.mp4"));
    EXPECT_TRUE(fs::exists(fs::path(root) / "Beach day.mp4"));

    refuseUpdates(false);
    ASSERT_EQ(backup(list), 1);
    EXPECT_EQ(record(videos[0].id), "Beach day.mp4");
    EXPECT_EQ(files(thumbnails()), std::vector<std::string>{"Beach day.jpg"});
    EXPECT_EQ(column("DerivedItemName", "ItemID", videos[0].id), std::vector<std::string>{"Beach day.mp4"});
}

TEST_F(YoutubeCoreTest, AChangedVideoUnderTheSameTitleKeepsItsName) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    const auto videos = standIn.videos();
    record(videos[0].id);
    standIn.touchVideo(videos[0].id, videos[0].updated + 3600);
    ASSERT_EQ(backup(list), 1);
    Buffer name(kYoutubeNameBufferSize), old(kYoutubeNameBufferSize), error;
    bool changed = true;
    std::string id = videos[0].id;
    ASSERT_EQ(getUniqueFileName(core, id.data(), name.data(), changed, old.data(), error.data()), 1);
    EXPECT_EQ(name.text(), "Clip 1.mp4");
    EXPECT_FALSE(changed);
}

TEST_F(YoutubeCoreTest, StopMakesTheNextRecordAnswerTheRecordedCodeAndWriteNothing) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    Buffer error;
    ASSERT_EQ(stopBackup(core, error.data()), 1);
    std::string id = standIn.videos()[0].id;
    EXPECT_EQ(saveVideoBackupMetadata(core, id.data(), false, error.data()), 0);
    EXPECT_EQ(endSaves(), 1);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_TRUE(files(thumbnails()).empty());
}

class YoutubeRetryTest : public YoutubeCoreTest {
protected:
    std::map<std::string, std::string> extraSettings() override { return {{"plugin.retryAttempts", value}}; }
    std::string value;
};

TEST_F(YoutubeRetryTest, MissingOrUnusableRetryCountIsAConfigurationError) {
    for (const char* v : {"-", "0", "three"}) {
        SCOPED_TRACE(v);
        Buffer error;
        deleteObject(core, error.data());
        core = nullptr;
        value = v;
        writeConfiguration(config.path(), standIn, extraSettings());
        core = createObject(folder.c_str(), folder.c_str(), error.data());
        ASSERT_NE(core, nullptr);
        standIn.clearRequests();
        std::string list;
        std::string errorText;
        const int result = backup(list, "1/1/2001", &errorText);
        EXPECT_NE(result, 1);
        EXPECT_NE(result, 511);
        EXPECT_NE(errorText, "");
        EXPECT_TRUE(standIn.requests().empty());
    }
}

class YoutubeManyVideosTest : public YoutubeCoreTest {
protected:
    YoutubeManyVideosTest() : YoutubeCoreTest(options()) {}
    static YouTubeStandIn::Options options() {
        YouTubeStandIn::Options o;
        o.videos = 60;
        o.pageSize = 25;
        return o;
    }
};

TEST_F(YoutubeManyVideosTest, TheListCrossesWholeWhateverItsLength) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    EXPECT_GT(list.size(), kYoutubeNameBufferSize);
    EXPECT_EQ(ids(list).size(), 60u);
    EXPECT_EQ(list.back(), ';');
}

class YoutubeUntidyTest : public YoutubeCoreTest {
protected:
    YoutubeUntidyTest() : YoutubeCoreTest(options()) {}
    static YouTubeStandIn::Options options() {
        YouTubeStandIn::Options o;
        o.videos = 6;
        o.pageSize = 4;
        o.untidy = true;
        return o;
    }
};

TEST_F(YoutubeUntidyTest, FileNamesFollowTheTitlesRules) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    const auto videos = standIn.videos();
    std::map<std::string, std::string> names;
    for (const std::string& id : ids(list)) names[id] = record(id);
    EXPECT_EQ(names[videos[0].id], "Holiday clip.mp4");
    EXPECT_EQ(names[videos[4].id], "Holiday clip(1).mp4");
    EXPECT_EQ(names[videos[1].id], "SUNSET.MOV.mp4");
    EXPECT_EQ(names[videos[2].id], "\xC3\x84rger \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC.mp4");
    EXPECT_EQ(names[videos[5].id], "Party.avi.mp4");
    // The long title is cut to fit a file name, with its extension kept.
    EXPECT_LE(names[videos[3].id].size(), 255u);
    EXPECT_EQ(names[videos[3].id].substr(names[videos[3].id].size() - 4), ".mp4");
    EXPECT_EQ(files(thumbnails()).size(), 6u);
}

// Titles that would name hidden files: a path up and out, a leading dot,
// the site's extension alone. Each gets a visible name of its own.
class YoutubeHiddenTitlesTest : public YoutubeCoreTest {
protected:
    YoutubeHiddenTitlesTest() : YoutubeCoreTest(options()) {}
    static YouTubeStandIn::Options options() {
        YouTubeStandIn::Options o;
        o.videos = 11;
        o.pageSize = 4;
        o.untidy = true;
        return o;
    }
};

TEST_F(YoutubeHiddenTitlesTest, TitlesWithALeadingDotGetVisibleNames) {
    std::string list;
    ASSERT_EQ(backup(list), 1);
    const auto videos = standIn.videos();
    std::map<std::string, std::string> names;
    for (const std::string& id : ids(list)) names[id] = record(id);
    EXPECT_EQ(names[videos[8].id], "_.._.._escape.mp4");
    EXPECT_EQ(names[videos[9].id], "_.hidden.mp4");
    EXPECT_EQ(names[videos[10].id], "_.mp4");
    for (const auto& [id, name] : names) {
        EXPECT_NE(name.front(), '.') << id;
        EXPECT_EQ(column("DerivedItemName", "ItemID", id), std::vector<std::string>{name});
    }
    for (const auto& file : files(thumbnails())) EXPECT_NE(file.front(), '.') << file;
}

// Twin titles named within one open group of rows still get two names: the
// naming reads the rows not committed yet.
TEST_F(YoutubeUntidyTest, TwinTitlesOfOneGroupGetTwoNames) {
    const auto clock = std::make_shared<TestClock>();
    const ScopedClock clockScope(clock);
    std::string list;
    ASSERT_EQ(backup(list), 1);
    const auto videos = standIn.videos();
    std::map<std::string, std::string> names;
    for (const std::string& id : ids(list)) names[id] = recordInSession(id);
    EXPECT_EQ(names[videos[0].id], "Holiday clip.mp4");
    EXPECT_EQ(names[videos[4].id], "Holiday clip(1).mp4");
    EXPECT_EQ(endSaves(), 1);
    EXPECT_EQ(column("DerivedItemName", "ItemID", videos[4].id), std::vector<std::string>{"Holiday clip(1).mp4"});
    EXPECT_EQ(files(thumbnails()).size(), 6u);
}

}  // namespace
}  // namespace youtube_test
