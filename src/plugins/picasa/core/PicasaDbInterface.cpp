#include "PicasaDbInterface.h"

#include <Poco/Data/Session.h>
#include <Poco/Exception.h>

#include <exception>
#include <functional>

namespace Kelvoda_Plugin_Picasa {

using namespace Poco::Data::Keywords;

namespace {

// Runs one statement body; anything that is not of the Poco family (the
// standard library, allocation) is turned into a plain Poco exception so the
// caller's handling covers it too.
void guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (const Poco::Exception&) {
        throw;
    } catch (const std::exception& e) {
        throw Poco::Exception(e.what());
    }
}

}  // namespace

std::string PicasaDbInterface::getAlbumNameById(std::string itemId) {
    beginOperation();
    std::string result;
    try {
        guarded([&] {
            initialize();
            Poco::Data::Session session = openSession(m_connectionString);
            session << "SELECT ItemName FROM backupmetadata WHERE ItemId = :albumId", into(result), bind(itemId), now;
            session.close();
            uninitialize();
        });
    } catch (const Poco::Exception& e) {
        reportFailure(e, "Exception occurred in getAlbumNameById() : ");
        return {};
    }
    return result;
}

std::string PicasaDbInterface::getPhotoUpdatedById(std::string itemId) {
    beginOperation();
    std::string result;
    try {
        guarded([&] {
            initialize();
            Poco::Data::Session session = openSession(m_connectionString);
            session << "SELECT ItemUpdatedOn FROM backupmetadata WHERE ItemId = :albumId", into(result), bind(itemId),
                now;
            session.close();
            uninitialize();
        });
    } catch (const Poco::Exception& e) {
        reportFailure(e, "Exception occurred in getPhotoUpdatedById() : ");
        return {};
    }
    return result;
}

int PicasaDbInterface::updateContainerTitleV2(std::string albumId, std::string resourceTitle,
                                              std::string newFolderName, std::string previousName,
                                              std::string updatedOn) {
    (void)previousName;
    beginOperation();
    const std::string containerName = newFolderName;
    try {
        guarded([&] {
            initialize();
            Poco::Data::Session session = openSession(m_connectionString);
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
            session.close();
            uninitialize();
        });
    } catch (const Poco::Exception& e) {
        reportFailure(e, "Exception in updateContainerTitle(): - ");
        return 0;
    }
    return 1;
}

}  // namespace Kelvoda_Plugin_Picasa
