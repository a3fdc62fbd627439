// The item database's Facebook queries on a real copy of the shipped file.
#include "FacebookTestSupport.h"
#include "plugins/facebook/core/FacebookDbInterface.h"

#include <gtest/gtest.h>

using Kelvoda_Plugin_Facebook::FacebookDbInterface;

namespace {

// Each test gets its own copy of the item database, so the rows one test adds are not seen by the
// next.
class FacebookDbInterfaceTest : public ::testing::Test {
protected:
    // Both members are already built when this body runs, so f has copied the database file and
    // dbPath names it.
    FacebookDbInterfaceTest() { db.setConnectionString(f.dbPath); }
    // Derives a row's name, drive name and hash from its id, so a lookup's expected answer follows
    // from the id alone: "a1" gives "name-a1", "drive-a1" and "hash-a1". An empty wall also writes
    // the wall flag as "false". ASSERT_EQ leaves only this helper on failure, and the calling test
    // goes on.
    void add(const std::string& id, const std::string& type, const std::string& folder, const std::string& wall = "") {
        ASSERT_EQ(db.createEntryV2(id, "name-" + id, "Photos", "drive-" + id, folder, id, "Photos_ID",
                                   Poco::DateTime(2011, 3, 5, 14, 7), Poco::DateTime(2012, 12, 25, 9, 30), type,
                                   wall.empty() ? "false" : "true", wall, "hash-" + id, "jpg"),
                  1);
    }
    // Declared before db so that it is destroyed after it; the temp drive outlives the object that
    // reads from it.
    facebook_test::Fixture f;
    FacebookDbInterface db;
};

}  // namespace

TEST(FacebookWallList, MembershipComparesWholeIds) {
    // An id counts only as a whole piece between semicolons. "12" is not in "4123;" although the
    // digits occur there, a last piece without its semicolon still counts, and the empty id is no
    // member even where "12;" ends in an empty piece.
    const struct {
        const char* list;
        const char* id;
        bool member;
    } cases[] = {
        {"4123;", "12", false}, {"4123;", "4123", true}, {"1;12;123;", "12", true}, {"", "12", false},
        {"12", "12", true},     {"12;", "", false},      {"a_1;b_2;", "b_2", true}, {"b_22;", "b_2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FacebookDbInterface::wallListContains(c.list, c.id), c.member) << c.list << " / " << c.id;
    }
}

TEST_F(FacebookDbInterfaceTest, ReadsTestsAndListsFindTheRowsWritten) {
    add("a1", "FacebookAlbum", "Photos");
    add("p1_a1", "FacebookPhotos", "drive-a1", "post9");
    add("p2_a1", "FacebookPhotos", "drive-a1");

    EXPECT_EQ(db.getNameById("a1"), "name-a1");
    // The second of the two dates given to createEntryV2 is the updated date; it comes back as
    // text on a 12-hour clock.
    EXPECT_EQ(db.getUpdatedDateById("p1_a1"), "12/25/2012 9:30 AM");
    // The wall was written as "post9" and reads back with a closing semicolon, the form to which
    // further posts are appended. A row without a wall gives empty text, not a lone semicolon.
    EXPECT_EQ(db.getExistingWallIDByItemID("p1_a1"), "post9;");
    EXPECT_EQ(db.getExistingWallIDByItemID("p2_a1"), "");
    EXPECT_EQ(db.getHashValueByItemName("name-p2_a1"), "hash-p2_a1");
    EXPECT_TRUE(db.isExists("FacebookPhotos"));
    EXPECT_FALSE(db.isExists("FacebookVideo"));
    EXPECT_TRUE(db.isIdExists("a1"));
    EXPECT_FALSE(db.isIdExists("zz"));
    // Each id is quoted and followed by a comma, the last one too. No match gives empty text.
    EXPECT_EQ(db.getAllIDsByType("FacebookPhotos"), "'p1_a1','p2_a1',");
    EXPECT_EQ(db.getAllItemNamesByType("FacebookAlbum"), "'name-a1',");
    EXPECT_EQ(db.getAllIDsByType("FacebookContact"), "");
    // Values are bound: a quote in an id finds nothing and breaks nothing.
    EXPECT_EQ(db.getNameById("a1' OR '1'='1"), "");
    // The lookup just before matched no row, which does not count as a failure.
    EXPECT_FALSE(db.lastOperationFailed());
}

TEST_F(FacebookDbInterfaceTest, UpdatesAnswerThreeWhetherOrNotARowMatched) {
    add("v1", "FacebookVideo", "Videos");
    // The date is kept as the text it was given: the unpadded "3:4" comes back unchanged.
    EXPECT_EQ(db.updateUpdatedTime("1/2/2013 3:4 PM", "v1"), 3);
    EXPECT_EQ(db.getUpdatedDateById("v1"), "1/2/2013 3:4 PM");
    // 3 says that the statement ran, not that a row changed, so a caller cannot use it to learn
    // whether the id exists.
    EXPECT_EQ(db.updateUpdatedTime("1/2/2013 3:4 PM", "missing"), 3);
    EXPECT_EQ(db.updateHashValue("v1", "newhash"), 3);
    EXPECT_EQ(db.getHashValueByID("v1"), "newhash");
}

TEST_F(FacebookDbInterfaceTest, WallMarksAppendOnlyAbsentPosts) {
    add("v1", "FacebookVideo", "Videos", "4123");
    // "12" occurs inside the stored "4123", so a plain substring search would take the post for
    // present and lose the mark.
    EXPECT_EQ(db.setIsPartOfWallMessageforVideo("v1", "12"), 3);
    EXPECT_EQ(db.getExistingWallIDByItemID("v1"), "4123;12;");
    EXPECT_EQ(db.setIsPartOfWallMessageforVideo("v1", "12"), 3);
    EXPECT_EQ(db.getExistingWallIDByItemID("v1"), "4123;12;");

    add("a1", "FacebookAlbum", "Photos");
    add("p1_a1", "FacebookPhotos", "Holiday");
    add("p2_a1", "FacebookPhotos", "Other");
    // Marks the album's own row and the photos whose folder is "Holiday". p2_a1 lies in "Other"
    // and stays unmarked although its id ends in the album's. The second call must not turn "77;"
    // into "77;77;".
    EXPECT_EQ(db.setIsPartOfWallMessageforAlbumV2("a1", "Holiday", "77"), 3);
    EXPECT_EQ(db.setIsPartOfWallMessageforAlbumV2("a1", "Holiday", "77"), 3);
    EXPECT_EQ(db.getExistingWallIDByItemID("a1"), "77;");
    EXPECT_EQ(db.getExistingWallIDByItemID("p1_a1"), "77;");
    EXPECT_EQ(db.getExistingWallIDByItemID("p2_a1"), "");
    const auto rows = f.rows();
    // Column 7 is IsPartOfWall. add wrote "false" for a1 and p1_a1, so their "true" comes from the
    // album mark; v1 had it from the start.
    for (const auto& row : rows) {
        if (row[0] == "a1" || row[0] == "p1_a1" || row[0] == "v1") {
            EXPECT_EQ(row[7], "true") << row[0];
        }
    }
}

TEST_F(FacebookDbInterfaceTest, FailuresAnswerTheirFailureValuesAndAreRecorded) {
    FacebookDbInterface broken;
    // The folder is missing, not just the file: SQLite can create an absent file when it opens
    // one, but not the folder around it.
    broken.setConnectionString(f.drive.mount + "/gone/none.db");
    EXPECT_EQ(broken.getNameById("a1"), "");
    // Empty text is also the answer for an unknown id, so this flag is what tells a failed read
    // from a row that is not there.
    EXPECT_TRUE(broken.lastOperationFailed());
    EXPECT_FALSE(broken.isExists("FacebookAlbum"));
    EXPECT_EQ(broken.getAllIDsByType("FacebookAlbum"), "");
    // The codes differ by method: an update answers 1 on failure and 3 otherwise, while
    // createEntryV2 answers 1 on success and 0 on failure.
    EXPECT_EQ(broken.updateUpdatedTime("x", "a1"), 1);
    EXPECT_EQ(broken.updateVideoData("a1", "1;"), 1);
    EXPECT_EQ(broken.createEntryV2("a", "b", "c", "d", "e", "f", "g", Poco::DateTime(), Poco::DateTime(), "t", "false",
                                   "", "", ""),
              0);
    EXPECT_NE(facebook_test::Fixture::recordedError().first, 0);
}

TEST(FacebookHash, IsTheMd5OfTheBytes) {
    FacebookDbInterface db;
    EXPECT_EQ(db.createHashValue("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // Empty input is hashed like any other and gives the digest of zero bytes, not empty text.
    EXPECT_EQ(db.createHashValue(""), "d41d8cd98f00b204e9800998ecf8427e");
}

// The hashes read by name in one statement are those each name's own lookup
// answers: a row without a hash gives the empty text; a name held by two
// rows (whose own lookup fails) and a name without a row are not there.
TEST_F(FacebookDbInterfaceTest, HashesByNameAreWhatEachNamesLookupAnswers) {
    add("a1", "FacebookAlbum", "Photos");
    add("p1_a1", "FacebookPhotos", "drive-a1");
    add("p2_a1", "FacebookPhotos", "drive-a1");
    // Now p1_a1 and p2_a1 share "name-p1_a1", and no row is left with "name-p2_a1".
    f.exec("UPDATE backupmetadata SET ItemName = 'name-p1_a1' WHERE ItemID = 'p2_a1'");
    add("p3_a1", "FacebookPhotos", "drive-a1");
    f.exec("UPDATE backupmetadata SET MetaDataHash = NULL WHERE ItemID = 'p3_a1'");

    const auto hashes = db.getHashValuesByItemName();
    EXPECT_FALSE(db.lastOperationFailed());
    for (const std::string name : {"name-a1", "name-p3_a1"}) {
        // Must stop the test here, since at() below throws for a name that is not in the map.
        ASSERT_EQ(hashes.count(name), 1u) << name;
        EXPECT_EQ(hashes.at(name), db.getHashValueByItemName(name)) << name;
        EXPECT_FALSE(db.lastOperationFailed());
    }
    EXPECT_EQ(hashes.at("name-a1"), "hash-a1");
    EXPECT_EQ(hashes.at("name-p3_a1"), "");
    EXPECT_EQ(hashes.count("name-p1_a1"), 0u);
    EXPECT_EQ(hashes.count("name-p2_a1"), 0u);
    // Just the two rows sharing a name are left out. The row with the NULL hash still counts, so
    // the four rows added here contribute two entries.
    EXPECT_EQ(hashes.size(), f.rows().size() - 2);
}
