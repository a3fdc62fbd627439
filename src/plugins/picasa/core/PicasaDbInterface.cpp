#include "PicasaDbInterface.h"

#include <Poco/Data/Session.h>

namespace Kelvoda_Plugin_Picasa {

using namespace Poco::Data::Keywords;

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
    const std::string containerName = newFolderName;
    static const char* const kPrefix = "Exception in updateContainerTitle(): - ";
    const bool ran = withSession(kPrefix, [&](Poco::Data::Session& session) {
        // The album's row and its items' rows change together: a half-done
        // rename would leave the items pointing at a folder name that no
        // longer matches their album.
        session.begin();
        try {
            session << "UPDATE backupmetadata SET ItemName = :orgItemName, DerivedItemName = :derivedItemName, "
                       "ItemUpdatedOn = :newUpdatedTime WHERE OriginalItemId = :itemId",
                bind(resourceTitle), bind(newFolderName), bind(updatedOn), bind(albumId), now;
            session << "UPDATE backupmetadata SET ItemContainerName = :orgItemName, "
                       "DerivedContainerName = :derContainerName WHERE OriginalContainerId = :itemId",
                bind(containerName), bind(containerName), bind(albumId), now;
            session.commit();
        } catch (...) {
            try {
                if (session.isTransaction()) session.rollback();
            } catch (...) {
            }
            throw;
        }
    });
    return ran && releaseConnector(kPrefix) ? 1 : 0;
}

}  // namespace Kelvoda_Plugin_Picasa
