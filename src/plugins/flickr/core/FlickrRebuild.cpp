/*
 * Translates between the files on a drive and the plug-in's database rows. rowsFor() turns a
 * folder's catalogue into rows, holds() tells whether the file or folder behind a row is there,
 * and entriesFor() writes catalogue entries from rows. Paths are relative to the service folder:
 * the empty path is that folder itself, and a path without "/" is a photo set. holds() and
 * entriesFor() both find an item through folderOf() and fileOf(), so they agree on where it lies.
 * The class keeps no state between calls.
 */
#include "plugins/flickr/core/FlickrRebuild.h"

#include "plugins/flickr/core/FlickrDbInterface.h"
#include "plugins/flickr/core/PhotoSet.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaFolderTemplate.h"
#include "plugincore/MediaTemplate.h"

#include <Poco/Exception.h>

using Kelvoda_Plugin_Core::CatalogueEntry;
using Kelvoda_Plugin_Core::DriveFolder;
using Kelvoda_Plugin_Core::DriveIndex;
using Kelvoda_Plugin_Core::DriveRebuild;
using Kelvoda_Plugin_Core::ItemRow;

namespace Kelvoda_Plugin_Flickr {

namespace {

constexpr const char* kService = "Flickr";
constexpr const char* kSetType = "FlickrFolder";
constexpr const char* kPhotoType = "FlickrPhoto";
constexpr const char* kVideoType = "FlickrVideo";

bool isItem(const ItemRow& row) { return row.itemType == kPhotoType || row.itemType == kVideoType; }

// The folder an item's files lie in: its set's, or the service folder for
// an item in no set.
std::string folderOf(const ItemRow& row) {
    return row.originalContainerId == PhotoSet::kAnonymous ? std::string() : row.derivedContainerName;
}

// An image is stored under the type of its content; a video as named.
std::string fileOf(const ItemRow& row) {
    // For a photo, metaDataHash holds the type of the content: "beach.jpg" with "png" is looked
    // for as "beach.png". Without a type the stored name is used as it is.
    return row.itemType == kPhotoType && !row.metaDataHash.empty()
               ? DriveRebuild::stemOf(row.derivedItemName) + "." + row.metaDataHash
               : row.derivedItemName;
}

// The item's thumbnail in a folder below its own: its name ends in "_<id>".
std::string thumbnailOf(const DriveFolder& folder, const DriveIndex& drive, const std::string& itemId,
                        std::string* below) {
    const std::string end = "_" + itemId;
    for (const std::string& name : folder.folders) {
        // Paths carry no leading "/", so a folder directly below the service folder goes by its
        // name alone.
        const DriveFolder* inside = drive.folder(folder.path.empty() ? name : folder.path + "/" + name);
        if (!inside) continue;
        for (const std::string& file : inside->files) {
            const std::string stem = DriveRebuild::stemOf(file);
            // The size test comes first, so the subtraction cannot wrap, and it asks for at least
            // one character before the suffix. With id "12", the stem "sea_12" is compared from
            // position 3 and matches.
            if (stem.size() > end.size() && stem.compare(stem.size() - end.size(), end.size(), end) == 0) {
                *below = name;
                return file;
            }
        }
    }
    return {};
}

// The caller picks the output format by member pointer. A stored date that cannot be read gives an
// empty text, so one bad value does not end the whole rebuild.
std::string shown(const std::string& stored, std::string (FlickrDbInterface::*format)(Poco::DateTime)) {
    if (stored.empty()) return {};
    try {
        FlickrDbInterface dates;
        return (dates.*format)(dates.convertToDateTime(stored));
    } catch (const Poco::Exception&) {
        return {};
    }
}

// A set's row names the service as its container, and the folder name serves as both item names
// because the listed title is not on the drive.
ItemRow setRow(const std::string& id, const std::string& name) {
    ItemRow row;
    row.itemId = row.originalItemId = id;
    row.itemName = row.derivedItemName = name;
    row.itemContainerName = row.derivedContainerName = kService;
    row.originalContainerId = std::string(kService) + "_ID";
    row.itemType = kSetType;
    return row;
}

}  // namespace

std::vector<ItemRow> FlickrRebuild::rowsFor(const DriveFolder& folder, const DriveIndex& drive) const {
    std::vector<ItemRow> rows;
    // Sets lie directly below the service folder; anything deeper, such as a set's thumbnail
    // folder, yields no rows.
    if (folder.path.find('/') != std::string::npos) return rows;
    const DriveFolder* top = drive.folder("");
    std::string setId = PhotoSet::kAnonymous;
    std::string setName = PhotoSet::kAnonymous;
    if (!folder.path.empty()) {
        setId.clear();
        setName = folder.path;
        // A set's id is found in the service folder's catalogue, by folder name. If that catalogue
        // is absent or does not name the folder, setId stays empty and the items' own ids must
        // supply it.
        for (const CatalogueEntry& entry : top ? top->entries : std::vector<CatalogueEntry>())
            if (entry.field("type") == "folder" && entry.field("physicalFileName") == folder.path) setId = entry.id;
    }
    bool looseItems = false;
    for (const CatalogueEntry& entry : folder.entries) {
        const std::string file = entry.field("physicalFileName");
        const std::string type = entry.field("type");
        // Set entries count only in the service folder, and only while their folder exists.
        if (folder.path.empty() && type == "folder" && folder.holdsFolder(file)) {
            rows.push_back(setRow(entry.id, file));
            continue;
        }
        // An entry whose file is gone gets no row.
        if ((type != "Image" && type != "Video") || !folder.holdsFile(file)) continue;
        ItemRow row;
        row.itemId = entry.id;
        // The id may join photo and set: "123_456" gives photo "123" and, when setId is empty,
        // container "456". Without "_", substr() up to npos takes the whole id, and the container
        // then stays empty unless setId is known.
        const auto underscore = entry.id.find('_');
        row.originalItemId = entry.id.substr(0, underscore);
        row.originalContainerId = !setId.empty()                    ? setId
                                  : underscore == std::string::npos ? std::string()
                                                                    : entry.id.substr(underscore + 1);
        row.itemName = row.derivedItemName = file;
        row.itemContainerName = row.derivedContainerName = setName;
        row.itemType = type == "Video" ? kVideoType : kPhotoType;
        // Only photos get the type, since fileOf() finds a video by its name alone.
        if (type == "Image") row.metaDataHash = DriveRebuild::extensionOf(file);
        row.imageExtension = DriveRebuild::extensionOf(entry.field("thumbnail"));
        rows.push_back(std::move(row));
        looseItems = looseItems || folder.path.empty();
    }
    // One row stands for the container of all items in no set, however many there are.
    if (looseItems) rows.push_back(setRow(PhotoSet::kAnonymous, PhotoSet::kAnonymous));
    return rows;
}

bool FlickrRebuild::holds(const ItemRow& row, const DriveIndex& drive) const {
    if (row.itemType == kSetType) {
        const DriveFolder* top = drive.folder("");
        // The container of items in no set has no folder of its own, so its row always counts as
        // held.
        return row.itemId == PhotoSet::kAnonymous || (top && top->holdsFolder(row.derivedItemName));
    }
    // Rows of other types have no file this class could look for, so they are reported as held.
    if (!isItem(row)) return true;
    const std::string path = folderOf(row);
    const DriveFolder* folder = drive.folder(path);
    // The null test must come first, as the index may not know the folder. A path with "/" cannot
    // be a set's folder and counts as not held.
    return folder && path.find('/') == std::string::npos && folder->holdsFile(fileOf(row));
}

std::vector<std::pair<std::string, std::string>> FlickrRebuild::entriesFor(const DriveFolder& folder,
                                                                           const std::vector<ItemRow>& rows,
                                                                           const DriveIndex& drive) const {
    std::vector<std::pair<std::string, std::string>> entries;
    // The same prefix that a fresh download puts before the thumbnail name in its entry.
    const std::string token = Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getValue("ThumbnailKey");
    Kelvoda_Plugin_Core::ItemDataManager writer;
    for (const ItemRow& row : rows) {
        // The rows may belong to several folders, so an item gets an entry only in its own folder
        // and only when its file is there.
        if (isItem(row) && folderOf(row) == folder.path && folder.holdsFile(fileOf(row))) {
            const std::string file = fileOf(row);
            Kelvoda_Plugin_Core::MediaTemplate entry;
            entry.setID(row.itemId);
            entry.setPhysicalFileName(file);
            entry.setFileName(file);
            entry.setMediaType(row.itemType == kVideoType ? "Video" : "Image");
            std::string below;
            const std::string thumbnail = thumbnailOf(folder, drive, row.itemId, &below);
            if (!thumbnail.empty()) entry.setThumbnailName(token + "/" + thumbnail);
            // When it was taken is the service's to tell: its upload stands in.
            entry.setDateTaken(shown(row.itemCreatedOn, &FlickrDbInterface::createFormattedDate));
            entry.setDateUpdated(shown(row.itemUpdatedOn, &FlickrDbInterface::createLatestUpdatedItemDate));
            entries.emplace_back(row.itemId, writer.saveItemData(&entry));
        } else if (folder.path.empty() && row.itemType == kSetType && row.itemId != PhotoSet::kAnonymous &&
                   folder.holdsFolder(row.derivedItemName)) {
            const DriveFolder* set = drive.folder(row.derivedItemName);
            // Ends up at the set's final item in the order of the rows; no dates are compared. It
            // points into rows, which outlives it.
            const ItemRow* last = nullptr;
            int total = 0;
            std::string cover;
            // Walks all rows again for each set and matches them by folder name. With three items
            // of which only the second and third have thumbnails, total is 3, the cover comes from
            // the second and last is the third.
            for (const ItemRow& item : rows) {
                if (!isItem(item) || item.derivedContainerName != row.derivedItemName) continue;
                ++total;
                last = &item;
                std::string below;
                const std::string thumbnail = set ? thumbnailOf(*set, drive, item.itemId, &below) : std::string();
                // The first thumbnail found becomes the cover, because the drive does not tell
                // which one the service uses.
                if (cover.empty() && !thumbnail.empty()) cover = row.derivedItemName + "/" + token + "/" + thumbnail;
            }
            Kelvoda_Plugin_Core::MediaFolderTemplate entry;
            entry.setID(row.itemId);
            entry.setPhysicalFileName(row.derivedItemName);
            entry.setName(row.derivedItemName);
            entry.setTotalItems(std::to_string(total));
            entry.setCoverImage(cover);
            // A set without item rows still gets its entry, with a total of 0 and no latest item
            // or date.
            if (last) {
                entry.setLatestUpdatedDate(shown(last->itemUpdatedOn, &FlickrDbInterface::createLatestUpdatedItemDate));
                entry.setLatestUpdatedItem(last->derivedItemName);
            }
            entries.emplace_back(row.itemId, writer.saveItemData(&entry));
        }
    }
    return entries;
}

}  // namespace Kelvoda_Plugin_Flickr
