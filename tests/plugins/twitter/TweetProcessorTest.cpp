// One page of statuses through the processor onto a temp drive.
#include "TwitterTestFixture.h"

#include "TwitterStandIn.h"

#include "plugins/twitter/core/TweetProcessor.h"
#include "plugins/twitter/core/TwitterDbInterface.h"

using Kelvoda_Plugin_Twitter::Tweet;
using Kelvoda_Plugin_Twitter::TweetProcessor;

namespace twitter_test {
namespace {

class TweetProcessorTest : public TwitterDriveTest {
protected:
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
    bool process(const std::vector<Tweet>& page, std::map<std::string, Tweet>& users) {
        std::multimap<Poco::DateTime, Tweet> tweets;
        for (const auto& t : page) {
            tweets.emplace(t.getCreatedDateTime(), t);
            users.emplace(t.getUserID(), t);
        }
        TweetProcessor processor;
        processor.initialize(dbPath, "token");
        const bool complete = processor.processTweets(tweets, users, Poco::DateTime(2001, 1, 1));
        _releasePluginChannel();
        return complete;
    }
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
    EXPECT_EQ(entryOrder(), (std::vector<std::string>{"21", "20", "30"}));
    const std::string xml = read(fs::path(root) / "Data.xml");
    EXPECT_NE(xml.find("Resources/5000.png"), std::string::npos);

    // Known statuses are not written again; their authors' pictures are.
    const int rows = rowCount();
    ASSERT_TRUE(process({tweet("30", "5000", 3)}, users));
    EXPECT_EQ(rowCount(), rows);
    int pictures = 0;
    for (const auto& r : server.requests()) pictures += r.path == "/pic/5000" ? 1 : 0;
    EXPECT_EQ(pictures, 2);
}

TEST_F(TweetProcessorTest, StopDuringThePicturesWritesNoStatus) {
    server.setRequestHook([](const TwitterStandIn::Request&) {
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setBackupState(true);
    });
    std::map<std::string, Tweet> users;
    EXPECT_FALSE(process({tweet("30", "5000", 3), tweet("31", "6000", 4)}, users));
    EXPECT_EQ(files(root), std::vector<std::string>{});
    EXPECT_EQ(column("ItemType", "ItemType", "Tweet"), std::vector<std::string>{});
}

TEST_F(TweetProcessorTest, NoResourcesFolderLeavesThePageOut) {
    std::ofstream(resources()) << "a file where the folder belongs";
    std::map<std::string, Tweet> users;
    EXPECT_FALSE(process({tweet("30", "5000", 3)}, users));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(rowCount(), 0);
}

TEST_F(TweetProcessorTest, AuthorWithoutPictureGivesJpg) {
    std::map<std::string, Tweet> users;
    std::multimap<Poco::DateTime, Tweet> tweets;
    const Tweet t = tweet("40", "9000", 1);
    tweets.emplace(t.getCreatedDateTime(), t);
    TweetProcessor processor;
    processor.initialize(dbPath, "token");
    EXPECT_TRUE(processor.processTweets(tweets, users, Poco::DateTime(2001, 1, 1)));
    _releasePluginChannel();
    EXPECT_TRUE(users.empty());
    EXPECT_NE(read(fs::path(root) / "Data.xml").find("Resources/9000.jpg"), std::string::npos);
}

}  // namespace
}  // namespace twitter_test
