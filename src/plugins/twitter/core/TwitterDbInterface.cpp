/*
 * Answers Twitter's questions to the item table and changes its rows, building on the general
 * queries of ItemTableQueries. Bookmark rows are found by their ItemType, author rows by their
 * ItemID. Changes that must not overtake the run's grouped rows go through updateWithRows, while a
 * new picture extension goes straight to updateWhere. The writing methods answer with an even
 * number (8 or 10) when done and an odd one (7 or 9) when failed.
 */
#include "plugins/twitter/core/TwitterDbInterface.h"

#include <Poco/Exception.h>

namespace Kelvoda_Plugin_Twitter {

using Column = Kelvoda_Plugin_Core::ItemTableQueries::Column;

// A bookmark stored ahead of its statuses would let a later run pass over statuses that were never
// written; sharing the group's commit prevents that.
bool TwitterDbInterface::updateWithRows(std::initializer_list<std::pair<Column, std::string>> values, Column key,
                                        const std::string& keyValue, const std::string& failurePrefix) {
    return updateWhere(values, key, keyValue, failurePrefix, Commit::WithGroupedRows);
}

bool TwitterDbInterface::isExists(const std::string& itemType) {
    return anyOfType(itemType, "Exception occurred in isExists() : ");
}

std::string TwitterDbInterface::keptId(const char* itemType, const std::string& failurePrefix) {
    std::string id = valueOfType(Column::ItemID, itemType, failurePrefix);
    // Both forms of a bookmark id are cut alike: "123_TwitterMaxID" from createTypeEntry and
    // "123_maxID_user" from moveBookmark each give "123". A text without an underscore, the empty
    // one included, is returned as it is.
    const std::size_t cut = id.find('_');
    if (cut != std::string::npos) id.erase(cut);
    return id;
}

std::string TwitterDbInterface::getMaxID() { return keptId(kMaxID, "Exception occurred in getMaxID() : "); }

std::string TwitterDbInterface::getSinceID() { return keptId(kSinceID, "Exception occurred in getSinceID() : "); }

std::string TwitterDbInterface::getMaxIDMentions() {
    return keptId(kMaxIDMentions, "Exception occurred in getMaxIDMentions() : ");
}

std::string TwitterDbInterface::getSinceIDMentions() {
    return keptId(kSinceIDMentions, "Exception occurred in getSinceIDMentions() : ");
}

int TwitterDbInterface::createTypeEntry(const std::string& id, Poco::DateTime created, Poco::DateTime updated,
                                        const std::string& itemType) {
    // The type is part of the row's id, so two bookmarks resting on the same status stay apart:
    // "123_TwitterMaxID" and "123_TwitterSinceID".
    const bool written = createEntry(id + "_" + itemType, id, "Twitter", id, "Twitter", id, "Twitter_ID", created,
                                     updated, itemType, "", "", "", "");
    return written ? 8 : 7;
}

// Finds the row by its type, which stays the same, and replaces its ItemID and date. With id 123,
// timeline "user" and maxRow true, the TwitterMaxID row gets the ItemID "123_maxID_user".
int TwitterDbInterface::moveBookmark(const std::string& id, const std::string& updatedText, const std::string& timeline,
                                     bool maxRow, const std::string& failurePrefix) {
    std::string itemType;
    if (timeline == "user") {
        itemType = maxRow ? kMaxID : kSinceID;
    } else if (timeline == "mentions") {
        itemType = maxRow ? kMaxIDMentions : kSinceIDMentions;
    }
    const std::string newId = id + (maxRow ? "_maxID_" : "_SinceID_") + timeline;
    const bool ran = updateWithRows({{Column::ItemID, newId}, {Column::ItemUpdatedOn, updatedText}}, Column::ItemType,
                                    itemType, failurePrefix);
    return ran ? 10 : 9;
}

int TwitterDbInterface::updateMaxID(const std::string& id, const std::string& updatedText,
                                    const std::string& timeline) {
    return moveBookmark(id, updatedText, timeline, true, "Exception occurred in updateMaxID() : ");
}

int TwitterDbInterface::updateSinceID(const std::string& id, const std::string& updatedText,
                                      const std::string& timeline) {
    return moveBookmark(id, updatedText, timeline, false, "Exception occurred in updateSinceID() : ");
}

std::string TwitterDbInterface::getNameById(const std::string& id) {
    return valueById(Column::ItemName, id, "Exception occurred in getNameById() : ");
}

int TwitterDbInterface::updateUserEntry(const std::string& userId, Poco::DateTime updated) {
    static const char* const kPrefix = "Exception occurred in updateUserEntry() : ";
    const std::string stored = valueById(Column::ItemUpdatedOn, userId, kPrefix);
    // Tells a failed read from a row without a date; otherwise a failure would look like an empty
    // date and lead to a write.
    if (lastOperationFailed()) return 9;
    // The stored text holds minutes at most: the given date is compared as
    // it would be stored.
    const std::string text = convertToString(updated);
    bool storedIsNewer = false;
    try {
        // An equal date counts as newer too, so a second status within the same stored minute
        // writes nothing: with 10:05 stored, one of 10:05:40 is compared as 10:05 and left out. An
        // empty stored date is always replaced.
        storedIsNewer = !stored.empty() && convertToDateTime(text) <= convertToDateTime(stored);
    } catch (const Poco::SyntaxException&) {
        // A stored text that reads as no date gives way.
    }
    if (storedIsNewer) return 10;
    const bool ran = updateWithRows({{Column::ItemUpdatedOn, text}}, Column::ItemID, userId, kPrefix);
    return ran ? 10 : 9;
}

// Unlike updateWithRows, this passes no commit mode to updateWhere, so the change does not wait
// for the open group.
int TwitterDbInterface::updateUserImageExtension(const std::string& userId, const std::string& extension) {
    const bool ran = updateWhere({{Column::ImageExtension, extension}}, Column::ItemID, userId,
                                 "Exception occurred in updateUserImageExtension() : ");
    return ran ? 10 : 9;
}

int TwitterDbInterface::updateUserPictureAddress(const std::string& userId, const std::string& address) {
    const bool ran = updateWithRows({{Column::MetaDataHash, address}}, Column::ItemID, userId,
                                    "Exception occurred in updateUserPictureAddress() : ");
    return ran ? 10 : 9;
}

std::map<std::string, TwitterDbInterface::StoredItemState> TwitterDbInterface::getMissingPictures() {
    std::map<std::string, StoredItemState> missing;
    for (const auto& [userId, row] : getStoredItemStates(StoredItemScope::ItemType, kUserProfile)) {
        // An empty extension marks the picture as missing, and the address makes it possible to
        // ask again. A row with neither is left out, since there is nothing to request.
        if (row.imageExtension.empty() && !row.metaDataHash.empty()) missing.emplace(userId, row);
    }
    return missing;
}

// The user timeline's max row can stand for the last backup because updateMaxID rewrites its
// ItemUpdatedOn each time the bookmark moves.
Poco::DateTime TwitterDbInterface::getLastBackupTime() {
    return convertToDateTime(
        valueOfType(Column::ItemUpdatedOn, kMaxID, "Exception occurred in getLastBackupTime() : "));
}

}  // namespace Kelvoda_Plugin_Twitter
