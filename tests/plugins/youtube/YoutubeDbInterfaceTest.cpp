// The YouTube item database on a real SQLite file made from the empty
// database resource.
#include "YoutubeTestFixture.h"

#include "plugins/youtube/core/YoutubeDbInterface.h"

namespace youtube_test {
namespace {

using Kelvoda_Plugin_Youtube::YoutubeDbInterface;

// Each test gets one YoutubeDbInterface, pointed at dbPath once the base SetUp has run. No
// connection is passed later, so a test that wants another file calls setConnectionString again.
class YoutubeDbInterfaceTest : public YoutubeCoreTest {
protected:
    void SetUp() override {
        YoutubeCoreTest::SetUp();
        // The setting lives in a shared singleton, so it is set for each test instead of relying
        // on what an earlier one left there.
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setRetryAttempts("2");
        db.setConnectionString(dbPath);
    }
    YoutubeDbInterface db;
    Poco::DateTime t{2012, 3, 7, 21, 5, 0};
};

TEST_F(YoutubeDbInterfaceTest, EmptyTableAnswersNothing) {
    EXPECT_EQ(db.getVideoNameById("v1"), "");
    EXPECT_EQ(db.getVideoUpdatedById("v1"), "");
    EXPECT_EQ(db.getItemTypeByID("v1"), "");
    EXPECT_FALSE(db.isExists(YoutubeDbInterface::kVideo));
    // With no row to change, the update must not insert one; the row count of 0 below checks that.
    db.updateLatestBackupTime(t);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(recordedError(), 0);
}

TEST_F(YoutubeDbInterfaceTest, LookUpsByIdAnswerTheirRowsColumns) {
    ASSERT_TRUE(db.createEntry("v1", "Clip", "YouTube", "Clip.mp4", "YouTube", "v1", "YouTube_ID", t, t,
                               YoutubeDbInterface::kVideo, "", "", "", ""));
    ASSERT_TRUE(db.createEntry("v2", "Hidden", "YouTube", "Hidden.mp4", "YouTube", "v2", "YouTube_ID", t, t,
                               YoutubeDbInterface::kRestricted, "", "", "", ""));
    // v3 is never created, so its row of the table expects empty text from all three lookups.
    const struct {
        const char* id;
        const char* name;
        const char* type;
    } rows[] = {{"v1", "Clip", "YoutubeVideo"}, {"v2", "Hidden", "YoutubeVideoRestricted"}, {"v3", "", ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(db.getVideoNameById(row.id), row.name);
        EXPECT_EQ(db.getItemTypeByID(row.id), row.type);
        // Month, day, hour and minute come without leading zeros: 21:05 on 7 March 2012 reads
        // "3/7/2012 9:5 PM".
        EXPECT_EQ(db.getVideoUpdatedById(row.id), std::string(row.name).empty() ? "" : "3/7/2012 9:5 PM");
    }
    EXPECT_TRUE(db.isExists(YoutubeDbInterface::kVideo));
    EXPECT_TRUE(db.isExists(YoutubeDbInterface::kRestricted));
    EXPECT_FALSE(db.isExists(YoutubeDbInterface::kLatestBackup));
    // A copy queries the same file.
    YoutubeDbInterface copy = db;
    EXPECT_EQ(copy.getVideoNameById("v1"), "Clip");
    // The new title comes first and the id second. The change made through db must show through
    // the copy, so a copy may not keep names it has already read.
    db.updateTitle("New", "v1");
    EXPECT_EQ(copy.getVideoNameById("v1"), "New");
}

TEST_F(YoutubeDbInterfaceTest, AFileThatCannotBeOpenedAnswersEmptyAndRecordsTheError) {
    // SQLite can create a missing file but not its missing folders, so opening this path fails.
    db.setConnectionString(drive.mount + "/missing/folder/none.db");
    EXPECT_EQ(db.getVideoNameById("v1"), "");
    EXPECT_FALSE(db.isExists(YoutubeDbInterface::kVideo));
    std::string text;
    // The lookups answer empty or false here just as they do for an absent row, so only the
    // recorded error tells the two apart. Its text names isExists, the last call made.
    EXPECT_NE(recordedError(&text), 0);
    EXPECT_NE(text.find("Exception in isExists(): "), std::string::npos) << text;
}

}  // namespace
}  // namespace youtube_test
