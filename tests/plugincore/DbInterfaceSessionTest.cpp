// The item database's kept connection: its indexes, what a kept
// connection sees, grouped rows and their failures, on real SQLite files.
#include "DbInterfaceTestFixture.h"
#include "MountedFolder.h"
#include "platform/MountTable.h"
#include "plugincore/PluginChannelServer.h"
#include "PluginCoreSeams.h"
#include "SqliteFileCounter.h"
#include "TestClock.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/DateTime.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Kelvoda_Plugin_Core;
using namespace Poco::Data::Keywords;
namespace fs = std::filesystem;

namespace {

class DbInterfaceSessionTest : public DbInterfaceTestFixture {
protected:
    DbInterfaceSessionTest() : DbInterfaceTestFixture("Picasa", "PIC-01.db") {}

    std::vector<std::string> committedIds() const {
        std::vector<std::string> ids;
        for (const auto& row : query("SELECT ItemID FROM backupmetadata ORDER BY rowid")) ids.push_back(row[0]);
        return ids;
    }
    static bool add(DbInterface& db, const std::string& id) {
        return db.createEntry(id, id + ".jpg", "Album", id + ".jpg", "Album", id, "album-1",
                              Poco::DateTime(2012, 3, 5, 13, 5, 59), Poco::DateTime(2012, 3, 6, 0, 7, 45),
                              "PicasaPhoto", "", "", "jpg", "jpg");
    }
    // Grouping with a clock the test moves.
    void groupWithTestClock(DbInterface& db, std::size_t maxRows) {
        InsertGroups groups;
        groups.maxRows = maxRows;
        groups.maxAge = std::chrono::seconds(1);
        db.groupInserts(groups);
    }

    std::shared_ptr<TestClock> m_clock = std::make_shared<TestClock>();
    ScopedClock m_clockScope{m_clock};
};

// The per-item reads, each with the index it must search by.
struct IndexedRead {
    const char* sql;
    const char* index;
};
const IndexedRead kIndexedReads[] = {
    {"SELECT DerivedItemName FROM backupmetadata WHERE ItemId = 'p1'", "backupmetadata_ItemID"},
    {"SELECT ItemName, DerivedItemName FROM backupmetadata WHERE DerivedContainerName = 'Holiday'",
     "backupmetadata_DerivedContainerName"},
    {"SELECT count (*) FROM backupmetadata WHERE DerivedContainerName = 'Holiday'",
     "backupmetadata_DerivedContainerName"},
    {"SELECT count (*) FROM backupmetadata WHERE ItemType = 'PicasaPhoto'", "backupmetadata_ItemType"},
    {"SELECT COUNT(*) FROM backupmetadata WHERE ItemName = 'Holiday'", "backupmetadata_ItemName"},
    {"SELECT ItemID, ItemUpdatedOn FROM backupmetadata WHERE OriginalContainerId = 'a1'",
     "backupmetadata_OriginalContainerId"},
    {"SELECT COUNT(*) FROM backupmetadata WHERE ItemID <> 'p2' AND DerivedItemName = 'ONE.JPG' COLLATE NOCASE",
     "backupmetadata_DerivedItemNameNoCase"},
};

TEST_F(DbInterfaceSessionTest, TheShippedTemplateIndexesTheColumnsThatCountsAndNamesFilterOn) {
    EXPECT_EQ((Rows{{"backupmetadata_DerivedContainerName"},
                    {"backupmetadata_ItemType"},
                    {"backupmetadata_OriginalContainerId"}}),
              query("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"));
}

TEST_F(DbInterfaceSessionTest, IndexesAreAddedToADatabaseWithoutThemAndEveryPerItemReadUsesOne) {
    // A drive written before the template had its indexes.
    for (const auto& row : query("SELECT name FROM sqlite_master WHERE type = 'index'"))
        execute("DROP INDEX " + row[0]);
    execute(
        "INSERT INTO backupmetadata VALUES('a1', 'Holiday', 'Picasa', 'Holiday', 'Picasa', 'a1', 'Picasa_ID', "
        "'PicasaFolder', '1/1/2020 8:0 AM', '1/2/2020 8:0 AM', '', '', '', '')");
    execute(
        "INSERT INTO backupmetadata VALUES('p1', 'One.jpg', 'Holiday', 'One.jpg', 'Holiday', 'p1', 'a1', "
        "'PicasaPhoto', '1/1/2020 8:0 AM', '1/2/2020 8:0 AM', '', '', 'jpg', 'png')");
    ASSERT_TRUE(query("SELECT name FROM sqlite_master WHERE type = 'index'").empty());
    const Rows before = query("SELECT * FROM backupmetadata ORDER BY rowid");

    // Every commit waits for a sync of the drive: the indexes come in one.
    int commits = 0;
    ScopedBeforeCommit hook([&] {
        ++commits;
        return true;
    });
    EXPECT_EQ("One.jpg", m_db.getDerivedItemNamebyID("p1"));
    EXPECT_EQ(1, commits);

    EXPECT_EQ((Rows{{"backupmetadata_DerivedContainerName", "backupmetadata"},
                    {"backupmetadata_DerivedItemNameNoCase", "backupmetadata"},
                    {"backupmetadata_ItemID", "backupmetadata"},
                    {"backupmetadata_ItemName", "backupmetadata"},
                    {"backupmetadata_ItemType", "backupmetadata"},
                    {"backupmetadata_OriginalContainerId", "backupmetadata"}}),
              query("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name"));
    for (const auto& read : kIndexedReads) {
        const Rows plan = query(std::string("EXPLAIN QUERY PLAN ") + read.sql);
        ASSERT_FALSE(plan.empty()) << read.sql;
        EXPECT_NE(std::string::npos, plan.back().back().find(std::string("INDEX ") + read.index + " "))
            << read.sql << ": " << plan.back().back();
    }
    // The table and its rows are untouched; any reader reads the file.
    EXPECT_EQ(before, query("SELECT * FROM backupmetadata ORDER BY rowid"));
    EXPECT_EQ((Rows{{"ok"}}), query("PRAGMA integrity_check"));
    EXPECT_EQ(1, m_db.getTotalCountInContainer("Holiday"));
    EXPECT_EQ(1, m_db.getTotalCount("PicasaPhoto"));

    // A second connection finds the indexes there and adds nothing.
    DbInterface other;
    other.setConnectionString(m_dbPath.string());
    EXPECT_TRUE(other.isIdExists("a1"));
    EXPECT_EQ(6u, query("SELECT name FROM sqlite_master WHERE type = 'index'").size());
    EXPECT_EQ(1, commits);
    EXPECT_EQ(0, recorded().first);
}

// Ids and drive names are hashes, so a group's rows land all over their
// indexes. In an account of 20,000 items a group of 2,000 touches more index
// pages than SQLite's default cache holds: the connection must keep them
// until the commit, not write them out (and sync) on the way.
TEST_F(DbInterfaceSessionTest, AGroupInALargeDatabaseReachesTheFileOnlyAtItsCommit) {
    SqliteFileCounter counter;  // before the connection opens, so that its files are counted
    execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO backupmetadata SELECT h, h || '.jpg', 'Album', h || '.jpg', 'Album', h, 'album-1', "
        "'PicasaPhoto', '1/1/2020 8:0 AM', '1/2/2020 8:0 AM', '', '', '', 'jpg' "
        "FROM (SELECT lower(hex(randomblob(16))) AS h FROM n)");
    ASSERT_FALSE(m_db.isIdExists("absent"));  // opens the connection, which adds the indexes
    ASSERT_EQ(6u, query("SELECT name FROM sqlite_master WHERE type = 'index'").size());
    SqliteFileCounter::reset();

    groupWithTestClock(m_db, 4096);
    std::mt19937_64 random(7);
    std::vector<std::string> added;
    for (int i = 0; i < 2000; ++i) {
        char id[33];
        std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()));
        added.emplace_back(id);
        ASSERT_TRUE(add(m_db, added.back()));
    }
    EXPECT_EQ(0, SqliteFileCounter::writeCount()) << "pages written to the database before the commit";
    EXPECT_EQ(0, SqliteFileCounter::syncCount()) << "syncs before the commit";

    ASSERT_TRUE(m_db.commitGroupedRows());
    EXPECT_GT(SqliteFileCounter::writeCount(), 0);
    EXPECT_GT(SqliteFileCounter::syncCount(), 0);
    EXPECT_EQ("22000", query("SELECT count(*) FROM backupmetadata")[0][0]);
    for (const std::string& id : {added.front(), added.back()}) EXPECT_TRUE(m_db.isIdExists(id)) << id;
}

TEST_F(DbInterfaceSessionTest, AKeptConnectionSeesWhatOtherConnectionsCommitAndOpensOnce) {
    SqliteFileCounter counter;
    DbInterface writer;
    writer.setConnectionString(m_dbPath.string());

    EXPECT_FALSE(m_db.isIdExists("p1"));
    ASSERT_TRUE(add(writer, "p1"));
    EXPECT_TRUE(m_db.isIdExists("p1")) << "a row another object committed";
    execute("UPDATE backupmetadata SET DerivedItemName = 'Renamed.jpg' WHERE ItemID = 'p1'");
    EXPECT_EQ("Renamed.jpg", m_db.getDerivedItemNamebyID("p1")) << "a row another program changed";
    for (int i = 0; i < 20; ++i) m_db.getHashValueByID("p1");
    EXPECT_EQ(0, recorded().first);

    // The two objects once each (twenty-odd statements) and the test's update.
    EXPECT_EQ(3, SqliteFileCounter::openCount());

    // A file replaced under the connection is read afresh.
    fs::remove(m_dbPath);
    fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", m_dbPath);
    EXPECT_FALSE(m_db.isIdExists("p1"));
    EXPECT_FALSE(m_db.lastOperationFailed());

    // A pulled drive fails at once, through the open connection too.
    fs::remove_all(m_drive / "Stratoharbor");
    EXPECT_EQ("", m_db.getDerivedItemNamebyID("p1"));
    EXPECT_TRUE(m_db.lastOperationFailed());
    EXPECT_EQ(262, recorded().first);
    EXPECT_EQ(0u, recorded().second.rfind("Exception occurred in getAlbumNameById() : ", 0)) << recorded().second;
}

TEST_F(DbInterfaceSessionTest, GroupedRowsCommitOnlyAfterLaterWorkAndAreSeenByTheObjectsSharingTheConnection) {
    DbInterface activity;
    activity.setConnectionString(m_dbPath.string());
    m_db.shareSession(activity);
    groupWithTestClock(m_db, 3);

    ASSERT_TRUE(add(activity, "p1"));
    ASSERT_TRUE(add(activity, "p2"));
    EXPECT_TRUE(committedIds().empty()) << "an open group is not on the drive";
    EXPECT_TRUE(m_db.isIdExists("p2")) << "the sharing objects see it";
    EXPECT_EQ(2, m_db.getTotalCountInContainer("Album"));

    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> committed;
    };
    const std::vector<Step> steps = {
        {"a third row fills the group, stays in it", [&] { ASSERT_TRUE(add(activity, "p3")); }, {}},
        {"the next row commits the full group, not itself",
         [&] { ASSERT_TRUE(add(activity, "p4")); },
         {"p1", "p2", "p3"}},
        {"a row within the group's age stays open",
         [&] {
             m_clock->advance(std::chrono::milliseconds(999));
             ASSERT_TRUE(add(activity, "p5"));
         },
         {"p1", "p2", "p3"}},
        {"a row after the age commits the group before it",
         [&] {
             m_clock->advance(std::chrono::milliseconds(1));
             ASSERT_TRUE(add(activity, "p6"));
         },
         {"p1", "p2", "p3", "p4", "p5"}},
        {"another write commits the group first and then itself",
         [&] { ASSERT_TRUE(activity.updateFileTitle("p1", "New.jpg", "New.jpg", "4/1/2012 9:15 AM")); },
         {"p1", "p2", "p3", "p4", "p5", "p6"}},
        {"the owner commits at a boundary",
         [&] {
             ASSERT_TRUE(add(activity, "p7"));
             ASSERT_TRUE(m_db.commitGroupedRows());
         },
         {"p1", "p2", "p3", "p4", "p5", "p6", "p7"}},
        {"closing commits and ends grouping",
         [&] {
             ASSERT_TRUE(add(activity, "p8"));
             ASSERT_TRUE(m_db.closeSession());
         },
         {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(step.committed, committedIds());
    }
    EXPECT_EQ((Rows{{"New.jpg"}}), query("SELECT ItemName FROM backupmetadata WHERE ItemID = 'p1'"));
    EXPECT_EQ(0, recorded().first);
}

TEST_F(DbInterfaceSessionTest, AFailedRowInAGroupUndoesOnlyWhatIsUncommittedAndReportsAsBefore) {
    struct Case {
        const char* raise;                   // how the refusing trigger ends the statement
        std::vector<std::string> committed;  // after the owner's commit
    };
    const std::vector<Case> cases = {
        // SQLite undoes the statement alone: the group's earlier row stays.
        {"ABORT", {"p1", "p2", "p3", "p5"}},
        // SQLite undoes the whole open transaction: the earlier row of the
        // group goes (its item is fetched again next run), committed rows stay.
        {"ROLLBACK", {"p1", "p2", "p5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raise);
        execute("DELETE FROM backupmetadata");
        execute("DROP TRIGGER IF EXISTS refuse");
        execute(std::string("CREATE TRIGGER refuse BEFORE INSERT ON backupmetadata WHEN NEW.ItemID = 'p4' "
                            "BEGIN SELECT RAISE(") +
                c.raise + ", 'p4 refused'); END");
        params().setErrorDetails(0, "");
        DbInterface db;
        db.setConnectionString(m_dbPath.string());
        groupWithTestClock(db, 2);
        ASSERT_TRUE(add(db, "p1"));
        ASSERT_TRUE(add(db, "p2"));
        ASSERT_TRUE(add(db, "p3"));  // commits p1, p2
        ASSERT_EQ((std::vector<std::string>{"p1", "p2"}), committedIds());

        EXPECT_FALSE(add(db, "p4"));
        EXPECT_TRUE(db.lastOperationFailed());
        EXPECT_EQ(203, recorded().first);
        EXPECT_EQ(0u, recorded().second.rfind("Exception in createEntry(): - ", 0)) << recorded().second;
        EXPECT_NE(std::string::npos, recorded().second.find("p4 refused")) << recorded().second;

        EXPECT_TRUE(add(db, "p5"));
        EXPECT_FALSE(db.lastOperationFailed());
        EXPECT_TRUE(db.commitGroupedRows());
        EXPECT_EQ(c.committed, committedIds());
    }
}

}  // namespace

// Every commit, a single row's or a group's, first asks the hook the run's
// channel sets (it syncs the items' files and entries to the drive), and a
// refusal leaves none of the rows it would have committed.
TEST_F(DbInterfaceSessionTest, EveryCommitWaitsForTheHookAndARefusalCommitsNothing) {
    int asked = 0;
    bool allow = true;
    ScopedBeforeCommit hook([&] {
        ++asked;
        return allow;
    });
    // Opening the connection adds the ItemID index: a commit of its own.
    m_db.getDerivedItemNamebyID("none");
    asked = 0;

    ASSERT_TRUE(add(m_db, "single"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(committedIds(), std::vector<std::string>{"single"});

    allow = false;
    EXPECT_FALSE(add(m_db, "refused"));
    EXPECT_TRUE(m_db.lastOperationFailed());
    EXPECT_EQ(committedIds(), std::vector<std::string>{"single"});

    // A group asks once, when it commits; a refusal takes back every row of
    // the group: they are fetched again by the next run.
    groupWithTestClock(m_db, 10);
    allow = true;
    asked = 0;
    ASSERT_TRUE(add(m_db, "g1"));
    ASSERT_TRUE(add(m_db, "g2"));
    EXPECT_EQ(asked, 0);
    allow = false;
    EXPECT_FALSE(m_db.commitGroupedRows());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(committedIds(), std::vector<std::string>{"single"});
    allow = true;
    ASSERT_TRUE(add(m_db, "g3"));
    ASSERT_TRUE(m_db.commitGroupedRows());
    EXPECT_EQ(committedIds(), (std::vector<std::string>{"single", "g3"}));
}

// Within an open group the file is looked at when the group begins and when
// it commits, not at each lookup and row between (each look is a walk down
// the drive's path); outside a group at every operation. A drive pulled or a
// file replaced while the group is open commits none of its rows: the
// commit's look fails it (a pulled drive stops the run, as at once outside a
// group).
TEST_F(DbInterfaceSessionTest, AnOpenGroupLooksAtTheFileAtItsStartAndCommitAndCommitsNothingAfterAChange) {
    using ScopedBeforeUse = ScopedSeam<&DbSession::setBeforeUse, DbSession::BeforeUse>;
    int looks = 0;
    ScopedBeforeUse counting([&] { ++looks; });
    m_db.getDerivedItemNamebyID("none");  // opened, with its indexes
    looks = 0;
    groupWithTestClock(m_db, 100);
    ASSERT_TRUE(add(m_db, "p1"));
    EXPECT_EQ(looks, 1) << "the group's start";
    for (int i = 2; i <= 10; ++i) {
        const std::string id = "p" + std::to_string(i);
        EXPECT_FALSE(m_db.isIdExists(id));
        ASSERT_TRUE(add(m_db, id));
    }
    EXPECT_EQ(looks, 1) << "nothing between";
    ASSERT_TRUE(m_db.commitGroupedRows());
    EXPECT_EQ(looks, 2) << "the commit";
    EXPECT_EQ(committedIds().size(), 10u);
    EXPECT_TRUE(m_db.isIdExists("p1"));
    EXPECT_TRUE(m_db.isIdExists("p2"));
    EXPECT_EQ(looks, 4) << "outside a group, every operation";

    struct Case {
        const char* what;
        bool pulled;
    };
    for (const Case& c : {Case{"the file replaced", false}, Case{"the drive pulled", true}}) {
        SCOPED_TRACE(c.what);
        params().setErrorDetails(0, "");
        params().setBackupState(false);
        fs::create_directories(m_dbPath.parent_path());
        fs::remove(m_dbPath);
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", m_dbPath);
        ASSERT_TRUE(add(m_db, "a1"));
        ASSERT_TRUE(add(m_db, "a2"));
        if (c.pulled) {
            fs::remove_all(m_drive / "Stratoharbor");
        } else {
            fs::remove(m_dbPath);
            fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", m_dbPath);
        }
        add(m_db, "a3");
        EXPECT_FALSE(m_db.commitGroupedRows());
        if (c.pulled) {
            EXPECT_FALSE(fs::exists(m_dbPath));
            EXPECT_EQ(262, recorded().first);
            EXPECT_TRUE(params().isBackupStopped());
        } else {
            EXPECT_TRUE(committedIds().empty()) << "no row of the group lands in the new file";
            // The connection goes on with the new file.
            ASSERT_TRUE(add(m_db, "b1"));
            ASSERT_TRUE(m_db.commitGroupedRows());
            EXPECT_EQ(committedIds(), std::vector<std::string>{"b1"});
        }
    }
}

// The run's channel is what makes the hook sync the drive: a row whose file
// was written through the channel commits only while that drive is there.
TEST_F(DbInterfaceSessionTest, TheRunsChannelLetsRowsCommitOnlyOnceTheirFilesAreOnTheDrive) {
    const std::string root = (m_drive / "Stratoharbor" / "Picasa").string();
    fs::create_directories(root);
    MountedFolder mounted(m_drive.path());
    m_db.getDerivedItemNamebyID("none");  // opened, with its index, before the files
    {
        PluginChannelServer channel(root, "3F2504E0-4F89-11D3-9A0C-0305E82C3301", false, m_drive.path().string(),
                                    "en-US");
        std::string error;
        ASSERT_EQ(channel.createFile("p1.jpg", 1, error), 1) << error;
        const std::string bytes = "\xFF\xD8\xFF\xE0 a photo";
        ASSERT_EQ(channel.writeFile(1, PluginChannelServer::Buffer(bytes.begin(), bytes.end()), true, error), 1)
            << error;
        ASSERT_EQ(channel.closeFile(1, "", error), 1) << error;

        MountTable::withdrawMounted(m_drive.path());
        EXPECT_FALSE(add(m_db, "p1")) << "the drive went before the file was synced";
        MountTable::declareMounted(m_drive.path());
        EXPECT_TRUE(add(m_db, "p1"));
    }
    // Without a channel, commits go ahead as before.
    MountTable::withdrawMounted(m_drive.path());
    EXPECT_TRUE(add(m_db, "p2"));
    EXPECT_EQ(committedIds(), (std::vector<std::string>{"p1", "p2"}));
}

// A run's rows with the shipped grouping, each added after its photo's file
// was written through the run's channel onto a drive folder: a group commits
// once it has been open for a second (checked when the next row comes and
// at the owner's boundaries), when it is full, and at the end; each commit
// costs one sync of the drive, which comes after every committed row's file
// was closed. So the syncs follow the run's time, not its photos.
TEST_F(DbInterfaceSessionTest, ARunsRowsCommitOncePerSecondWhenFullAndAtTheEndEachAfterItsFileIsSynced) {
    const std::string root = (m_drive / "Stratoharbor" / "Picasa").string();
    fs::create_directories(fs::path(root) / "Album");
    MountedFolder mounted(m_drive.path());
    m_db.getDerivedItemNamebyID("none");  // opened, with its index, before the files
    PluginChannelServer channel(root, "3F2504E0-4F89-11D3-9A0C-0305E82C3301", false, m_drive.path().string(), "en-US");
    const auto host = std::dynamic_pointer_cast<HostService>(channel.hostService());
    ASSERT_TRUE(host);
    DbInterface activity;
    activity.setConnectionString(m_dbPath.string());
    m_db.shareSession(activity);
    m_db.groupInserts({});

    // The drive's sync count when each photo's file was closed.
    std::map<std::string, std::size_t> syncsAtClose;
    long pointer = 0;
    const auto photo = [&](const std::string& id) {
        std::string error;
        ++pointer;
        ASSERT_EQ(channel.createFile("Album/" + id + ".jpg", pointer, error), 1) << error;
        const std::string bytes = "\xFF\xD8\xFF\xE0 photo " + id;
        ASSERT_EQ(channel.writeFile(pointer, PluginChannelServer::Buffer(bytes.begin(), bytes.end()), true, error), 1)
            << error;
        ASSERT_EQ(channel.closeFile(pointer, "", error), 1) << error;
        syncsAtClose[id] = host->syncsMade();
        ASSERT_TRUE(add(activity, id));
    };
    const auto ids = [](const char* prefix, int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    };
    const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> committed;
        std::size_t syncs;  // of the drive, since the channel opened
    };
    const std::vector<Step> steps = {
        {"photos of a tenth of a second each stay in the group for its second",
         [&] {
             for (int i = 1; i <= 10; ++i) {
                 photo("p" + std::to_string(i));
                 m_clock->advance(std::chrono::milliseconds(90));
             }
         },
         {},
         0},
        {"an album's end within the second leaves the group open",
         [&] { ASSERT_TRUE(m_db.commitGroupedRowsWhenDue()); },
         {},
         0},
        {"the first row a second after the group opened commits the group before it",
         [&] {
             m_clock->advance(std::chrono::milliseconds(100));
             photo("p11");
         },
         ids("p", 1, 10), 1},
        {"an album's end after the group's second commits it",
         [&] {
             photo("p12");
             m_clock->advance(std::chrono::seconds(1));
             ASSERT_TRUE(m_db.commitGroupedRowsWhenDue());
         },
         ids("p", 1, 12), 2},
        {"a fast run's 500 rows in half a second share one group",
         [&] {
             for (const auto& id : ids("f", 1, 500)) {
                 ASSERT_TRUE(add(activity, id));
                 m_clock->advance(std::chrono::milliseconds(1));
             }
         },
         ids("p", 1, 12), 2},
        {"a group stays open until full",
         [&] {
             for (const auto& id : ids("f", 501, static_cast<int>(InsertGroups{}.maxRows))) {
                 ASSERT_TRUE(add(activity, id));
             }
         },
         ids("p", 1, 12), 2},
        {"the row after a full group commits it; nothing was written since the last sync, so none is made",
         [&] { ASSERT_TRUE(add(activity, "next")); },
         joined(ids("p", 1, 12), ids("f", 1, static_cast<int>(InsertGroups{}.maxRows))), 2},
        {"the end of the run commits the open group after a sync for its photo",
         [&] {
             photo("p13");
             ASSERT_TRUE(m_db.closeSession());
         },
         joined(joined(ids("p", 1, 12), ids("f", 1, static_cast<int>(InsertGroups{}.maxRows))), {"next", "p13"}), 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        std::vector<std::string> committed = committedIds();
        std::vector<std::string> expected = step.committed;
        std::sort(committed.begin(), committed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, committed);
        EXPECT_EQ(step.syncs, host->syncsMade());
        // No committed row whose file has not been synced since it closed.
        for (const auto& id : committed) {
            const auto closed = syncsAtClose.find(id);
            if (closed != syncsAtClose.end()) {
                EXPECT_LT(closed->second, host->syncsMade()) << id;
            }
        }
    }
}

// The run's start mends a damaged catalogue beside the plug-in and marks the
// items whose entries it rebuilt from their rows to be looked at again. A row
// the plug-in reads must show that mark, however early the run reads it:
// otherwise the item is passed over as unchanged, its entry stays as the
// rows rebuilt it, and the mark takes it for changed on the next run.
TEST_F(DbInterfaceSessionTest, ARowReadAtTheRunsStartShowsWhatTheStartsMendingMarked) {
    const std::string root = (m_drive / "Stratoharbor" / "Picasa").string();
    fs::create_directories(fs::path(root) / "Album");
    writeTextFile(fs::path(root) / "Album" / "p1.jpg", "\xFF\xD8\xFF\xE0 a photo");
    writeTextFile(fs::path(root) / "Album" / "Data.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData><entry id=\"p1\" templ");
    ASSERT_TRUE(add(m_db, "p1"));
    const std::string stored = m_db.getUpdatedDateByID("p1");
    ASSERT_FALSE(stored.empty());
    params().setItemDatabasePath(m_dbPath.string());
    MountedFolder mounted(m_drive.path());

    // Another writer holds the file for a moment: the mending's mark waits
    // for it, so a read that does not wait for the mending reads the row
    // as it was.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(m_dbPath.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });
    std::string seen;
    {
        PluginChannelServer channel(root, "3F2504E0-4F89-11D3-9A0C-0305E82C3301", false, m_drive.path().string(),
                                    "en-US");
        seen = m_db.getUpdatedDateByID("p1");
        EXPECT_FALSE(m_db.lastOperationFailed());
    }
    release.join();
    sqlite3_close(holder);
    EXPECT_EQ(seen, "") << "read before the mending marked it";
    EXPECT_EQ(m_db.getUpdatedDateByID("p1"), "");
    // Without a channel nothing is waited for.
    EXPECT_TRUE(add(m_db, "p2"));
    EXPECT_FALSE(m_db.getUpdatedDateByID("p2").empty());
}

// A folder's claimed names and counts are kept between items of a run; every
// way the table can change must show in the next answer, on this connection
// and on another one that kept answers of its own.
TEST_F(DbInterfaceSessionTest, KeptCountsAndClaimedNamesFollowEveryChangeToTheTable) {
    bool allowCommits = true;
    ScopedBeforeCommit hook([&] { return allowCommits; });

    struct Answers {
        int inAlbum;
        int photos;
        std::string nextName;
        bool operator==(const Answers&) const = default;
    };
    const auto answersOf = [](DbInterface& db) {
        Answers answers{db.getTotalCountInContainer("Album"), db.getTotalCount("PicasaPhoto"),
                        db.generateFileName("Shot.jpg", "Album", "album-1", "new")};
        EXPECT_FALSE(db.lastOperationFailed());
        return answers;
    };
    const auto addNamed = [](DbInterface& db, const std::string& id, const std::string& name) {
        return db.createEntry(id, name, "Album", name, "Album", id, "album-1", Poco::DateTime(2012, 3, 5),
                              Poco::DateTime(2012, 3, 6), "PicasaPhoto", "", "", "jpg", "jpg");
    };
    DbInterface other;
    other.setConnectionString(m_dbPath.string());

    struct Step {
        const char* what;
        std::function<void()> act;
        Answers self;   // m_db, which makes most of the changes
        Answers other;  // a second connection
    };
    const std::vector<Step> steps = {
        {"an empty folder", [] {}, {0, 0, "Shot.jpg"}, {0, 0, "Shot.jpg"}},
        {"this connection's own row",
         [&] { ASSERT_TRUE(addNamed(m_db, "p1", "Shot.jpg")); },
         {1, 1, "Shot(1).jpg"},
         {1, 1, "Shot(1).jpg"}},
        {"another program's row",
         [&] {
             execute(
                 "INSERT INTO backupmetadata VALUES('p2', 'SHOT(1).JPG', 'Album', 'SHOT(1).JPG', 'Album', 'p2', "
                 "'album-1', 'PicasaPhoto', '', '', '', '', '', '')");
         },
         {2, 2, "Shot(2).jpg"},
         {2, 2, "Shot(2).jpg"}},
        {"a renamed item frees its name",
         [&] { ASSERT_TRUE(m_db.updateFileTitle("p1", "Other.jpg", "Other.jpg", "4/1/2012 9:15 AM")); },
         {2, 2, "Shot.jpg"},
         {2, 2, "Shot.jpg"}},
        {"an open group counts on the connection that holds it",
         [&] {
             groupWithTestClock(m_db, 10);
             ASSERT_TRUE(addNamed(m_db, "g1", "shot.png"));
         },
         {3, 3, "Shot(2).jpg"},
         {2, 2, "Shot.jpg"}},
        {"a refused commit takes the group's rows back",
         [&] {
             allowCommits = false;
             EXPECT_FALSE(m_db.commitGroupedRows());
             allowCommits = true;
         },
         {2, 2, "Shot.jpg"},
         {2, 2, "Shot.jpg"}},
        {"a renamed album takes its items along",
         [&] { ASSERT_TRUE(m_db.updateContainerTitle("album-1", "Trip", "Trip", "Album", "4/1/2012 9:15 AM")); },
         {0, 2, "Shot.jpg"},
         {0, 2, "Shot.jpg"}},
        {"a file replaced under the connections",
         [&] {
             fs::remove(m_dbPath);
             fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", m_dbPath);
         },
         {0, 0, "Shot.jpg"},
         {0, 0, "Shot.jpg"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const Answers self = answersOf(m_db);
        EXPECT_EQ(step.self, self) << self.inAlbum << " " << self.photos << " " << self.nextName;
        const Answers seen = answersOf(other);
        EXPECT_EQ(step.other, seen) << seen.inAlbum << " " << seen.photos << " " << seen.nextName;
    }
}

// A rerun asks only how many rows a folder has: that count is kept without
// the folder's names, and must follow the rows as well as the names do.
TEST_F(DbInterfaceSessionTest, AFolderCountKeptWithoutItsNamesFollowsEveryRow) {
    struct Step {
        const char* what;
        std::function<void()> act;
        int inAlbum;
    };
    const std::vector<Step> steps = {
        {"an empty folder", [] {}, 0},
        {"this connection's own row", [&] { ASSERT_TRUE(add(m_db, "p1")); }, 1},
        {"and another", [&] { ASSERT_TRUE(add(m_db, "p2")); }, 2},
        {"another program's row",
         [&] {
             execute(
                 "INSERT INTO backupmetadata VALUES('p3', 'p3.jpg', 'Album', 'p3.jpg', 'Album', 'p3', "
                 "'album-1', 'PicasaPhoto', '', '', '', '', '', '')");
         },
         3},
        {"a row of this connection after that", [&] { ASSERT_TRUE(add(m_db, "p4")); }, 4},
        {"a renamed album takes its items along",
         [&] { ASSERT_TRUE(m_db.updateContainerTitle("album-1", "Trip", "Trip", "Album", "4/1/2012 9:15 AM")); }, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(step.inAlbum, m_db.getTotalCountInContainer("Album"));
        EXPECT_FALSE(m_db.lastOperationFailed());
    }
}
