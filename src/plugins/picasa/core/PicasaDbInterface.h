#pragma once
#include "plugincore/ItemTableQueries.h"

#include <string>

namespace Kelvoda_Plugin_Picasa {

// The Picasa plug-in's item database: the core's DbInterface plus the
// lookups the album processor needs to tell new, renamed and changed items.
// Every value is bound; a failure is reported to the base's handler and
// lastOperationFailed() then answers true, so callers can tell a failed
// lookup from "no such row".
class PicasaDbInterface : public Kelvoda_Plugin_Core::ItemTableQueries {
public:
    PicasaDbInterface() = default;
    ~PicasaDbInterface() = default;

    // ItemName of the row whose ItemId is the id; empty when none or failed.
    std::string getAlbumNameById(std::string itemId);
    // ItemUpdatedOn of the row whose ItemId is the id; empty when none or failed.
    std::string getPhotoUpdatedById(std::string itemId);

    // What the album run and an edit need to know of a stored item, read in
    // one lookup. found is false when there is no row or the lookup failed.
    struct StoredItem {
        bool found = false;
        std::string itemName;
        std::string derivedItemName;
        std::string updatedOn;
        std::string metaDataHash;
        std::string imageExtension;
    };
    StoredItem getStoredItemById(const std::string& itemId);
    // The album's row gets the feed title, the folder name and the update
    // time; every row inside the album gets the folder name as container
    // name. Both updates land together or not at all. 1, or 0 on failure.
    // previousName is not used.
    int updateContainerTitleV2(std::string albumId, std::string resourceTitle, std::string newFolderName,
                               std::string previousName, std::string updatedOn);
};

}  // namespace Kelvoda_Plugin_Picasa
