#pragma once
#include "plugincore/DbInterface.h"
#include "plugincore/PluginCoreExport.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace Kelvoda_Plugin_Core {

// The single-statement queries a plug-in's item database adds on the item
// table (backupmetadata): one value of the row with an id, one value of the
// row of a type, whether any row of a type exists, and updates of named
// columns of the rows matching one column. A plug-in's database class derives
// from it and names its own columns, types and failure texts, for example
//
//   std::string getNameById(const std::string& id) {
//       return valueById(Column::ItemName, id, "Exception occurred in getNameById() : ");
//   }
//
// Column names come only from the Column list, so no text from outside ever
// reaches the SQL; every value is bound. A failure is reported through the
// base's handler with the prefix and the exception's display text (always
// recorded: the attempt is the backup's retry count) and the call answers its
// neutral value; lastOperationFailed() tells it apart from "no row".
class KTRV_CORE_API ItemTableQueries : public DbInterface {
public:
    enum class Column {
        ItemID,
        ItemName,
        ItemContainerName,
        DerivedItemName,
        DerivedContainerName,
        OriginalItemId,
        OriginalContainerId,
        ItemType,
        ItemCreatedOn,
        ItemUpdatedOn,
        IsPartOfWall,
        WallID,
        MetaDataHash,
        ImageExtension
    };

    // The column's name in the table.
    static const char* columnName(Column column);

protected:
    // The column of the row whose ItemID is the id; empty when none.
    std::string valueById(Column column, const std::string& id, const std::string& failurePrefix);
    // The column of the row of that ItemType; empty when none.
    std::string valueOfType(Column column, const std::string& itemType, const std::string& failurePrefix);
    // Whether at least one row has that ItemType; false after a failure.
    bool anyOfType(const std::string& itemType, const std::string& failurePrefix);
    // Sets the columns to the values in every row whose key column holds the
    // key value. True when the statement ran (whether or not a row matched).
    // A change that belongs with the run's grouped rows (a bookmark that
    // follows them) joins the open group: it never reaches the drive first.
    enum class Commit { AtOnce, WithGroupedRows };
    bool updateWhere(std::initializer_list<std::pair<Column, std::string>> values, Column key,
                     const std::string& keyValue, const std::string& failurePrefix, Commit commit = Commit::AtOnce);
};

}  // namespace Kelvoda_Plugin_Core
