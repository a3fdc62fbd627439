#include "plugins/picasa/core/AlbumProcessor.h"

#include "plugins/picasa/core/DownloadPhotoListActivity.h"
#include "plugins/picasa/core/FeedPaging.h"
#include "plugins/picasa/core/PhotoDownloadActivity.h"
#include "plugins/picasa/core/PicasaDbInterface.h"
#include "plugins/picasa/core/PicasaHttp.h"

#include "plugincore/DevLogger.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/FolderRename.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaFolderTemplate.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::FolderRename;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Picasa {

namespace {

constexpr int kInfo = 3;
constexpr int kDebug = 0;

void logInfo(const std::string& message, int line) { DevLogger::writeLog(message, kInfo, __FILE__, line); }

void logDebug(const std::string& message, int line) { DevLogger::writeLog(message, kDebug, __FILE__, line); }

bool stopRequested() { return HostServiceUsageParams::getInstance()->isBackupStopped(); }

std::string thumbnailToken() { return HostServiceUsageParams::getInstance()->getValue("ThumbnailKey"); }

// One channel step on the drive, tried up to the retry setting's number of
// times; a drive gone or full raises the stop flag inside the channel and
// ends the tries. Answers the last status text ("SUC" on success).
std::string tryChannelStep(const std::string& stepName,
                           const std::function<void(std::string&, std::string&, std::string&)>& step) {
    std::string status;
    const int attempts = HostServiceUsageParams::getInstance()->getRetryAttempts();
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (stopRequested()) {
            break;
        }
        logInfo(stepName + " Attempt - " + std::to_string(attempt), __LINE__);
        std::string result;
        std::string error;
        status.clear();
        step(result, status, error);
        if (status == "SUC") {
            break;
        }
    }
    return status;
}

// A folder that cannot be made skips the album's photos: the backup's error,
// never a success with nothing stored. A stop already raised (drive gone or
// full) keeps the error the channel recorded.
void recordFolderFailure(const std::string& text) {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    if (params->isBackupStopped()) return;
    params->setErrorDetails(Kelvoda_Plugin_Core::ErrorCode::kChannelFailure, text);
}

// The album's cover, fetched as a photo of the album's thumbnail folder.
Photo coverPhotoOf(const Album& album) {
    Photo coverPhoto;
    coverPhoto.setPhotoTitle(album.getAlbumID() + ".jpg");
    coverPhoto.setPhotoID(album.getAlbumID());
    coverPhoto.setImagePath(album.getCoverImageURL());
    return coverPhoto;
}

}  // namespace

AlbumProcessor::AlbumProcessor() : m_dbInterface(std::make_unique<PicasaDbInterface>()), m_exceptionHandler("Picasa") {}

AlbumProcessor::~AlbumProcessor() = default;

void AlbumProcessor::initialize(const std::string& connectionString, const std::string& authToken,
                                const std::string& dataUrl) {
    m_connectionString = connectionString;
    m_authToken = authToken;
    m_dataUrl = dataUrl;
    m_dbInterface->setConnectionString(connectionString);
}

void AlbumProcessor::processAlbum(std::multimap<Poco::DateTime, Album> albums, Poco::DateTime backupFrom) {
    if (stopRequested()) {
        logInfo("Backup Stopped in Process Album", __LINE__);
        return;
    }

    // One connection to the item database for the whole run, shared with
    // every photo's activity; the photos' rows are committed in groups.
    m_dbInterface->groupInserts({});

    bool factoryRegistered = false;
    bool previousOnlyTheCover = false;
    for (auto listedAlbum = albums.begin(); listedAlbum != albums.end(); ++listedAlbum) {
        const auto& listed = *listedAlbum;
        bool coverDone = false;
        if (stopRequested()) {
            logInfo("Backup Stopped in Process Album - iterating album list", __LINE__);
            break;
        }
        Album album = listed.second;
        logInfo("Processing Album: " + album.getTitle(), __LINE__);

        const std::string storedName = m_dbInterface->getAlbumNameById(album.getAlbumID());
        if (m_dbInterface->lastOperationFailed()) {
            // The row may well exist: making the album again would duplicate
            // its folder and row. The lookup recorded the error already.
            logDebug("Unable to look up album - " + album.getTitle() + ", skipping it", __LINE__);
            continue;
        }
        if (album.getNumberOfPhotos() < 1) {
            continue;
        }
        const int newCheck = isNewAlbum(album, storedName);
        if (newCheck == kNewAlbumFailed) {
            continue;
        }
        if (newCheck == kAlbumKnown && isAlbumRenamed(album, storedName) == kRenameFailed) {
            continue;
        }

        // After an album with nothing to fetch but its cover (a rerun), this
        // one likely has nothing either: its cover and the next album's first
        // page are sent ahead now, and arrive while its listing is read. When
        // it has photos to fetch after all, taking them drops both, which are
        // then fetched in their turn.
        if (previousOnlyTheCover) sendCoverAndNextPageAhead(album, listedAlbum, albums);

        DownloadPhotoListActivity photoList;
        try {
            photoList.setData(album.getAlbumID(), m_authToken, m_dataUrl, backupFrom, listed.second);
            photoList.runActivity();
        } catch (const Poco::Exception& e) {
            m_exceptionHandler.handleException(e,
                                               "Exception occurred in DownloadPhotoListActivity() : " + e.displayText(),
                                               HostServiceUsageParams::getInstance()->getRetryAttempts());
        }

        const std::multimap<Poco::DateTime, Photo> photos = photoList.takePhotos();
        // The rows of the album's photos in one statement: a rerun does not
        // ask once per listed photo. A photo missing from them (new, or a row
        // rebuilt from the catalogues without its album) is looked up alone.
        const std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState> storedPhotos =
            photos.empty()
                ? std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState>()
                : m_dbInterface->getStoredItemStates(
                      Kelvoda_Plugin_Core::DbInterface::StoredItemScope::OriginalContainerId, album.getAlbumID());
        // Nothing of the album to fetch but its cover (a rerun): the cover
        // and the next album's first page are sent ahead, and arrive while
        // this album's entry and rows are written.
        const bool onlyTheCover = !photos.empty() && std::all_of(photos.begin(), photos.end(), [&](const auto& entry) {
            const auto known = storedPhotos.find(entry.second.getPhotoID());
            return known != storedPhotos.end() && !known->second.itemName.empty() &&
                   known->second.updatedOn == m_dbInterface->convertToString(entry.second.getUpdatedDateTime());
        });
        if (onlyTheCover && !previousOnlyTheCover) sendCoverAndNextPageAhead(album, listedAlbum, albums);
        previousOnlyTheCover = onlyTheCover;
        // With nothing to fetch, the album's entry is at once the one it ends
        // with (its last photo under its drive name, as written below), which
        // the previous run left: the catalogue is then left as it was.
        std::optional<Photo> endingEntryPhoto;
        bool wroteEndingEntry = false;
        if (onlyTheCover) {
            const Photo& last = std::prev(photos.end())->second;
            const std::string& driveName = storedPhotos.at(last.getPhotoID()).derivedItemName;
            if (!driveName.empty()) {
                endingEntryPhoto = last;
                endingEntryPhoto->setPhotoTitle(driveName);
            }
        }
        std::optional<Photo> lastKept;
        // While a photo is written, the next listed one is on its way when
        // its row says it will be fetched too (new or edited); its own turn
        // decides again.
        // A listed photo's row: from the album's rows, else looked up alone;
        // nothing when the lookup failed.
        const auto storedItem = [&](const Photo& listed) -> std::optional<PicasaDbInterface::StoredItem> {
            const auto known = storedPhotos.find(listed.getPhotoID());
            if (known != storedPhotos.end()) {
                PicasaDbInterface::StoredItem stored;
                stored.found = true;
                stored.itemName = known->second.itemName;
                stored.updatedOn = known->second.updatedOn;
                return stored;
            }
            PicasaDbInterface::StoredItem stored = m_dbInterface->getStoredItemById(listed.getPhotoID());
            if (m_dbInterface->lastOperationFailed()) return std::nullopt;
            return stored;
        };
        const auto readAhead = [&](auto listed) {
            PhotoDownloadActivity::readAhead(listed->second);
            if (++listed == photos.end()) return;
            const std::optional<PicasaDbInterface::StoredItem> next = storedItem(listed->second);
            if (!next) return;
            if (next->itemName.empty() ||
                next->updatedOn != m_dbInterface->convertToString(listed->second.getUpdatedDateTime()))
                PhotoDownloadActivity::readAhead(listed->second);
        };
        for (auto listedPhoto = photos.begin(); listedPhoto != photos.end(); ++listedPhoto) {
            if (stopRequested()) {
                logInfo("Backup Stopped in Process Album - iterating photo list", __LINE__);
                break;
            }
            const Photo& photo = listedPhoto->second;
            const std::optional<PicasaDbInterface::StoredItem> found = storedItem(photo);
            if (!found) {
                logDebug("Unable to look up photo - " + photo.getPhotoTitle() + ", skipping it", __LINE__);
                continue;
            }
            const PicasaDbInterface::StoredItem& stored = *found;

            bool saved = false;
            bool unchanged = false;
            if (stored.itemName.empty()) {
                readAhead(listedPhoto);
                saved = ProcessPhoto(album, photo, false, factoryRegistered);
            } else {
                const std::string& storedUpdated = stored.updatedOn;
                const std::string listedUpdated = m_dbInterface->convertToString(photo.getUpdatedDateTime());
                logInfo("Org date -" + storedUpdated + " Changed date - " + listedUpdated, __LINE__);
                if (storedUpdated == listedUpdated) {
                    logInfo(
                        "Photo - " + photo.getPhotoTitle() + " already backed up no change, continuing to next photo",
                        __LINE__);
                    unchanged = true;
                } else {
                    logInfo("Photo - " + photo.getPhotoTitle() + " is Edited, Downloading again.", __LINE__);
                    readAhead(listedPhoto);
                    saved = ProcessPhoto(album, photo, true, factoryRegistered);
                }
            }
            if ((saved || unchanged) && !coverDone) {
                downloadCoverImage(album, factoryRegistered);
                writeMediaXML(album, onlyTheCover ? endingEntryPhoto.value_or(photo) : photo);
                wroteEndingEntry = onlyTheCover && endingEntryPhoto.has_value();
                coverDone = true;
            }
            if (saved || unchanged) lastKept = photo;
        }
        // The album's entry names the last photo in list order under its
        // drive name, as after a run that fetched them all at once: a rerun
        // after an interrupted run, or one with nothing new, ends the same.
        // An album with nothing fetched has that entry already.
        if (lastKept && !stopRequested() && !wroteEndingEntry) {
            const std::string driveName = m_dbInterface->getDerivedItemNamebyID(lastKept->getPhotoID());
            if (!m_dbInterface->lastOperationFailed() && !driveName.empty()) {
                lastKept->setPhotoTitle(driveName);
                writeMediaXML(album, *lastKept);
            }
        }
        // Every photo of the album is on the drive with its entry: its rows
        // may commit.
        m_dbInterface->commitGroupedRowsWhenDue();
    }

    // No pooled worker of the library may still be writing when the run's
    // channel goes away.
    Poco::ThreadPool::defaultPool().joinAll();
    m_dbInterface->closeSession();
}

void AlbumProcessor::useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(*m_dbInterface); }

int AlbumProcessor::isNewAlbum(Album& album, const std::string& storedName) {
    if (!storedName.empty()) {
        return kAlbumKnown;
    }

    const std::string folderName = m_dbInterface->generateFolderName(album.getTitle(), album.getAlbumID());
    if (m_dbInterface->lastOperationFailed() || folderName.empty()) {
        logDebug("Unable to find a folder name for album - " + album.getTitle(), __LINE__);
        return kNewAlbumFailed;
    }
    album.setTitle(folderName);

    const std::string status = tryChannelStep("Creating Album Directory", [&](auto& r, auto& s, auto& e) {
        m_hostServiceClient.createDirectory(folderName, r, s, e);
    });
    if (status != "SUC") {
        logDebug("Error occured while creating directory - " + folderName + " Result - " + status, __LINE__);
        recordFolderFailure("Unable to create the album folder " + folderName);
        return kNewAlbumFailed;
    }

    const std::string thumbnailFolder = folderName + "/" + thumbnailToken();
    const std::string thumbStatus = tryChannelStep("Creating Thumbnail Directory", [&](auto& r, auto& s, auto& e) {
        m_hostServiceClient.createDirectory(thumbnailFolder, r, s, e);
    });
    if (thumbStatus != "SUC") {
        logDebug("Unable to create thumbnail directory for - " + folderName, __LINE__);
        recordFolderFailure("Unable to create the thumbnail folder of album " + folderName);
        std::string r, s, e;
        m_hostServiceClient.deleteDirectory(folderName, r, s, e);
        return kNewAlbumFailed;
    }

    const bool inserted = m_dbInterface->createEntry(
        album.getAlbumID(), album.getResourceTitle(), "Picasa", folderName, "Picasa", album.getAlbumID(), "Picasa_ID",
        album.getPublishedDateTime(), album.getUpdatedDateTime(), "PicasaFolder", "", "", "", "");
    if (!inserted) {
        std::string r, s, e;
        // The thumbnail folder lies inside the album folder; deleting the
        // album folder first takes both, the second delete is then harmless.
        m_hostServiceClient.deleteDirectory(folderName, r, s, e);
        m_hostServiceClient.deleteDirectory(thumbnailFolder, r, s, e);
        return kNewAlbumFailed;
    }

    logInfo("Album and Thumbnail directory created for album - " + folderName, __LINE__);
    return kNewAlbumCreated;
}

int AlbumProcessor::isAlbumRenamed(Album& album, const std::string& storedName) {
    const std::string currentFolder = m_dbInterface->getDerivedItemNamebyID(album.getAlbumID());
    if (m_dbInterface->lastOperationFailed() || currentFolder.empty()) {
        // Without the folder's name the album's files would land in the
        // service folder itself. A failed lookup is recorded already.
        logDebug("Unable to read the folder name of album - " + storedName, __LINE__);
        if (!m_dbInterface->lastOperationFailed())
            recordFolderFailure("The row of album " + storedName + " names no folder");
        return kRenameFailed;
    }

    if (album.getTitle() == storedName) {
        album.setTitle(currentFolder);
        return kSameName;
    }

    const std::string newFolder = m_dbInterface->generateFolderName(album.getTitle(), album.getAlbumID());
    if (m_dbInterface->lastOperationFailed() || newFolder.empty()) {
        logDebug("Unable to rename album - " + storedName + " to " + album.getTitle(), __LINE__);
        if (!m_dbInterface->lastOperationFailed())
            recordFolderFailure("No folder name found for album " + storedName + " renamed " + album.getTitle());
        return kRenameFailed;
    }
    album.setTitle(newFolder);

    const FolderRename::Outcome moved = FolderRename::moveFolder(currentFolder, newFolder, [&] {
        return tryChannelStep("Renaming Album Directory", [&](auto& r, auto& s, auto& e) {
            m_hostServiceClient.renameDirectory(currentFolder, newFolder, r, s, e);
        });
    });
    if (moved == FolderRename::Outcome::Failed) {
        logDebug("Unable to rename album - " + storedName + " to " + newFolder, __LINE__);
        FolderRename::recordFailure("album " + storedName, currentFolder, newFolder);
        return kRenameFailed;
    }
    if (moved == FolderRename::Outcome::FoundRenamed)
        logInfo("Album folder " + currentFolder + " was renamed to " + newFolder + " before: its rows follow",
                __LINE__);

    const int updated =
        m_dbInterface->updateContainerTitleV2(album.getAlbumID(), album.getResourceTitle(), newFolder, storedName,
                                              m_dbInterface->convertToString(album.getUpdatedDateTime()));
    if (updated != 1) {
        // The rows still name the old folder: put the folder back where they
        // point.
        tryChannelStep("Renaming Album Directory Back", [&](auto& r, auto& s, auto& e) {
            m_hostServiceClient.renameDirectory(newFolder, currentFolder, r, s, e);
        });
        return kRenameFailed;
    }
    return kRenamed;
}

bool AlbumProcessor::ProcessPhoto(Album album, Photo photo, bool isUpdated, bool& factoryRegistered) {
    try {
        PhotoDownloadActivity activity;
        if (!factoryRegistered) {
            activity.registerFactory();
            factoryRegistered = true;
        }
        activity.initialize(m_connectionString);
        activity.useDatabaseOf(*m_dbInterface);
        activity.setData(album, photo, isUpdated, false);
        activity.runActivity();
        activity.tearDown();
        const bool saved = activity.getDownloadStatus();
        logInfo("Closed socket connection for activity to download photo - " + photo.getPhotoTitle(), __LINE__);
        return saved;
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in ProcessPhoto(): " + e.displayText(),
                                           HostServiceUsageParams::getInstance()->getRetryAttempts());
        return false;
    }
}

void AlbumProcessor::sendCoverAndNextPageAhead(const Album& album,
                                               std::multimap<Poco::DateTime, Album>::const_iterator listedAlbum,
                                               const std::multimap<Poco::DateTime, Album>& albums) {
    PicasaHttp::connections().expectGet(coverPhotoOf(album).getImagePath());
    if (const auto next = std::next(listedAlbum); next != albums.end() && next->second.getNumberOfPhotos() >= 1)
        FeedPaging::expect(DownloadPhotoListActivity::firstPageUrl(m_dataUrl, next->second.getAlbumID()), m_authToken);
}

void AlbumProcessor::downloadCoverImage(Album& album, bool& factoryRegistered) {
    try {
        Album coverAlbum;
        coverAlbum.setTitle(album.getTitle() + "/" + thumbnailToken());
        coverAlbum.setAlbumID(album.getAlbumID());
        const Photo coverPhoto = coverPhotoOf(album);

        PhotoDownloadActivity activity;
        if (!factoryRegistered) {
            activity.registerFactory();
            factoryRegistered = true;
        }
        activity.initialize(m_connectionString);
        activity.setData(coverAlbum, coverPhoto, false, true);
        activity.runActivity();
        activity.tearDown();
        album.setImageExtension(activity.getImageExtension());
        logInfo("Closed socket connection for activity to download photo - " + coverPhoto.getPhotoTitle(), __LINE__);
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

void AlbumProcessor::writeMediaXML(Album album, Photo photo) {
    const std::string token = thumbnailToken();
    const int total = m_dbInterface->getTotalCountInContainer(album.getTitle());

    Kelvoda_Plugin_Core::MediaFolderTemplate entry;
    entry.setID(album.getAlbumID());
    entry.setPhysicalFileName(album.getTitle());
    entry.setName(album.getTitle());
    entry.setTotalItems(std::to_string(total));
    if (!album.getImageExtension().empty()) {
        entry.setCoverImage(album.getTitle() + "/" + token + "/" + album.getAlbumID() + "." +
                            album.getImageExtension());
    }
    entry.setLatestUpdatedDate(m_dbInterface->createLatestUpdatedItemDate(photo.getUpdatedDateTime()));
    entry.setLatestUpdatedItem(photo.getPhotoTitle());

    const std::string entryText = Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);

    const std::string pluginRoot = HostServiceUsageParams::getInstance()->getPluginRoot();
    m_hostServiceClient.writeFolderDataXML(pluginRoot + "/", entryText, "");
}

}  // namespace Kelvoda_Plugin_Picasa
