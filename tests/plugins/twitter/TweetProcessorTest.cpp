// One page of statuses through the processor onto a temp drive.
#include "OpenChannel.h"
#include "TwitterTestFixture.h"

#include "SqliteStatementCounter.h"
#include "TwitterStandIn.h"

#include "plugins/twitter/core/TweetProcessor.h"
#include "plugins/twitter/core/TwitterDbInterface.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>

using Kelvoda_Plugin_Twitter::Tweet;
using Kelvoda_Plugin_Twitter::TweetProcessor;

namespace twitter_test {
namespace {

// Feeds pages of statuses to the processor and checks the files, rows and entries it writes as
// well as the requests the picture server saw. process() turns a page into the two maps the
// processor takes, statuses by date and authors by user id, and runs them inside a channel opened
// for that call. The processor puts the picture's extension into the author map, and the status
// entries then refer to that picture. Database and drive outlive a call, so processing a page
// twice in one test makes its statuses known ones the second time.
class TweetProcessorTest : public TwitterDriveTest {
protected:
    // Only the minute varies between statuses, so it alone decides their order by date.
    Tweet tweet(const std::string& id, const std::string& user, int minute) {
        Tweet t;
        t.setID(id);
        t.setUserID(user);
        t.setProfileImageURL(server.pictureURL(user));
        t.setTweetContent("<status><id>" + id + "</id></status>");
        t.setTweetText("text " + id);
        t.setCreatedDateTime(Poco::DateTime(2011, 3, 5, 10, minute, 0));
        return t;
    }
    // Equal dates keep their page order in the multimap, while the author map keeps the first
    // status seen for a user. The caller's map is not cleared, so authors of an earlier page stay
    // in it unless the test clears it.
    bool process(const std::vector<Tweet>& page, std::map<std::string, Tweet>& users) {
        std::multimap<Poco::DateTime, Tweet> tweets;
        for (const auto& t : page) {
            tweets.emplace(t.getCreatedDateTime(), t);
            users.emplace(t.getUserID(), t);
        }
        // Declared before the processor, so the channel is still open when the processor is
        // destroyed. The pointer taken next shows whether the processor closed or replaced it.
        const OpenChannel channel;
        const auto* const opened = g_pChannelServer.load().get();
        TweetProcessor processor;
        processor.initialize(dbPath, "token");
        // The date passed last lies before all the statuses built here, which are from 2011.
        const bool complete = processor.processTweets(tweets, users, Poco::DateTime(2001, 1, 1));
        EXPECT_EQ(g_pChannelServer.load().get(), opened) << "the run's channel is the run's to close";
        return complete;
    }
    // Collects the entry ids in the order they stand in the file. The searched text is 11
    // characters long, so the id starts at at + 11 and runs to the next quote: <entry id="21"
    // gives 21.
    std::vector<std::string> entryOrder() {
        const std::string xml = read(fs::path(root) / "Data.xml");
        std::vector<std::string> ids;
        for (std::size_t at = xml.find("<entry id=\""); at != std::string::npos; at = xml.find("<entry id=\"", at + 1))
            ids.push_back(xml.substr(at + 11, xml.find('"', at + 11) - at - 11));
        return ids;
    }

    TwitterStandIn server{[] {
        TwitterStandIn::Options o;
        o.tls = false;
        return o;
    }()};
};

TEST_F(TweetProcessorTest, PicturesFirstThenNewStatusesOldestFirst) {
    server.setPictureKind("5000", "png");
    std::map<std::string, Tweet> users;
    // Two statuses of one minute keep their page order.
    ASSERT_TRUE(process({tweet("30", "5000", 3), tweet("21", "6000", 2), tweet("20", "5000", 2)}, users));
    EXPECT_EQ(files(resources()), (std::vector<std::string>{"5000.png", "6000.jpg"}));
    EXPECT_EQ(users.at("5000").getImageExtension(), "png");
    // Neither id nor page order explains this result: 21 and 20 share minute 2 and keep their page
    // order, and 30 follows with minute 3.
    EXPECT_EQ(entryOrder(), (std::vector<std::string>{"21", "20", "30"}));
    const std::string xml = read(fs::path(root) / "Data.xml");
    EXPECT_NE(xml.find("Resources/5000.png"), std::string::npos);

    // Known statuses are not written again; their authors' pictures are.
    const int rows = rowCount();
    ASSERT_TRUE(process({tweet("30", "5000", 3)}, users));
    EXPECT_EQ(rowCount(), rows);
    int pictures = 0;
    for (const auto& r : server.requests()) pictures += r.path == "/pic/5000" ? 1 : 0;
    // One request per run, although the first page held two statuses by this author.
    EXPECT_EQ(pictures, 2);
}

TEST_F(TweetProcessorTest, StopDuringThePicturesWritesNoStatus) {
    // The hook fires on the first picture request, so the stop arrives after the pictures have
    // begun and before a status is written. Not even Data.xml may appear in root afterwards.
    server.setRequestHook([](const TwitterStandIn::Request&) {
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setBackupState(true);
    });
    std::map<std::string, Tweet> users;
    EXPECT_FALSE(process({tweet("30", "5000", 3), tweet("31", "6000", 4)}, users));
    EXPECT_EQ(files(root), std::vector<std::string>{});
    EXPECT_EQ(column("ItemType", "ItemType", "Tweet"), std::vector<std::string>{});
}

TEST_F(TweetProcessorTest, NoResourcesFolderLeavesThePageOut) {
    // A plain file under the folder's name keeps the folder from being created. The temporary
    // stream closes at the end of this statement, so the file is in place before the run, which
    // must give up before asking the server or adding a row.
    std::ofstream(resources()) << "a file where the folder belongs";
    std::map<std::string, Tweet> users;
    EXPECT_FALSE(process({tweet("30", "5000", 3)}, users));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(rowCount(), 0);
}

// Calls the processor directly because process() would add the author to the map. With the map
// empty there is no extension to take over, and the entry falls back to jpg.
TEST_F(TweetProcessorTest, AuthorWithoutPictureGivesJpg) {
    std::map<std::string, Tweet> users;
    std::multimap<Poco::DateTime, Tweet> tweets;
    const Tweet t = tweet("40", "9000", 1);
    tweets.emplace(t.getCreatedDateTime(), t);
    std::optional<OpenChannel> channel(std::in_place);
    TweetProcessor processor;
    processor.initialize(dbPath, "token");
    EXPECT_TRUE(processor.processTweets(tweets, users, Poco::DateTime(2001, 1, 1)));
    // Releases the channel before Data.xml is read, since entries may reach the file only then.
    channel.reset();
    EXPECT_TRUE(users.empty());
    EXPECT_NE(read(fs::path(root) / "Data.xml").find("Resources/9000.jpg"), std::string::npos);
}

// A page of known statuses reads their rows in one statement, not one
// lookup per listed status.
TEST_F(TweetProcessorTest, APageReadsItsStatusesRowsInOneStatementNotOnePerStatus) {
    // The first run makes the page known, and the counter is created after it, so only the second
    // run is counted. All statuses share one author, which keeps the picture work equal for both
    // page sizes.
    const auto statementsOfAKnownPage = [&](int first, int count) {
        std::vector<Tweet> page;
        for (int i = 0; i < count; ++i) page.push_back(tweet(std::to_string(first + i), "5000", i % 60));
        std::map<std::string, Tweet> users;
        EXPECT_TRUE(process(page, users));
        SqliteStatementCounter counter;
        EXPECT_TRUE(process(page, users));
        return SqliteStatementCounter::count();
    };
    const long few = statementsOfAKnownPage(100, 4);
    const long many = statementsOfAKnownPage(200, 40);
    EXPECT_GT(few, 0) << "the counter sees the page's statements";
    // The larger page has 36 more statuses, so one lookup for each would add at least 36
    // statements, twice the limit.
    EXPECT_LT(many - few, 18) << few << " statements at 4 statuses, " << many << " at 40";
}

// A page again writes exactly the statuses its rows lack: a new one among
// known ones; so also when a row is left to a lookup of its own: one rebuilt
// from the catalogues (no type) is still found, and an id held by two rows
// fails its lookup and is written again, as the single lookup always did.
struct PageCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* onTheDrive;  // SQL run on the item database before the page comes again ("" none)
    std::set<std::string> written;
    bool failed;  // the run records an error
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class TweetPageTest : public TweetProcessorTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(TweetPageTest, WritesExactlyTheStatusesItsRowsLack) {
    const PageCase& c = GetParam();
    // Takes each status file's bytes and write time, so a rewrite can show in either. Data.xml is
    // left out because it is shared by all statuses and changes whenever one is added.
    const auto statuses = [&] {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
        for (const auto& e : fs::directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && e.path().extension() == ".xml" && name != "Data.xml")
                out[name] = {read(e.path()), e.last_write_time()};
        }
        return out;
    };
    std::vector<Tweet> page = {tweet("41", "5000", 1), tweet("42", "6000", 2), tweet("43", "5000", 3)};
    std::map<std::string, Tweet> users;
    ASSERT_TRUE(process(page, users));
    // Starts from a clean record, so an error found at the end comes from the second run.
    ASSERT_EQ(recordedError(), 0);
    const auto before = statuses();
    ASSERT_EQ(before.size(), 3u);

    page.push_back(tweet("44", "6000", 4));
    // The service's copy of 42 reads differently now: a status written again
    // shows in its bytes (one written with the bytes it holds stays as it was).
    page[1].setTweetContent("<status><id>42</id><text>again</text></status>");
    if (*c.onTheDrive) {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        // The statement runs at once because of now, and no channel is open between the two
        // process() calls.
        session << c.onTheDrive, Poco::Data::Keywords::now;
    }
    // Otherwise emplace would keep the authors of the first run, with the extensions already
    // filled in.
    users.clear();
    // The page counts as complete even in the cases that record an error: a failed lookup leads to
    // a rewrite, not to a page left out.
    EXPECT_TRUE(process(page, users));

    std::set<std::string> written;
    for (const auto& [name, content] : statuses()) {
        const auto earlier = before.find(name);
        if (earlier == before.end() || earlier->second != content) written.insert(name);
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(recordedError() != 0, c.failed);
}

// Status 44 is new in each case. Its neighbour 42 has changed content in all four, yet is expected
// only where two rows hold its id, because a known status is not refreshed.
INSTANTIATE_TEST_SUITE_P(
    Changes, TweetPageTest,
    ::testing::Values(PageCase{"OneNewAmongKnown", "", {"44.xml"}, false},
                      PageCase{"RowRebuiltFromTheCatalogues",
                               "UPDATE backupmetadata SET OriginalContainerId = '', ItemType = '', ItemCreatedOn = '', "
                               "ItemUpdatedOn = '' WHERE ItemID = '42'",
                               {"44.xml"},
                               false},
                      PageCase{"IdHeldByTwoRowsOfTheStatuses",
                               "INSERT INTO backupmetadata SELECT * FROM backupmetadata WHERE ItemID = '42'",
                               {"42.xml", "44.xml"},
                               true},
                      PageCase{"IdHeldByAStatusRowAndOneOutsideThem",
                               "INSERT INTO backupmetadata (ItemID, ItemName) VALUES ('42', '42')",
                               {"42.xml", "44.xml"},
                               true}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace twitter_test
