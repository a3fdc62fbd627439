#pragma once
// Counts the SQL statements SQLite starts on every connection opened while
// it is installed, Poco's included: each connection is traced from its open
// (an automatic extension) and each statement start is counted. Tells a
// lookup per item from one per list where the file reads cannot (a run's
// open transaction reads nothing again). One at a time.
#include <sqlite3.h>

#include <atomic>

class SqliteStatementCounter {
public:
    SqliteStatementCounter() {
        statements() = 0;
        counting() = true;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&attach));
    }
    ~SqliteStatementCounter() {
        counting() = false;
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&attach));
    }
    SqliteStatementCounter(const SqliteStatementCounter&) = delete;
    SqliteStatementCounter& operator=(const SqliteStatementCounter&) = delete;

    static long count() { return statements().load(); }

private:
    static std::atomic<long>& statements() {
        static std::atomic<long> n{0};
        return n;
    }
    // Connections opened meanwhile may outlive the counter: they stop counting.
    static std::atomic<bool>& counting() {
        static std::atomic<bool> on{false};
        return on;
    }
    static int attach(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &traced, nullptr);
        return SQLITE_OK;
    }
    static int traced(unsigned, void*, void*, void*) {
        if (counting()) ++statements();
        return 0;
    }
};
