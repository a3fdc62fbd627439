/*
 * Brings the listed albums and their photos onto the drive and into the item database, fetching
 * only what is new or changed. Each album is matched with its row by id, then created, skipped or
 * renamed, and after that its photos are listed and handled one by one. From the create or rename
 * step on, the album's name is its folder name, while its resource name still holds the title.
 * Albums stored completely are gathered in m_albumsInFull; an incomplete one must not keep a row
 * date equal to the listed date, or the next run could skip it. initialize must come before
 * processAlbum.
 */
#include "plugins/facebook/core/AlbumProcessor.h"

#include "plugins/facebook/core/DownloadPhotoListActivityV2.h"
#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/FolderSummary.h"
#include "plugins/facebook/core/PhotoDownloadActivity.h"

#include "plugincore/DevLogger.h"
#include "plugincore/FolderRename.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaFolderTemplate.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

bool stopRequested() { return params().isBackupStopped(); }

}  // namespace

AlbumProcessor::AlbumProcessor() : m_exceptionHandler("Facebook") {}

void AlbumProcessor::initialize(const std::string& dataUrl, const std::string& connectionString,
                                const std::string& accessToken, WallMessageResources resources) {
    m_dataUrl = dataUrl;
    m_connectionString = connectionString;
    m_accessToken = accessToken;
    m_resources = std::move(resources);
    m_dbInterface.setConnectionString(connectionString);
}

// Turns a host call that answers through three output strings into one status string, so that
// callers can compare it with "SUC". The result and error texts are dropped.
std::string AlbumProcessor::channelStep(const std::function<void(std::string&, std::string&, std::string&)>& step) {
    std::string result, status, error;
    step(result, status, error);
    return status;
}

int AlbumProcessor::isImagesDirectoryExists() {
    // When the database already knows album entries, the images folder is taken as present and the
    // drive is not asked.
    if (m_dbInterface.isExists("FacebookAlbum")) return kImagesFolderKnown;
    const std::string photos = params().getValue("ImagesKey");
    const std::string status =
        channelStep([&](auto& r, auto& s, auto& e) { m_hostServiceClient.createDirectory(photos, r, s, e); });
    return status == "SUC" ? kImagesFolderCreated : kImagesFolderFailed;
}

// Creates the album folder, its thumbnail folder and its row, in that order. A failure after the
// first folder deletes that folder again, and as no row exists the next run starts over with an
// empty stored name. On success the album's name has become the folder name.
int AlbumProcessor::isNewAlbum(Album& album, const std::string& storedName) {
    if (!storedName.empty()) return kAlbumKnown;
    const std::string photos = params().getValue("ImagesKey");
    const std::string thumbnail = params().getValue("ThumbnailKey");
    const std::string folder = m_dbInterface.generateFolderName(album.getName(), album.getID());
    if (m_dbInterface.lastOperationFailed() || folder.empty()) return kNewAlbumFailed;
    album.setName(folder);
    const std::string albumPath = photos + "/" + album.getName();
    if (channelStep([&](auto& r, auto& s, auto& e) { m_hostServiceClient.createDirectory(albumPath, r, s, e); }) !=
        "SUC") {
        return kNewAlbumFailed;
    }
    const std::string thumbnailPath = albumPath + "/" + thumbnail;
    if (channelStep([&](auto& r, auto& s, auto& e) { m_hostServiceClient.createDirectory(thumbnailPath, r, s, e); }) !=
        "SUC") {
        channelStep([&](auto& r, auto& s, auto& e) { m_hostServiceClient.deleteDirectory(albumPath, r, s, e); });
        return kNewAlbumFailed;
    }
    const std::string postId = m_resources.getPostID();
    // The hash is taken over the folder name set above plus the description, not over the title.
    // The text "true" or "false" tells whether a wall post id comes with the album.
    const int inserted = m_dbInterface.createEntryV2(
        album.getID(), album.getResourceName(), photos, album.getName(), photos, album.getID(), photos + "_ID",
        album.getCreatedDateTime(), album.getModifiedDateTime(), "FacebookAlbum", postId.empty() ? "false" : "true",
        postId, m_dbInterface.createHashValue(album.getName() + album.getDescription()), "");
    if (inserted != 1) {
        channelStep([&](auto& r, auto& s, auto& e) { m_hostServiceClient.deleteDirectory(albumPath, r, s, e); });
        // Without its row the album's photos would have no folder the next
        // run knows of: it is left for the next run.
        return kNewAlbumFailed;
    }
    return kNewAlbumCreated;
}

// Compares the listed title, so it must run before isAlbumRenamed puts the folder name in its
// place. A failed lookup counts as changed, which costs a new listing but loses no photo.
bool AlbumProcessor::isAlbumUnchanged(const Album& album, const std::string& storedName) {
    if (album.getName() != storedName) return false;
    const std::string updated = m_dbInterface.getUpdatedDateById(album.getID());
    if (m_dbInterface.lastOperationFailed() || updated != m_dbInterface.convertToString(album.getModifiedDateTime())) {
        return false;
    }
    const auto rows = m_dbInterface.getStoredItemStates(
        Kelvoda_Plugin_Core::DbInterface::StoredItemScope::OriginalContainerId, album.getID());
    if (m_dbInterface.lastOperationFailed()) return false;
    // Matching title and date are not enough: an album listed with 12 photos but only 10 rows is
    // gone through again. More rows than listed photos still pass.
    return static_cast<int>(rows.size()) >= album.getNumberOfPhotos();
}

// Moves the folder of an album whose title changed. Unless it returns kRenameFailed, the album's
// name is afterwards the folder its photos belong in, even when the title stayed the same.
int AlbumProcessor::isAlbumRenamed(Album& album, const std::string& storedName) {
    // The folder name is read from the row because it can differ from the title it was generated
    // from.
    const std::string currentFolder = m_dbInterface.getDerivedItemNamebyID(album.getID());
    if (m_dbInterface.lastOperationFailed() || currentFolder.empty()) return kRenameFailed;
    if (album.getName() == storedName) {
        album.setName(currentFolder);
        return kSameName;
    }
    const std::string photos = params().getValue("ImagesKey");
    const std::string newFolder = m_dbInterface.generateFolderName(album.getName(), album.getID());
    if (m_dbInterface.lastOperationFailed() || newFolder.empty()) return kRenameFailed;
    const std::string from = photos + "/" + currentFolder;
    const std::string to = photos + "/" + newFolder;
    if (Kelvoda_Plugin_Core::FolderRename::moveFolder(from, to, [&] {
            return channelStep(
                [&](auto& r, auto& s, auto& e) { m_hostServiceClient.renameDirectory(from, to, r, s, e); });
        }) == Kelvoda_Plugin_Core::FolderRename::Outcome::Failed) {
        Kelvoda_Plugin_Core::FolderRename::recordFailure("album " + storedName, from, to);
        return kRenameFailed;
    }
    // The rows follow only after the folder has moved. This also hands over the listed
    // modification date, so the row can look up to date before any photo is fetched.
    const bool updated = m_dbInterface.updateAlbumTitle(album.getID(), album.getResourceName(), newFolder,
                                                        m_dbInterface.convertToString(album.getModifiedDateTime()));
    if (!updated) {
        // The rows still name the old folder: the folder goes back, and the
        // album's photos go where the rows point.
        channelStep([&](auto& r, auto& s, auto& e) {
            m_hostServiceClient.renameDirectory(photos + "/" + newFolder, photos + "/" + currentFolder, r, s, e);
        });
        album.setName(currentFolder);
        // The caller stops only at kRenameFailed, so this value lets the photos continue into the
        // old folder.
        return kRenamed;
    }
    album.setName(newFolder);
    return kRenamed;
}

void AlbumProcessor::processAlbum(std::multimap<Poco::DateTime, Album> albums, Poco::DateTime since) {
    if (stopRequested()) {
        return;
    }
    m_albumsInFull.clear();
    if (isImagesDirectoryExists() == kImagesFolderFailed) return;

    // One connection to the item database for the run, shared with every
    // photo's download; the photos' rows commit in groups, each only once
    // the files and entries it stands for are on the drive.
    m_dbInterface.groupInserts({});
    // Set by processPhoto at the first photo it handles, so the factory is registered once per run
    // and not at all when nothing needs fetching.
    bool factoryRegistered = false;
    for (const auto& listed : albums) {
        if (stopRequested()) {
            m_dbInterface.closeSession();
            Poco::ThreadPool::defaultPool().joinAll();
            return;
        }
        // A working copy, because the name and the cover flag change below while the listed album
        // stays as it was.
        Album album = listed.second;
        album.setCoverImageFound(false);
        const std::string storedName = m_dbInterface.getNameById(album.getID());
        // A failed lookup must not pass for an empty name: isNewAlbum would take the album for new
        // and create a folder for it.
        if (m_dbInterface.lastOperationFailed()) continue;
        // An album without photos gets neither folder nor row, and is not reported as in full.
        if (album.getNumberOfPhotos() < 1) continue;

        const int check = isNewAlbum(album, storedName);
        if (check == kNewAlbumFailed) continue;
        if (check == kAlbumKnown) {
            const std::string postId = m_resources.getPostID();
            // This stands before the unchanged test because that test skips the rest of the loop,
            // and an album needing no download must still be linked to its wall post. It is linked
            // only while the stored and listed dates agree.
            if (!postId.empty() && m_dbInterface.getUpdatedDateById(album.getID()) ==
                                       m_dbInterface.convertToString(album.getModifiedDateTime())) {
                m_dbInterface.setIsPartOfWallMessageforAlbumV2(album.getID(), storedName, postId);
            }
            if (isAlbumUnchanged(album, storedName)) {
                m_albumsInFull.insert(album.getID());
                continue;
            }
            if (isAlbumRenamed(album, storedName) == kRenameFailed) continue;
        }

        DownloadPhotoListActivityV2 photoList;
        bool inFull = false;
        try {
            photoList.setData(album.getID(), album.getCoverPID(), m_accessToken, m_connectionString, m_dataUrl, since);
            photoList.start();
            // The list is complete only once the pool's threads have finished, so the wait comes
            // before stop and before the results are read.
            Poco::ThreadPool::defaultPool().joinAll();
            photoList.stop();
            // Reached only without an exception. Otherwise inFull stays false: photos listed so
            // far are still handled, but the album is not marked as complete.
            inFull = photoList.listedInFull();
        } catch (const Poco::Exception& e) {
            m_exceptionHandler.handleException(e,
                                               "Exception occurred in DownloadPhotoListActivity() : " + e.displayText(),
                                               params().getRetryAttempts());
        }
        Kelvoda_Plugin_Core::DevLogger::writeLog("Got photolist for album : " + album.getName(), 3, __FILE__, __LINE__);

        const auto photos = photoList.getPhotos();
        // The rows of the album's photos in one statement: a rerun does not
        // ask twice per listed photo. A photo missing from them (new, or a
        // row rebuilt from the catalogues without its album) is looked up
        // alone.
        const std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState> storedPhotos =
            photos.empty() ? std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState>()
                           : m_dbInterface.getStoredItemStates(
                                 Kelvoda_Plugin_Core::DbInterface::StoredItemScope::OriginalContainerId, album.getID());
        // A listed photo's stored name and update time; nothing when a lookup
        // failed.
        const auto storedPhoto = [&](const Photo& listed) -> std::optional<std::pair<std::string, std::string>> {
            const auto known = storedPhotos.find(listed.getID());
            if (known != storedPhotos.end()) return std::make_pair(known->second.itemName, known->second.updatedOn);
            const std::string name = m_dbInterface.getNameById(listed.getID());
            if (m_dbInterface.lastOperationFailed()) return std::nullopt;
            // An empty name is a valid answer meaning that the photo is new; callers then ignore
            // the empty date.
            if (name.empty()) return std::make_pair(name, std::string());
            const std::string updated = m_dbInterface.getUpdatedDateById(listed.getID());
            if (m_dbInterface.lastOperationFailed()) return std::nullopt;
            return std::make_pair(name, updated);
        };
        // While a photo is written, the next listed one is on its way when
        // its row says it will be fetched too (new or changed); its own turn
        // decides again.
        const auto readAhead = [&](auto listed) {
            // The iterator is a copy, so stepping it forward here does not move the caller's loop.
            PhotoDownloadActivity::readAhead(listed->second);
            if (++listed == photos.end()) return;
            const Photo& next = listed->second;
            const auto stored = storedPhoto(next);
            // Nothing is fetched early after a failed lookup; the photo's own turn asks again and
            // marks the album incomplete if that fails too.
            if (!stored) return;
            if (!stored->first.empty() && stored->second == m_dbInterface.convertToString(next.getModifiedDateTime()))
                return;
            PhotoDownloadActivity::readAhead(next);
        };
        // The latest photo stored, with the album as it was then: the
        // summary entries name it once the album's photos are done.
        std::optional<std::pair<Album, Photo>> latest;
        for (auto listed = photos.begin(); listed != photos.end(); ++listed) {
            const Photo& photo = listed->second;
            if (stopRequested()) {
                // Leaving early makes the album incomplete, so the code after the loop sees to it
                // that the next run lists it again. The stop itself is acted on at the top of the
                // album loop.
                inFull = false;
                break;
            }
            // Checked before unchanged photos are skipped, so a cover that is already stored is
            // found as well.
            if (photo.getResourceID() == album.getCoverPID()) album.setCoverImageFound(true);
            const auto stored = storedPhoto(photo);
            if (!stored) {
                inFull = false;
                continue;
            }
            const bool isNew = stored->first.empty();
            // A photo with a row and the same date needs no work and leaves inFull as it is: with
            // 10 photos of which 9 are unchanged, one is fetched and the album can still be in
            // full.
            if (!isNew && stored->second == m_dbInterface.convertToString(photo.getModifiedDateTime())) continue;
            readAhead(listed);
            if (processPhoto(album, photo, !isNew, factoryRegistered)) {
                // Replaces the earlier pair, so after the loop it holds the last photo stored in
                // listing order. It stays empty when none was stored, and then no summaries are
                // written.
                latest.emplace(album, photo);
            } else {
                inFull = false;
            }
        }
        if (inFull) {
            m_albumsInFull.insert(album.getID());
        } else if (m_dbInterface.getUpdatedDateById(album.getID()) ==
                   m_dbInterface.convertToString(album.getModifiedDateTime())) {
            // The row already shows this listing (a new or renamed album):
            // it is emptied so that the next run lists the album again.
            m_dbInterface.updateUpdatedTime("", album.getID());
        }
        // Written while the album's last new row is still uncommitted: a run
        // cut short before them fetches that photo again and writes them then.
        if (latest) writeAlbumSummaries(latest->first, latest->second);
        m_dbInterface.commitGroupedRowsWhenDue();
    }
    Poco::ThreadPool::defaultPool().joinAll();
    m_dbInterface.closeSession();
}

// Runs one download activity from setup to teardown and tells whether the photo was downloaded. A
// Poco exception is logged through the handler and gives false, so one bad photo makes the album
// incomplete without ending the run.
bool AlbumProcessor::processPhoto(Album& album, const Photo& photo, bool isUpdated, bool& factoryRegistered) {
    try {
        PhotoDownloadActivity activity;
        if (!factoryRegistered) {
            activity.registerFactory();
            // Set after the registration returns: if that throws, the next photo tries again.
            factoryRegistered = true;
        }
        activity.initialize(m_connectionString);
        activity.useDatabaseOf(m_dbInterface);
        activity.setData(album, photo, isUpdated, m_resources);
        activity.runActivity();
        activity.tearDown();
        return activity.downloaded();
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in ProcessPhoto(): " + e.displayText(),
                                           params().getRetryAttempts());
        return false;
    }
}

void AlbumProcessor::writeAlbumSummaries(const Album& album, const Photo& latest) {
    const std::string photos = params().getValue("ImagesKey");
    FolderSummary::saveFolderDataXML(m_connectionString, photos, album.getName(), album.getModifiedDateTime(),
                                     FolderSummary::DateText::LatestUpdatedItem, &m_dbInterface);
    // The cover is named only when its photo turned up in the listing; otherwise the empty text
    // leaves the entry without a cover image.
    writeFolderDataXML(album, latest, album.coverImageFound() ? album.getCoverPID() : "");
}

// Writes the album's entry for the images folder, one level above the album's own folder. The
// entry is named after the folder, not the title.
void AlbumProcessor::writeFolderDataXML(Album album, Photo photo, const std::string& coverPid) {
    const std::string photos = params().getValue("ImagesKey");
    Kelvoda_Plugin_Core::MediaFolderTemplate entry;
    entry.setID(album.getID());
    entry.setPhysicalFileName(album.getName());
    entry.setName(album.getName());
    // Counts what the database holds for this folder, which can differ from the listed number
    // while photos are missing.
    entry.setTotalItems(std::to_string(m_dbInterface.getTotalCountInContainer(album.getName())));
    // The path is relative to the images folder: folder "Trip" and cover "123" give "Trip/123.jpg"
    // if safeItemName leaves the id as it is.
    if (!coverPid.empty()) entry.setCoverImage(album.getName() + "/" + safeItemName(coverPid) + ".jpg");
    entry.setLatestUpdatedItem(photo.getResourceID());
    entry.setLatestUpdatedDate(m_dbInterface.createLatestUpdatedItemDate(photo.getModifiedDateTime()));
    const std::string text = Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
    m_hostServiceClient.writeFolderDataXML(params().getPluginRoot() + "/" + photos + "/", text, "");
    // Adds the album's listed size, not the number of photos fetched: one new photo in an album of
    // 40 adds 40.
    m_imageCount += album.getNumberOfPhotos();
}

}  // namespace Kelvoda_Plugin_Facebook
