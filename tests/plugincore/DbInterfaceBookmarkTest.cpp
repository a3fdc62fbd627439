/*
 * Checks how DbInterface remembers, for each label, where the next backup starts. A bookmark is
 * one backupmetadata row: ItemCreatedOn holds the setting, ItemUpdatedOn the date reached so far.
 * getBackupFromDate has to come first, since it makes the row that the two update methods then
 * change. The tests check the returned date, normally a day before the stored one, and read the
 * row back through a separate SQLite session. Errors land in the shared params() record, which is
 * cleared between steps.
 */
#include "DbInterfaceTestFixture.h"

#include <Poco/Data/Session.h>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;
using namespace Poco::Data::Keywords;
namespace fs = std::filesystem;

namespace {

std::string show(const Poco::DateTime& date) { return Poco::DateTimeFormatter::format(date, "%Y-%m-%d %H:%M:%S.%i"); }

const char* const kEpoch = "1970-01-01 00:00:00.000";

class DbInterfaceBookmarkTest : public DbInterfaceTestFixture {
protected:
    DbInterfaceBookmarkTest() : DbInterfaceTestFixture("Gmail", "GML-01.db") {}

    // The bookmark row's columns, read straight from the file.
    std::vector<std::string> bookmarkRow(const std::string& id) {
        Poco::Data::Session session("SQLite", m_dbPath.string());
        // The size has to match the fourteen columns and into() targets below; bookmarkDates also
        // takes it as the sign that a row was found.
        std::vector<std::string> row(14);
        int count = 0;
        // Counting first turns a missing or duplicate row into a single text such as "0 rows" or
        // "2 rows", which then shows up in the failed comparison.
        session << "SELECT COUNT(*) FROM backupmetadata WHERE ItemID = ?", bind(id), into(count), now;
        if (count != 1) {
            return {std::to_string(count) + " rows"};
        }
        // ifnull gives NULL a visible text, so a test can tell it from the empty strings that
        // unused columns are expected to hold.
        session << "SELECT ifnull(ItemID,'<null>'), ifnull(ItemName,'<null>'), ifnull(ItemContainerName,'<null>'), "
                   "ifnull(DerivedItemName,'<null>'), ifnull(DerivedContainerName,'<null>'), "
                   "ifnull(OriginalItemId,'<null>'), ifnull(OriginalContainerId,'<null>'), ifnull(ItemType,'<null>'), "
                   "ifnull(ItemCreatedOn,'<null>'), ifnull(ItemUpdatedOn,'<null>'), ifnull(IsPartOfWall,'<null>'), "
                   "ifnull(WallID,'<null>'), ifnull(MetaDataHash,'<null>'), ifnull(ImageExtension,'<null>') "
                   "FROM backupmetadata WHERE ItemID = ?",
            bind(id), into(row[0]), into(row[1]), into(row[2]), into(row[3]), into(row[4]), into(row[5]), into(row[6]),
            into(row[7]), into(row[8]), into(row[9]), into(row[10]), into(row[11]), into(row[12]), into(row[13]), now;
        return row;
    }
    // Gives columns 8 and 9, the setting and the date reached. Without exactly one row both halves
    // carry the count text, so the comparison fails and shows why.
    std::pair<std::string, std::string> bookmarkDates(const std::string& id) {
        const auto row = bookmarkRow(id);
        return row.size() == 14 ? std::make_pair(row[8], row[9]) : std::make_pair(row[0], row[0]);
    }
    // The column name is joined into the statement because SQL cannot bind an identifier. An id
    // without a row changes nothing and raises no error, so the row must exist beforehand.
    void setColumn(const std::string& column, const std::string& id, const std::string& value) {
        Poco::Data::Session session("SQLite", m_dbPath.string());
        session << "UPDATE backupmetadata SET " + column + " = ? WHERE ItemID = ?", bind(value), bind(id), now;
    }
    int rowCount() {
        Poco::Data::Session session("SQLite", m_dbPath.string());
        int count = 0;
        session << "SELECT COUNT(*) FROM backupmetadata", into(count), now;
        return count;
    }
};

// The new row holds the setting in both dates, while the caller receives it less one day: 5 March
// 14:30 gives 4 March 14:30.
TEST_F(DbInterfaceBookmarkTest, FirstCallMakesTheRow) {
    const Poco::DateTime from(2012, 3, 5, 14, 30);
    EXPECT_EQ("2012-03-04 14:30:00.000", show(m_db.getBackupFromDate("INBOX", from)));
    // Same order as the select in bookmarkRow. The label plus "BackupSince" fills ItemID, ItemName
    // and ItemType; dates use a 12-hour clock without leading zeros, so 14:30 is 2:30 PM.
    const std::vector<std::string> expected = {
        "INBOXBackupSince", "INBOXBackupSince", "", "", "", "", "", "INBOXBackupSince",
        "3/5/2012 2:30 PM", "3/5/2012 2:30 PM", "", "", "", ""};
    EXPECT_EQ(expected, bookmarkRow("INBOXBackupSince"));
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

TEST_F(DbInterfaceBookmarkTest, ContinuesWhileTheSettingStays) {
    const Poco::DateTime from(2012, 3, 5, 14, 30);
    m_db.getBackupFromDate("INBOX", from);
    m_db.updateBackupFromDate("INBOX", Poco::DateTime(2012, 6, 10, 8, 15, 45));
    EXPECT_EQ(std::make_pair(std::string("3/5/2012 2:30 PM"), std::string("6/10/2012 8:15 AM")),
              bookmarkDates("INBOXBackupSince"));
    // The row keeps minutes only.
    EXPECT_EQ("2012-06-09 08:15:00.000", show(m_db.getBackupFromDate("INBOX", from)));

    // Another label has its own bookmark.
    EXPECT_EQ("2012-03-04 14:30:00.000", show(m_db.getBackupFromDate("Sent", from)));
    EXPECT_EQ("2012-06-09 08:15:00.000", show(m_db.getBackupFromDate("INBOX", from)));
    EXPECT_EQ(2, rowCount());
}

// A setting that differs from the stored one wins over the date reached: the call returns 1
// January 2011 less a day and rewrites ItemCreatedOn, but leaves 10 June 2012 in ItemUpdatedOn.
// The setting then matches, so the next call continues from 9 June.
TEST_F(DbInterfaceBookmarkTest, ChangedSettingStartsOver) {
    m_db.getBackupFromDate("INBOX", Poco::DateTime(2012, 3, 5, 14, 30));
    m_db.updateBackupFromDate("INBOX", Poco::DateTime(2012, 6, 10, 8, 15));

    const Poco::DateTime changed(2011, 1, 1, 0, 0);
    EXPECT_EQ("2010-12-31 00:00:00.000", show(m_db.getBackupFromDate("INBOX", changed)));
    EXPECT_EQ(std::make_pair(std::string("1/1/2011 12:0 AM"), std::string("6/10/2012 8:15 AM")),
              bookmarkDates("INBOXBackupSince"));
    // The same setting again continues from how far the last backup reached.
    EXPECT_EQ("2012-06-09 08:15:00.000", show(m_db.getBackupFromDate("INBOX", changed)));
}

// The row stores 14:30:10 as 2:30 PM, which reads back as 14:30:00 and so differs from the setting
// on each call. The start returned stays at the setting less a day, although the date reached is
// stored.
TEST_F(DbInterfaceBookmarkTest, SecondsInTheSettingNeverMatchTheRow) {
    const Poco::DateTime from(2012, 3, 5, 14, 30, 10);
    EXPECT_EQ("2012-03-04 14:30:10.000", show(m_db.getBackupFromDate("INBOX", from)));
    m_db.updateBackupFromDate("INBOX", Poco::DateTime(2012, 6, 10, 8, 15));
    EXPECT_EQ("2012-03-04 14:30:10.000", show(m_db.getBackupFromDate("INBOX", from)));
    EXPECT_EQ(std::make_pair(std::string("3/5/2012 2:30 PM"), std::string("6/10/2012 8:15 AM")),
              bookmarkDates("INBOXBackupSince"));
}

TEST_F(DbInterfaceBookmarkTest, EarlyAndNeverDates) {
    // Year 0 means "everything" to the caller and comes back as it is.
    EXPECT_EQ("0000-01-01 00:00:00.000", show(m_db.getBackupFromDate("Year0", Poco::DateTime(0, 1, 1))));

    // The "never" date and other dates before 1970 give the earliest bookmark.
    const Poco::DateTime never(1, 1, 1);
    EXPECT_EQ(kEpoch, show(m_db.getBackupFromDate("INBOX", never)));
    // The floor applies to the returned date only; the row keeps year 1 as given, so the next call
    // finds an unchanged setting.
    EXPECT_EQ(std::make_pair(std::string("1/1/1 12:0 AM"), std::string("1/1/1 12:0 AM")),
              bookmarkDates("INBOXBackupSince"));
    EXPECT_EQ(kEpoch, show(m_db.getBackupFromDate("INBOX", never)));
    m_db.updateBackupFromDate("INBOX", Poco::DateTime(2013, 1, 1, 0, 0));
    EXPECT_EQ("2012-12-31 00:00:00.000", show(m_db.getBackupFromDate("INBOX", never)));

    EXPECT_EQ(kEpoch, show(m_db.getBackupFromDate("Old", Poco::DateTime(1965, 6, 1, 9, 0))));
    // Not before the epoch itself, but a day less is noon on 31 December 1969, which is raised to
    // the floor.
    EXPECT_EQ(kEpoch, show(m_db.getBackupFromDate("Edge", Poco::DateTime(1970, 1, 1, 12, 0))));
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

// Takes one day off, drops the fraction of a second and raises results before 1970 to the epoch. 2
// January 1970 00:00:00 lands exactly on the floor; one second later gives a result just above it.
TEST_F(DbInterfaceBookmarkTest, PreviousDaysDates) {
    struct Case {
        Poco::DateTime date;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {Poco::DateTime(2012, 3, 1, 0, 30), "2012-02-29 00:30:00.000"},
        {Poco::DateTime(2013, 1, 1, 0, 0), "2012-12-31 00:00:00.000"},
        {Poco::DateTime(2012, 3, 25, 2, 30, 15, 250), "2012-03-24 02:30:15.000"},  // fraction lost
        {Poco::DateTime(1970, 1, 2, 0, 0), kEpoch},
        {Poco::DateTime(1970, 1, 2, 0, 0, 1), "1970-01-01 00:00:01.000"},
        {Poco::DateTime(1970, 1, 1, 12, 0), kEpoch},
        {Poco::DateTime(1969, 12, 31, 23, 59, 59), kEpoch},
        {Poco::DateTime(1, 1, 1), kEpoch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.date));
        EXPECT_EQ(c.expected, show(m_db.getPreviousDaysDate(c.date)));
    }
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

TEST_F(DbInterfaceBookmarkTest, UnreadableStoredDates) {
    const Poco::DateTime from(2012, 3, 5, 14, 30);
    m_db.getBackupFromDate("INBOX", from);

    // An unreadable reached date under an unchanged setting: fetch everything.
    for (const char* text : {"", "garbage"}) {
        SCOPED_TRACE(text);
        setColumn("ItemUpdatedOn", "INBOXBackupSince", text);
        EXPECT_EQ(0, m_db.getBackupFromDate("INBOX", from).year());
    }

    // Fields out of range: reported, and the fetch starts from the setting.
    setColumn("ItemUpdatedOn", "INBOXBackupSince", "13/40/2012 1:0 PM");
    // Month 13 has the shape of a date, so unlike "garbage" it ends in an exception, which the
    // call catches before falling back to the setting less a day.
    EXPECT_EQ("2012-03-04 14:30:00.000", show(m_db.getBackupFromDate("INBOX", from)));
    auto [code, text] = recorded();
    EXPECT_NE(0, code);
    // With position 0, rfind can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(0u, text.rfind("Exception occurred in getBackupFromDate(): ", 0)) << text;

    // An unreadable recorded setting counts as a changed one and is rewritten.
    params().setErrorDetails(0, "");
    setColumn("ItemUpdatedOn", "INBOXBackupSince", "6/10/2012 8:15 AM");
    setColumn("ItemCreatedOn", "INBOXBackupSince", "");
    EXPECT_EQ("2012-03-04 14:30:00.000", show(m_db.getBackupFromDate("INBOX", from)));
    EXPECT_EQ(std::make_pair(std::string("3/5/2012 2:30 PM"), std::string("6/10/2012 8:15 AM")),
              bookmarkDates("INBOXBackupSince"));
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

// Drafts has no row: the updates neither make one nor report an error, and INBOX keeps its dates.
TEST_F(DbInterfaceBookmarkTest, UpdatesWithoutARowChangeNothing) {
    m_db.getBackupFromDate("INBOX", Poco::DateTime(2012, 3, 5, 14, 30));
    m_db.updateBackupFromDate("Drafts", Poco::DateTime(2012, 6, 10, 8, 15));
    m_db.updateOriginalBackupFromDate("Drafts", Poco::DateTime(2012, 6, 10, 8, 15));
    EXPECT_EQ(1, rowCount());
    EXPECT_EQ(std::make_pair(std::string("3/5/2012 2:30 PM"), std::string("3/5/2012 2:30 PM")),
              bookmarkDates("INBOXBackupSince"));
    m_db.updateOriginalBackupFromDate("INBOX", Poco::DateTime(2001, 2, 3, 4, 5));
    EXPECT_EQ(std::make_pair(std::string("2/3/2001 4:5 AM"), std::string("3/5/2012 2:30 PM")),
              bookmarkDates("INBOXBackupSince"));
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

TEST_F(DbInterfaceBookmarkTest, BrokenDatabases) {
    const Poco::DateTime from(2012, 3, 5, 14, 30);

    // A file without the table: the row cannot be made, the setting applies.
    m_db.setConnectionString((m_drive / "empty.db").string());
    // SQLite creates a missing file empty, so it is the absent table that fails here. createEntry
    // records the error, and the caller still gets the setting less a day.
    EXPECT_EQ("2012-03-04 14:30:00.000", show(m_db.getBackupFromDate("INBOX", from)));
    EXPECT_EQ(0u, recorded().second.rfind("Exception in createEntry(): - ", 0)) << recorded().second;

    params().setErrorDetails(0, "");
    m_db.updateBackupFromDate("INBOX", from);
    EXPECT_EQ(0u, recorded().second.rfind("Exception occurred in updateBackupSinceDate() : ", 0)) << recorded().second;
    params().setErrorDetails(0, "");
    m_db.updateOriginalBackupFromDate("INBOX", from);
    EXPECT_EQ(0u, recorded().second.rfind("Exception occurred in updateOriginalBackupFromDate() : ", 0))
        << recorded().second;

    // A database that cannot be opened at all.
    params().setErrorDetails(0, "");
    m_db.setConnectionString((m_drive / "no-such-folder" / "x.db").string());
    // SQLite makes files but not folders, so opening itself fails; getBackupFromDate records this
    // error, and the fallback date is the same.
    EXPECT_EQ("2012-03-04 14:30:00.000", show(m_db.getBackupFromDate("INBOX", from)));
    EXPECT_EQ(0u, recorded().second.rfind("Exception occurred in getBackupFromDate(): ", 0)) << recorded().second;
}

}  // namespace
