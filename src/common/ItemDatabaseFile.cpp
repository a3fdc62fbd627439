/*
 * Sorts a SQLite database file into one of four states by opening it, running quick_check and then
 * looking for the item table. The path overload opens its own connection and passes it to the
 * other overload, which does the checks and leaves the connection open for its owner. At each
 * step, error codes that mean corruption give Damaged and other errors give Unknown.
 */
#include "common/ItemDatabaseFile.h"

#include <sqlite3.h>

namespace {

// Closes on every return path, including a failed open, after which SQLite usually still hands
// back a handle that must be released.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db) sqlite3_close_v2(db);
    }
};

// The low byte of an extended result code is its primary code: SQLITE_CORRUPT_VTAB, 267, becomes
// 11, SQLITE_CORRUPT.
bool isDamageCode(int code) {
    code &= 0xFF;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

}  // namespace

ItemDatabaseFile::State ItemDatabaseFile::inspect(const std::string& path, std::string* reason) {
    Connection c;
    // Read and write: a journal left by a crash is rolled back first, as the
    // first real use would.
    const int rc = sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        if (reason) *reason = std::string("open: ") + sqlite3_errstr(rc);
        return isDamageCode(rc) ? State::Damaged : State::Unknown;
    }
    // Waits up to two seconds for another connection's lock before a check fails as busy.
    sqlite3_busy_timeout(c.db, 2000);
    return inspect(c.db, reason);
}

ItemDatabaseFile::State ItemDatabaseFile::inspect(sqlite3* db, std::string* reason) {
    std::string ignored;
    std::string& why = reason ? *reason : ignored;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
    std::string verdict;
    if (rc == SQLITE_OK) {
        // Steps through all rows but keeps only the first message, so that rc ends as SQLITE_DONE
        // or as a real error.
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            if (verdict.empty() && text) verdict = text;
        }
        sqlite3_finalize(statement);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        why = std::string("quick_check: ") + sqlite3_errstr(rc);
        return isDamageCode(rc) ? State::Damaged : State::Unknown;
    }
    if (verdict != "ok") {
        why = "quick_check: " + verdict;
        return State::Damaged;
    }
    rc = sqlite3_prepare_v2(db,
                            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                            "name = 'backupmetadata' COLLATE NOCASE",
                            -1, &statement, nullptr);
    if (rc != SQLITE_OK) {
        why = std::string("schema: ") + sqlite3_errstr(rc);
        return isDamageCode(rc) ? State::Damaged : State::Unknown;
    }
    int tables = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) tables = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    if (tables == 0) {
        why = "no item table";
        return State::WithoutTable;
    }
    why.clear();
    return State::WithTable;
}
