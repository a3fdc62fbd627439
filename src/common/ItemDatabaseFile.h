#pragma once
#include <string>

struct sqlite3;

// What SQLite says about an item database file on a drive, without changing
// it: the drive preparation and the plug-in core both look before they use
// or copy one.
class ItemDatabaseFile {
public:
    enum class State {
        Damaged,       // not a database, or PRAGMA quick_check finds faults
        WithTable,     // sound, with the item table backupmetadata
        WithoutTable,  // sound, but without the item table
        Unknown,       // could not be looked at (busy, unreadable): leave it
    };
    // The file must exist. The reason says what was found when it is not
    // WithTable.
    static State inspect(const std::string& path, std::string* reason);
    // The same through a connection already open on the file.
    static State inspect(sqlite3* db, std::string* reason);
};
