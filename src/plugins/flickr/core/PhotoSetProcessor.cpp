/*
 * Backs up photo sets one after another: it lists a set's items, makes or renames the set's
 * folder, fetches new and changed items, and writes the folder's data file. Stored rows decide
 * what is fetched; sizes for those items are requested before the first is written, and decide
 * then consumes them one by one. After the folder step the title of the working PhotoSet is its
 * folder name, which later path building and counting rely on. A failed lookup is kept distinct
 * from a missing row, so that a database error does not cause a duplicate. initialize must run
 * before processPhotoSet, since it gives the database interface its connection string.
 */
#include "plugins/flickr/core/PhotoSetProcessor.h"

#include "plugins/flickr/core/DownloadPhotoListActivity.h"
#include "plugins/flickr/core/MediaDownloadActivity.h"

#include "plugincore/ClockDateTime.h"
#include "plugincore/DevLogger.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/FolderRename.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaFolderTemplate.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <set>

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::FolderRename;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Flickr {

namespace {
void logInfo(const std::string& message, int line) { DevLogger::writeLog(message, 3, __FILE__, line); }
void logDebug(const std::string& message, int line) { DevLogger::writeLog(message, 0, __FILE__, line); }
HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }
// Used as a directory name: below a set's folder, or on its own for the items in no set.
std::string thumbnailToken() { return params().getValue("ThumbnailKey"); }
// A set whose folder cannot follow its rename is the backup's error; a stop
// already raised (the drive gone or full) keeps the channel's.
void recordSetFailure(const std::string& text) {
    // An error recorded now would replace the reason for the stop.
    if (params().isBackupStopped()) return;
    params().setErrorDetails(Kelvoda_Plugin_Core::ErrorCode::kChannelFailure, text);
}
}  // namespace

PhotoSetProcessor::PhotoSetProcessor(std::string& callerText)
    : m_callerText(callerText), m_exceptionHandler("Flickr") {}

PhotoSetProcessor::~PhotoSetProcessor() = default;

void PhotoSetProcessor::initialize(std::string connectionString, std::string authToken, std::string apiKey,
                                   std::string apiSecret, std::string dataUrl, std::string mediaToBackup) {
    m_connectionString = std::move(connectionString);
    m_authToken = std::move(authToken);
    m_apiKey = std::move(apiKey);
    m_apiSecret = std::move(apiSecret);
    m_dataUrl = std::move(dataUrl);
    m_mediaToBackup = std::move(mediaToBackup);
    // The member is still intact here because setConnectionString gets m_connectionString, not the
    // moved-from parameter. ProcessPhoto passes the same string to its activities.
    m_dbInterface.setConnectionString(m_connectionString);
}

bool PhotoSetProcessor::isVideo(const std::string& title) {
    static const std::set<std::string> kVideoTypes{"3gp", "avi", "asf", "mov", "wmv",
                                                   "mpg", "mp4", "m2t", "mmv", "m2ts"};
    const auto dot = title.find('.');
    return dot != std::string::npos && kVideoTypes.count(title.substr(dot + 1)) > 0;
}

// Works on a copy of each set, so folder names and cover details written into it do not reach the
// caller. A set that cannot be listed, looked up, created or renamed does not end the run; the
// loop goes on with the next.
void PhotoSetProcessor::processPhotoSet(std::multimap<std::string, PhotoSet> photoSets, Poco::DateTime backupFrom) {
    if (params().isBackupStopped()) {
        logInfo("Backup Stopped in Process PhotoSet", __LINE__);
        return;
    }
    // One connection for the run, lent to every item's activity; the items'
    // rows are committed in groups, each after the files it stands for.
    m_dbInterface.groupInserts({});
    // Lives for the whole run, across sets, so that ProcessPhoto registers the factory once and
    // not per item.
    bool factoryRegistered = false;
    for (const auto& entry : photoSets) {
        // A break and not a return: the workers must still be joined and the session closed below.
        if (params().isBackupStopped()) break;
        PhotoSet set = entry.second;
        logInfo("Processing Photo Set: " + set.getTitle(), __LINE__);

        DownloadPhotoListActivity list;
        try {
            list.setData(set.getPhotoSetID(), set, m_authToken, m_apiKey, m_apiSecret, m_dataUrl, backupFrom,
                         m_mediaToBackup);
            list.runActivity();
        } catch (const Poco::Exception& e) {
            // The loop goes on after a failed listing with whatever the activity holds; if that is
            // nothing, the set is passed over just below.
            m_exceptionHandler.handleException(e,
                                               "Exception occurred in DownloadPhotoListActivity() : " + e.displayText(),
                                               params().getRetryAttempts());
        }
        const std::multimap<Poco::DateTime, Photo> videos = list.getVideos();
        const std::multimap<Poco::DateTime, Photo> photos = list.getPhotos();
        // Nothing listed means no folder is created or renamed and no data file is written for
        // this set.
        if (videos.empty() && photos.empty()) continue;

        const std::string storedName = m_dbInterface.getPhotoSetNameById(set.getPhotoSetID());
        if (m_dbInterface.lastOperationFailed()) {
            // The set may well be stored: making it again would duplicate it.
            logDebug("Unable to look up photo set - " + set.getTitle() + ", skipping it", __LINE__);
            continue;
        }
        // An empty stored name stands for a set without a row. Both this call and the rename check
        // may replace the set's title with its folder name, so the title as listed is gone
        // afterwards.
        const int isNew = isNewPhotoSet(set, storedName);
        if (isNew == kNewSetFailed) continue;
        // The rename check runs for known sets only; a set just created already has its folder and
        // row under the current name.
        if (isNew == kSetKnown && isPhotoSetRenamed(set, storedName) == kRenameFailed) continue;

        // The rows of the set's items in one statement: a rerun does not ask
        // once per listed item. An item missing from them (new, or a row
        // rebuilt from the catalogues without its set) is looked up alone.
        StoredRows stored = m_dbInterface.getStoredItemStates(
            Kelvoda_Plugin_Core::DbInterface::StoredItemScope::OriginalContainerId, set.getPhotoSetID());
        // Takes the iterator by value, so stepping it does not disturb the loop. The pointer stays
        // valid because the multimaps are const and outlive both loops; the last item gets null.
        const auto nextOf = [](const auto& list, auto at) { return ++at == list.end() ? nullptr : &at->second; };
        SizedItems sized;
        // Both calls finish before the first item is written, so each item's turn finds the sizes
        // of the item after it ready for reading ahead.
        askSizesAhead(list, videos, false, stored, sized);
        askSizesAhead(list, photos, true, stored, sized);
        for (auto video = videos.begin(); video != videos.end(); ++video) {
            if (params().isBackupStopped()) break;
            decide(set, video->second, nextOf(videos, video), "Video - ", stored, sized, factoryRegistered);
        }
        for (auto photo = photos.begin(); photo != photos.end(); ++photo) {
            if (params().isBackupStopped()) break;
            // askSizesAhead applies the same test to photos, so no sizes are requested for an item
            // passed over here. The two tests must stay alike.
            if (isVideo(photo->second.getPhotoTitle())) continue;
            decide(set, photo->second, nextOf(photos, photo), "Photo - ", stored, sized, factoryRegistered);
        }

        // Every item of the set is on the drive with its entry.
        m_dbInterface.commitGroupedRowsWhenDue();
        if (set.getPhotoSetID() != PhotoSet::kAnonymous && !photos.empty()) {
            // The multimap is ordered by date, so its last entry carries the latest one. The list
            // is known not to be empty at this point.
            const Photo last = std::prev(photos.end())->second;
            // Same "<photo id>_<set id>" form as the item keys: cover "55" in set "9" is looked up
            // as "55_9".
            const std::string coverId = set.getCoverImageID() + "_" + set.getPhotoSetID();
            const std::string coverName = m_dbInterface.getDerivedItemNamebyID(coverId);
            const std::string coverExtension =
                coverName.empty() ? std::string() : m_dbInterface.getImageExtensionByID(coverId);
            writeDataXML(set, last, coverName, coverExtension);
        }
    }
    // No pooled worker may still be writing when the run's channel goes.
    Poco::ThreadPool::defaultPool().joinAll();
    // Closed last, since the activities borrow this connection.
    m_dbInterface.closeSession();
}

// Has three outcomes: nullopt when a lookup failed, an item with an empty name when there is no
// row, and otherwise the stored name and update time. Callers must tell the first two apart,
// because an item without a row is fetched and an unreadable one is skipped.
std::optional<PhotoSetProcessor::StoredItem> PhotoSetProcessor::storedItem(StoredRows& stored,
                                                                           const std::string& itemId) {
    const auto row = stored.find(itemId);
    // The usual path: the set's rows were loaded in one statement, so no query is made here.
    if (row != stored.end()) return StoredItem{row->second.itemName, row->second.updatedOn};
    StoredItem item;
    item.name = m_dbInterface.getPhotoSetNameById(itemId);
    // A failure is not kept in the rows, so the next call for this item asks the database again.
    if (m_dbInterface.lastOperationFailed()) return std::nullopt;
    if (!item.name.empty()) {
        item.updated = m_dbInterface.getPhotoUpdatedById(itemId);
        if (m_dbInterface.lastOperationFailed()) return std::nullopt;
    }
    // Kept with the set's rows: the item's own turn does not ask again.
    Kelvoda_Plugin_Core::DbInterface::StoredItemState state;
    state.itemName = item.name;
    state.updatedOn = item.updated;
    // An item without a row is kept too, with an empty name, which spares a second query for new
    // items.
    stored.emplace(itemId, state);
    return item;
}

// Applies the same test as decide: no row, or an update time whose text differs from the stored
// one. Any difference counts, not just a later time. A failed lookup gives false, so no sizes are
// requested. If the two tests drift apart, decide would want items that have no sizes and leave
// them out.
bool PhotoSetProcessor::toBeFetched(StoredRows& stored, const Photo& listed) {
    const std::optional<StoredItem> row = storedItem(stored, listed.getPhotoID());
    return row && (row->name.empty() || row->updated != m_dbInterface.convertToString(listed.getUpdatedDateTime()));
}

void PhotoSetProcessor::askSizesAhead(DownloadPhotoListActivity& list,
                                      const std::multimap<Poco::DateTime, Photo>& items, bool photosOnly,
                                      StoredRows& stored, SizedItems& sized) {
    for (const auto& [updated, item] : items) {
        // Items not reached before a stop have no entry in sized at all, whereas a failed request
        // leaves an entry without a value. decide leaves both for a later run.
        if (params().isBackupStopped()) return;
        if (photosOnly && isVideo(item.getPhotoTitle())) continue;
        if (!toBeFetched(stored, item)) continue;
        // completeSizes fills in a copy, as the listed items are const.
        Photo completed = item;
        std::optional<Photo> answer;
        if (list.completeSizes(completed)) answer = std::move(completed);
        sized.emplace(item.getPhotoID(), std::move(answer));
    }
}

// Settles one item: unreadable row, skipped; no row, fetched as new; same update time, left alone;
// other update time, fetched again as edited. The word is a log prefix and also tells videos from
// photos.
void PhotoSetProcessor::decide(PhotoSet& set, const Photo& listed, const Photo* next, const std::string& word,
                               StoredRows& stored, SizedItems& sized, bool& factoryRegistered) {
    const Photo& photo = listed;
    // While this item is written, the next listed one is on its way when its
    // sizes were asked for (it is to be fetched too); its own turn decides
    // again.
    const auto readAhead = [&](const Photo& fetched) {
        MediaDownloadActivity::readAhead(fetched);
        if (next == nullptr) return;
        // The next item has an entry here when askSizesAhead found it due for fetching, so an
        // unchanged neighbour is not read ahead.
        const auto ahead = sized.find(next->getPhotoID());
        if (ahead != sized.end() && ahead->second) MediaDownloadActivity::readAhead(*ahead->second);
    };
    // The item's row changes when it is fetched: from then on it is read
    // from the database again.
    const auto fetch = [&](bool edited, bool titleChanged) {
        const auto ahead = sized.find(photo.getPhotoID());
        // Without sizes (asked for and failed, recorded; or not asked for
        // after a stop) the item is left for a later run.
        if (ahead == sized.end() || !ahead->second) return;
        // The completed photo is moved out before its entry is erased, as the erase invalidates
        // the iterator. The entry is used up, so the same id coming round again would not be
        // fetched twice.
        Photo completed = std::move(*ahead->second);
        sized.erase(ahead);
        readAhead(completed);
        // Dropped before the write, because the row held in memory is out of date once the item is
        // stored.
        stored.erase(photo.getPhotoID());
        // edited is passed a second time as the known flag: an item counts as edited just when it
        // already has a row.
        ProcessPhoto(set, completed, edited, titleChanged, edited, factoryRegistered);
    };
    const std::optional<StoredItem> row = storedItem(stored, photo.getPhotoID());
    if (!row) {
        logDebug("Unable to look up item - " + photo.getPhotoTitle() + ", skipping it", __LINE__);
        return;
    }
    if (row->name.empty()) {
        if (word == "Video - ") logInfo("Video ID - " + photo.getPhotoID(), __LINE__);
        fetch(false, false);
        return;
    }
    // Both times are compared as text, so the listed one goes through the same conversion that
    // toBeFetched uses.
    const std::string listedTime = m_dbInterface.convertToString(photo.getUpdatedDateTime());
    if (row->updated == listedTime) {
        logInfo(word + photo.getPhotoTitle() + " already backed up no change, continuing to next photo", __LINE__);
        return;
    }
    logInfo("Org date -" + row->updated + " Changed date - " + listedTime, __LINE__);
    logInfo(word + photo.getPhotoTitle() + " is edited, Downloading again.", __LINE__);
    // A stored "a.jpg" listed now as "b.jpg" gives titleChanged true; with an equal name, only the
    // update time differs.
    fetch(true, row->name != photo.getPhotoTitle());
}

// Creates the folder, then the thumbnail folder, then the row. The row comes last, so a failure at
// an earlier step leaves the set unknown and a later run starts over.
int PhotoSetProcessor::isNewPhotoSet(PhotoSet& set, const std::string& storedName) {
    if (!storedName.empty()) return kSetKnown;
    std::string r, status, e;
    const bool anonymous = set.getPhotoSetID() == PhotoSet::kAnonymous;
    std::string folderName = set.getTitle();
    if (!anonymous) {
        folderName = m_dbInterface.generateFolderName(set.getTitle(), set.getPhotoSetID());
        if (m_dbInterface.lastOperationFailed() || folderName.empty()) {
            logDebug("Unable to find a folder name for photo set - " + set.getTitle(), __LINE__);
            return kNewSetFailed;
        }
        // From here on the title is the generated folder name; the title for the row comes from
        // getResourceTitle.
        set.setTitle(folderName);
        m_hostClient.createDirectory(set.getTitle(), r, status, e);
        if (status != "SUC") {
            logDebug("Error occured while creating directory - " + set.getTitle(), __LINE__);
            return kNewSetFailed;
        }
    }
    // The set for items in no set has no folder of its own, so its thumbnail directory stands at
    // the top level. For a set in folder "Rome" the path is "Rome/" followed by the token.
    const std::string thumbnails = anonymous ? thumbnailToken() : set.getTitle() + "/" + thumbnailToken();
    m_hostClient.createDirectory(thumbnails, r, status, e);
    if (status != "SUC") {
        logDebug("Unable to create thumbnail directory for - " + set.getTitle(), __LINE__);
        if (!anonymous) {
            // Undoes the folder made above, so that no folder stays behind without a row. The set
            // without a folder has nothing to undo.
            m_hostClient.deleteDirectory(set.getTitle(), r, status, e);
        }
        return kNewSetFailed;
    }
    const Poco::DateTime now = Kelvoda_Plugin_Core::clockDateTime();
    m_dbInterface.createEntry(set.getPhotoSetID(), set.getResourceTitle(), "Flickr", set.getTitle(), "Flickr",
                              set.getPhotoSetID(), "Flickr_ID", now, now, "FlickrFolder", "", "", "", "");
    logInfo("PhotoSet and Thumbnail directory created for photoSet - " + set.getTitle(), __LINE__);
    return kNewSetCreated;
}

// Brings the folder and rows of a known set in line with its listed title. Every path that does
// not return kRenameFailed leaves the folder name in the set's title.
int PhotoSetProcessor::isPhotoSetRenamed(PhotoSet& set, const std::string& storedName) {
    const std::string oldFolder = m_dbInterface.getDerivedItemNamebyID(set.getPhotoSetID());
    if (m_dbInterface.lastOperationFailed() || oldFolder.empty()) {
        // A failed lookup is recorded already.
        logDebug("Unable to read the folder name of photo set - " + storedName, __LINE__);
        if (!m_dbInterface.lastOperationFailed())
            recordSetFailure("The row of photo set " + storedName + " names no folder");
        return kRenameFailed;
    }
    if (set.getTitle() == storedName || set.getPhotoSetID() == PhotoSet::kAnonymous) {
        // The folder can differ from the title, since generateFolderName chose it, so the stored
        // folder name has to replace the title even when nothing was renamed.
        set.setTitle(oldFolder);
        return kSameName;
    }
    const std::string newFolder = m_dbInterface.generateFolderName(set.getTitle(), set.getPhotoSetID());
    if (m_dbInterface.lastOperationFailed() || newFolder.empty()) {
        logDebug("Unable to rename photoSet - " + oldFolder + " to " + set.getTitle(), __LINE__);
        if (!m_dbInterface.lastOperationFailed())
            recordSetFailure("No folder name found for photo set " + storedName + " renamed " + set.getTitle());
        return kRenameFailed;
    }
    set.setTitle(newFolder);
    // moveFolder receives the host's rename as a callback that returns the status text. Both
    // outcomes other than Failed go on to the row update; that includes a folder found already
    // renamed, whose rows still carry the old name.
    const FolderRename::Outcome moved = FolderRename::moveFolder(oldFolder, newFolder, [&] {
        std::string r, status, e;
        m_hostClient.renameDirectory(oldFolder, newFolder, r, status, e);
        return status;
    });
    if (moved == FolderRename::Outcome::Failed) {
        logDebug("Unable to rename photoSet - " + oldFolder + " to " + newFolder, __LINE__);
        FolderRename::recordFailure("photo set " + storedName, oldFolder, newFolder);
        return kRenameFailed;
    }
    if (moved == FolderRename::Outcome::FoundRenamed)
        logInfo("Photo set folder " + oldFolder + " was renamed to " + newFolder + " before: its rows follow",
                __LINE__);
    // Rows follow the folder, not the other way round, so a failed move leaves them unchanged and
    // matching the old folder.
    if (!m_dbInterface.updateContainerTitleV2(set.getPhotoSetID(), set.getResourceTitle(), newFolder,
                                              m_dbInterface.convertToString(Kelvoda_Plugin_Core::clockDateTime()))) {
        // The rows still name the old folder: put the folder back there.
        std::string r, status, e;
        // With equal names the folder did not move, so there is nothing to put back.
        if (newFolder != oldFolder) m_hostClient.renameDirectory(newFolder, oldFolder, r, status, e);
        return kRenameFailed;
    }
    return kRenamed;
}

// Runs one download activity for the item. The order matters: the activity is initialised, then
// lent this object's database connection, then given its data, and run last.
void PhotoSetProcessor::ProcessPhoto(PhotoSet& set, Photo& photo, bool edited, bool titleChanged, bool known,
                                     bool& factoryRegistered) {
    MediaDownloadActivity activity;
    try {
        if (!factoryRegistered) {
            activity.registerFactory();
            // Set after the call returns, so a registration that throws is tried again with the
            // next item.
            factoryRegistered = true;
        }
        activity.initialize(m_connectionString);
        activity.useDatabaseOf(m_dbInterface);
        activity.setData(set, photo, edited, titleChanged, known);
        activity.runActivity();
        activity.tearDown();
    } catch (const Poco::Exception& e) {
        // An exception skips the tearDown in the try block, so it is done here before the error is
        // handled.
        activity.tearDown();
        m_exceptionHandler.handleException(e, "Exception occurred in ProcessPhoto(): " + e.displayText(),
                                           params().getRetryAttempts());
        // Leaves the photo's extension and the set's cover details as they were.
        return;
    }
    photo.setImageExtension(activity.getImageExtension());
    // Most items need not supply a cover, and an empty name must not wipe out one found earlier in
    // the set.
    if (!activity.getCoverImageName().empty()) {
        set.setCoverImageName(activity.getCoverImageName());
        set.setCoverImageExtension(activity.getCoverImageExtension());
    }
    logInfo("Closed socket connection for activity to download photo - " + photo.getPhotoTitle(), __LINE__);
}

std::string PhotoSetProcessor::coverImagePath(const PhotoSet& set, const std::string& token,
                                              const std::string& coverImageName,
                                              const std::string& coverImageExtension) {
    if (coverImageName.empty()) return {};
    // Cuts at the last dot, so "sea.view.jpg" gives the base "sea.view"; a name without a dot is
    // used whole. In folder "Rome" the result is "Rome/", the token, "/" and the leaf that
    // thumbnailLeaf builds from base, id and extension.
    const auto dot = coverImageName.rfind('.');
    const std::string base = dot == std::string::npos ? coverImageName : coverImageName.substr(0, dot);
    return set.getTitle() + "/" + token + "/" +
           MediaDownloadActivity::thumbnailLeaf(base, set.getCoverImageID() + "_" + set.getPhotoSetID(),
                                                coverImageExtension);
}

void PhotoSetProcessor::writeDataXML(PhotoSet set, Photo photo, std::string coverImageName,
                                     std::string coverImageExtension) {
    const std::string token = thumbnailToken();
    // Counts by folder name, so this relies on the set's title having been replaced in the folder
    // step.
    const int total = m_dbInterface.getTotalCountInContainer(set.getTitle());
    Kelvoda_Plugin_Core::MediaFolderTemplate entry;
    entry.setID(set.getPhotoSetID());
    entry.setPhysicalFileName(set.getTitle());
    entry.setName(set.getTitle());
    entry.setTotalItems(std::to_string(total));
    // An empty cover name gives an empty path here, so the entry is still written when the cover
    // has no stored item.
    entry.setCoverImage(coverImagePath(set, token, coverImageName, coverImageExtension));
    entry.setLatestUpdatedDate(m_dbInterface.createLatestUpdatedItemDate(photo.getUpdatedDateTime()));
    // The date and the title come from the same photo, the one with the latest date in the set's
    // photo list; videos are not considered.
    entry.setLatestUpdatedItem(photo.getPhotoTitle());
    const std::string text = Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
    m_hostClient.writeFolderDataXML(params().getPluginRoot() + "/", text, "");
}

}  // namespace Kelvoda_Plugin_Flickr
