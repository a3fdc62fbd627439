#include "plugincore/DbInterfaceSession.h"

#include "common/ItemDatabaseFile.h"
#include "platform/Clock.h"
#include "plugincore/ItemDatabaseCheck.h"

#include "plugincore/DbInterface.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/SQLite/Utility.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <utility>

namespace Kelvoda_Plugin_Core {

namespace {

// The columns that per-item lookups and counts filter on; without them each
// of those reads the whole table, so a run slows as the account grows. Drives
// written before the template shipped them get them when a run opens the file.
const char* const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS backupmetadata_ItemID ON backupmetadata(ItemID)",
    "CREATE INDEX IF NOT EXISTS backupmetadata_DerivedContainerName ON backupmetadata(DerivedContainerName)",
    "CREATE INDEX IF NOT EXISTS backupmetadata_ItemType ON backupmetadata(ItemType)",
    // A new folder's name is counted among the rows' service names.
    "CREATE INDEX IF NOT EXISTS backupmetadata_ItemName ON backupmetadata(ItemName)",
    "CREATE INDEX IF NOT EXISTS backupmetadata_OriginalContainerId ON backupmetadata(OriginalContainerId)",
    // Drive names compared as FAT and exFAT compare them (COLLATE NOCASE).
    "CREATE INDEX IF NOT EXISTS backupmetadata_DerivedItemNameNoCase ON backupmetadata(DerivedItemName COLLATE "
    "NOCASE)",
};

// Resets a statement and lets go of its bound texts on every way out.
struct ResetOnExit {
    sqlite3_stmt* statement;
    ~ResetOnExit() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

// Failures of one statement, after which the connection is as good as before.
bool isStatementFailure(int code) {
    switch (code & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
        case SQLITE_ERROR:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_RANGE:
        case SQLITE_TOOBIG:
        case SQLITE_AUTH:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace {

std::mutex g_hooksMutex;
DbSession::BeforeCommit g_beforeCommit;
DbSession::BeforeUse g_beforeUse;

// SQLite's commit hook: non-zero turns the commit into a rollback.
int commitHook(void*) {
    DbSession::BeforeCommit hook;
    {
        std::lock_guard lock(g_hooksMutex);
        hook = g_beforeCommit;
    }
    try {
        return !hook || hook() ? 0 : 1;
    } catch (...) {
        return 1;  // nothing may cross SQLite; the commit does not happen
    }
}

}  // namespace

void DbSession::setBeforeCommit(BeforeCommit beforeCommit) {
    std::lock_guard lock(g_hooksMutex);
    g_beforeCommit = std::move(beforeCommit);
}

void DbSession::setBeforeUse(BeforeUse beforeUse) {
    std::lock_guard lock(g_hooksMutex);
    g_beforeUse = std::move(beforeUse);
}

DbSession::DbSession(std::string connectionString) : m_connectionString(std::move(connectionString)) {}

DbSession::~DbSession() {
    try {
        commitGroup();
    } catch (...) {
        // The rows were not committed: their items are fetched again by the
        // next run, as after a crash.
    }
    close();
}

Poco::Data::Session& DbSession::session() {
    // The file is looked at before every use: a database whose folder is
    // gone (the drive was pulled) is not used, even through a connection
    // that is still open, and a file that was removed or replaced since the
    // connection opened is opened again, as a fresh open would find it.
    // Inside an open group the look at its start stands until its commit,
    // which looks again: rows go into the file the group began in, or
    // nowhere (a pulled drive or a changed file fails the commit, and the
    // sync before it refuses a drive that went).
    if (m_session && (m_fileCheckedInOperation || m_fileCheckedInGroup)) return *m_session;
    DbSession::BeforeUse beforeUse;
    {
        std::lock_guard lock(g_hooksMutex);
        beforeUse = g_beforeUse;
    }
    if (beforeUse) beforeUse();
    struct stat current {};
    const bool present = ::stat(m_connectionString.c_str(), &current) == 0;
    if (!present) {
        const std::filesystem::path folder = std::filesystem::path(m_connectionString).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            close();
            throw Poco::Data::SQLite::CantOpenDBFileException("unable to open database file", m_connectionString);
        }
    }
    if (m_session && (!present || current.st_dev != m_device || current.st_ino != m_inode)) close();
    if (!m_session) {
        const bool firstInRun = ItemDatabaseCheck::firstOpenInRun(m_connectionString);
        Poco::Data::SQLite::Connector::registerConnector();
        m_connectorHeld = true;
        try {
            m_session.emplace(DbInterface::openSession(m_connectionString));
        } catch (...) {
            close();
            if (firstInRun && ItemDatabaseCheck::needsRepair(
                                  static_cast<int>(ItemDatabaseFile::inspect(m_connectionString, nullptr)))) {
                ItemDatabaseCheck::repairInRun(m_connectionString);
                return session();
            }
            throw;
        }
        struct stat opened {};
        if (::stat(m_connectionString.c_str(), &opened) == 0) {
            m_device = opened.st_dev;
            m_inode = opened.st_ino;
        }
        sqlite3_commit_hook(Poco::Data::SQLite::Utility::dbHandle(*m_session), commitHook, nullptr);
        // Once per run the file is checked before anything reads it, on this
        // connection: a damaged one is kept aside and rebuilt from the drive,
        // and opened again.
        if (firstInRun) {
            const auto state = ItemDatabaseFile::inspect(Poco::Data::SQLite::Utility::dbHandle(*m_session), nullptr);
            if (ItemDatabaseCheck::needsRepair(static_cast<int>(state))) {
                close();
                ItemDatabaseCheck::repairInRun(m_connectionString);
                return session();
            }
        }
        addIndexes();
        // Ids and drive names are hashes: each row of a group lands on its
        // own page of their indexes. A large account's group then dirties
        // more pages than SQLite's default 2 MiB cache holds, and SQLite
        // writes them out mid-group, with a sync each time, and reads them
        // back. 6 MiB holds a group's pages for some 50,000 items; a small
        // database never fills it.
        sqlite3_exec(Poco::Data::SQLite::Utility::dbHandle(*m_session), "PRAGMA cache_size = -6144", nullptr, nullptr,
                     nullptr);
    }
    if (m_operationDepth > 0) m_fileCheckedInOperation = true;
    return *m_session;
}

sqlite3* DbSession::handle() { return Poco::Data::SQLite::Utility::dbHandle(session()); }

void DbSession::addIndexes() {
    // One transaction for the indexes a drive lacks: each commit waits for
    // a sync of the whole drive first.
    bool inTransaction = false;
    try {
        run("BEGIN", {});
        inTransaction = true;
    } catch (const Poco::Exception&) {
        m_lastFailure = SQLITE_OK;
    }
    for (const char* index : kIndexes) {
        try {
            run(index, {});
        } catch (const Poco::Exception&) {
            // No table yet, or a file that cannot be written: lookups work
            // without the index, only slower, and report their own failures.
            m_lastFailure = SQLITE_OK;
        }
        // Compiled once per connection; no need to keep it.
        auto it = m_statements.find(index);
        if (it != m_statements.end()) {
            sqlite3_finalize(it->second);
            m_statements.erase(it);
        }
    }
    if (!inTransaction) return;
    try {
        run("COMMIT", {});
    } catch (const Poco::Exception&) {
        m_lastFailure = SQLITE_OK;
        rollback();
    }
}

sqlite3_stmt* DbSession::compiled(const std::string& sql) {
    sqlite3* db = handle();
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) return it->second;
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        m_lastFailure = rc;
        const std::string message = sqlite3_errmsg(db);
        Poco::Data::SQLite::Utility::throwException(db, rc, message);
    }
    m_statements.emplace(sql, statement);
    return statement;
}

void DbSession::run(const std::string& sql, const std::vector<std::string>& values,
                    const std::function<void(sqlite3_stmt*)>& onRow) {
    sqlite3_stmt* statement = compiled(sql);
    sqlite3* db = sqlite3_db_handle(statement);
    ResetOnExit reset{statement};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int rc = sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].data(),
                                         static_cast<int>(values[i].size()), SQLITE_STATIC);
        if (rc != SQLITE_OK) {
            m_lastFailure = rc;
            Poco::Data::SQLite::Utility::throwException(db, rc);
        }
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (onRow) onRow(statement);
    }
    if (rc != SQLITE_DONE) {
        m_lastFailure = rc;
        Poco::Data::SQLite::Utility::throwException(db, rc);
    }
}

std::string DbSession::text(sqlite3_stmt* statement, int column) {
    const unsigned char* value = sqlite3_column_text(statement, column);
    if (!value) return {};
    return std::string(reinterpret_cast<const char*>(value),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

void DbSession::setGrouping(std::optional<InsertGroups> groups) { m_grouping = std::move(groups); }

bool DbSession::groupDue() const {
    if (!m_groupOpen || !m_grouping) return false;
    if (m_groupRows >= m_grouping->maxRows) return true;
    return now() - m_groupStarted >= m_grouping->maxAge;
}

std::chrono::steady_clock::time_point DbSession::now() const { return Clock::steady(); }

void DbSession::forgetRowCache() noexcept {
    m_rowCache.folders.clear();
    m_rowCache.typeCounts.clear();
    m_rowCache.folderCounts.clear();
    m_rowCache.storedNames.reset();
    m_rowCache.folderNames.reset();
    m_rowCacheStamped = false;
}

DbSession::RowCache& DbSession::rowCache() {
    long long version = 0;
    run("PRAGMA data_version", {}, [&](sqlite3_stmt* statement) { version = sqlite3_column_int64(statement, 0); });
    const long long changes = sqlite3_total_changes64(handle());
    if (!m_rowCacheStamped || version != m_cacheDataVersion || changes != m_cacheChanges) {
        forgetRowCache();
        m_rowCacheStamped = true;
        m_cacheDataVersion = version;
        m_cacheChanges = changes;
    }
    return m_rowCache;
}

void DbSession::afterOwnInsert(const std::function<void(RowCache&)>& update) {
    if (!m_rowCacheStamped) return;
    if (sqlite3_total_changes64(handle()) != m_cacheChanges + 1) {
        forgetRowCache();
        return;
    }
    try {
        update(m_rowCache);
        ++m_cacheChanges;
    } catch (...) {
        // The row is in; only the kept answers could not follow it.
        forgetRowCache();
    }
}

void DbSession::beginGroupRow() {
    if (!m_groupOpen) {
        m_fileCheckedInGroup = false;
        run("BEGIN", {});
        m_groupOpen = true;
        m_groupRows = 0;
        m_groupStarted = now();
        // BEGIN has just looked at the file.
        m_fileCheckedInGroup = true;
    }
    ++m_groupRows;
}

void DbSession::dropGroupRow() {
    if (m_groupRows > 0) --m_groupRows;
}

void DbSession::commitGroup() {
    if (!m_groupOpen) return;
    // The commit looks at the file again, even within an operation that has.
    m_fileCheckedInGroup = false;
    m_fileCheckedInOperation = false;
    try {
        run("COMMIT", {});
    } catch (...) {
        // A commit SQLite could not finish may leave the transaction open:
        // end it, so that the connection takes single statements again.
        rollback();
        m_groupOpen = false;
        m_groupRows = 0;
        ++m_groupsLost;
        throw;
    }
    m_groupOpen = false;
    m_groupRows = 0;
}

void DbSession::rollback() noexcept {
    // Rows this connection counted may be gone with the transaction.
    forgetRowCache();
    m_fileCheckedInGroup = false;
    if (!m_session) return;
    try {
        sqlite3* db = Poco::Data::SQLite::Utility::dbHandle(*m_session);
        if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    } catch (...) {
        // No handle: nothing is open.
    }
}

void DbSession::afterFailure() {
    const int failure = m_lastFailure;
    m_lastFailure = SQLITE_OK;
    m_fileCheckedInGroup = false;
    if (!m_session) {
        if (m_groupOpen) ++m_groupsLost;
        m_groupOpen = false;
        m_groupRows = 0;
        return;
    }
    sqlite3* db = Poco::Data::SQLite::Utility::dbHandle(*m_session);
    if (m_groupOpen && sqlite3_get_autocommit(db) != 0) {
        // SQLite rolled the whole group back (as it does on I/O errors or a
        // full disk): its rows are gone, not pending.
        forgetRowCache();
        m_groupOpen = false;
        m_groupRows = 0;
        ++m_groupsLost;
    }
    if (!isStatementFailure(failure != SQLITE_OK ? failure : sqlite3_errcode(db))) close();
}

void DbSession::close() noexcept {
    m_fileCheckedInOperation = false;
    m_fileCheckedInGroup = false;
    forgetRowCache();
    for (auto& entry : m_statements) sqlite3_finalize(entry.second);
    m_statements.clear();
    if (m_session) {
        // An open group ends uncommitted: its items are fetched again.
        rollback();
        try {
            m_session->close();
        } catch (...) {
            // Closing loses nothing committed; the handle goes either way.
        }
        m_session.reset();
    }
    if (m_groupOpen) ++m_groupsLost;
    m_groupOpen = false;
    m_groupRows = 0;
    if (m_connectorHeld) {
        m_connectorHeld = false;
        try {
            Poco::Data::SQLite::Connector::unregisterConnector();
        } catch (...) {
            // Counted by Poco; a failed release leaves the connector registered.
        }
    }
}

}  // namespace Kelvoda_Plugin_Core
