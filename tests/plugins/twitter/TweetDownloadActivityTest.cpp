// Profile pictures and status files written through the real channel onto a
// temp drive, pictures fetched from the loopback stand-in.
#include "TwitterTestFixture.h"

#include "TwitterStandIn.h"

#include "PluginCoreSeams.h"
#include "plugins/twitter/core/TweetDownloadActivity.h"
#include "plugins/twitter/core/TwitterDbInterface.h"

using Kelvoda_Plugin_Twitter::Tweet;
using Kelvoda_Plugin_Twitter::TweetDownloadActivity;
using Kelvoda_Plugin_Twitter::TwitterDbInterface;

namespace twitter_test {
namespace {

// Drives one download activity at a time against the loopback picture server and checks what it
// leaves in the files under root, the rows of the item database and the entries in Data.xml. The
// flag handed to run() picks the path: true stores the status, false fetches the author's picture
// into Resources. Every run() builds a fresh activity, so a later run knows of an earlier one only
// through the database and the drive. SetUp connects the channel before a test body starts,
// because the activities here are started without one of their own.
class TweetDownloadActivityTest : public TwitterDriveTest {
protected:
    void SetUp() override {
        TwitterDriveTest::SetUp();
        _connectPluginChannel();
        // Tests that expect no picture list this folder too, so it has to be there even when
        // nothing is stored in it.
        fs::create_directories(resources());
    }
    static void _connectPluginChannel() { Kelvoda_Plugin_Core::HostServiceClientMac().connect(); }

    // The picture address follows from userId alone, so two statuses of one user ask for the same
    // picture. The name holds a non-ASCII letter to show that UTF-8 reaches Data.xml unchanged. No
    // image extension is set; a test that looks for one in the entry sets it itself.
    Tweet tweet(const std::string& id, const std::string& userId) {
        Tweet t;
        t.setID(id);
        t.setUserID(userId);
        t.setProfileImageURL(server.pictureURL(userId));
        t.setUserName("Zoë");
        t.setUserScreenName("zoe");
        t.setTweetText("hello");
        t.setTweetContent("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<status><id>" + id + "</id></status>");
        t.setCreatedDateTime(Poco::DateTime(2011, 3, 5, 16, 7, 0));
        return t;
    }
    // Runs one activity; answers the extension it ends with.
    std::string run(const Tweet& t, bool isTweet) {
        // The data must be set before runActivity(), and the extension is read after tearDown(),
        // so it has to survive the teardown.
        TweetDownloadActivity activity;
        activity.initialize(dbPath);
        activity.setData(t, isTweet);
        activity.runActivity();
        activity.tearDown();
        return activity.getImageExtension();
    }
    std::string dataXml() { return read(fs::path(root) / "Data.xml"); }

    // Plain HTTP, so the fixture's tests need no certificate settings. The options have to be
    // changed before the server is constructed, hence the lambda inside the initializer.
    TwitterStandIn server{[] {
        TwitterStandIn::Options o;
        o.tls = false;
        return o;
    }()};
};

// Calls saveTweet() directly with content of its own, so the bytes on the drive come from that
// argument and not from the tweet. The sizes cover empty content, both sides of 8192, and a length
// of more than two such blocks.
TEST_F(TweetDownloadActivityTest, StatusFileHoldsTheContentWhateverItsSize) {
    std::vector<std::string> ids;
    for (std::size_t size : {std::size_t{0}, std::size_t{8192}, std::size_t{8193}, std::size_t{20000}}) {
        SCOPED_TRACE(size);
        std::string content(size, 'a');
        // The letters repeat every 26 bytes, which does not divide 8192: byte 0 is 'a' but byte
        // 8192 is 'c' (8192 % 26 = 2). A block of that size written twice or out of place
        // therefore changes the text and not just its length.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
        TweetDownloadActivity activity;
        activity.initialize(dbPath);
        // The size goes into the id, giving 1000, 9192, 9193 and 21000, so each round has its own
        // file and entry.
        Tweet t = tweet(std::to_string(1000 + size), "5000");
        t.setImageExtension("jpg");
        activity.setData(t, true);
        const std::string name = t.getID() + ".xml";
        EXPECT_EQ(activity.saveTweet(name, content), TweetDownloadActivity::kTweetStored);
        EXPECT_EQ(read(fs::path(root) / name), content);
        ids.push_back(t.getID());
    }
    // Entries reach Data.xml at the latest when the channel is released.
    _releasePluginChannel();
    // The closing quote is part of the search, so an id cannot match as the beginning of a longer
    // one.
    for (const auto& id : ids) EXPECT_NE(dataXml().find("<entry id=\"" + id + "\""), std::string::npos) << id;
}

TEST_F(TweetDownloadActivityTest, TweetRunWritesFileEntryAndRow) {
    Tweet t = tweet("4242", "5000");
    t.setImageExtension("png");
    t.setTweetText("first line\nsecond line\n");
    run(t, true);
    EXPECT_EQ(read(fs::path(root) / "4242.xml"), t.getTweetContent());
    EXPECT_EQ(column("ItemType", "ItemID", "4242"), std::vector<std::string>{"Tweet"});
    EXPECT_EQ(column("OriginalContainerId", "ItemID", "4242"), std::vector<std::string>{"Twitter_ID"});
    // The channel is not released here, so the entry must have reached Data.xml by the time run()
    // returns.
    const std::string xml = dataXml();
    EXPECT_NE(xml.find("template=\"Tree\""), std::string::npos);
    // Both line feeds turn into two tildes, the one at the end of the text included; it is not
    // trimmed.
    EXPECT_NE(xml.find("<message><![CDATA[first line~~second line~~]]></message>"), std::string::npos);
    EXPECT_NE(xml.find("<actorName><![CDATA[Zoë]]></actorName>"), std::string::npos);
    EXPECT_NE(xml.find("<createdDate><![CDATA[Mar 5, 2011]]></createdDate>"), std::string::npos);
    // The file name in the entry is put together from the user id and the extension set on the
    // tweet above.
    EXPECT_NE(xml.find("/5000.png"), std::string::npos);
    EXPECT_NE(xml.find("<totalImages><![CDATA[0]]></totalImages>"), std::string::npos);
    EXPECT_NE(xml.find("<screenName><![CDATA[zoe]]></screenName>"), std::string::npos);
}

// Each line feed gives its own pair of tildes, and neighbours are not merged: "\n\n" becomes four.
// Only the feed of a "\r\n" pair is replaced, so the carriage return stays in front of the tildes.
TEST(TweetLineFeedTest, LineFeedsBecomeTildesAndCarriageReturnsStay) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"one", "one"}, {"a\nb\n", "a~~b~~"}, {"a\r\nb", "a\r~~b"}, {"\n\n", "~~~~"}};
    for (const auto& c : cases) EXPECT_EQ(TweetDownloadActivity::replaceLineFeed(c.in), c.out) << c.in;
}

// The status id names the XML file and the user id names the picture, so each is tried on the path
// that uses it. Both values would lead out of their folder if they were joined to it as they are.
TEST_F(TweetDownloadActivityTest, IdsThatAreNotNumbersNameNoFile) {
    run(tweet("../escape", "5000"), true);
    run(tweet("77", "../../x"), false);
    EXPECT_EQ(files(root), std::vector<std::string>{});
    EXPECT_EQ(files(resources()), std::vector<std::string>{});
    EXPECT_EQ(rowCount(), 0);
    // A refused id is recorded as an error but does not stop the backup.
    EXPECT_NE(recordedError(), 0);
    EXPECT_FALSE(stopped());
}

// The picture's address is built from the user id alone, so the extension has to come from what
// the server answers. Each kind gets a new user, 6000 to 6003, so that no run meets a row or
// picture left by the one before; the four files at the end confirm it.
TEST_F(TweetDownloadActivityTest, NewAuthorIsStoredUnderTheSniffedExtension) {
    const struct { const char* ext; } kinds[] = {{"png"}, {"gif"}, {"bmp"}, {"jpg"}};
    int user = 6000;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.ext);
        const std::string id = std::to_string(user++);
        server.setPictureKind(id, k.ext);
        EXPECT_EQ(run(tweet("99", id), false), k.ext);
        EXPECT_EQ(read(resources() / (id + "." + k.ext)), server.pictureBody(id));
        EXPECT_EQ(column("ItemName", "ItemID", id), std::vector<std::string>{"NA"});
        EXPECT_EQ(column("ItemType", "ItemID", id), std::vector<std::string>{"TwitterUserProfile"});
        EXPECT_EQ(column("ImageExtension", "ItemID", id), std::vector<std::string>{k.ext});
    }
    EXPECT_EQ(files(resources()).size(), 4u);
}

TEST_F(TweetDownloadActivityTest, KnownAuthorsPictureIsReplacedAndOnlyTheDateMoves) {
    server.setPictureKind("5000", "png");
    run(tweet("10", "5000"), false);
    // The kind changes between the runs, so the new picture gets another file name. The old
    // 5000.png must be removed, not merely overwritten, for the listing below to hold one file.
    server.setPictureKind("5000", "gif");
    Tweet later = tweet("11", "5000");
    later.setCreatedDateTime(Poco::DateTime(2012, 1, 2, 9, 30, 0));
    EXPECT_EQ(run(later, false), "gif");
    EXPECT_EQ(files(resources()), std::vector<std::string>{"5000.gif"});
    EXPECT_EQ(read(resources() / "5000.gif"), server.pictureBody("5000"));
    EXPECT_EQ(column("ItemUpdatedOn", "ItemID", "5000"), std::vector<std::string>{"1/2/2012 9:30 AM"});
    // The row still points to status 10, which created it, while the date and the extension follow
    // status 11.
    EXPECT_EQ(column("OriginalItemId", "ItemID", "5000"), std::vector<std::string>{"10"});
    EXPECT_EQ(column("ImageExtension", "ItemID", "5000"), std::vector<std::string>{"gif"});
    EXPECT_EQ(rowCount(), 1);
}

// The dates are chosen so that comparing them as stored text would go wrong: July 2011 would read
// "7/1/2011 8:00 AM", which sorts after "1/2/2012 9:30 AM" because '7' is greater than '1'. The
// older status runs twice to show that the kept date also holds against a repeat.
TEST_F(TweetDownloadActivityTest, AnOlderStatusAfterANewerOneLeavesTheNewestDate) {
    Tweet newer = tweet("12", "5000");
    newer.setCreatedDateTime(Poco::DateTime(2012, 1, 2, 9, 30, 0));
    run(newer, false);
    Tweet older = tweet("11", "5000");
    older.setCreatedDateTime(Poco::DateTime(2011, 7, 1, 8, 0, 0));
    run(older, false);
    run(older, false);
    EXPECT_EQ(column("ItemUpdatedOn", "ItemID", "5000"), std::vector<std::string>{"1/2/2012 9:30 AM"});
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(TweetDownloadActivityTest, PictureCutOffKeepsTheStoredOne) {
    server.setPictureKind("5000", "png");
    run(tweet("10", "5000"), false);
    const std::string stored = read(resources() / "5000.png");
    server.setPictureKind("5000", "jpg");
    // The second picture is a jpg and is cut off, so a partial 5000.jpg or a leftover working file
    // would show up in the listing below.
    server.setCutPictures(true);
    // The activity keeps naming the stored picture.
    EXPECT_EQ(run(tweet("11", "5000"), false), "png");
    EXPECT_EQ(files(resources()), std::vector<std::string>{"5000.png"});
    EXPECT_EQ(read(resources() / "5000.png"), stored);
    EXPECT_EQ(column("ImageExtension", "ItemID", "5000"), std::vector<std::string>{"png"});
    EXPECT_NE(recordedError(), 0);
}

// The author's row stays without an extension and with the picture's
// address: what a later run asks for again.
TEST_F(TweetDownloadActivityTest, MissingPictureLeavesNoFileAndARowToAskAgainAfterEveryAttempt) {
    Tweet t = tweet("10", "5000");
    t.setProfileImageURL(server.origin() + "/nothing/5000");
    run(t, false);
    EXPECT_EQ(files(resources()), std::vector<std::string>{});
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(column("ItemType", "ItemID", "5000"), std::vector<std::string>{"TwitterUserProfile"});
    EXPECT_EQ(column("ImageExtension", "ItemID", "5000"), std::vector<std::string>{""});
    EXPECT_EQ(column("MetaDataHash", "ItemID", "5000"), std::vector<std::string>{t.getProfileImageURL()});
    TwitterDbInterface db;
    db.setConnectionString(dbPath);
    // The result is keyed by user id, so this finds the author and not status 10.
    EXPECT_EQ(db.getMissingPictures().count("5000"), 1u);
    std::string text;
    // The recorded code is 502 although the server answered 404; the 404 appears only in the text.
    EXPECT_EQ(recordedError(&text), 502);
    // The author, the host asked and what answered there.
    EXPECT_EQ(text.rfind("The profile picture of user 5000", 0), 0u) << text;
    // The scheme is cut off by skipping the three characters of "://", which leaves host and port
    // as the message names them.
    EXPECT_NE(text.find(" from " + server.origin().substr(server.origin().find("://") + 3) +
                        ": NetworkException: The server answered 404 Not Found"),
              std::string::npos)
        << text;
    int asked = 0;
    for (const auto& r : server.requests()) asked += r.path == "/nothing/5000" ? 1 : 0;
    EXPECT_EQ(asked, 2);
}

// The attempts count all requests, not repeats after a first one, so zero means the server is
// never asked.
TEST_F(TweetDownloadActivityTest, NoAttemptsMeansNoRequest) {
    Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setRetryAttempts("0");
    run(tweet("10", "5000"), false);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(files(resources()), std::vector<std::string>{});
    // No picture is stored: the author's row is one to ask again.
    EXPECT_EQ(column("ImageExtension", "ItemID", "5000"), std::vector<std::string>{""});
}

TEST(TweetDownloadActivityTlsTest, HttpsPictureGoesOverVerifiedTls) {
    // The test drive and record of the fixture are not needed to see the
    // transport: a refused peer fails, a trusted one is read.
    ScopedNetworkProbe networkUp([] { return true; });
    // The default options are kept here, unlike in the fixture, so this server speaks TLS and
    // supplies the CA file used below.
    TwitterStandIn tls;
    channel_test::TestDrive drive;
    fs::create_directories(drive.root + "/Resources");
    auto* params = Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance();
    params->setBackupState(false);
    params->setKeywords("");
    params->setParams(drive.root, "", false, 1, drive.mount);
    params->setRetryAttempts("1");
    Kelvoda_Plugin_Core::HostServiceClientMac().connect();
    Kelvoda_Plugin_Twitter::TwitterHttpSettings settings;
    settings.caFile = tls.caFile().string();
    TweetDownloadActivity activity;
    {
        // The CA file counts only inside this block. The second download has the same activity,
        // address and target, so trust is the only thing that differs between the two outcomes.
        ScopedHttpSettings<Kelvoda_Plugin_Twitter::TwitterHttp> trusted(settings);
        EXPECT_EQ(activity.download(tls.pictureURL("5000"), "Resources/5000.jpg", 1),
                  Kelvoda_Plugin_Core::ChannelDownload::Outcome::Stored);
    }
    EXPECT_EQ(activity.download(tls.pictureURL("5000"), "Resources/5000.jpg", 1),
              Kelvoda_Plugin_Core::ChannelDownload::Outcome::Failed);
    // Without the fixture, this test has to clean up the process-wide state itself: first the
    // channel, then the parameters it was connected under.
    _releasePluginChannel();
    Kelvoda_Plugin_Core::HostServiceUsageParams::release();
}

}  // namespace
}  // namespace twitter_test
