/*
 * Translates between the drive's catalogue entries and the rows of the item database, so that
 * either can be made again from the other. rowsFor reads entries into rows, entriesFor writes rows
 * back as entries, and holds tells whether a row's file is still on the drive. All documents lie
 * in the top folder, whose path is empty, so other folders give nothing. Dates pass through the
 * helpers above the methods, which answer the empty text for a value they cannot read.
 */
#include "plugins/googledocs/core/GdocsRebuild.h"

#include "plugins/googledocs/core/GdocsDbInterface.h"

#include "plugincore/FileTemplate.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/ItemNames.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/Timestamp.h>

#include <cstdio>

using Kelvoda_Plugin_Core::CatalogueEntry;
using Kelvoda_Plugin_Core::DriveFolder;
using Kelvoda_Plugin_Core::DriveIndex;
using Kelvoda_Plugin_Core::DriveRebuild;
using Kelvoda_Plugin_Core::ItemRow;

namespace Kelvoda_Plugin_Gdocs {

namespace {

std::string serviceName() { return Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getServiceName(); }

// The stored form of a sort key (the update time in seconds since 1970).
std::string storedFromSortKey(const std::string& key, GdocsDbInterface& dates) {
    // The whole key must be a number; "86400" becomes the stored form of 2 January 1970, 00:00.
    Poco::Int64 seconds = 0;
    if (key.empty() || !Poco::NumberParser::tryParse64(key, seconds)) return {};
    return dates.convertToString(Poco::DateTime(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds))));
}

// The stored form of an entry's "d/M/yy, h:mm AM" date; empty when it does
// not read so.
std::string storedFromShown(const std::string& shown, GdocsDbInterface& dates) {
    int day = 0, month = 0, year = 0, hour = 0, minute = 0;
    char half[3] = {};
    // All six parts must be read. The width in %2s keeps the half-day mark and its terminator
    // within the three bytes of half.
    if (std::sscanf(shown.c_str(), "%d/%d/%d, %d:%d %2s", &day, &month, &year, &hour, &minute, half) != 6) return {};
    const bool pm = half[0] == 'P';
    if (hour < 1 || hour > 12 || minute < 0 || minute > 59 || year < 0 || year > 99) return {};
    // Twelve counts as zero before the half day is added: 12:07 AM gives hour 0, 12:07 PM gives
    // 12, and 3:07 PM gives 15.
    hour = hour % 12 + (pm ? 12 : 0);
    // The ranges above do not cover day and month: 31/2/24 gets this far and is turned away here,
    // before a DateTime is built from it.
    if (!Poco::DateTime::isValid(2000 + year, month, day, hour, minute)) return {};
    return dates.convertToString(Poco::DateTime(2000 + year, month, day, hour, minute));
}

// The member pointer chooses the output format. A stored date that does not convert gives an empty
// text instead of an exception, so one bad row does not end the rebuild.
std::string shownFromStored(const std::string& stored, std::string (GdocsDbInterface::*format)(Poco::DateTime),
                            GdocsDbInterface& dates) {
    if (stored.empty()) return {};
    try {
        return (dates.*format)(dates.convertToDateTime(stored));
    } catch (const Poco::Exception&) {
        return {};
    }
}

}  // namespace

std::vector<ItemRow> GdocsRebuild::rowsFor(const DriveFolder& folder, const DriveIndex&) const {
    std::vector<ItemRow> rows;
    // Every document lies in the service folder.
    if (!folder.path.empty()) return rows;
    GdocsDbInterface dates;
    std::set<std::string> names;
    // Gathered in full before the first row is made, because unnumbered compares each file name
    // with the whole set.
    for (const CatalogueEntry& entry : folder.entries) names.insert(entry.field("physicalFileName"));
    for (const CatalogueEntry& entry : folder.entries) {
        const std::string file = entry.field("physicalFileName");
        // An entry whose file is gone from the folder gets no row.
        if (entry.templateName != "Document" || !folder.holdsFile(file)) continue;
        const std::string labels = entry.field("labels");
        ItemRow row;
        row.itemId = row.originalItemId = entry.id;
        row.itemName = DriveRebuild::unnumbered(file, names);
        row.derivedItemName = file;
        // Empty labels mean a document in no folder, which rows record under the service name;
        // entriesFor turns that name back into empty labels.
        row.itemContainerName = row.derivedContainerName = labels.empty() ? serviceName() : labels;
        // Built from the folder text, as the entry is not asked for a folder id: "Work" gives
        // "Work_ID".
        row.originalContainerId = row.itemContainerName + "_ID";
        row.itemType = GdocsDbInterface::kDocumentType;
        row.itemCreatedOn = storedFromShown(entry.field("creationDate"), dates);
        row.itemUpdatedOn = storedFromSortKey(entry.field("sortKey"), dates);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool GdocsRebuild::holds(const ItemRow& row, const DriveIndex& drive) const {
    // Rows of other types are not judged here and count as held.
    if (row.itemType != GdocsDbInterface::kDocumentType) return true;
    const DriveFolder* top = drive.folder("");
    // Without a top folder in the index, no document row is held.
    return top && top->holdsFile(row.derivedItemName);
}

std::vector<std::pair<std::string, std::string>> GdocsRebuild::entriesFor(const DriveFolder& folder,
                                                                          const std::vector<ItemRow>& rows,
                                                                          const DriveIndex&) const {
    std::vector<std::pair<std::string, std::string>> entries;
    if (!folder.path.empty()) return entries;
    GdocsDbInterface dates;
    const std::string service = serviceName();
    for (const ItemRow& row : rows) {
        if (row.itemType != GdocsDbInterface::kDocumentType || !folder.holdsFile(row.derivedItemName)) continue;
        Kelvoda_Plugin_Core::FileTemplate entry;
        entry.setID(row.itemId);
        entry.setPhysicalFileName(row.derivedItemName);
        entry.setFileName(row.derivedItemName);
        // The extension comes from the title in itemName, while both file names above use the name
        // on the drive.
        entry.setFileExtension(Kelvoda_Plugin_Core::titleExtension(row.itemName));
        entry.setModificationDate(shownFromStored(row.itemUpdatedOn, &GdocsDbInterface::createFileTemplateDate, dates));
        entry.setCreationDate(shownFromStored(row.itemCreatedOn, &GdocsDbInterface::createFileTemplateDate, dates));
        entry.setLabelsPath(row.derivedContainerName == service ? std::string() : row.derivedContainerName);
        // The author is the service's to tell: not on the drive.
        try {
            // With an absent or unreadable update time the sort key is left unset and the entry is
            // still written.
            if (!row.itemUpdatedOn.empty())
                entry.setSortKeyValue(dates.getPosixTime(dates.convertToDateTime(row.itemUpdatedOn)));
        } catch (const Poco::Exception&) {
        }
        entries.emplace_back(row.itemId, Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry));
    }
    return entries;
}

}  // namespace Kelvoda_Plugin_Gdocs
