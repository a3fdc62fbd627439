// The Twitter item database on a real SQLite file made from the empty
// database resource: bookmarks, users and tweets.
#include "TwitterTestFixture.h"

#include "plugins/twitter/core/Tweet.h"
#include "plugins/twitter/core/TwitterDbInterface.h"

using Kelvoda_Plugin_Twitter::Tweet;
using Kelvoda_Plugin_Twitter::TwitterDbInterface;

namespace twitter_test {
namespace {

// Every test here gets db pointed at dbPath once the base SetUp has run. The tests read results in
// two ways, through db's own getters and through column() and rowCount(), so a wrong write can't
// hide behind a matching wrong read. The write methods answer with codes: 8 for a created type
// entry and 10 for an update that ran, 7 and 9 for the same two when they fail.
class TwitterDbInterfaceTest : public TwitterDriveTest {
protected:
    void SetUp() override {
        TwitterDriveTest::SetUp();
        db.setConnectionString(dbPath);
    }
    TwitterDbInterface db;
    // 16:07 is stored as "3/5/2011 4:7 PM": twelve-hour clock, month first, no zero padding.
    Poco::DateTime t{2011, 3, 5, 16, 7, 0};
};

TEST_F(TwitterDbInterfaceTest, EmptyTableAnswersNothingAndUpdatesChangeNoRow) {
    EXPECT_EQ(db.getNameById("123"), "");
    EXPECT_FALSE(db.isExists(TwitterDbInterface::kMaxID));
    EXPECT_EQ(db.getMaxID(), "");
    EXPECT_EQ(db.getSinceID(), "");
    EXPECT_EQ(db.getMaxIDMentions(), "");
    EXPECT_EQ(db.getSinceIDMentions(), "");
    // 10 means the statement ran, not that a row changed. The row count of 0 below shows that an
    // update never inserts the missing row.
    EXPECT_EQ(db.updateMaxID("1", "d", "user"), 10);
    EXPECT_EQ(db.updateUserEntry("1", t), 10);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(recordedError(), 0);
}

TEST_F(TwitterDbInterfaceTest, BookmarkRowIsWrittenAndMovedOn) {
    // The ItemID is built as id, underscore, type, here "12345_TwitterSinceID". getSinceID() gives
    // back only the part before the suffix.
    ASSERT_EQ(db.createTypeEntry("12345", t, t, TwitterDbInterface::kSinceID), 8);
    EXPECT_EQ(column("ItemID", "ItemType", "TwitterSinceID"), std::vector<std::string>{"12345_TwitterSinceID"});
    EXPECT_EQ(column("ItemName", "ItemType", "TwitterSinceID"), std::vector<std::string>{"12345"});
    EXPECT_EQ(column("ItemContainerName", "ItemType", "TwitterSinceID"), std::vector<std::string>{"Twitter"});
    EXPECT_EQ(column("DerivedContainerName", "ItemType", "TwitterSinceID"), std::vector<std::string>{"Twitter"});
    EXPECT_EQ(column("OriginalContainerId", "ItemType", "TwitterSinceID"), std::vector<std::string>{"Twitter_ID"});
    EXPECT_EQ(column("ItemCreatedOn", "ItemType", "TwitterSinceID"), std::vector<std::string>{"3/5/2011 4:7 PM"});
    EXPECT_EQ(column("ImageExtension", "ItemType", "TwitterSinceID"), std::vector<std::string>{""});
    EXPECT_EQ(db.getSinceID(), "12345");
    EXPECT_TRUE(db.isExists(TwitterDbInterface::kSinceID));

    // An update rewrites ItemID with another suffix, "12399_SinceID_user", and the getter must cut
    // that form too. ItemName keeps the first id, so it can't serve as the current bookmark.
    EXPECT_EQ(db.updateSinceID("12399", "d-text", "user"), 10);
    EXPECT_EQ(column("ItemID", "ItemType", "TwitterSinceID"), std::vector<std::string>{"12399_SinceID_user"});
    EXPECT_EQ(column("ItemUpdatedOn", "ItemType", "TwitterSinceID"), std::vector<std::string>{"d-text"});
    EXPECT_EQ(column("ItemName", "ItemType", "TwitterSinceID"), std::vector<std::string>{"12345"});
    EXPECT_EQ(db.getSinceID(), "12399");
}

TEST_F(TwitterDbInterfaceTest, TimelineWordPicksTheBookmarkRow) {
    const struct {
        const char* type;
    } rows[] = {{TwitterDbInterface::kMaxID},
                {TwitterDbInterface::kSinceID},
                {TwitterDbInterface::kMaxIDMentions},
                {TwitterDbInterface::kSinceIDMentions}};
    // All four rows start at 100, so whichever value differs later shows exactly which row an
    // update reached.
    for (const auto& r : rows) ASSERT_EQ(db.createTypeEntry("100", t, t, r.type), 8);

    EXPECT_EQ(db.updateMaxID("200", "d", "mentions"), 10);
    EXPECT_EQ(db.getMaxIDMentions(), "200");
    EXPECT_EQ(db.getMaxID(), "100");
    EXPECT_EQ(db.getSinceIDMentions(), "100");
    EXPECT_EQ(db.updateSinceID("300", "d", "user"), 10);
    EXPECT_EQ(db.getSinceID(), "300");
    EXPECT_EQ(db.getSinceIDMentions(), "100");
    // Any other word matches no row.
    EXPECT_EQ(db.updateMaxID("400", "d", "home"), 10);
    // The update still answered 10, so a caller can't tell from the code that its timeline word
    // was unknown.
    EXPECT_EQ(db.getMaxID(), "100");
    EXPECT_EQ(db.getMaxIDMentions(), "200");
}

TEST_F(TwitterDbInterfaceTest, UserRowAndTweetLookups) {
    ASSERT_TRUE(db.createEntry("5000", "NA", "Twitter", "5000", "Twitter", "77", "Twitter_ID", t, t,
                               TwitterDbInterface::kUserProfile, "", "", "", "png"));
    EXPECT_EQ(db.getNameById("5000"), "NA");
    EXPECT_TRUE(db.isExists(TwitterDbInterface::kUserProfile));
    // Only the update date moves; the creation date checked below stays at t.
    EXPECT_EQ(db.updateUserEntry("5000", Poco::DateTime(2012, 1, 2, 9, 30, 0)), 10);
    EXPECT_EQ(column("ItemUpdatedOn", "ItemID", "5000"), std::vector<std::string>{"1/2/2012 9:30 AM"});
    EXPECT_EQ(column("ItemCreatedOn", "ItemID", "5000"), std::vector<std::string>{"3/5/2011 4:7 PM"});
    EXPECT_EQ(db.updateUserImageExtension("5000", "gif"), 10);
    EXPECT_EQ(db.getImageExtensionByID("5000"), "gif");
}

// Statuses come newest first within a page, pages in any order after a cut
// run: the author's row ends with the newest status's date.
TEST_F(TwitterDbInterfaceTest, TheUsersRowKeepsTheNewestStatusDate) {
    ASSERT_TRUE(db.createEntry("5000", "NA", "Twitter", "5000", "Twitter", "77", "Twitter_ID", t, t,
                               TwitterDbInterface::kUserProfile, "", "", "", "png"));
    // The steps run in order on one row, so each expected text depends on the steps before it.
    // Dates must be compared as dates: as text "6/1/2011" sorts after "1/2/2012" and the older
    // status would win. The last step needs AM and PM respected, since 10:00 AM comes before 9:05
    // PM.
    const struct {
        Poco::DateTime given;
        const char* kept;
    } steps[] = {
        {Poco::DateTime(2012, 1, 2, 9, 30, 0), "1/2/2012 9:30 AM"},
        {Poco::DateTime(2011, 6, 1, 8, 0, 0), "1/2/2012 9:30 AM"},    // an older status
        {Poco::DateTime(2012, 1, 2, 9, 30, 40), "1/2/2012 9:30 AM"},  // the same minute
        {Poco::DateTime(2012, 1, 2, 21, 5, 0), "1/2/2012 9:5 PM"},
        {Poco::DateTime(2012, 1, 2, 10, 0, 0), "1/2/2012 9:5 PM"},  // earlier that day
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.kept);
        // Keeping the stored date is not a failure: an older status also answers 10.
        EXPECT_EQ(db.updateUserEntry("5000", step.given), 10);
        EXPECT_EQ(column("ItemUpdatedOn", "ItemID", "5000"), std::vector<std::string>{step.kept});
    }
    EXPECT_EQ(recordedError(), 0);
}

TEST_F(TwitterDbInterfaceTest, BookmarkWithoutSuffixIsReturnedWhole) {
    ASSERT_TRUE(
        db.createEntry("98765", "98765", "Twitter", "", "", "", "", t, t, TwitterDbInterface::kMaxID, "", "", "", ""));
    EXPECT_EQ(db.getMaxID(), "98765");
}

TEST_F(TwitterDbInterfaceTest, DatabaseWithoutTableReportsEveryOperation) {
    // SQLite opens a zero-length file as a valid database with no tables, so the failures below
    // come from the missing table and not from opening. The inner scope closes the stream before
    // db uses the file.
    const std::string broken = drive.product + "/Settings/empty.db";
    { std::ofstream create(broken); }
    db.setConnectionString(broken);
    EXPECT_EQ(db.getNameById("1"), "");
    // An empty name is also the answer for an unknown id, so only this flag tells a failed lookup
    // from an empty one.
    EXPECT_TRUE(db.lastOperationFailed());
    EXPECT_FALSE(db.isExists("Tweet"));
    EXPECT_EQ(db.getMaxID(), "");
    EXPECT_EQ(db.createTypeEntry("1", t, t, TwitterDbInterface::kMaxID), 7);
    EXPECT_EQ(db.updateSinceID("1", "d", "user"), 9);
    EXPECT_EQ(db.updateUserEntry("1", t), 9);
    std::string text;
    // The last operation called was updateUserEntry(), and its name must appear in the recorded
    // text.
    EXPECT_NE(recordedError(&text), 0);
    EXPECT_NE(text.find("Exception occurred in updateUserEntry() : "), std::string::npos);
}

TEST(TweetRecordTest, CopiesAreIndependentAndAnUntimedRecordIsNew) {
    // Taken before the record is made, so a default time of now can't be earlier. Equality is
    // allowed because both may fall on the same clock tick.
    const Poco::DateTime before;
    Tweet source;
    EXPECT_GE(source.getCreatedDateTime(), before);
    source.setID("1");
    source.setUserID("2");
    source.setProfileImageURL("u");
    source.setTweetContent("c");
    source.setUserName("n");
    source.setUserScreenName("s");
    source.setTweetText("t");
    source.setCreatedDateTime(Poco::DateTime(2011, 1, 1));
    source.setImageExtension("png");
    Tweet copy = source;
    // The copy is changed after copying; the source must keep "png" and "t", while the untouched
    // fields of the copy still match.
    copy.setImageExtension("gif");
    copy.setTweetText("other");
    EXPECT_EQ(source.getImageExtension(), "png");
    EXPECT_EQ(source.getTweetText(), "t");
    EXPECT_EQ(copy.getID(), "1");
    EXPECT_EQ(copy.getUserID(), "2");
    EXPECT_EQ(copy.getProfileImageURL(), "u");
    EXPECT_EQ(copy.getTweetContent(), "c");
    EXPECT_EQ(copy.getUserName(), "n");
    EXPECT_EQ(copy.getUserScreenName(), "s");
    EXPECT_EQ(copy.getCreatedDateTime(), Poco::DateTime(2011, 1, 1));
}

}  // namespace
}  // namespace twitter_test
