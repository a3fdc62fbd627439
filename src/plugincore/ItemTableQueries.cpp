/*
 * Builds and runs small SQL statements on the item table for a derived database class. Column
 * names are pasted into the statement text from a fixed list, and values travel separately as
 * bound parameters. The reads and the existence test pass their SQL to the base's select helpers,
 * while updates drive the SQLite C interface themselves inside a session the base supplies. The
 * table and column names vary in case between statements, which SQLite ignores.
 */
#include "plugincore/ItemTableQueries.h"

#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/SQLite/Utility.h>

#include <sqlite3.h>

#include <vector>

namespace Kelvoda_Plugin_Core {

const char* ItemTableQueries::columnName(Column column) {
    switch (column) {
        case Column::ItemID:
            return "ItemID";
        case Column::ItemName:
            return "ItemName";
        case Column::ItemContainerName:
            return "ItemContainerName";
        case Column::DerivedItemName:
            return "DerivedItemName";
        case Column::DerivedContainerName:
            return "DerivedContainerName";
        case Column::OriginalItemId:
            return "OriginalItemId";
        case Column::OriginalContainerId:
            return "OriginalContainerId";
        case Column::ItemType:
            return "ItemType";
        case Column::ItemCreatedOn:
            return "ItemCreatedOn";
        case Column::ItemUpdatedOn:
            return "ItemUpdatedOn";
        case Column::IsPartOfWall:
            return "IsPartOfWall";
        case Column::WallID:
            return "WallID";
        case Column::MetaDataHash:
            return "MetaDataHash";
        case Column::ImageExtension:
            return "ImageExtension";
    }
    // Reached only by a value outside the enumerators, such as a cast integer, since every
    // enumerator returns above.
    return "ItemID";
}

std::string ItemTableQueries::valueById(Column column, const std::string& id, const std::string& failurePrefix) {
    return selectText(std::string("SELECT ") + columnName(column) + " FROM backupmetadata WHERE ItemId = :id", id,
                      failurePrefix);
}

std::string ItemTableQueries::valueOfType(Column column, const std::string& itemType,
                                          const std::string& failurePrefix) {
    // Several rows of one type: the first one written answers.
    return selectText(std::string("SELECT ") + columnName(column) +
                          " FROM backupmetadata WHERE ItemType = :itemType ORDER BY rowid LIMIT 1",
                      itemType, failurePrefix);
}

bool ItemTableQueries::anyOfType(const std::string& itemType, const std::string& failurePrefix) {
    return selectCount("SELECT COUNT(*) FROM BackupMetadata where ItemType = :itemType", {itemType}, failurePrefix) !=
           0;
}

// Needs at least one pair in values: with none, the text would read "SET  WHERE" and SQLite would
// refuse to prepare it.
bool ItemTableQueries::updateWhere(std::initializer_list<std::pair<Column, std::string>> values, Column key,
                                   const std::string& keyValue, const std::string& failurePrefix, Commit commit) {
    beginOperation();
    std::string sql = "UPDATE BackupMetaData SET ";
    std::vector<std::string> bound;
    for (const auto& [column, value] : values) {
        // bound is still empty only for the first pair, so it doubles as the test for the comma.
        // Setting ItemName and WallID by ItemID gives "SET ItemName = ?, WallID = ? WHERE ItemID =
        // ?".
        if (!bound.empty()) sql += ", ";
        sql += std::string(columnName(column)) + " = ?";
        bound.push_back(value);
    }
    sql += std::string(" WHERE ") + columnName(key) + " = ?";
    // The key value goes in last, because its placeholder is the last one in the text.
    bound.push_back(keyValue);
    const auto update = [&](Poco::Data::Session& session) {
        sqlite3* db = Poco::Data::SQLite::Utility::dbHandle(session);
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        if (rc == SQLITE_OK) {
            for (std::size_t i = 0; i < bound.size() && rc == SQLITE_OK; ++i) {
                // SQLite numbers parameters from 1, hence i + 1. The first failed bind ends the
                // loop and its code skips the step.
                rc = sqlite3_bind_text(statement, static_cast<int>(i + 1), bound[i].data(),
                                       static_cast<int>(bound[i].size()), SQLITE_TRANSIENT);
            }
            if (rc == SQLITE_OK) {
                rc = sqlite3_step(statement);
                // An update returns no rows, so SQLITE_DONE is its success code; it is mapped to
                // SQLITE_OK for the single test below.
                if (rc == SQLITE_DONE) rc = SQLITE_OK;
            }
        }
        // The text is copied before the finalize, as SQLite may overwrite its message on the next
        // call. The throw comes last so that the statement is released on failure too; finalizing
        // a null statement does nothing.
        const std::string message = rc == SQLITE_OK ? std::string() : std::string(sqlite3_errmsg(db));
        sqlite3_finalize(statement);
        if (rc != SQLITE_OK) Poco::Data::SQLite::Utility::throwException(db, rc, message);
    };
    return commit == Commit::WithGroupedRows ? withGroupedRows(failurePrefix, update)
                                             : withSession(failurePrefix, update);
}

}  // namespace Kelvoda_Plugin_Core
