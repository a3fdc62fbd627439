/*
 * Restores the item database's video rows from the catalogue, and catalogue entries from rows,
 * using what the drive holds. Both directions work on the top folder alone and skip a video whose
 * file is not there. The item id and the drive file name link row, entry and file, so they are
 * carried over unchanged.
 */
#include "plugins/youtube/core/YoutubeRebuild.h"

#include "plugins/youtube/core/YoutubeDbInterface.h"
#include "plugins/youtube/core/YoutubeNames.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaTemplate.h"

#include <Poco/Exception.h>

using Kelvoda_Plugin_Core::CatalogueEntry;
using Kelvoda_Plugin_Core::DriveFolder;
using Kelvoda_Plugin_Core::DriveIndex;
using Kelvoda_Plugin_Core::DriveRebuild;
using Kelvoda_Plugin_Core::ItemRow;

namespace Kelvoda_Plugin_Youtube {

namespace {

Kelvoda_Plugin_Core::HostServiceUsageParams& params() {
    return *Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance();
}

// The member pointer picks the output format, as the creation and update dates are written
// differently. An empty or unreadable date gives empty text, so it does not cost the video its
// entry.
std::string shown(const std::string& stored, std::string (YoutubeDbInterface::*format)(Poco::DateTime)) {
    if (stored.empty()) return {};
    try {
        YoutubeDbInterface dates;
        return (dates.*format)(dates.convertToDateTime(stored));
    } catch (const Poco::Exception&) {
        return {};
    }
}

}  // namespace

std::vector<ItemRow> YoutubeRebuild::rowsFor(const DriveFolder& folder, const DriveIndex&) const {
    std::vector<ItemRow> rows;
    if (!folder.path.empty()) return rows;
    const std::string service = params().getServiceName();
    for (const CatalogueEntry& entry : folder.entries) {
        const std::string file = entry.field("physicalFileName");
        // An entry without its file gets no row, which would otherwise claim a video the drive
        // lacks.
        if (entry.field("type") != "Video" || !folder.holdsFile(file)) continue;
        ItemRow row;
        row.itemId = row.originalItemId = entry.id;
        row.itemName = DriveRebuild::stemOf(file);
        row.derivedItemName = file;
        row.itemContainerName = row.derivedContainerName = service;
        // The same container id that createDerivedNameVideoList passes to generateFileName; the
        // two must stay alike.
        row.originalContainerId = service + "_ID";
        row.itemType = YoutubeDbInterface::kVideo;
        rows.push_back(std::move(row));
    }
    return rows;
}

bool YoutubeRebuild::holds(const ItemRow& row, const DriveIndex& drive) const {
    // Rows of other types are not checked against the drive and count as held.
    if (row.itemType != YoutubeDbInterface::kVideo) return true;
    const DriveFolder* top = drive.folder("");
    // Without a top folder in the index, no video is held.
    return top && top->holdsFile(row.derivedItemName);
}

std::vector<std::pair<std::string, std::string>> YoutubeRebuild::entriesFor(const DriveFolder& folder,
                                                                            const std::vector<ItemRow>& rows,
                                                                            const DriveIndex&) const {
    std::vector<std::pair<std::string, std::string>> entries;
    if (!folder.path.empty()) return entries;
    const std::string thumbnails = params().getValue("ThumbnailKey");
    for (const ItemRow& row : rows) {
        if (row.itemType != YoutubeDbInterface::kVideo || !folder.holdsFile(row.derivedItemName)) continue;
        Kelvoda_Plugin_Core::MediaTemplate entry;
        entry.setID(row.itemId);
        entry.setPhysicalFileName(row.derivedItemName);
        entry.setFileName(row.derivedItemName);
        entry.setMediaType("Video");
        // The thumbnail shares the video's stem: "trip.mp4" gives "trip.jpg" under the
        // ThumbnailKey folder.
        entry.setThumbnailName(thumbnails + "/" + YoutubeNames::thumbnailName(row.derivedItemName));
        // rowsFor sets no dates, so a row may arrive here with none.
        entry.setDateTaken(shown(row.itemCreatedOn, &YoutubeDbInterface::createFormattedDate));
        entry.setDateUpdated(shown(row.itemUpdatedOn, &YoutubeDbInterface::createLatestUpdatedItemDate));
        entries.emplace_back(row.itemId, Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry));
    }
    return entries;
}

}  // namespace Kelvoda_Plugin_Youtube
