/*
 * Translates between item rows and what is found on the drive, in both directions. rowsFor turns a
 * folder's catalogue entries into rows, holds tells whether the file or folder behind a row is on
 * the drive, and entriesFor writes catalogue entries from rows. All three find the photo, video
 * and contact folders through the service folder's catalogue, not by a fixed name. They also share
 * one convention for names: photo and contact rows hold the file name without its extension, while
 * video rows hold it whole, so a change to one method has to be followed in the others.
 */
#include "plugins/facebook/core/FacebookRebuild.h"

#include "plugins/facebook/core/FacebookDbInterface.h"

#include "plugincore/ContactTemplate.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaFolderTemplate.h"
#include "plugincore/MediaTemplate.h"

#include <Poco/Exception.h>

#include <sstream>

using Kelvoda_Plugin_Core::CatalogueEntry;
using Kelvoda_Plugin_Core::DriveFolder;
using Kelvoda_Plugin_Core::DriveIndex;
using Kelvoda_Plugin_Core::DriveRebuild;
using Kelvoda_Plugin_Core::ItemRow;

namespace Kelvoda_Plugin_Facebook {

namespace {

constexpr const char* kAlbumType = "FacebookAlbum";
constexpr const char* kPhotoType = "FacebookPhotos";
constexpr const char* kVideoType = "FacebookVideo";
constexpr const char* kContactType = "FacebookContact";
// Both words serve twice: as the catalogue id looked up by roleFolder and as the container name
// stored in the rows.
constexpr const char* kVideos = "Videos";
constexpr const char* kContacts = "Contacts";

std::string token(const char* name) {
    return Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getValue(name);
}

// The folder the service folder's catalogue names by the id ("Images",
// "Videos", "Contacts").
std::string roleFolder(const DriveIndex& drive, const std::string& id) {
    // The empty path stands for the service folder itself. Callers therefore have to tell an empty
    // result, meaning no such folder, from a real path.
    const DriveFolder* top = drive.folder("");
    if (!top) return {};
    // An entry counts only if the folder it names is really there; one that points to a missing
    // folder is passed over and the search goes on.
    for (const CatalogueEntry& entry : top->entries)
        if (entry.id == id && top->holdsFolder(entry.field("physicalFileName"))) return entry.field("physicalFileName");
    return {};
}

// The file of a folder below this one whose stem is the one given.
std::string fileBelow(const DriveFolder& folder, const DriveIndex& drive, const std::string& stem) {
    // Looks one level down and no deeper, and the first match wins. The result is the bare file
    // name without the subfolder it was found in.
    for (const std::string& name : folder.folders) {
        const DriveFolder* below = drive.folder(folder.path.empty() ? name : folder.path + "/" + name);
        if (!below) continue;
        for (const std::string& file : below->files)
            if (DriveRebuild::stemOf(file) == stem) return file;
    }
    return {};
}

// Reads one property of a vCard. The whole text before the first colon has to equal the name,
// parameters included: in "TEL;TYPE=HOME,VOICE:555" the name "TEL;TYPE=HOME,VOICE" gives "555",
// while "TEL" alone finds nothing. The first matching line wins, and no match gives empty text.
std::string cardValue(const std::string& card, const std::string& name) {
    std::istringstream lines(card);
    for (std::string line; std::getline(lines, line);) {
        // vCard lines end in CR LF and getline removes only the LF, so the CR would otherwise end
        // up in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon != std::string::npos && line.compare(0, colon, name) == 0) return line.substr(colon + 1);
    }
    return {};
}

// Parses the text and writes it back, so that the row gets the database form whatever form the
// card used. A date that cannot be parsed becomes empty instead of ending the rebuild.
std::string storedDate(const std::string& text) {
    if (text.empty()) return {};
    try {
        FacebookDbInterface dates;
        return dates.convertToString(dates.convertToDateTime(text));
    } catch (const Poco::Exception&) {
        return {};
    }
}

// The member pointer picks the display form: the callers pass createFormattedDate for the date
// taken and createLatestUpdatedItemDate for update dates. An empty or unreadable stored date shows
// as empty.
std::string shown(const std::string& stored, std::string (FacebookDbInterface::*format)(Poco::DateTime)) {
    if (stored.empty()) return {};
    try {
        FacebookDbInterface dates;
        return (dates.*format)(dates.convertToDateTime(stored));
    } catch (const Poco::Exception&) {
        return {};
    }
}

// Fills the columns common to all four types. The catalogue offers one id and one name, so the
// original and derived columns get the same value.
ItemRow rowOf(const std::string& id, const std::string& name, const std::string& container,
              const std::string& originalContainer, const char* type) {
    ItemRow row;
    row.itemId = row.originalItemId = id;
    row.itemName = row.derivedItemName = name;
    row.itemContainerName = row.derivedContainerName = container;
    row.originalContainerId = originalContainer;
    row.itemType = type;
    row.isPartOfWall = "false";
    return row;
}

}  // namespace

std::vector<ItemRow> FacebookRebuild::rowsFor(const DriveFolder& folder, const DriveIndex& drive) const {
    std::vector<ItemRow> rows;
    // The service folder has no rows of its own. Leaving here also means that an empty role folder
    // below cannot equal folder.path.
    if (folder.path.empty()) return rows;
    const std::string photos = roleFolder(drive, "Images");
    const std::string videos = roleFolder(drive, kVideos);
    const std::string contacts = roleFolder(drive, kContacts);
    const std::string photosToken = token("ImagesKey");
    for (const CatalogueEntry& entry : folder.entries) {
        const std::string file = entry.field("physicalFileName");
        if (!photos.empty() && folder.path == photos && entry.field("type") == "folder" && folder.holdsFolder(file)) {
            rows.push_back(rowOf(entry.id, file, photosToken, photosToken + "_ID", kAlbumType));
        } else if (!photos.empty() && folder.path.rfind(photos + "/", 0) == 0 &&
                   folder.path.find('/', photos.size() + 1) == std::string::npos && entry.field("type") == "Image" &&
                   folder.holdsFile(file)) {
            // Reached only for folders directly inside the photo folder: with photos "Photos", the
            // path "Photos/Trip" passes, but "Photos/Trip/Small" has a further slash and is left
            // out. The extension goes into its own column, from which holds and entriesFor put the
            // file name together again.
            ItemRow row = rowOf(entry.id, DriveRebuild::stemOf(file), folder.name(), {}, kPhotoType);
            const DriveFolder* albums = drive.folder(photos);
            // Finds the album's id through its folder name in the photo folder's catalogue;
            // without a match the column stays empty. The conditional yields a copy of the
            // entries, which the loop keeps alive while it runs.
            for (const CatalogueEntry& album : albums ? albums->entries : std::vector<CatalogueEntry>())
                if (album.field("physicalFileName") == folder.name()) row.originalContainerId = album.id;
            row.imageExtension = DriveRebuild::extensionOf(file);
            rows.push_back(std::move(row));
        } else if (!videos.empty() && folder.path == videos && entry.field("type") == "Video" &&
                   folder.holdsFile(file)) {
            // The name keeps its extension here, because the image extension column is taken by
            // the thumbnail's, not the video's.
            ItemRow row = rowOf(entry.id, file, kVideos, std::string(kVideos) + "_ID", kVideoType);
            row.imageExtension = DriveRebuild::extensionOf(entry.field("thumbnail"));
            rows.push_back(std::move(row));
        } else if (!contacts.empty() && folder.path == contacts && entry.templateName == "Contact" &&
                   folder.holdsFile(file) && DriveRebuild::extensionOf(file) == "vcf") {
            ItemRow row =
                rowOf(entry.id, DriveRebuild::stemOf(file), kContacts, std::string(kContacts) + "_ID", kContactType);
            // A card that cannot be read still gives a row, only with empty dates. Otherwise its
            // REV date serves as both created and updated.
            const std::optional<std::string> card = folder.read(file);
            row.itemCreatedOn = row.itemUpdatedOn = card ? storedDate(cardValue(*card, "REV")) : std::string();
            // The picture is found by the contact's name in a folder below, since it shares the
            // card's stem.
            row.imageExtension = DriveRebuild::extensionOf(fileBelow(folder, drive, row.derivedItemName));
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

bool FacebookRebuild::holds(const ItemRow& row, const DriveIndex& drive) const {
    // An empty path means the role folder was not found. It is refused here because
    // drive.folder("") would give the service folder and the file would be looked up there.
    const auto holdsFile = [&](const std::string& path, const std::string& file) {
        const DriveFolder* folder = path.empty() ? nullptr : drive.folder(path);
        return folder && folder->holdsFile(file);
    };
    if (row.itemType == kAlbumType) {
        const DriveFolder* photos = drive.folder(roleFolder(drive, "Images"));
        return photos && photos->holdsFolder(row.derivedItemName);
    }
    if (row.itemType == kPhotoType) {
        const std::string photos = roleFolder(drive, "Images");
        // A container name with a slash cannot be an album directly inside the photo folder, so
        // such a row is not held. Otherwise container "Trip", name "45" and extension "jpg" are
        // looked up as file "45.jpg" in "Trip" below the photo folder.
        return !photos.empty() && row.derivedContainerName.find('/') == std::string::npos &&
               holdsFile(photos + "/" + row.derivedContainerName, row.derivedItemName + "." + row.imageExtension);
    }
    if (row.itemType == kVideoType) return holdsFile(roleFolder(drive, kVideos), row.derivedItemName);
    if (row.itemType == kContactType) return holdsFile(roleFolder(drive, kContacts), row.derivedItemName + ".vcf");
    // Rows of other types cannot be judged from these folders, so they count as held.
    return true;
}

// Gives pairs of item id and the entry text made by the writer, in the order of the rows. A row
// that belongs to another folder, or whose file or folder is not on the drive, adds nothing.
std::vector<std::pair<std::string, std::string>> FacebookRebuild::entriesFor(const DriveFolder& folder,
                                                                             const std::vector<ItemRow>& rows,
                                                                             const DriveIndex& drive) const {
    std::vector<std::pair<std::string, std::string>> entries;
    if (folder.path.empty()) return entries;
    const std::string photos = roleFolder(drive, "Images");
    const std::string videos = roleFolder(drive, kVideos);
    const std::string contacts = roleFolder(drive, kContacts);
    const std::string thumbnails = token("ThumbnailKey");
    Kelvoda_Plugin_Core::ItemDataManager writer;
    for (const ItemRow& row : rows) {
        if (row.itemType == kAlbumType && folder.path == photos && folder.holdsFolder(row.derivedItemName)) {
            // The total and the latest photo come from the rows passed in, not from the files in
            // the album folder, so the caller has to include the photo rows along with the album
            // rows. An album without a last row gets no latest date or item.
            const auto [total, last] = DriveRebuild::rowsIn(rows, kPhotoType, row.derivedItemName);
            Kelvoda_Plugin_Core::MediaFolderTemplate entry;
            entry.setID(row.itemId);
            entry.setPhysicalFileName(row.derivedItemName);
            entry.setName(row.derivedItemName);
            entry.setTotalItems(std::to_string(total));
            if (last) {
                entry.setLatestUpdatedDate(
                    shown(last->itemUpdatedOn, &FacebookDbInterface::createLatestUpdatedItemDate));
                entry.setLatestUpdatedItem(last->derivedItemName);
            }
            entries.emplace_back(row.itemId, writer.saveItemData(&entry));
        } else if (row.itemType == kPhotoType && !photos.empty() &&
                   folder.path == photos + "/" + row.derivedContainerName) {
            // Undoes the split made in rowsFor: "45" and "jpg" become "45.jpg" again.
            const std::string file = row.derivedItemName + "." + row.imageExtension;
            if (!folder.holdsFile(file)) continue;
            Kelvoda_Plugin_Core::MediaTemplate entry;
            entry.setID(row.itemId);
            entry.setPhysicalFileName(file);
            // A photo without a caption is named after its id.
            entry.setFileName(row.derivedItemName + ".jpg");
            entry.setMediaType("Image");
            // Without a matching file below, the thumbnail name is left unset, so the entry does
            // not point to a picture that is not there.
            const std::string thumbnail = fileBelow(folder, drive, row.derivedItemName);
            if (!thumbnail.empty()) entry.setThumbnailName(thumbnails + "/" + thumbnail);
            entry.setDateTaken(shown(row.itemCreatedOn, &FacebookDbInterface::createFormattedDate));
            entry.setDateUpdated(shown(row.itemUpdatedOn, &FacebookDbInterface::createLatestUpdatedItemDate));
            entries.emplace_back(row.itemId, writer.saveItemData(&entry));
        } else if (row.itemType == kVideoType && folder.path == videos && folder.holdsFile(row.derivedItemName)) {
            Kelvoda_Plugin_Core::MediaTemplate entry;
            entry.setID(row.itemId);
            entry.setPhysicalFileName(row.derivedItemName);
            entry.setFileName(row.derivedItemName);
            entry.setMediaType("Video");
            // The row's name includes the video's extension, so it is cut off before the search;
            // the thumbnail shares only the stem.
            const std::string thumbnail = fileBelow(folder, drive, DriveRebuild::stemOf(row.derivedItemName));
            if (!thumbnail.empty()) entry.setThumbnailName(thumbnails + "/" + thumbnail);
            entry.setDateTaken(shown(row.itemCreatedOn, &FacebookDbInterface::createFormattedDate));
            entry.setDateUpdated(shown(row.itemUpdatedOn, &FacebookDbInterface::createLatestUpdatedItemDate));
            entries.emplace_back(row.itemId, writer.saveItemData(&entry));
        } else if (row.itemType == kContactType && folder.path == contacts) {
            const std::string file = row.derivedItemName + ".vcf";
            // The mail address and phone number are taken from the card, not from the row, so a
            // contact whose card is missing or unreadable gets no entry.
            const std::optional<std::string> card = folder.holdsFile(file) ? folder.read(file) : std::nullopt;
            if (!card) continue;
            Kelvoda_Plugin_Core::ContactTemplate entry;
            entry.setID(row.itemId);
            entry.setPhysicalFileName(file);
            entry.setName(row.derivedItemName);
            const std::string picture = fileBelow(folder, drive, row.derivedItemName);
            entry.setThumbnailName(picture.empty() ? std::string() : token("ResourcesKey") + "/" + picture);
            // The names have to match the card's property text exactly, parameters and their order
            // included. A card that lacks such a line gives an empty value, and the entry is still
            // written.
            entry.setEmailAddress(cardValue(*card, "EMAIL;TYPE=PREF,INTERNET"));
            entry.setPhoneNumber(cardValue(*card, "TEL;TYPE=HOME,VOICE"));
            entry.setDateUpdated(shown(row.itemUpdatedOn, &FacebookDbInterface::createLatestUpdatedItemDate));
            entries.emplace_back(row.itemId, writer.saveItemData(&entry));
        }
    }
    return entries;
}

}  // namespace Kelvoda_Plugin_Facebook
