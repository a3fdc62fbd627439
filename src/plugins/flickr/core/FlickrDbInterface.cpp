/*
 * Reads and renames rows of the item table through helpers of the base class. The two lookups
 * differ only in the column and the message prefix they give valueById(). The renames call
 * beginOperation() before touching the table, then either use renameContainerRows() or run one
 * UPDATE of their own inside withSession().
 */
#include "plugins/flickr/core/FlickrDbInterface.h"

#include <Poco/Data/Session.h>

namespace Kelvoda_Plugin_Flickr {

using Column = Kelvoda_Plugin_Core::ItemTableQueries::Column;

using namespace Poco::Data::Keywords;

std::string FlickrDbInterface::getPhotoSetNameById(std::string itemId) {
    return valueById(Column::ItemName, itemId, "Exception occurred in getPhotoSetNameById() : ");
}

std::string FlickrDbInterface::getPhotoUpdatedById(std::string itemId) {
    return valueById(Column::ItemUpdatedOn, itemId, "Exception occurred in getPhotoUpdatedById() : ");
}

// The listed title is passed on once and the folder name twice. All of them are plain strings told
// apart by position alone, so a swapped pair would still compile.
bool FlickrDbInterface::updateContainerTitleV2(std::string photoSetId, std::string resourceTitle,
                                               std::string newFolderName, std::string newUpdatedTime) {
    beginOperation();
    // The items keep their own update times.
    return renameContainerRows("Exception in updateContainerTitle(): - ", photoSetId, resourceTitle, newFolderName,
                               newFolderName, newUpdatedTime, false);
}

bool FlickrDbInterface::updateFileTitleV2(std::string itemId, std::string newItemName, std::string newDerivedItemName,
                                          std::string newUpdatedTime) {
    beginOperation();
    return withSession("Exception in updateFileTitleV2(): - ", [&](Poco::Data::Session& session) {
        // Poco binds use() values by position, so they must follow the order of the placeholders,
        // with itemId last. use() keeps references, and "now" runs the statement while the
        // parameters still exist.
        session << "UPDATE backupmetadata SET ItemName = :orgItemName, DerivedItemName = :derivedItemName, "
                   "ItemUpdatedOn = :newUpdatedTime WHERE ItemId = :itemId",
            use(newItemName), use(newDerivedItemName), use(newUpdatedTime), use(itemId), now;
    });
}

bool FlickrDbInterface::updateFileTitleV2(std::string itemId, std::string newItemName, std::string newDerivedItemName,
                                          std::string newUpdatedTime, std::string mediaExtension,
                                          std::string imageExtension, std::string itemType) {
    beginOperation();
    return withSession("Exception in updateFileTitleV2(): - ", [&](Poco::Data::Session& session) {
        // The media type goes into MetaDataHash, from which FlickrRebuild forms an image's file
        // name. The downloader passes it empty for a video.
        session << "UPDATE backupmetadata SET ItemName = :orgItemName, DerivedItemName = :derivedItemName, "
                   "ItemUpdatedOn = :newUpdatedTime, MetaDataHash = :hash, ImageExtension = :extension, "
                   "ItemType = :type WHERE ItemId = :itemId",
            use(newItemName), use(newDerivedItemName), use(newUpdatedTime), use(mediaExtension), use(imageExtension),
            use(itemType), use(itemId), now;
    });
}

}  // namespace Kelvoda_Plugin_Flickr
