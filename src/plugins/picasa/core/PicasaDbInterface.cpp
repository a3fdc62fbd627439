#include "PicasaDbInterface.h"

namespace Kelvoda_Plugin_Picasa {

std::string PicasaDbInterface::getAlbumNameById(std::string itemId) {
    return selectText("SELECT ItemName FROM backupmetadata WHERE ItemId = :albumId", itemId,
                      "Exception occurred in getAlbumNameById() : ");
}

std::string PicasaDbInterface::getPhotoUpdatedById(std::string itemId) {
    return selectText("SELECT ItemUpdatedOn FROM backupmetadata WHERE ItemId = :albumId", itemId,
                      "Exception occurred in getPhotoUpdatedById() : ");
}

int PicasaDbInterface::updateContainerTitleV2(std::string albumId, std::string resourceTitle,
                                              std::string newFolderName, std::string previousName,
                                              std::string updatedOn) {
    (void)previousName;
    beginOperation();
    static const char* const kPrefix = "Exception in updateContainerTitle(): - ";
    // The album's items keep their own update dates.
    const bool ran =
        renameContainerRows(kPrefix, albumId, resourceTitle, newFolderName, newFolderName, updatedOn, false);
    return ran && releaseConnector(kPrefix) ? 1 : 0;
}

}  // namespace Kelvoda_Plugin_Picasa
