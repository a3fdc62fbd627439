#pragma once
#include "plugincore/ItemTableQueries.h"

#include <string>

namespace Kelvoda_Plugin_Flickr {

// The Flickr plug-in's statements on the item database: two lookups by
// ItemID and the renames that follow a new title at the service. Values are
// always bound; a failure is recorded (the run's last error) and the
// operation answers its neutral value, lastOperationFailed() then being true.
class FlickrDbInterface : public Kelvoda_Plugin_Core::ItemTableQueries {
public:
    FlickrDbInterface() = default;

    // ItemName of the row with that ItemID; empty when none or failed.
    std::string getPhotoSetNameById(std::string itemId);
    // ItemUpdatedOn of the row with that ItemID; empty when none or failed.
    std::string getPhotoUpdatedById(std::string itemId);
    // The set's row gets the listed title, the folder name and the time;
    // every item filed under the set gets the folder name as both container
    // names. Both updates land together or neither does.
    bool updateContainerTitleV2(std::string photoSetId, std::string resourceTitle, std::string newFolderName,
                                std::string newUpdatedTime);
    // New names and time of the row with that ItemID.
    bool updateFileTitleV2(std::string itemId, std::string newItemName, std::string newDerivedItemName,
                           std::string newUpdatedTime);
    // The same, in the same statement with the types of the item's media
    // (MetaDataHash) and thumbnail (ImageExtension) files and its kind
    // (ItemType): an edit may change any of them.
    bool updateFileTitleV2(std::string itemId, std::string newItemName, std::string newDerivedItemName,
                           std::string newUpdatedTime, std::string mediaExtension, std::string imageExtension,
                           std::string itemType);
};

}  // namespace Kelvoda_Plugin_Flickr
