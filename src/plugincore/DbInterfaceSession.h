#pragma once
#include "plugincore/PluginCoreExport.h"

#include <Poco/Data/Session.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Kelvoda_Plugin_Core {

// How rows added during a run are grouped into transactions: a group is
// committed when the next row arrives (or the owner reaches a boundary)
// after it has been open for maxAge or holds maxRows rows, whenever the
// owner commits it (the end of the run, before any other write). Each
// commit costs a sync of the drive and the database's own syncs, so the
// count follows the run's length, not its items; maxRows only bounds a
// group when rows come faster than a drive takes them (a mail account's
// first run stores some 2,000 messages a second, and every commit writes
// each index page its group touched). A kill loses at most the open group;
// its items are fetched again by the next run.
struct InsertGroups {
    std::size_t maxRows = 4096;
    std::chrono::milliseconds maxAge{1000};  // on the installed Clock's steady time
};

// One connection to an item database file, kept open across the operations
// of the DbInterface objects that share it: SQLite's page cache survives from
// one lookup to the next and every statement is compiled once.
//
// Opened on first use; before every use (once per Operation, and within an
// open group of rows once at its start and once at its commit) the file is
// looked at, so a pulled drive fails at once (as a fresh open would; inside
// a group at the latest when it commits, so none of its rows commit) and a
// removed or replaced file is opened again. On opening, an index on ItemID is
// added when the file has none: lookups by id then read a few pages instead
// of the whole table. Any SQLite reader reads the file as before.
//
// Rows may be grouped into one transaction (see InsertGroups in DbInterface);
// the group is committed by commitGroup(), or rolled back when the connection
// is dropped.
//
// Serves one thread at a time.
class KTRV_CORE_API DbSession {
public:
    explicit DbSession(std::string connectionString);
    // Commits a pending group (failures are dropped: the rows are refetched
    // by the next run) and closes.
    ~DbSession();
    DbSession(const DbSession&) = delete;
    DbSession& operator=(const DbSession&) = delete;

    const std::string& connectionString() const { return m_connectionString; }

    // Called by SQLite right before every commit of every connection (a
    // grouped insert, a single update): true lets the commit happen, false
    // turns it into a rollback, so the rows are fetched again by the next
    // run. The run's channel sets it to sync the files and catalogue
    // entries those rows stand for; empty: commits go ahead.
    using BeforeCommit = std::function<bool()>;
    static void setBeforeCommit(BeforeCommit beforeCommit);

    // Called before each operation of every connection reads or writes the
    // file (within an open group of rows, at its start and its commit). The
    // run's channel sets it to wait for the work it does at the run's start,
    // which may change rows (items whose catalogue entries were rebuilt are
    // marked to be looked at again): a row read before that would miss the
    // change. Empty: nothing to wait for.
    using BeforeUse = std::function<void()>;
    static void setBeforeUse(BeforeUse beforeUse);

    // The open Poco session, opened when needed; throws what the open throws.
    Poco::Data::Session& session();

    // One caller's statements, run back to back while it lives: the file is
    // looked at before the first of them only, not before each (a few per
    // item, each a walk down the drive's path).
    class Operation {
    public:
        explicit Operation(DbSession& session) : m_owner(session) { ++m_owner.m_operationDepth; }
        ~Operation() {
            if (--m_owner.m_operationDepth == 0) m_owner.m_fileCheckedInOperation = false;
        }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        DbSession& m_owner;
    };

    // Runs a compiled statement with the texts bound in order, calling onRow
    // for every row; the statement is reset afterwards whatever happened.
    // Failures throw the Poco::Data::SQLite exception for the SQLite code.
    void run(const std::string& sql, const std::vector<std::string>& values,
             const std::function<void(sqlite3_stmt*)>& onRow = {});

    // Text of a result column ("" for NULL).
    static std::string text(sqlite3_stmt* statement, int column);

    // --- Grouped rows ---
    // Rows are grouped only while a policy is set.
    void setGrouping(std::optional<InsertGroups> groups);
    bool grouping() const { return m_grouping.has_value(); }
    bool groupOpen() const { return m_groupOpen; }
    // How many groups ended without their commit (a failed commit, SQLite's
    // own rollback, a connection dropped): a caller that wrote what names
    // rows of a group it saw open tells from a change that they are gone.
    std::size_t groupsLost() const { return m_groupsLost; }
    std::size_t groupRows() const { return m_groupRows; }
    // True when the open group has reached the row or age limit.
    bool groupDue() const;
    // Opens a group if none is open and counts a row into it.
    void beginGroupRow();
    // Takes back the row counted last when its statement failed without
    // ending the group.
    void dropGroupRow();
    // Commits the open group; on failure the group is gone (rolled back) and
    // the exception is rethrown.
    void commitGroup();

    // After a failed statement: a failure of the connection itself (I/O,
    // full, corrupt, lost file) drops it, rolling back any open group, so the
    // next operation starts afresh; a statement's own failure keeps it and
    // the group's earlier rows. A group SQLite rolled back is forgotten.
    void afterFailure();

    // Ends an open transaction without its changes (an explicit one of the
    // caller's, or the group); nothing when none is open.
    void rollback() noexcept;

    // Rolls back any open group and closes; the next use opens again.
    void close() noexcept;

    // --- Answers kept between statements ---
    // A run asks for a folder's claimed names and row count once per item;
    // reading them from the table each time costs a walk over the folder's
    // rows, so the answers are kept and moved on by this connection's own
    // inserts. Any other change (another connection's commit, any other
    // statement of this one, a rollback, a reopened file) drops them all.
    struct FolderRows {
        std::set<std::string> claimedStems;  // case-folded parts before the extension
        // The same parts as a protected drive stores them (Base64), case-folded.
        std::set<std::string> claimedStoredStems;
        int rows = 0;
    };
    struct TakenFolderNames {
        std::set<std::string> folded;
        std::set<std::string> stored;
        bool withStored = false;
    };
    struct RowCache {
        std::map<std::string, std::shared_ptr<FolderRows>> folders;  // by DerivedContainerName
        std::map<std::string, int> typeCounts;                       // by ItemType
        // Row counts of folders whose names were not needed, by DerivedContainerName.
        std::map<std::string, int> folderCounts;
        // Every row's drive name as a protected drive stores it, case-folded,
        // with the ItemID of each row that carries it; null until asked for.
        std::shared_ptr<std::multimap<std::string, std::string>> storedNames;
        // Every row's folder and drive names, case-folded (and in stored form
        // when asked for on a protected drive): what a new folder name must
        // not meet; null until asked for.
        std::shared_ptr<TakenFolderNames> folderNames;
    };
    // The kept answers, emptied first when the table changed otherwise.
    RowCache& rowCache();
    // Called right after this connection inserted one row: the update moves
    // the kept answers on by that row, or they are dropped when anything
    // else changed the table since they were checked.
    void afterOwnInsert(const std::function<void(RowCache&)>& update);

private:
    sqlite3* handle();
    sqlite3_stmt* compiled(const std::string& sql);
    void addIndexes();
    void forgetRowCache() noexcept;
    std::chrono::steady_clock::time_point now() const;

    std::string m_connectionString;
    std::optional<Poco::Data::Session> m_session;
    bool m_connectorHeld = false;
    // The file the connection opened.
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
    // Operations open, and whether the file was looked at within them; and
    // whether it was looked at when the open group began (it is again at
    // the group's commit).
    int m_operationDepth = 0;
    bool m_fileCheckedInOperation = false;
    bool m_fileCheckedInGroup = false;
    // The SQLite code of the last failed statement, until afterFailure.
    int m_lastFailure = 0;
    std::map<std::string, sqlite3_stmt*> m_statements;
    std::optional<InsertGroups> m_grouping;
    bool m_groupOpen = false;
    std::size_t m_groupRows = 0;
    std::size_t m_groupsLost = 0;
    std::chrono::steady_clock::time_point m_groupStarted;
    RowCache m_rowCache;
    // What the table looked like when the kept answers were last checked:
    // SQLite's data version (moves on other connections' commits) and this
    // connection's count of changed rows.
    bool m_rowCacheStamped = false;
    long long m_cacheDataVersion = 0;
    long long m_cacheChanges = 0;
};

}  // namespace Kelvoda_Plugin_Core
