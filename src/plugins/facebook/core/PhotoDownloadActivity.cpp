#include "plugins/facebook/core/PhotoDownloadActivity.h"

#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/FacebookHttp.h"

#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaTemplate.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugincore/SetAsideCopies.h"
#include "plugincore/Utils.h"

#include <Poco/Exception.h>

#include <vector>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::Utils;

namespace Kelvoda_Plugin_Facebook {

namespace {

// The types a stored picture may have been given by the host.
const char* const kImageExtensions[] = {"jpg", "png", "gif", "bmp"};

std::string leafOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

PhotoDownloadActivity::PhotoDownloadActivity() : m_exceptionHandler("Facebook") {}

void PhotoDownloadActivity::readAhead(const Photo& photo) {
    // MediaFetch asks with the plain GET of the address.
    FacebookHttp::connections().expectGet(photo.getURL());
    FacebookHttp::connections().expectGet(photo.getThumbnailURL());
}

void PhotoDownloadActivity::registerFactory() {}

void PhotoDownloadActivity::initialize(const std::string& connectionString) {
    m_connectionString = connectionString;
    m_dbInterface.setConnectionString(connectionString);
}

void PhotoDownloadActivity::setData(Album& album, Photo photo, bool isUpdated, WallMessageResources resources) {
    m_album = album;
    m_photo = std::move(photo);
    m_isUpdated = isUpdated;
    m_resources = std::move(resources);
}

std::string PhotoDownloadActivity::photoEntry(const std::string& pictureName, const std::string& thumbnailName) {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    const std::string id = safeItemName(m_photo.getResourceID());
    Kelvoda_Plugin_Core::MediaTemplate media;
    media.setID(m_photo.getID());
    media.setPhysicalFileName(pictureName);
    media.setFileName(m_photo.getCaption().empty() ? id + ".jpg" : m_photo.getCaption());
    media.setMediaType("Image");
    media.setThumbnailName(params->getValue("ThumbnailKey") + "/" + thumbnailName);
    media.setDescription(m_photo.getCaption());
    media.setDateTaken(m_dbInterface.createFormattedDate(m_photo.getCreatedDateTime()));
    media.setDateUpdated(m_dbInterface.createLatestUpdatedItemDate(m_photo.getModifiedDateTime()));
    media.setTags(m_photo.getTags());
    return Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&media);
}

void PhotoDownloadActivity::runActivity() {
    m_downloaded = false;
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    if (params->isBackupStopped()) return;

    const std::string photoName = "photo " + m_photo.getResourceID() + " of album \"" + m_album.getName() + "\"";
    DriveDownload drive(m_exceptionHandler, "The " + photoName);
    // The stored copy of a changed photo, set aside until the new one is safe.
    Kelvoda_Plugin_Core::SetAsideCopies asideCopies(
        [&](const std::string& from, const std::string& to) { return drive.renameFile(from, to); },
        [&](const std::string& path) { return drive.deleteFile(path); });
    std::vector<std::string> written;
    const auto putBack = [&] {
        asideCopies.putBack(written);
        written.clear();
    };

    try {
        const std::string photos = params->getValue("ImagesKey");
        const std::string thumbnail = params->getValue("ThumbnailKey");
        const std::string id = safeItemName(m_photo.getResourceID());
        const std::string folder = photos + "/" + m_album.getName();

        if (m_isUpdated) {
            for (const std::string& base : {folder + "/" + id, folder + "/" + thumbnail + "/" + id}) {
                for (const char* ext : kImageExtensions) asideCopies.setAside(base + "." + ext);
            }
        }

        std::string picture, pictureSniffed;
        if (!drive.tryDownload(m_photo.getURL(), folder + "/" + id + ".jpg", picture, pictureSniffed)) {
            putBack();
            return;
        }
        written.push_back(picture);
        std::string thumb, thumbSniffed;
        drive.name("The thumbnail of " + photoName);
        if (!drive.tryDownload(m_photo.getThumbnailURL(), folder + "/" + thumbnail + "/" + id + ".jpg", thumb,
                               thumbSniffed)) {
            putBack();
            return;
        }
        written.push_back(thumb);
        std::string pictureExtension = pathExtension(picture);
        if (pictureExtension.empty()) pictureExtension = pictureSniffed;
        m_photo.setImageExtension(pictureExtension);

        // The entry goes before the row: a row means the photo's files and
        // entry are on the drive; a run cut short between the two fetches the
        // photo again and its entry replaces this one.
        const std::string entry = photoEntry(leafOf(picture), leafOf(thumb));
        std::string entryError;
        const std::string entryFolder = params->getPluginRoot() + "/" + folder;
        const int entryStatus = _writeFolderDataXML(entryFolder.c_str(), entry.c_str(), entryError);
        if (entryStatus != 1) {
            std::string c, s, e;
            Kelvoda_Plugin_Core::HostServiceClientMac().setResult(entryStatus, entryError, c, s, e);
            putBack();
            return;
        }

        // The new files and entry stand: the old copies go before the row
        // follows, so a run cut short in between leaves the row on the old
        // version (the next run fetches the photo again), never a copy aside
        // behind a row that describes the new one. A changed photo whose row
        // cannot follow keeps its new files for the same reason.
        asideCopies.removeCopies();
        if (m_isUpdated) written.clear();

        bool recorded = false;
        if (m_isUpdated) {
            recorded = m_dbInterface.updateUpdatedTime(m_dbInterface.convertToString(m_photo.getModifiedDateTime()),
                                                       m_photo.getID()) == 3;
        } else {
            std::string hashText = Utils::trimString(Utils::replaceLineFeed(m_photo.getCaption()));
            for (const std::string& tag : m_photo.getTags()) hashText += tag;
            const std::string postId = m_resources.getPostID();
            recorded = m_dbInterface.createEntryV2(m_photo.getID(), id, m_album.getResourceName(), id,
                                                   m_album.getName(), m_photo.getID(), m_album.getID(),
                                                   m_photo.getCreatedDateTime(), m_photo.getModifiedDateTime(),
                                                   "FacebookPhotos", postId.empty() ? "false" : "true", postId,
                                                   m_dbInterface.createHashValue(hashText), pictureExtension) == 1;
        }
        if (!recorded) {
            putBack();
            return;
        }
        written.clear();
        m_downloaded = true;
    } catch (const Poco::Exception& e) {
        if (!m_downloaded) putBack();
        m_exceptionHandler.handleException(e, "Exception occurred in Photo Download Activity : " + e.displayText(),
                                           params->getRetryAttempts());
    }
}

}  // namespace Kelvoda_Plugin_Facebook
