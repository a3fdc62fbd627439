/*
 * Reads and updates the backup's metadata table, which holds one row per stored item. Single
 * values come from lookups in the base class, while lists and updates run their SQL through
 * withSession, whose false result becomes an empty result or code 1. Wall membership is kept as a
 * text of post ids, each ended by ";", which is read, extended and written back whole. The update
 * methods return 3 for success, unlike createEntryV2, which returns 1.
 */
#include "plugins/facebook/core/FacebookDbInterface.h"

#include <Poco/Data/Statement.h>
#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <map>
#include <set>
#include <vector>

using namespace Poco::Data::Keywords;

namespace Kelvoda_Plugin_Facebook {

using Column = Kelvoda_Plugin_Core::ItemTableQueries::Column;

std::string FacebookDbInterface::getNameById(std::string id) {
    return valueById(Column::ItemName, id, "Exception occurred in getNameById() : ");
}

std::string FacebookDbInterface::getUpdatedDateById(std::string id) {
    return valueById(Column::ItemUpdatedOn, id, "Exception occurred in getUpdatedDateById() : ");
}

std::string FacebookDbInterface::getExistingWallIDByItemID(std::string itemId) {
    return valueById(Column::WallID, itemId, "Exception occurred in getNameById() : ");
}

std::string FacebookDbInterface::getHashValueByItemName(std::string itemName) {
    return selectText("SELECT MetaDataHash FROM backupmetadata WHERE ItemName = :itemName", itemName,
                      "Exception occurred in getHashValueByItemName() : ");
}

// Tells whether at least one row has this type; it says nothing about a particular item.
bool FacebookDbInterface::isExists(std::string itemType) {
    return selectCount("SELECT COUNT(*) FROM BackupMetadata where ItemType = :itemType", {itemType},
                       "Exception occurred in isExists() : ") > 0;
}

// Returns the values quoted and each followed by a comma: 12 and 34 give "'12','34',". The last
// comma stays, so a caller building an IN list has to remove it. No rows and a failed query both
// give an empty text.
std::string FacebookDbInterface::quotedList(const std::string& sql, const std::string& itemType,
                                            const std::string& failurePrefix) {
    std::vector<std::string> values;
    // use() binds by reference and needs a variable that lives until the statement has run, hence
    // the local copy.
    std::string type = itemType;
    beginOperation();
    const bool ran = withSession(failurePrefix, [&](Poco::Data::Session& session) {
        Poco::Data::Statement select(session);
        select << sql, into(values), use(type), now;
    });
    if (!ran) return {};
    std::string list;
    for (const std::string& value : values) list += "'" + value + "',";
    return list;
}

// Loads all hashes in one query, so that a caller can look names up in memory instead of asking
// for each. A name missing from the map may have no row or several; a failed query gives an empty
// map.
std::map<std::string, std::string> FacebookDbInterface::getHashValuesByItemName() {
    std::vector<std::string> names;
    std::vector<std::string> hashes;
    beginOperation();
    const bool ran =
        withSession("Exception occurred in getHashValuesByItemName() : ", [&](Poco::Data::Session& session) {
            Poco::Data::Statement select(session);
            select << "SELECT ItemName, MetaDataHash FROM backupmetadata", into(names), into(hashes), now;
        });
    std::map<std::string, std::string> out;
    if (!ran) return out;
    // Which of two rows a name stands for cannot be told: such names are
    // left to the lookup of the name alone, which reports them.
    std::set<std::string> doubled;
    // emplace fails on a name already seen, which marks it as doubled. The names a, b, a leave
    // only b in the result.
    for (std::size_t i = 0; i < names.size() && i < hashes.size(); ++i) {
        if (!out.emplace(names[i], hashes[i]).second) doubled.insert(names[i]);
    }
    // Doubled names are removed only after the loop. Erased at the second row, a name with three
    // rows would get back in with the third.
    for (const std::string& name : doubled) out.erase(name);
    return out;
}

std::string FacebookDbInterface::getAllIDsByType(std::string itemType) {
    return quotedList("SELECT ItemID FROM backupmetadata where ItemType = :itemType", itemType,
                      "Exception occurred in getAllAlbumIDs(): ");
}

std::string FacebookDbInterface::getAllItemNamesByType(std::string itemType) {
    return quotedList("SELECT ItemName FROM backupmetadata where ItemType = :itemType", itemType,
                      "Exception occurred in getAllItemNamesByType(): ");
}

// Pairs each item name with its original container id, in the order the rows arrive. A failed
// query looks the same as a type without rows.
std::vector<std::pair<std::string, std::string>> FacebookDbInterface::getItemNamesWithContainersByType(
    const std::string& itemType) {
    std::vector<std::string> names;
    std::vector<std::string> containers;
    std::string type = itemType;
    beginOperation();
    const bool ran =
        withSession("Exception occurred in getItemNamesWithContainersByType(): ", [&](Poco::Data::Session& session) {
            Poco::Data::Statement select(session);
            // IFNULL turns a missing name or container into an empty text, so each row yields a
            // usable value for both lists and the two stay in step by index.
            select << "SELECT IFNULL(ItemName, ''), IFNULL(OriginalContainerId, '') FROM backupmetadata "
                      "WHERE ItemType = :itemType",
                into(names), into(containers), use(type), now;
        });
    std::vector<std::pair<std::string, std::string>> out;
    if (!ran) return out;
    for (std::size_t i = 0; i < names.size() && i < containers.size(); ++i) out.emplace_back(names[i], containers[i]);
    return out;
}

// Shared by all updates below. The values are bound in the order in which the placeholders stand
// in the SQL, so callers pass the new value first and the key last. 3 means that the statement
// ran, not that a row matched.
int FacebookDbInterface::runUpdate(const std::string& sql, const std::string& first, const std::string& second,
                                   const std::string& third, int values, const std::string& failurePrefix) {
    std::string a = first;
    std::string b = second;
    std::string c = third;
    beginOperation();
    const bool ran = withSession(failurePrefix, [&](Poco::Data::Session& session) {
        Poco::Data::Statement update(session);
        // With two values the third argument is ignored; any other number binds all three, so
        // values must match the placeholders in the SQL.
        if (values == 2) {
            update << sql, use(a), use(b);
        } else {
            update << sql, use(a), use(b), use(c);
        }
        update.execute();
    });
    return ran ? 3 : 1;
}

int FacebookDbInterface::updateUpdatedTime(std::string newUpdatedTime, std::string itemId) {
    return runUpdate("UPDATE BackupMetaData SET ItemUpdatedOn = :newUpdatedTime WHERE ItemID = :itemId", newUpdatedTime,
                     itemId, {}, 2, "Exception occurred in updateUpdatedTime() : ");
}

int FacebookDbInterface::updateHashValue(std::string itemId, std::string hash) {
    return runUpdate("UPDATE backupmetadata SET MetaDataHash = :metaDataHash WHERE ItemID = :itemID", hash, itemId, {},
                     2, "Exception occurred in updateHashValue() : ");
}

int FacebookDbInterface::updateImageExtension(std::string itemId, std::string extension) {
    return runUpdate("UPDATE backupmetadata SET ImageExtension = :imageExtension WHERE ItemID = :itemID", extension,
                     itemId, {}, 2, "Exception occurred in updateImageExtension() : ");
}

// Replaces the whole list of post ids, so the caller must pass the old ids along with the new one.
int FacebookDbInterface::updateVideoData(std::string itemId, std::string wallIdList) {
    return runUpdate("UPDATE backupmetadata SET IsPartOfWall = :isPartOfWall, WallID = :wallID WHERE ItemID = :itemID",
                     "true", wallIdList, itemId, 3, "Exception occurred in updateVideoData() : ");
}

// Touches the album's own row only; updateAlbumData does the same for the rows filed under the
// album's folder.
int FacebookDbInterface::setIsPartOfWallMessageforAlbumOnly(std::string itemId, std::string wallIdList) {
    return runUpdate("UPDATE backupmetadata SET IsPartOfWall = :isPartOfWall, WallID = :wallID WHERE ItemId = :itemID",
                     "true", wallIdList, itemId, 3, "Exception occurred in setIsPartOfWallMessageforAlbumOnly() : ");
}

// Matches by folder name rather than by id, so one call can change many rows, and each of them
// gets the same list.
int FacebookDbInterface::updateAlbumData(std::string derivedContainerName, std::string wallIdList) {
    return runUpdate(
        "UPDATE backupmetadata SET IsPartOfWall = :isPartOfWall, WallID = :wallID WHERE DerivedContainerName = "
        ":derivedContainerName",
        "true", wallIdList, derivedContainerName, 3, "Exception occurred in setIsPartOfWallMessageforAlbum() : ");
}

int FacebookDbInterface::createEntryV2(std::string itemId, std::string itemName, std::string itemContainerName,
                                       std::string derivedItemName, std::string derivedContainerName,
                                       std::string originalItemId, std::string originalContainerId,
                                       Poco::DateTime createdOn, Poco::DateTime updatedOn, std::string itemType,
                                       std::string isPartOfWall, std::string wallPostId, std::string metaDataHash,
                                       std::string imageExtension) {
    // The base appends ";" to a non-empty post id and reports its own failures.
    return createEntry(itemId, itemName, itemContainerName, derivedItemName, derivedContainerName, originalItemId,
                       originalContainerId, createdOn, updatedOn, itemType, isPartOfWall, wallPostId, metaDataHash,
                       imageExtension)
               ? 1
               : 0;
}

// Compares whole ids between the semicolons, since a plain text search would find "2" in "12;".
// For "12;34;" and "34" the first piece is "12", start moves to 3, and the second piece matches.
bool FacebookDbInterface::wallListContains(const std::string& wallIdList, const std::string& postId) {
    // A list that ends in ";" has an empty last piece, which an empty post id would match.
    if (postId.empty()) return false;
    std::size_t start = 0;
    // start may equal the size after a final ";"; substr then gives an empty piece and the loop
    // ends at the missing separator.
    while (start <= wallIdList.size()) {
        const std::size_t end = wallIdList.find(';', start);
        const std::string id = wallIdList.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (id == postId) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Adds the post id once: "12;" and "34" become "12;34;". An id already in the list leaves it
// unchanged, but the row is written all the same, which also sets its wall flag.
int FacebookDbInterface::setIsPartOfWallMessageforVideo(std::string itemId, std::string wallPostId) {
    std::string list = getExistingWallIDByItemID(itemId);
    if (list.empty()) {
        list = wallPostId + ";";
    } else if (!wallListContains(list, wallPostId)) {
        list += wallPostId + ";";
    }
    return updateVideoData(itemId, list) == 3 ? 3 : 1;
}

// Extends the list held by the album's row, then writes it to that row and to all rows of its
// folder, replacing whatever lists those had.
int FacebookDbInterface::setIsPartOfWallMessageforAlbumV2(std::string albumId, std::string derivedFolderName,
                                                          std::string wallPostId) {
    std::string list = getExistingWallIDByItemID(albumId);
    if (list.empty()) {
        list = wallPostId + ";";
    } else if (!wallListContains(list, wallPostId)) {
        list += wallPostId + ";";
    }
    // The album's row goes first, and if that fails the folder's rows are not touched. If only the
    // second update fails, the result is 1 although the album's row has already changed.
    if (setIsPartOfWallMessageforAlbumOnly(albumId, list) != 3) return 1;
    return updateAlbumData(derivedFolderName, list) == 3 ? 3 : 1;
}

bool FacebookDbInterface::updateAlbumTitle(const std::string& albumId, const std::string& resourceName,
                                           const std::string& folderName, const std::string& updatedOn) {
    beginOperation();
    return renameContainerRows("Exception in updateContainerTitle(): - ", albumId, resourceName, folderName, folderName,
                               updatedOn, false);
}

// Gives the MD5 digest as 32 hex digits. An empty text has a digest too, so an empty result means
// that hashing failed and was reported.
std::string FacebookDbInterface::createHashValue(std::string text) {
    try {
        Poco::MD5Engine md5;
        md5.update(text);
        return Poco::DigestEngine::digestToHex(md5.digest());
    } catch (const Poco::Exception& e) {
        reportFailure(e, "Exception occurred in createHashValue(): ");
    }
    return {};
}

}  // namespace Kelvoda_Plugin_Facebook
