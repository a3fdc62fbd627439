/*
 * Answers item lookups by id and renames an album's container through the query helpers of
 * ItemTableQueries. The lookups differ in the columns they read and in the text that goes with a
 * reported failure.
 */
#include "plugins/picasa/core/PicasaDbInterface.h"

namespace Kelvoda_Plugin_Picasa {

using Column = Kelvoda_Plugin_Core::ItemTableQueries::Column;

std::string PicasaDbInterface::getAlbumNameById(std::string itemId) {
    return valueById(Column::ItemName, itemId, "Exception occurred in getAlbumNameById() : ");
}

std::string PicasaDbInterface::getPhotoUpdatedById(std::string itemId) {
    return valueById(Column::ItemUpdatedOn, itemId, "Exception occurred in getPhotoUpdatedById() : ");
}

PicasaDbInterface::StoredItem PicasaDbInterface::getStoredItemById(const std::string& itemId) {
    const std::vector<std::string> row = selectRow(
        "SELECT ItemName, DerivedItemName, ItemUpdatedOn, MetaDataHash, ImageExtension FROM backupmetadata "
        "WHERE ItemId = :itemId",
        itemId, "Exception occurred in getStoredItemById() : ");
    StoredItem item;
    // The fields below are taken by position, so their order must match the SELECT list. A row of
    // another size, such as an empty one, leaves found false and the texts empty.
    if (row.size() != 5) return item;
    item.found = true;
    item.itemName = row[0];
    item.derivedItemName = row[1];
    item.updatedOn = row[2];
    item.metaDataHash = row[3];
    item.imageExtension = row[4];
    return item;
}

// Leaves both updates to one renameContainerRows() call and turns its boolean result into 1 or 0.
int PicasaDbInterface::updateContainerTitleV2(std::string albumId, std::string resourceTitle, std::string newFolderName,
                                              std::string previousName, std::string updatedOn) {
    (void)previousName;
    beginOperation();
    static const char* const kPrefix = "Exception in updateContainerTitle(): - ";
    // The album's items keep their own update dates.
    return renameContainerRows(kPrefix, albumId, resourceTitle, newFolderName, newFolderName, updatedOn, false) ? 1 : 0;
}

}  // namespace Kelvoda_Plugin_Picasa
