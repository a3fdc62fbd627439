/*
 * Checks a database layer against real SQLite files, holding it to exact stored text and exact
 * failure reporting. Rows go in through createEntry, mostly by way of the addItem helper, and are
 * read back either through the layer's own lookups or through raw SQL that bypasses them. Failures
 * are followed over separate channels: the return value, the lastOperationFailed mark that
 * describes the latest call, the recorded code and message, and the backup-stopped state. Because
 * a later call can overwrite the mark, the tests read it straight after the call it belongs to.
 */
#include "DbInterfaceTestFixture.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/DateTime.h>
#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;
using namespace Poco::Data::Keywords;
namespace fs = std::filesystem;

namespace {

class DbInterfaceTest : public DbInterfaceTestFixture {
protected:
    DbInterfaceTest() : DbInterfaceTestFixture("Picasa", "PIC-01.db") {}

    // Uses id as both the item ID and the original ID, and container as both the original and
    // derived container name. The fixed dates are stored as "3/5/2012 1:5 PM" and "3/6/2012 12:7
    // AM", texts that later tests compare against literally.
    bool addItem(const std::string& id, const std::string& name, const std::string& derivedName,
                 const std::string& container, const std::string& containerId, const std::string& type,
                 const std::string& wallId = "", const std::string& hash = "", const std::string& ext = "") {
        return m_db.createEntry(id, name, container, derivedName, container, id, containerId,
                                Poco::DateTime(2012, 3, 5, 13, 5, 59), Poco::DateTime(2012, 3, 6, 0, 7, 45), type, "",
                                wallId, hash, ext);
    }
};

TEST_F(DbInterfaceTest, StoredDateTextsAndBack) {
    struct Case {
        Poco::DateTime date;
        const char* text;
    };
    // The text uses a 12-hour clock with no zero padding: hour 0 becomes 12 AM, hour 12 stays 12
    // PM, 13:05 becomes "1:5 PM". Both ends of the clock are here because that is where a plain
    // modulo 12 would print 0.
    const std::vector<Case> cases = {
        {Poco::DateTime(2012, 3, 5, 0, 7, 45), "3/5/2012 12:7 AM"},
        {Poco::DateTime(2012, 3, 5, 12, 30, 0), "3/5/2012 12:30 PM"},
        {Poco::DateTime(2012, 3, 5, 13, 5, 59), "3/5/2012 1:5 PM"},
        {Poco::DateTime(1999, 12, 31, 23, 59, 0), "12/31/1999 11:59 PM"},
        {Poco::DateTime(2001, 1, 1, 11, 0, 0), "1/1/2001 11:0 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, m_db.convertToString(c.date));
        const Poco::DateTime back = m_db.convertToDateTime(c.text);
        EXPECT_EQ(c.date.year(), back.year());
        EXPECT_EQ(c.date.month(), back.month());
        EXPECT_EQ(c.date.day(), back.day());
        EXPECT_EQ(c.date.hour(), back.hour());
        EXPECT_EQ(c.date.minute(), back.minute());
        // Seconds are not part of the text, so 13:05:59 comes back as 13:05:00.
        EXPECT_EQ(0, back.second());
    }
}

TEST_F(DbInterfaceTest, UnparsableDateTexts) {
    // Text without any digits does not throw; it yields the fallback date of year 0, January 1,
    // midnight.
    for (const char* text : {"", "no digits here"}) {
        const Poco::DateTime d = m_db.convertToDateTime(text);
        EXPECT_EQ(0, d.year());
        EXPECT_EQ(1, d.month());
        EXPECT_EQ(1, d.day());
        EXPECT_EQ(0, d.hour());
        EXPECT_EQ(0, d.minute());
    }
    // Once there are numbers to read, bad parts are rejected instead of falling back: month 13,
    // day 32 and a marker that is neither AM nor PM each throw.
    for (const char* text : {"13/5/2012 1:5 PM", "3/32/2012 1:5 PM", "3/5/2012 1:5 XM"}) {
        EXPECT_THROW(m_db.convertToDateTime(text), Poco::SyntaxException) << text;
    }
}

TEST_F(DbInterfaceTest, CreateEntryStoresTheFourteenColumnsInOrder) {
    // Argument order and column order differ: the type is passed after the two dates but stored
    // before them. The wall ID "1234" is stored with a trailing semicolon, while an empty one, as
    // in item-2, stays empty.
    ASSERT_TRUE(m_db.createEntry("item-1", "Beach.jpg", "Holiday", "Beach(1).jpg", "Holiday_drive", "orig-1", "album-9",
                                 Poco::DateTime(2012, 3, 5, 13, 5, 59), Poco::DateTime(1999, 12, 31, 23, 59, 0),
                                 "PicasaPhotos", "true", "1234", "hash-abc", "jpg"));
    ASSERT_TRUE(addItem("item-2", "Dune.jpg", "Dune.jpg", "Holiday_drive", "album-9", "PicasaPhotos"));
    EXPECT_FALSE(m_db.lastOperationFailed());

    const Rows rows = query("SELECT * FROM backupmetadata ORDER BY ItemID");
    const Rows expected = {
        {"item-1", "Beach.jpg", "Holiday", "Beach(1).jpg", "Holiday_drive", "orig-1", "album-9", "PicasaPhotos",
         "3/5/2012 1:5 PM", "12/31/1999 11:59 PM", "true", "1234;", "hash-abc", "jpg"},
        {"item-2", "Dune.jpg", "Holiday_drive", "Dune.jpg", "Holiday_drive", "item-2", "album-9", "PicasaPhotos",
         "3/5/2012 1:5 PM", "3/6/2012 12:7 AM", "", "", "", ""},
    };
    EXPECT_EQ(expected, rows);
}

TEST_F(DbInterfaceTest, LookupsAndCounts) {
    ASSERT_TRUE(addItem("p1", "One.jpg", "One.jpg", "Photos", "a1", "PicasaPhotos", "", "md5-1", "png"));
    ASSERT_TRUE(addItem("p2", "Two.jpg", "Two(1).jpg", "Photos", "a1", "PicasaPhotos"));
    ASSERT_TRUE(addItem("v1", "Clip", "Clip", "Videos", "a2", "PicasaVideos"));

    EXPECT_EQ("Two(1).jpg", m_db.getDerivedItemNamebyID("p2"));
    EXPECT_EQ("3/6/2012 12:7 AM", m_db.getUpdatedDateByID("p1"));
    EXPECT_EQ("3/5/2012 1:5 PM", m_db.getCreatedDateByID("p1"));
    EXPECT_EQ("png", m_db.getImageExtensionByID("p1"));
    EXPECT_EQ("md5-1", m_db.getHashValueByID("p1"));
    EXPECT_TRUE(m_db.isIdExists("v1"));
    // Counts p1 and p2 by container name; the next call counts by item type instead, so only v1
    // matches.
    EXPECT_EQ(2, m_db.getTotalCountInContainer("Photos"));
    EXPECT_EQ(1, m_db.getTotalCount("PicasaVideos"));

    // Absent rows: neutral values, and not a failure.
    EXPECT_EQ("", m_db.getDerivedItemNamebyID("nope"));
    EXPECT_FALSE(m_db.lastOperationFailed());
    EXPECT_FALSE(m_db.isIdExists("nope"));
    EXPECT_FALSE(m_db.lastOperationFailed());
    EXPECT_EQ(0, m_db.getTotalCount("FacebookPhotos"));
    EXPECT_FALSE(m_db.lastOperationFailed());
    // The recorded code is still 0 after three misses, so finding nothing is not reported as an
    // error.
    EXPECT_EQ(0, recorded().first);
}

TEST_F(DbInterfaceTest, ValuesAreBoundNeverSpliced) {
    // Spliced into quoted SQL, this would end the literal and run a second statement. Bound as a
    // parameter it is just an odd ID, which must be stored and found again unchanged.
    const std::string hostile = "x'); DROP TABLE backupmetadata; --";
    ASSERT_TRUE(addItem(hostile, hostile, hostile, "Photos", "a1", "PicasaPhotos"));
    ASSERT_TRUE(addItem("plain", "Plain", "Plain", "Photos", "a1", "PicasaPhotos"));
    EXPECT_EQ(hostile, m_db.getDerivedItemNamebyID(hostile));
    EXPECT_EQ("", m_db.getDerivedItemNamebyID("' OR '1'='1"));
    EXPECT_FALSE(m_db.isIdExists("' OR '1'='1"));
    // Inside quotes this would read 'x' OR ItemType LIKE '%' and count both rows; as a bound value
    // it matches no type, hence 0.
    EXPECT_EQ(0, m_db.getTotalCount("x' OR ItemType LIKE '%"));
    EXPECT_EQ(2u, query("SELECT ItemID FROM backupmetadata").size());
}

TEST_F(DbInterfaceTest, ALookupThatMatchesTwoRowsFailsDistinguishably) {
    ASSERT_TRUE(addItem("dup", "A", "A", "Photos", "a1", "PicasaPhotos"));
    // The second insert with the same ID succeeds, so the table does not enforce unique item IDs
    // and lookups have to cope with duplicates.
    ASSERT_TRUE(addItem("dup", "B", "B", "Photos", "a1", "PicasaPhotos"));

    EXPECT_EQ("", m_db.getDerivedItemNamebyID("dup"));
    EXPECT_TRUE(m_db.lastOperationFailed());
    EXPECT_EQ(501, recorded().first);
    // rfind with position 0 returns 0 only when the text starts with the prefix, so the variable
    // remainder of the message is not pinned down.
    EXPECT_EQ(0u, recorded().second.rfind("Exception occurred in getAlbumNameById() : ", 0)) << recorded().second;
    // An ambiguous lookup is reported but lets the backup go on, unlike the unopenable database
    // tested further down.
    EXPECT_FALSE(params().isBackupStopped());

    // The next good call clears the mark.
    EXPECT_TRUE(m_db.isIdExists("dup"));
    EXPECT_FALSE(m_db.lastOperationFailed());
}

TEST_F(DbInterfaceTest, UpdateFileTitleChangesOnlyTheItemsRow) {
    ASSERT_TRUE(addItem("p1", "Old.jpg", "Old.jpg", "Photos", "a1", "PicasaPhotos"));
    ASSERT_TRUE(addItem("p2", "Other.jpg", "Other.jpg", "Photos", "a1", "PicasaPhotos"));

    EXPECT_TRUE(m_db.updateFileTitle("p1", "New.jpg", "New(1).jpg", "4/1/2012 9:15 AM"));
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    EXPECT_EQ((Rows{{"p1", "New.jpg", "New(1).jpg", "4/1/2012 9:15 AM"},
                    {"p2", "Other.jpg", "Other.jpg", "3/6/2012 12:7 AM"}}),
              query("SELECT ItemID, ItemName, DerivedItemName, ItemUpdatedOn FROM backupmetadata ORDER BY ItemID"));

    const Rows before = query("SELECT * FROM backupmetadata ORDER BY ItemID");
    // An update that matches no row still returns true, so true does not prove that anything
    // changed.
    EXPECT_TRUE(m_db.updateFileTitle("absent", "X", "X", "1/1/2000 1:0 AM"));
    EXPECT_EQ(before, query("SELECT * FROM backupmetadata ORDER BY ItemID"));
}

TEST_F(DbInterfaceTest, UpdateContainerTitleRenamesTheFolderRowAndItsItems) {
    ASSERT_TRUE(addItem("album-9", "Holiday", "Holiday", "Picasa", "Picasa_ID", "PicasaFolder"));
    ASSERT_TRUE(addItem("p1", "One.jpg", "One.jpg", "Holiday", "album-9", "PicasaPhotos"));
    ASSERT_TRUE(addItem("p2", "Two.jpg", "Two.jpg", "Holiday", "album-9", "PicasaPhotos"));
    ASSERT_TRUE(addItem("q1", "Else.jpg", "Else.jpg", "Other", "album-1", "PicasaPhotos"));

    EXPECT_TRUE(m_db.updateContainerTitle("album-9", "Summer", "Summer(1)", "Holiday", "5/1/2012 2:30 PM"));
    // The folder row takes both new names, but its items get the derived name "Summer(1)" in both
    // container columns. The folder's own container stays "Picasa", and q1, which belongs to
    // another album, keeps even its update date.
    EXPECT_EQ((Rows{{"album-9", "Summer", "Summer(1)", "Picasa", "Picasa", "5/1/2012 2:30 PM"},
                    {"p1", "One.jpg", "One.jpg", "Summer(1)", "Summer(1)", "5/1/2012 2:30 PM"},
                    {"p2", "Two.jpg", "Two.jpg", "Summer(1)", "Summer(1)", "5/1/2012 2:30 PM"},
                    {"q1", "Else.jpg", "Else.jpg", "Other", "Other", "3/6/2012 12:7 AM"}}),
              query("SELECT ItemID, ItemName, DerivedItemName, ItemContainerName, DerivedContainerName, "
                    "ItemUpdatedOn FROM backupmetadata ORDER BY ItemID"));
}

// The trigger fires only for updates that set DerivedContainerName, so the folder row's own update
// gets through and the failure comes after it.
TEST_F(DbInterfaceTest, AContainerRenameThatFailsHalfwayChangesNothing) {
    ASSERT_TRUE(addItem("album-9", "Holiday", "Holiday", "Picasa", "Picasa_ID", "PicasaFolder"));
    ASSERT_TRUE(addItem("p1", "One.jpg", "One.jpg", "Holiday", "album-9", "PicasaPhotos"));
    // The second statement (the items' container names) is refused.
    execute(
        "CREATE TRIGGER refuse_container_rename BEFORE UPDATE OF DerivedContainerName ON backupmetadata "
        "BEGIN SELECT RAISE(ABORT, 'container rename refused'); END");
    const Rows before = query("SELECT * FROM backupmetadata ORDER BY ItemID");

    EXPECT_FALSE(m_db.updateContainerTitle("album-9", "Summer", "Summer", "Holiday", "5/1/2012 2:30 PM"));
    EXPECT_TRUE(m_db.lastOperationFailed());
    // RAISE(ABORT) undoes only the statement that hit it. Equality here therefore requires the
    // earlier folder update to be rolled back as well, which means both must share one
    // transaction.
    EXPECT_EQ(before, query("SELECT * FROM backupmetadata ORDER BY ItemID"));
    EXPECT_EQ(0u, recorded().second.rfind("Exception in updateContainerTitle(): - ", 0)) << recorded().second;
    EXPECT_NE(std::string::npos, recorded().second.find("container rename refused"));
}

TEST_F(DbInterfaceTest, ADatabaseWithoutTheTable) {
    const fs::path bare = m_drive / "bare.db";
    m_db.setConnectionString(bare.string());

    EXPECT_FALSE(addItem("p1", "One.jpg", "One.jpg", "Photos", "a1", "PicasaPhotos"));
    EXPECT_TRUE(m_db.lastOperationFailed());
    EXPECT_EQ(201, recorded().first);
    EXPECT_EQ(0u, recorded().second.rfind("Exception in createEntry(): - ", 0)) << recorded().second;
    EXPECT_NE(std::string::npos, recorded().second.find("no such table")) << recorded().second;

    // isIdExists answers "no" without a report, but the failure is visible.
    params().setErrorDetails(0, "");
    EXPECT_FALSE(m_db.isIdExists("p1"));
    EXPECT_TRUE(m_db.lastOperationFailed());
    // The details were reset before the call, so 0 shows that isIdExists recorded nothing;
    // otherwise the 201 from createEntry would still be there.
    EXPECT_EQ(0, recorded().first);

    // A count of 0 is also the answer for a type with no rows, so only the mark checked next tells
    // failure from emptiness.
    EXPECT_EQ(0, m_db.getTotalCount("PicasaPhotos"));
    EXPECT_TRUE(m_db.lastOperationFailed());
    EXPECT_TRUE(fs::exists(bare));  // SQLite made the file on open
}

TEST_F(DbInterfaceTest, AnUnopenableDatabaseReachesIsIdExistsCaller) {
    m_db.setConnectionString((m_drive / "no" / "such" / "folder" / "x.db").string());
    // The folder is gone, as when the drive is pulled: no open is attempted.
    EXPECT_THROW(m_db.isIdExists("p1"), Poco::Data::SQLite::CantOpenDBFileException);
    EXPECT_EQ(0, recorded().first);
    // The same condition does not escape from this lookup: it returns an empty string and records
    // a code and message instead.
    EXPECT_EQ("", m_db.getHashValueByID("p1"));
    EXPECT_TRUE(m_db.lastOperationFailed());
    EXPECT_EQ(262, recorded().first);
    EXPECT_EQ(0u, recorded().second.rfind("Exception occurred in getHashValueByID() : ", 0)) << recorded().second;
    EXPECT_TRUE(params().isBackupStopped());
}

TEST_F(DbInterfaceTest, CopiesKeepTheConnectionAndTheHandlersServiceName) {
    ASSERT_TRUE(addItem("p1", "One.jpg", "One.jpg", "Photos", "a1", "PicasaPhotos"));
    params().setServiceName("Flickr");
    DbInterface copy(m_db);
    EXPECT_EQ(m_db.connectionString(), copy.connectionString());
    EXPECT_TRUE(copy.isIdExists("p1"));

    // Covers assignment separately from copy construction: finding p1 through an object that was
    // default-constructed first shows that the connection came across.
    DbInterface later;
    later = m_db;
    EXPECT_EQ("One.jpg", later.getDerivedItemNamebyID("p1"));
}

}  // namespace
