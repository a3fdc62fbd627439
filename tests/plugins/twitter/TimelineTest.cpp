// Saving timeline pages and walking both timelines against the loopback
// stand-in, onto a temp drive with the real channel and item database.
#include "OpenChannel.h"
#include "TwitterTestFixture.h"

#include "TwitterStandIn.h"

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>

#include "PluginCoreSeams.h"
#include "plugins/twitter/core/DownloadTweetActivity.h"
#include "plugins/twitter/core/TwitterDbInterface.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>

using Kelvoda_Plugin_Twitter::DownloadTweetActivity;
using Kelvoda_Plugin_Twitter::TwitterDbInterface;
using Timeline = TwitterStandIn::Timeline;

namespace twitter_test {
namespace {

class TimelineTest : public TwitterDriveTest {
protected:
    void SetUp() override {
        // The base goes first, because the database path used below comes from it.
        TwitterDriveTest::SetUp();
        Kelvoda_Plugin_Twitter::TwitterHttpSettings settings;
        settings.apiHost = server.options().apiHost;
        settings.caFile = server.caFile().string();
        m_twitterHttpSettingsSeam.emplace(settings);
        db.setConnectionString(dbPath);
        // The run's channel, as the backup's frame holds it around the walk.
        Kelvoda_Plugin_Core::HostServiceClientMac().connect();
    }
    void TearDown() override {
        // A hook may hold references to local variables of a test body that has already returned,
        // so it is removed before the rest is taken down.
        server.setRequestHook({});
        TwitterDriveTest::TearDown();
    }
    void prepare(DownloadTweetActivity& activity, Poco::DateTime from = Poco::DateTime(2001, 1, 1)) {
        const auto& o = server.options();
        activity.setData(server.userTimelineURL(), server.mentionsTimelineURL(), o.token, o.tokenSecret, o.consumerKey,
                         o.consumerSecret, o.verifier, dbPath, from);
    }
    // One whole run of the activity, as the backup entry makes it.
    void runOnce() {
        // Clears a stop that a hook or an earlier run has set; otherwise the run would end before
        // it fetched anything.
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setBackupState(false);
        const OpenChannel channel;
        // A new activity for each run means that what a later run knows of an earlier one comes
        // from the drive and the database. It is destroyed before the channel declared above it.
        DownloadTweetActivity activity;
        prepare(activity);
        activity.runActivity();
    }
    // Status files on the drive.
    std::vector<std::string> statusFiles() {
        // Data.xml lies among the status files and is left out. The result is compared with sorted
        // lists, so it relies on files() giving the names in order.
        std::vector<std::string> out;
        for (const auto& name : files(root))
            if (name.size() > 4 && name.substr(name.size() - 4) == ".xml" && name != "Data.xml") out.push_back(name);
        return out;
    }
    std::vector<std::string> servedFiles() {
        std::vector<std::string> out;
        for (auto t : {Timeline::User, Timeline::Mentions})
            for (const auto& s : server.statuses(t)) out.push_back(s.id + ".xml");
        // Sorted as text and not by number, to match the names on the drive. A status served in
        // both timelines would be listed twice.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Without statuses this still gives a well-formed page with an empty list, which is a
    // different input from an empty body.
    static std::string page(const std::vector<std::string>& statuses) {
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<statuses type=\"array\">\n";
        for (const auto& s : statuses) body += s;
        return body + "</statuses>\n";
    }
    std::string status(const std::string& id, const std::string& created, const std::string& user = "5000") {
        return "<status>\n<created_at>" + created + "</created_at>\n<id>" + id + "</id>\n<text>t" + id +
               "</text>\n<user><id>" + user + "</id><name>n</name><screen_name>s</screen_name><profile_image_url>" +
               server.pictureURL(user) + "</profile_image_url></user>\n</status>\n";
    }

    TwitterStandIn server;
    TwitterDbInterface db;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedHttpSettings<Kelvoda_Plugin_Twitter::TwitterHttp>> m_twitterHttpSettingsSeam;
};

const char* const kLate = "Sat Mar 05 16:07:09 +0000 2011";
const char* const kLater = "Sat Mar 05 17:07:09 +0000 2011";
const char* const kLatest = "Sat Mar 05 18:07:09 +0000 2011";
// Exactly the from date of 2011-01-01 that the page tests pass, to check the border itself. kEarly
// lies before it, the three March dates after it and an hour apart.
const char* const kAtFrom = "Sat Jan 01 00:00:00 +0000 2011";
const char* const kEarly = "Sat Jan 01 00:00:00 +0000 2005";

TEST_F(TimelineTest, PageOutcomes) {
    const Poco::DateTime from(2011, 1, 1);
    // Outcome 16 ends the walk, 14 goes on with a further max page and 15 with a further since
    // page. A single status ends it too: max_id includes the status it names, so a page of one
    // brings nothing older. Saving stops at the first status that is not newer than the from date,
    // so "second older" writes 23 and skips 21, although 21 is new enough.
    const struct {
        const char* name;
        std::vector<std::string> statuses;
        const char* mode;
        int outcome;
        std::vector<std::string> written;
    } cases[] = {
        {"empty list", {}, "MaxID", 16, {}},
        {"one status", {status("11", kLate)}, "MaxID", 16, {"11.xml"}},
        {"first at the from date", {status("12", kAtFrom), status("13", kEarly)}, "MaxID", 16, {}},
        {"second older", {status("23", kLatest), status("22", kEarly), status("21", kLater)}, "MaxID", 16, {"23.xml"}},
        {"all newer, max",
         {status("33", kLatest), status("32", kLater), status("31", kLate)},
         "MaxID",
         14,
         {"31.xml", "32.xml", "33.xml"}},
        {"all newer, since", {status("43", kLatest), status("42", kLater)}, "SinceID", 15, {"42.xml", "43.xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The files go before each case but the rows stay, which is why the count at the end
        // covers the statuses of the whole table.
        for (const auto& f : statusFiles()) fs::remove(fs::path(root) / f);
        DownloadTweetActivity activity;
        prepare(activity, from);
        // The last argument says whether this is the first page of a walk. With false no bookmark
        // row is created, as the row count at the end shows.
        EXPECT_EQ(activity.saveTweetData(page(c.statuses), c.mode, "user_timeline", false), c.outcome);
        EXPECT_EQ(statusFiles(), c.written);
    }
    DownloadTweetActivity activity;
    prepare(activity, from);
    EXPECT_EQ(activity.saveTweetData("", "MaxID", "user_timeline", false), 16);
    // With the stop already set, a page that would otherwise give 14 gives 16 and stores none of
    // its statuses.
    Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setBackupState(true);
    EXPECT_EQ(activity.saveTweetData(page({status("51", kLate), status("50", kLate)}), "MaxID", "user_timeline", false),
              16);
    EXPECT_EQ(rowCount(), 8);  // the seven stored statuses and their author, no bookmark
}

TEST_F(TimelineTest, FirstPageWritesBothBookmarksOnceThePageIsStored) {
    DownloadTweetActivity activity;
    prepare(activity, Poco::DateTime(2011, 1, 1));
    // Placed first on the page, where the newest status belongs. It is skipped, so the since
    // bookmark has to come from 63, the first status that was stored.
    const std::string unreadable = "<status><created_at>no date</created_at><id>99</id></status>\n";
    EXPECT_EQ(
        activity.saveTweetData(page({unreadable, status("63", kLatest), status("62", kLater), status("61", kLate)}),
                               "MaxID", "user_timeline", true),
        14);
    EXPECT_EQ(db.getSinceID(), "63");
    EXPECT_EQ(db.getMaxID(), "61");
    // A page of the user timeline leaves the bookmarks of the mentions alone; the two timelines
    // keep separate rows.
    EXPECT_FALSE(db.isExists(TwitterDbInterface::kMaxIDMentions));

    // A later max page moves only the max row, to its last stored status.
    EXPECT_EQ(activity.saveTweetData(page({status("61", kLate), status("60", kLate)}), "MaxID", "user_timeline", false),
              14);
    EXPECT_EQ(db.getMaxID(), "60");
    EXPECT_EQ(db.getSinceID(), "63");
}

TEST_F(TimelineTest, PageCutShortByAStopMovesNoBookmark) {
    DownloadTweetActivity activity;
    prepare(activity, Poco::DateTime(2011, 1, 1));
    // The max row has to exist beforehand, so that the test can tell a bookmark that stayed from
    // one that was not written. 8 is the result expected of creating it.
    ASSERT_EQ(
        db.createTypeEntry("70", Poco::DateTime(2011, 6, 1), Poco::DateTime(2011, 6, 1), TwitterDbInterface::kMaxID),
        8);
    // The stop comes with the picture request of the first status, 69, which happens before its
    // file is written. So neither status is stored and the max row stays at 70.
    server.setRequestHook([](const TwitterStandIn::Request& r) {
        if (r.path.rfind("/pic/", 0) == 0)
            Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setBackupState(true);
    });
    EXPECT_EQ(
        activity.saveTweetData(page({status("69", kLatest), status("68", kLater)}), "MaxID", "user_timeline", false),
        16);
    EXPECT_EQ(db.getMaxID(), "70");
    EXPECT_EQ(statusFiles(), std::vector<std::string>{});
}

TEST_F(TimelineTest, FirstRunWalksBothTimelinesIntoThePast) {
    runOnce();
    const auto user = server.timelineRequests(Timeline::User);
    const auto mentions = server.timelineRequests(Timeline::Mentions);
    // The first request asks without an id and the second from the oldest id received. That page
    // brings back the same status alone, which ends the walk.
    ASSERT_EQ(user.size(), 2u);
    EXPECT_FALSE(user[0].has("max_id"));
    EXPECT_FALSE(user[0].has("since_id"));
    EXPECT_EQ(user[1].parameter("max_id"), server.statuses(Timeline::User).back().id);
    ASSERT_EQ(mentions.size(), 2u);
    for (const auto& r : server.requests()) {
        // Picture requests are left out, as the check concerns the signed timeline addresses. On a
        // failure the message shows the address without its query.
        if (r.path.find("/statuses/") != std::string::npos) {
            EXPECT_TRUE(r.signatureValid) << r.target.substr(0, r.target.find('?'));
        }
    }
    EXPECT_EQ(statusFiles(), servedFiles());
    EXPECT_EQ(db.getSinceID(), server.statuses(Timeline::User).front().id);
    EXPECT_EQ(db.getMaxIDMentions(), server.statuses(Timeline::Mentions).back().id);
    EXPECT_FALSE(files(resources()).empty());
    EXPECT_EQ(recordedError(), 0);
    // One pause for each of the four timeline requests, two per timeline.
    EXPECT_EQ(pauses().size(), 4u);
}

TEST_F(TimelineTest, PlainHttpAddressIsSignedAsHttp) {
    TwitterStandIn::Options options;
    options.tls = false;
    TwitterStandIn plain(options);
    DownloadTweetActivity activity;
    const auto& o = plain.options();
    activity.setData(plain.userTimelineURL(), plain.mentionsTimelineURL(), o.token, o.tokenSecret, o.consumerKey,
                     o.consumerSecret, o.verifier, dbPath, Poco::DateTime(2001, 1, 1));
    activity.runActivity();
    // No OpenChannel frames this run as it does in runOnce, so the channel is released by hand
    // before the results are checked.
    _releasePluginChannel();
    const auto user = plain.timelineRequests(Timeline::User);
    ASSERT_FALSE(user.empty());
    for (const auto& r : user) EXPECT_TRUE(r.signatureValid);
    EXPECT_EQ(recordedError(), 0);
}

TEST_F(TimelineTest, PagesPicturesAndLinksOfARunShareAKeptConnection) {
    TwitterStandIn::Options options;
    options.untidy = true;
    TwitterStandIn busy(options);
    Kelvoda_Plugin_Twitter::TwitterHttpSettings settings;
    settings.apiHost = busy.options().apiHost;
    settings.caFile = busy.caFile().string();
    m_twitterHttpSettingsSeam.emplace(settings);
    DownloadTweetActivity activity;
    const auto& o = busy.options();
    activity.setData(busy.userTimelineURL(), busy.mentionsTimelineURL(), o.token, o.tokenSecret, o.consumerKey,
                     o.consumerSecret, o.verifier, dbPath, Poco::DateTime(2001, 1, 1));
    activity.runActivity();
    _releasePluginChannel();

    const auto requests = busy.requests();
    const auto count = [&](const char* prefix) {
        return std::count_if(requests.begin(), requests.end(),
                             [&](const TwitterStandIn::Request& r) { return r.path.rfind(prefix, 0) == 0; });
    };
    // These counts make sure that the run sent at least eight requests of three kinds; with fewer,
    // a low number of connections would show nothing.
    ASSERT_GE(count("/1/statuses/"), 4);
    ASSERT_GE(count("/pic/"), 3);
    ASSERT_GE(count("/redirect/"), 1);
    EXPECT_EQ(recordedError(), 0);
    // One verified handshake serves the run instead of one per request.
    EXPECT_LE(busy.connectionsAccepted(), 2u) << requests.size() << " requests";
}

TEST_F(TimelineTest, LaterRunFetchesEveryNewStatusOnce) {
    runOnce();
    const int rowsBefore = rowCount();
    // 250 statuses do not fit on one page of 200, so the run has to go on to further pages.
    server.addStatuses(Timeline::User, 250, true);
    server.clearRequests();
    runOnce();
    EXPECT_EQ(statusFiles(), servedFiles());
    EXPECT_EQ(rowCount(), rowsBefore + 250 + 1);  // the statuses and the retweeted author
    const auto user = server.timelineRequests(Timeline::User);
    ASSERT_GE(user.size(), 3u);
    // The later pages must still carry the since_id of the first one. If it moved up during the
    // walk, the statuses between the old and the new value would be skipped.
    const std::string storedSince = user[0].parameter("since_id");
    for (const auto& r : user) {
        if (r.has("since_id")) {
            EXPECT_EQ(r.parameter("since_id"), storedSince);
        }
    }
    // The bookmark ends at the newest status, the first of the list, although the walk stores
    // older ones after it.
    EXPECT_EQ(db.getSinceID(), server.statuses(Timeline::User).front().id);
    EXPECT_EQ(recordedError(), 0);

    // A third run finds nothing new and writes nothing.
    const int rows = rowCount();
    runOnce();
    EXPECT_EQ(rowCount(), rows);
}

// An author's row carries the date of its newest status, whichever page or
// run met it first: a first run walks into the past, a later one from its
// bookmark on.
TEST_F(TimelineTest, EveryAuthorsRowCarriesItsNewestStatusDate) {
    const auto expectNewestDates = [&] {
        // Maps an author to the newest creation time. A missing entry starts at 0, so the first
        // status replaces it. Retweets are left out, because their rows belong to the retweeted
        // author.
        std::map<std::string, std::int64_t> newest;
        for (auto t : {Timeline::User, Timeline::Mentions})
            for (const auto& s : server.statuses(t))
                if (!s.retweet) newest[s.userId] = std::max(newest[s.userId], s.created);
        for (const auto& [user, created] : newest) {
            SCOPED_TRACE(user);
            // The comparison with a list of one value also shows that the author has a single row,
            // however many pages or runs it appeared in.
            EXPECT_EQ(column("ItemUpdatedOn", "ItemID", user),
                      std::vector<std::string>{db.convertToString(
                          Poco::DateTime(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(created))))});
        }
    };
    runOnce();
    expectNewestDates();
    // Both timelines get new statuses, as an author may have its newest one in either.
    server.addStatuses(Timeline::User, 250, false);
    server.addStatuses(Timeline::Mentions, 30, false);
    runOnce();
    expectNewestDates();
    EXPECT_EQ(recordedError(), 0);
}

// A walk commits its statuses, authors and bookmarks in groups of about a
// second, each after a sync of the drive, not one commit per status or page.
TEST_F(TimelineTest, AWalkCommitsInGroupsNotOncePerStatus) {
    runOnce();
    const int rowsBefore = rowCount();
    server.addStatuses(Timeline::User, 250);
    int commits = 0;
    {
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setBackupState(false);
        // The parts of runOnce are written out here because the commit hook has to be set after
        // the channel is open and removed before it closes.
        const OpenChannel channel;
        // After the channel's own hook: this one counts every commit.
        const ScopedBeforeCommit hook([&commits] {
            ++commits;
            return true;
        });
        DownloadTweetActivity activity;
        prepare(activity);
        activity.runActivity();
    }
    EXPECT_EQ(statusFiles(), servedFiles());
    EXPECT_EQ(rowCount(), rowsBefore + 250);
    EXPECT_EQ(db.getSinceID(), server.statuses(Timeline::User).front().id);
    // One commit for each status would make at least 250.
    EXPECT_LT(commits, 25) << commits << " commits";
    // Without this, a hook that is not called at all would pass the check above.
    EXPECT_GE(commits, 1);
}

TEST_F(TimelineTest, StopDuringTheWalkOfNewStatusesLosesNoneOfThem) {
    runOnce();
    server.addStatuses(Timeline::User, 250);
    // The since row before the interrupted run. The walk stores new statuses from the newest down,
    // so moving this row early would hide the older ones that were not yet fetched.
    const std::string since = db.getSinceID();
    int pictures = 0;
    server.setRequestHook([&pictures](const TwitterStandIn::Request& r) {
        // The fifth picture request sets the stop, so the run ends with part of the statuses
        // stored. runOnce clears the flag at its start, which makes it the hook that stops this
        // run and not a leftover.
        if (r.path.rfind("/pic/", 0) == 0 && ++pictures == 5)
            Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setBackupState(true);
    });
    runOnce();
    server.setRequestHook({});
    // The walk did not end: the since row stays where it was.
    EXPECT_EQ(db.getSinceID(), since);
    EXPECT_LT(statusFiles().size(), servedFiles().size());
    // With the since row unmoved, this run asks for the same range again and fills in what is
    // missing.
    runOnce();
    EXPECT_EQ(statusFiles(), servedFiles());
    EXPECT_EQ(db.getSinceID(), server.statuses(Timeline::User).front().id);
}

TEST_F(TimelineTest, StopInTheMiddleOfAPageLosesNothing) {
    server.addStatuses(Timeline::User, 30);
    int pictures = 0;
    server.setRequestHook([&pictures](const TwitterStandIn::Request& r) {
        if (r.path.rfind("/pic/", 0) == 0 && ++pictures == 2)
            Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setBackupState(true);
    });
    runOnce();
    EXPECT_LT(statusFiles().size(), servedFiles().size());
    // The stop during the user timeline also keeps the second timeline from being asked for.
    EXPECT_TRUE(server.timelineRequests(Timeline::Mentions).empty());
    server.setRequestHook({});
    runOnce();
    EXPECT_EQ(statusFiles(), servedFiles());
}

TEST_F(TimelineTest, RejectedTokenEndsTheRunWith511AndNoMentionsRequest) {
    Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setRetryAttempts("3");
    // As many rejections as attempts, so no request gets through. Error 511 is recorded, the whole
    // run stops and the mentions are not tried.
    server.setFail401(3);
    runOnce();
    std::string text;
    EXPECT_EQ(recordedError(&text), 511);
    EXPECT_EQ(text, "Invalid Auth Token");
    EXPECT_TRUE(stopped());
    EXPECT_EQ(server.timelineRequests(Timeline::User).size(), 3u);
    EXPECT_TRUE(server.timelineRequests(Timeline::Mentions).empty());
    EXPECT_EQ(rowCount(), 0);
    // The wait grows by a second with each attempt and also follows the last one.
    EXPECT_EQ(pauses(),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                                                      std::chrono::milliseconds(3000)}));
}

TEST_F(TimelineTest, OneRejectionThenSuccessStoresNoError) {
    Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setRetryAttempts("3");
    // Two attempts remain after this rejection. The error is recorded once they are used up, not
    // at the first 401.
    server.setFail401(1);
    runOnce();
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(statusFiles(), servedFiles());
}

TEST_F(TimelineTest, PagesThatNeverCameAreAnErrorOfTheRun) {
    // Both attempts at the user timeline fail. Unlike a rejected token this costs one timeline and
    // does not stop the run.
    server.setFail500(2);
    runOnce();
    EXPECT_NE(recordedError(), 0);
    EXPECT_FALSE(stopped());
    // Without a max row the next run starts this timeline from the beginning.
    EXPECT_FALSE(db.isExists(TwitterDbInterface::kMaxID));
    // The mentions timeline still ran.
    EXPECT_TRUE(db.isExists(TwitterDbInterface::kMaxIDMentions));
}

TEST_F(TimelineTest, APageThatLeadsBackToItselfEndsTheWalkAsAnError) {
    // The walk into the past never moves: the timeline is cut short there.
    server.setIgnoreMaxId(true);
    runOnce();
    EXPECT_NE(recordedError(), 0);
    EXPECT_LE(server.timelineRequests(Timeline::User).size(), 3u) << "the same page is not asked for again and again";
    // A later run (new statuses, walk from the newest) that meets it too.
    server.setIgnoreMaxId(false);
    // The recorded error outlasts a run, so it has to be cleared for the check below to speak of
    // this run alone.
    Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setErrorDetails(0, "");
    runOnce();
    EXPECT_EQ(recordedError(), 0);
    server.addStatuses(Timeline::User, 3);
    server.setIgnoreMaxId(true);
    runOnce();
    EXPECT_NE(recordedError(), 0);
}

TEST_F(TimelineTest, CutOffPageIsFetchedAgainNextRun) {
    server.setTruncatePages(true);
    runOnce();
    EXPECT_NE(recordedError(), 0);
    // A page that is cut off stores none of its statuses, not even those that arrived whole, and
    // the next run gets them all.
    EXPECT_EQ(statusFiles(), std::vector<std::string>{});
    server.setTruncatePages(false);
    runOnce();
    EXPECT_EQ(statusFiles(), servedFiles());
}

TEST_F(TimelineTest, NoAttemptsMeansNoRequestAndNoRow) {
    Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setRetryAttempts("0");
    runOnce();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(rowCount(), 0);
}

// An author whose picture could not be stored is asked for again on later
// runs, also when none of its statuses comes again, until the picture lies
// where its statuses' entries look for it; then no more.
TEST_F(TimelineTest, APictureThatFailedIsAskedForAgainOnLaterRunsUntilItIsStored) {
    // "5001" posts neither timeline's oldest status, which a later run's
    // walk into the past reads again.
    const std::string author = "5001";
    // Counts since the last clearRequests, which nextRun calls, so the numbers below are for a
    // single run.
    const auto pictureRequests = [&] {
        int n = 0;
        for (const auto& r : server.requests()) n += r.path == "/pic/" + author ? 1 : 0;
        return n;
    };
    const auto nextRun = [&] {
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setErrorDetails(0, "");
        server.clearRequests();
        runOnce();
    };
    server.setPictureStatus(author, 404);
    runOnce();
    EXPECT_EQ(statusFiles(), servedFiles());
    // The entry names the picture file even though it could not be fetched. A later run therefore
    // has to store it under exactly this name.
    EXPECT_NE(read(fs::path(root) / "Data.xml").find("Resources/" + author + ".jpg"), std::string::npos);
    EXPECT_FALSE(fs::exists(resources() / (author + ".jpg")));
    EXPECT_EQ(recordedError(), 502);

    nextRun();
    EXPECT_EQ(pictureRequests(), 2) << "asked again, on every attempt";
    EXPECT_EQ(recordedError(), 502) << "still missing: still a failure of the run";

    // The picture can now be served, so one request is enough. None of the author's statuses has
    // to come again for it.
    server.setPictureStatus(author, 200);
    nextRun();
    EXPECT_EQ(pictureRequests(), 1);
    EXPECT_EQ(read(resources() / (author + ".jpg")), server.pictureBody(author))
        << "under the name its statuses' entries give";
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(column("ImageExtension", "ItemID", author), std::vector<std::string>{"jpg"});
    EXPECT_EQ(statusFiles(), servedFiles());

    nextRun();
    EXPECT_EQ(pictureRequests(), 0) << "stored: not asked for again";
}

// A link whose host no name server knows stays in its status as posted; the
// run records which link of which status it could not follow.
TEST_F(TimelineTest, ALinkThatCannotBeFollowedIsRecordedWithTheLinkAndItsStatus) {
    // The ending .invalid is reserved and does not resolve, so the test needs no network to fail
    // here.
    const std::string link = "http://no-such-host.invalid/a1";
    const std::string id = server.addStatusWithText(Timeline::User, "read " + link + " now");
    runOnce();
    EXPECT_EQ(statusFiles(), servedFiles());
    EXPECT_NE(read(fs::path(root) / (id + ".xml")).find("read " + link + " now"), std::string::npos);
    EXPECT_NE(read(fs::path(root) / "Data.xml").find("read " + link + " now"), std::string::npos);
    std::string text;
    EXPECT_NE(recordedError(&text), 0);
    EXPECT_NE(text.find(link), std::string::npos) << text;
    // The id is part of the message because the link alone would not lead to the file it stands
    // in.
    EXPECT_NE(text.find("status " + id), std::string::npos) << text;
    EXPECT_FALSE(stopped());
}

TEST_F(TimelineTest, StatusWithAnIdThatIsNoNumberIsSkippedWithAnError) {
    // The status takes the front of the list, the place the since bookmark is taken from. The
    // bookmark has to come from the next status, at index 1.
    server.addStatusWithId(Timeline::User, "12ab");
    runOnce();
    EXPECT_NE(recordedError(), 0);
    std::vector<std::string> expected;
    for (const auto& name : servedFiles())
        if (name != "12ab.xml") expected.push_back(name);
    EXPECT_EQ(statusFiles(), expected);
    EXPECT_EQ(db.getSinceID(), server.statuses(Timeline::User)[1].id);
}

}  // namespace
}  // namespace twitter_test
