/*
 * Turns the look-ups and updates for videos into calls on the base class, each naming one column
 * and selecting rows by item ID or item type. The latest backup time is kept in the same table, in
 * the update-time column of the row typed kLatestBackup, so it is read and written by type and not
 * by ID.
 */
#include "plugins/youtube/core/YoutubeDbInterface.h"

namespace Kelvoda_Plugin_Youtube {

using Column = Kelvoda_Plugin_Core::ItemTableQueries::Column;

std::string YoutubeDbInterface::getVideoNameById(const std::string& videoId) {
    return valueById(Column::ItemName, videoId, "Exception occurred in getVideoNameById() : ");
}

std::string YoutubeDbInterface::getVideoUpdatedById(const std::string& videoId) {
    return valueById(Column::ItemUpdatedOn, videoId, "Exception occurred in getVideoUpdatedById() : ");
}

std::string YoutubeDbInterface::getItemTypeByID(const std::string& videoId) {
    return valueById(Column::ItemType, videoId, "Exception occurred in getItemTypeByID() : ");
}

bool YoutubeDbInterface::isExists(const std::string& itemType) {
    return anyOfType(itemType, "Exception in isExists(): ");
}

void YoutubeDbInterface::updateTitle(const std::string& title, const std::string& itemId) {
    updateWhere({{Column::ItemName, title}}, Column::ItemID, itemId, "Exception in updateTitle(): ");
}

bool YoutubeDbInterface::setThumbnailStored(const std::string& videoId) {
    return updateWhere({{Column::ImageExtension, ""}}, Column::ItemID, videoId, "Exception in setThumbnailStored(): ");
}

Poco::DateTime YoutubeDbInterface::getLatestBackupTime() {
    const std::string text =
        valueOfType(Column::ItemUpdatedOn, kLatestBackup, "Exception occurred in getLatestBackupTime() : ");
    // The text was written through convertToString in updateLatestBackupTime, so the two
    // conversions have to agree on the format.
    return convertToDateTime(text);
}

void YoutubeDbInterface::updateLatestBackupTime(Poco::DateTime time) {
    updateWhere({{Column::ItemUpdatedOn, convertToString(time)}}, Column::ItemType, kLatestBackup,
                "Exception occurred in updateLatestBackupTime() : ");
}

}  // namespace Kelvoda_Plugin_Youtube
