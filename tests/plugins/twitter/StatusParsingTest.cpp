// Reading one status element and expanding its first link through the
// stand-in's redirector.
#include "TwitterTestFixture.h"

#include "TwitterStandIn.h"

#include "plugins/twitter/core/DownloadTweetActivity.h"

using Kelvoda_Plugin_Twitter::DownloadTweetActivity;
using Kelvoda_Plugin_Twitter::Tweet;

namespace twitter_test {
namespace {

// The text and the name hold character references and an "&amp;", so a test can tell decoded
// fields from the raw element. The "+0000" is replaced by another offset in one of the tests.
const std::string kStatus =
    "<status>\n<created_at>Sat Mar 05 16:07:09 +0000 2011</created_at>\n<id>44556677</id>\n"
    "<text>Gr&#252;&#223;e &amp; more</text>\n<user><id>5000</id><name>Zo&#235;</name>"
    "<screen_name>zoe</screen_name><profile_image_url>http://pics/5000</profile_image_url></user>\n</status>";

class StatusParsingTest : public TwitterDriveTest {
protected:
    TwitterStandIn server{[] {
        TwitterStandIn::Options o;
        o.tls = false;
        return o;
    }()};
    DownloadTweetActivity activity;
    // Counts requests and not links, so a link that is tried twice counts as two.
    int linkRequests() {
        int n = 0;
        for (const auto& r : server.requests()) n += r.path.rfind("/redirect/", 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_F(StatusParsingTest, StatusBecomesARecordWithItsElementAsContent) {
    Tweet t;
    ASSERT_EQ(activity.parseData(kStatus, t), 1);
    // The content is the element exactly as passed in, behind an XML declaration and with its
    // character references kept. The fields checked below are the decoded ones.
    EXPECT_EQ(t.getTweetContent(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kStatus);
    EXPECT_EQ(t.getID(), "44556677");
    EXPECT_EQ(t.getTweetText(), "Grüße & more");
    EXPECT_EQ(t.getUserID(), "5000");
    EXPECT_EQ(t.getUserName(), "Zoë");
    EXPECT_EQ(t.getUserScreenName(), "zoe");
    EXPECT_EQ(t.getProfileImageURL(), "http://pics/5000");
    // Created times are converted to the local zone, so this equals the time in the element only
    // while the process runs in UTC.
    EXPECT_EQ(t.getCreatedDateTime(), Poco::DateTime(2011, 3, 5, 16, 7, 9));
    EXPECT_EQ(t.getImageExtension(), "");
}

TEST_F(StatusParsingTest, TimeIsTakenAsUtcAndShownInTheLocalZone) {
    // tzset makes the C library read the changed TZ variable. Tokyo is nine hours ahead without
    // daylight saving time, so 16:07:09 on the 5th becomes 01:07:09 on the 6th.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    Tweet a;
    Tweet b;
    ASSERT_EQ(activity.parseData(kStatus, a), 1);
    std::string otherZone = kStatus;
    // The other offset must change nothing, as the written time is read as UTC whatever follows
    // it. If it were applied, the result would be five hours later.
    otherZone.replace(otherZone.find("+0000"), 5, "-0500");
    ASSERT_EQ(activity.parseData(otherZone, b), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(a.getCreatedDateTime(), Poco::DateTime(2011, 3, 6, 1, 7, 9));
    EXPECT_EQ(b.getCreatedDateTime(), a.getCreatedDateTime());
}

// Id and picture come from the user inside retweeted_status, but the name and screen name stay
// those of the outer user. The status keeps its own id too, 9 and not 3.
TEST_F(StatusParsingTest, RetweetTakesTheOriginalAuthorsIdAndPicture) {
    const std::string retweet =
        "<status><created_at>Sat Mar 05 16:07:09 +0000 2011</created_at><id>9</id><text>RT x</text>"
        "<user><id>1</id><name>Outer</name><screen_name>outer</screen_name>"
        "<profile_image_url>http://p/1</profile_image_url></user>"
        "<retweeted_status><id>3</id><user><id>2</id><name>Inner</name>"
        "<profile_image_url>http://p/2</profile_image_url></user></retweeted_status></status>";
    Tweet t;
    ASSERT_EQ(activity.parseData(retweet, t), 1);
    EXPECT_EQ(t.getID(), "9");
    EXPECT_EQ(t.getUserID(), "2");
    EXPECT_EQ(t.getProfileImageURL(), "http://p/2");
    EXPECT_EQ(t.getUserName(), "Outer");
    EXPECT_EQ(t.getUserScreenName(), "outer");

    // When the retweeted status has no user, the id stays empty and does not fall back to the
    // outer user's "1".
    Tweet bare;
    ASSERT_EQ(activity.parseData("<status><id>9</id><retweeted_status><id>3</id></retweeted_status>"
                                 "<user><id>1</id></user></status>",
                                 bare),
              1);
    EXPECT_EQ(bare.getUserID(), "");
}

TEST_F(StatusParsingTest, UnreadableElementsAreRecordedAndSkipped) {
    // A default Poco::DateTime is the current time. It is taken before the parse, so a status
    // without created_at must carry a time no earlier than this one.
    const Poco::DateTime before;
    Tweet missingTime;
    ASSERT_EQ(activity.parseData("<status><id>1</id></status>", missingTime), 1);
    EXPECT_GE(missingTime.getCreatedDateTime(), before);
    EXPECT_EQ(recordedError(), 0);

    // One element has a date that cannot be read, the other lacks its closing tag. Both give 0 and
    // a recorded error, whereas a missing date is accepted.
    const char* bad[] = {"<status><created_at>yesterday</created_at><id>1</id></status>", "<status><id>1</id>"};
    for (const char* element : bad) {
        Tweet t;
        EXPECT_EQ(activity.parseData(element, t), 0) << element;
        // The content is filled in even when parsing fails, while the id stays empty. So content
        // alone does not tell that a record is usable; the return value does.
        EXPECT_EQ(t.getTweetContent(), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + element);
        EXPECT_EQ(t.getID(), "");
        std::string text;
        EXPECT_NE(recordedError(&text), 0);
        EXPECT_EQ(text.rfind("Exception occurred in Parsing: ", 0), 0u) << text;
    }
}

TEST_F(StatusParsingTest, FirstLinkIsReplacedByItsRedirectTarget) {
    const std::string target = "https://example.org/a?b=1";
    // The codes 301, 302, 303 and 307 are followed. A 308, a 200 that also names a target and a
    // 302 with an empty one leave the message as it was, and none of them is recorded as an error.
    const struct {
        int code;
        std::string location;
        bool replaced;
    } cases[] = {{301, target, true},  {302, target, true},  {303, target, true}, {307, target, true},
                 {308, target, false}, {200, target, false}, {302, "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string link = server.redirectURL(c.code, c.location);
        const std::string message = "look " + link + " now";
        EXPECT_EQ(activity.getNormalizedMessage(message), c.replaced ? "look " + target + " now" : message);
    }
    EXPECT_EQ(recordedError(), 0);
}

TEST_F(StatusParsingTest, WhichLinkAndWhereItEnds) {
    const std::string first = server.redirectURL(301, "http://one.example/");
    const std::string second = server.redirectURL(301, "http://two.example/");
    const std::string https = "https://127.0.0.1:1/landing/page";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"no link here", "no link here"},
        {"end " + first, "end http://one.example/"},
        {first + " and " + second, "http://one.example/ and " + second},
        // An http link wins over an https one before it.
        {https + " then " + first, https + " then http://one.example/"},
    };
    for (const auto& c : cases) EXPECT_EQ(activity.getNormalizedMessage(c.in), c.out) << c.in;
    // A line feed does not end a link: it runs to the next blank, and the
    // whole of it is replaced.
    const std::string expanded = activity.getNormalizedMessage("x " + first + "\nmore words");
    EXPECT_EQ(expanded.rfind("x http://one.example/", 0), 0u) << expanded;
    // The link ends at the blank before "words", so "more" belongs to it and goes with it, while
    // these last six characters remain.
    EXPECT_EQ(expanded.substr(expanded.size() - 6), " words");
}

TEST_F(StatusParsingTest, FailingLinkStaysWaitsLongerEachTimeAndNeverStopsTheBackup) {
    const std::string noLocation = server.redirectURL(302, "-");
    EXPECT_EQ(activity.getNormalizedMessage("a " + noLocation), "a " + noLocation);
    // A failing link is requested on both attempts, and a pause follows each of them, the last one
    // included: one second, then two.
    EXPECT_EQ(linkRequests(), 2);
    EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000),
                                                                std::chrono::milliseconds(2000)}));
    std::string text;
    EXPECT_NE(recordedError(&text), 0);
    EXPECT_EQ(text.rfind("The link " + noLocation + " could not be followed", 0), 0u) << text;

    // A host that does not resolve is someone's typo, not a network outage.
    const std::string unresolvable = "http://no-such-host.invalid/x";
    EXPECT_EQ(activity.getNormalizedMessage(unresolvable), unresolvable);
    EXPECT_FALSE(stopped());
    EXPECT_TRUE(Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->isManuallyStopped());
}

TEST_F(StatusParsingTest, NoAttemptsOrAStopLeaveTheLinkUnrequested) {
    const std::string link = server.redirectURL(301, "http://one.example/");
    Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setRetryAttempts("0");
    EXPECT_EQ(activity.getNormalizedMessage(link), link);
    // Attempts are allowed again before the stop is set, so that the second call can be held back
    // by the stop alone. The count at the end covers both calls.
    Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setRetryAttempts("2");
    Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setBackupState(true);
    EXPECT_EQ(activity.getNormalizedMessage(link), link);
    EXPECT_EQ(linkRequests(), 0);
}

}  // namespace
}  // namespace twitter_test
