/*
 * Translates in both directions between catalogue entries on the drive and database rows:
 * rowsFor() makes rows from entries, entriesFor() makes entries from rows, and holds() tells
 * whether the drive has what a row describes. The service folder has the empty path and holds the
 * albums; rowsFor() and holds() accept photos only from a folder whose path has no "/". Fields
 * filled in one direction are read back in the other, above all derivedItemName, imageExtension
 * and metaDataHash, so a change to their meaning has to be made on both sides.
 */
#include "plugins/picasa/core/PicasaRebuild.h"

#include "plugincore/DbInterface.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaFolderTemplate.h"
#include "plugincore/MediaTemplate.h"

#include <Poco/Exception.h>

#include <algorithm>

using Kelvoda_Plugin_Core::CatalogueEntry;
using Kelvoda_Plugin_Core::DriveFolder;
using Kelvoda_Plugin_Core::DriveIndex;
using Kelvoda_Plugin_Core::DriveRebuild;
using Kelvoda_Plugin_Core::ItemRow;

namespace Kelvoda_Plugin_Picasa {

namespace {

constexpr const char* kService = "Picasa";
constexpr const char* kAlbumType = "PicasaFolder";
constexpr const char* kPhotoType = "PicasaPhoto";

std::string thumbnailToken() {
    return Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getValue("ThumbnailKey");
}

// The album entry of the service folder's catalogue that names the folder.
const CatalogueEntry* albumEntryOf(const std::string& folder, const DriveIndex& drive) {
    const DriveFolder* top = drive.folder("");
    if (!top) return nullptr;
    for (const CatalogueEntry& entry : top->entries)
        if (entry.field("type") == "folder" && entry.field("physicalFileName") == folder) return &entry;
    return nullptr;
}

// The photo's file in its album folder: its drive name's stem with the
// extension of its content.
std::string photoFileOf(const ItemRow& row) {
    // An empty extension leaves the drive name as it is. Otherwise "IMG_1.png" with the extension
    // "jpg" becomes "IMG_1.jpg".
    return row.imageExtension.empty() ? row.derivedItemName
                                      : DriveRebuild::stemOf(row.derivedItemName) + "." + row.imageExtension;
}

// A stored date text as the entries show it; empty when there is none.
std::string shown(const std::string& stored, std::string (Kelvoda_Plugin_Core::DbInterface::*format)(Poco::DateTime)) {
    if (stored.empty()) return {};
    // A Poco exception from the conversion or the format gives an empty text, so one unreadable
    // date does not stop the entries from being built.
    try {
        Kelvoda_Plugin_Core::DbInterface dates;
        return (dates.*format)(dates.convertToDateTime(stored));
    } catch (const Poco::Exception&) {
        return {};
    }
}

}  // namespace

std::vector<ItemRow> PicasaRebuild::rowsFor(const DriveFolder& folder, const DriveIndex& drive) const {
    std::vector<ItemRow> rows;
    if (folder.path.empty()) {
        for (const CatalogueEntry& entry : folder.entries) {
            const std::string name = entry.field("physicalFileName");
            // An entry whose folder is gone from the drive gives no row.
            if (entry.field("type") != "folder" || !folder.holdsFolder(name)) continue;
            ItemRow row;
            row.itemId = row.originalItemId = entry.id;
            row.itemName = name;
            row.itemContainerName = row.derivedContainerName = kService;
            row.derivedItemName = name;
            row.originalContainerId = std::string(kService) + "_ID";
            row.itemType = kAlbumType;
            rows.push_back(std::move(row));
        }
        return rows;
    }
    // Photos lie in an album folder right below the service folder.
    if (folder.path.find('/') != std::string::npos) return rows;
    // Null when the service catalogue has no entry for this folder; the album id then comes from
    // the photo's own id.
    const CatalogueEntry* album = albumEntryOf(folder.path, drive);
    for (const CatalogueEntry& entry : folder.entries) {
        const std::string file = entry.field("physicalFileName");
        const std::string type = entry.field("type");
        if ((type != "Image" && type != "Video") || !folder.holdsFile(file)) continue;
        ItemRow row;
        row.itemId = entry.id;
        const auto underscore = entry.id.find('_');
        // With the id "123_456" this takes "123"; without an underscore find() gives npos and the
        // whole id is taken.
        row.originalItemId = entry.id.substr(0, underscore);
        // The catalogue's id wins over the part after the first underscore, "456" in the same
        // example. With neither, the container id stays empty.
        row.originalContainerId = album                             ? album->id
                                  : underscore == std::string::npos ? std::string()
                                                                    : entry.id.substr(underscore + 1);
        row.itemName = row.derivedItemName = file;
        row.itemContainerName = row.derivedContainerName = folder.path;
        row.itemType = kPhotoType;
        row.imageExtension = DriveRebuild::extensionOf(file);
        // This column carries the thumbnail's extension here, and entriesFor() builds the
        // thumbnail name from it.
        row.metaDataHash = DriveRebuild::extensionOf(entry.field("thumbnail"));
        rows.push_back(std::move(row));
    }
    return rows;
}

// An album row needs its folder below the service folder, a photo row its file in an album folder
// under the name photoFileOf() gives.
bool PicasaRebuild::holds(const ItemRow& row, const DriveIndex& drive) const {
    if (row.itemType == kAlbumType) {
        const DriveFolder* top = drive.folder("");
        return top && top->holdsFolder(row.derivedItemName);
    }
    if (row.itemType == kPhotoType) {
        const DriveFolder* album = drive.folder(row.derivedContainerName);
        return album && row.derivedContainerName.find('/') == std::string::npos && album->holdsFile(photoFileOf(row));
    }
    // Rows of other types are not checked against the drive and count as held.
    return true;
}

std::vector<std::pair<std::string, std::string>> PicasaRebuild::entriesFor(const DriveFolder& folder,
                                                                           const std::vector<ItemRow>& rows,
                                                                           const DriveIndex& drive) const {
    std::vector<std::pair<std::string, std::string>> entries;
    const std::string token = thumbnailToken();
    Kelvoda_Plugin_Core::ItemDataManager writer;
    if (folder.path.empty()) {
        for (const ItemRow& album : rows) {
            if (album.itemType != kAlbumType || !folder.holdsFolder(album.derivedItemName)) continue;
            // The album's photos on the drive; its entry names the last one.
            const auto [total, last] = DriveRebuild::rowsIn(rows, kPhotoType, album.derivedItemName);
            Kelvoda_Plugin_Core::MediaFolderTemplate entry;
            entry.setID(album.itemId);
            entry.setPhysicalFileName(album.derivedItemName);
            entry.setName(album.derivedItemName);
            entry.setTotalItems(std::to_string(total));
            // The cover lies in the album's thumbnail folder under the album's id.
            std::string coverExtension;
            for (const auto& [path, below] : drive.folders) {
                // Folders are matched by prefix: the "/" at the end keeps the album "Trip" from
                // taking the folders of "Trip 2".
                if (path.rfind(album.derivedItemName + "/", 0) != 0) continue;
                // When several files have the album id as their stem, the last one visited decides
                // the extension.
                for (const std::string& file : below.files)
                    if (DriveRebuild::stemOf(file) == album.itemId) coverExtension = DriveRebuild::extensionOf(file);
            }
            if (!coverExtension.empty())
                entry.setCoverImage(album.derivedItemName + "/" + token + "/" + album.itemId + "." + coverExtension);
            // Without a last photo the entry's latest date and latest item are left unset.
            if (last) {
                entry.setLatestUpdatedDate(
                    shown(last->itemUpdatedOn, &Kelvoda_Plugin_Core::DbInterface::createLatestUpdatedItemDate));
                entry.setLatestUpdatedItem(last->derivedItemName);
            }
            entries.emplace_back(album.itemId, writer.saveItemData(&entry));
        }
        return entries;
    }
    for (const ItemRow& photo : rows) {
        // The rows may belong to other folders as well, so the container name is compared.
        if (photo.itemType != kPhotoType || photo.derivedContainerName != folder.path) continue;
        const std::string file = photoFileOf(photo);
        if (!folder.holdsFile(file)) continue;
        const std::string stem = DriveRebuild::stemOf(file);
        Kelvoda_Plugin_Core::MediaTemplate entry;
        entry.setID(photo.itemId);
        entry.setPhysicalFileName(file);
        entry.setFileName(file);
        entry.setMediaType("Image");
        // The thumbnail shares the photo's stem: for "IMG_1.jpg" and a stored "png" the name is
        // the token followed by "/IMG_1.png".
        entry.setThumbnailName(token + "/" + stem + "." + photo.metaDataHash);
        entry.setDateTaken(shown(photo.itemCreatedOn, &Kelvoda_Plugin_Core::DbInterface::createFormattedDate));
        entry.setDateUpdated(
            shown(photo.itemUpdatedOn, &Kelvoda_Plugin_Core::DbInterface::createLatestUpdatedItemDate));
        entries.emplace_back(photo.itemId, writer.saveItemData(&entry));
    }
    return entries;
}

}  // namespace Kelvoda_Plugin_Picasa
