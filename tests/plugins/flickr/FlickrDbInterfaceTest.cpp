// The Flickr statements on a real item database file.
#include "FlickrTestFixture.h"

#include "plugins/flickr/core/FlickrDbInterface.h"

#include <Poco/DateTime.h>

using flickr_test::FlickrDriveTest;
using Kelvoda_Plugin_Flickr::FlickrDbInterface;

namespace {

// Seeds a small item database through createEntry, changes it through the lookups and rename
// statements, and reads single columns back with column(), so the result of a statement is not
// judged by the interface's own lookups. Each test gets freshly seeded rows: set 72 with its three
// items, plus one item of another set that a rename must leave alone.
class FlickrDbInterfaceTest : public FlickrDriveTest {
protected:
    void SetUp() override {
        FlickrDriveTest::SetUp();
        db.setConnectionString(dbPath);
        const Poco::DateTime when(2011, 3, 5, 21, 7);
        // The seventh argument is what the tests query as OriginalContainerId. The set row holds
        // Flickr_ID there and its items hold 72, so a query for container 72 returns the three
        // items and not the set itself.
        ASSERT_TRUE(db.createEntry("72", "Trips", "Flickr", "Trips", "Flickr", "72", "Flickr_ID", when, when,
                                   "FlickrFolder", "", "", "", ""));
        for (const char* id : {"1", "2", "3"}) {
            ASSERT_TRUE(db.createEntry(std::string(id) + "_72", std::string("p") + id + ".jpg", "Trips",
                                       std::string("p") + id + ".jpg", "Trips", id, "72", when, when, "FlickrPhoto", "",
                                       "", "jpg", "jpg"));
        }
        // A row of container 80 serves as the control: renaming set 72 must not touch its
        // container name.
        ASSERT_TRUE(db.createEntry("9_80", "other.jpg", "Other", "other.jpg", "Other", "9", "80", when, when,
                                   "FlickrPhoto", "", "", "jpg", "jpg"));
    }
    FlickrDbInterface db;
};

TEST_F(FlickrDbInterfaceTest, LookupsFindTheRowByItsItemId) {
    EXPECT_EQ(db.getPhotoSetNameById("72"), "Trips");
    EXPECT_EQ(db.getPhotoSetNameById("2_72"), "p2.jpg");
    // An unknown id and a failed statement both return the empty string; only
    // lastOperationFailed() tells them apart, which is why it is checked right after the miss.
    EXPECT_EQ(db.getPhotoSetNameById("nope"), "");
    EXPECT_FALSE(db.lastOperationFailed());
    // The stored time 21:07 comes back on a 12-hour clock without padding, so 5 March 2011 21:07
    // reads 3/5/2011 9:7 PM.
    EXPECT_EQ(db.getPhotoUpdatedById("1_72"), "3/5/2011 9:7 PM");

    execute("DROP TABLE backupmetadata");
    FlickrDbInterface broken;
    broken.setConnectionString(dbPath);
    EXPECT_EQ(broken.getPhotoSetNameById("72"), "");
    EXPECT_TRUE(broken.lastOperationFailed());
    EXPECT_NE(recordedError(), 0) << "a failed lookup is recorded";
}

TEST_F(FlickrDbInterfaceTest, SetRenameMovesTheSetRowAndItsItemsTogether) {
    // The two titles differ on purpose: the plain one must land in ItemName only, while the one
    // ending in (1) goes to DerivedItemName and to both container columns of the items.
    ASSERT_TRUE(db.updateContainerTitleV2("72", "Journeys", "Journeys(1)", "1/1/2020 1:0 AM"));
    EXPECT_EQ(column("ItemName", "ItemID", "72"), std::vector<std::string>{"Journeys"});
    EXPECT_EQ(column("DerivedItemName", "ItemID", "72"), std::vector<std::string>{"Journeys(1)"});
    EXPECT_EQ(column("ItemUpdatedOn", "ItemID", "72"), std::vector<std::string>{"1/1/2020 1:0 AM"});
    EXPECT_EQ(column("ItemContainerName", "OriginalContainerId", "72"),
              (std::vector<std::string>{"Journeys(1)", "Journeys(1)", "Journeys(1)"}));
    EXPECT_EQ(column("DerivedContainerName", "OriginalContainerId", "72"),
              (std::vector<std::string>{"Journeys(1)", "Journeys(1)", "Journeys(1)"}));
    // The new time belongs to the set row alone; an item keeps its own update time when its set is
    // renamed.
    EXPECT_EQ(column("ItemUpdatedOn", "ItemID", "1_72"), std::vector<std::string>{"3/5/2011 9:7 PM"});
    EXPECT_EQ(column("DerivedContainerName", "ItemID", "9_80"), std::vector<std::string>{"Other"});
    EXPECT_TRUE(db.updateContainerTitleV2("unknown", "x", "y", "z")) << "no row: nothing changes, no failure";
}

// The trigger fires only for statements that set DerivedContainerName. Both titles of row 72 must
// still read Trips afterwards, so the two updates have to succeed or fail as one unit.
TEST_F(FlickrDbInterfaceTest, SetRenameWhoseItemUpdateFailsLeavesTheSetRowAsItWas) {
    // The items' update fails: the set row must not name a folder its items
    // do not follow.
    execute(
        "CREATE TRIGGER refuse BEFORE UPDATE OF DerivedContainerName ON backupmetadata "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(db.updateContainerTitleV2("72", "Journeys", "Journeys", "1/1/2020 1:0 AM"));
    EXPECT_EQ(column("DerivedItemName", "ItemID", "72"), std::vector<std::string>{"Trips"});
    EXPECT_EQ(column("ItemName", "ItemID", "72"), std::vector<std::string>{"Trips"});
}

TEST_F(FlickrDbInterfaceTest, ItemRenameChangesOnlyThatRow) {
    ASSERT_TRUE(db.updateFileTitleV2("2_72", "sea.jpg", "sea(1).jpg", "2/2/2020 2:2 PM"));
    EXPECT_EQ(column("ItemName", "ItemID", "2_72"), std::vector<std::string>{"sea.jpg"});
    EXPECT_EQ(column("DerivedItemName", "ItemID", "2_72"), std::vector<std::string>{"sea(1).jpg"});
    EXPECT_EQ(column("ItemUpdatedOn", "ItemID", "2_72"), std::vector<std::string>{"2/2/2020 2:2 PM"});
    EXPECT_EQ(column("ItemName", "ItemID", "1_72"), std::vector<std::string>{"p1.jpg"});
    // The optional arguments after the time are the hash, the image extension and the item type,
    // in that order. An empty hash is written as given, and the seeded jpg and FlickrPhoto become
    // gif and FlickrVideo.
    ASSERT_TRUE(db.updateFileTitleV2("3_72", "a.mp4", "a.mp4", "t", "", "gif", "FlickrVideo"));
    EXPECT_EQ(column("MetaDataHash", "ItemID", "3_72"), std::vector<std::string>{""});
    EXPECT_EQ(column("ItemType", "ItemID", "3_72"), std::vector<std::string>{"FlickrVideo"});
    EXPECT_EQ(column("ImageExtension", "ItemID", "3_72"), std::vector<std::string>{"gif"});

    execute("DROP TABLE backupmetadata");
    FlickrDbInterface broken;
    broken.setConnectionString(dbPath);
    EXPECT_FALSE(broken.updateFileTitleV2("2_72", "a", "b", "c"));
}

}  // namespace
