#pragma once

#include "plugincore/ItemTableQueries.h"

#include <Poco/DateTime.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace Kelvoda_Plugin_Twitter {

// The Twitter plug-in's queries on its item database: whether a tweet or a
// user is recorded, and the paging bookmarks of the two timelines (one row
// per kind, its ItemID the kept status id followed by "_" and a suffix).
// Failures are reported through the base's handler and answer the neutral
// value named with each operation.
class TwitterDbInterface : public Kelvoda_Plugin_Core::ItemTableQueries {
public:
    // Bookmark row types.
    static constexpr const char* kMaxID = "TwitterMaxID";
    static constexpr const char* kSinceID = "TwitterSinceID";
    static constexpr const char* kMaxIDMentions = "TwitterMaxIDMentions";
    static constexpr const char* kSinceIDMentions = "TwitterSinceIDMentions";
    // Row type of a stored profile picture.
    static constexpr const char* kUserProfile = "TwitterUserProfile";

    // Whether any row has that type (false after a failure).
    bool isExists(const std::string& itemType);
    // The kept ids: the bookmark row's ItemID cut before its first "_".
    std::string getMaxID();
    std::string getSinceID();
    std::string getMaxIDMentions();
    std::string getSinceIDMentions();
    // Adds a bookmark row; 8 written, 7 failed.
    int createTypeEntry(const std::string& id, Poco::DateTime created, Poco::DateTime updated,
                        const std::string& itemType);
    // Moves a bookmark ("user" or "mentions" picks the row; another word
    // matches none); 10 done, 9 failed. Like the two below, committed with
    // the run's grouped rows when it groups them.
    int updateMaxID(const std::string& id, const std::string& updatedText, const std::string& timeline);
    int updateSinceID(const std::string& id, const std::string& updatedText, const std::string& timeline);
    // ItemName of the row with that ItemID; empty when none or failed.
    std::string getNameById(const std::string& id);
    // ItemUpdatedOn of the user's row moved on to the status date given, when
    // that is later than the one it holds: the newest status's date stands,
    // whatever order the statuses come in (a rerun after a cut run reads
    // pages the first run had not); 10 done (or nothing to move), 9 failed.
    int updateUserEntry(const std::string& userId, Poco::DateTime updated);
    // The user's row names a picture of another kind from now on; 10 done, 9
    // failed. Committed at once (with the open group before it): the drive's
    // picture has that extension already, and no later run may meet the
    // author again to mend a row lost with a group.
    int updateUserImageExtension(const std::string& userId, const std::string& extension);
    // An author whose picture is not on the drive: its row has no extension
    // and keeps the picture's address (MetaDataHash). New address; 10 done,
    // 9 failed.
    int updateUserPictureAddress(const std::string& userId, const std::string& address);
    // The rows of the authors whose picture is not on the drive, by user id
    // (metaDataHash: the address to ask); empty when none or failed.
    std::map<std::string, StoredItemState> getMissingPictures();
    // ItemUpdatedOn of the user-timeline max bookmark, as a date.
    Poco::DateTime getLastBackupTime();

private:
    // updateWhere for a change that belongs with the run's grouped rows (a
    // bookmark, an author's address or date): committed with the open
    // group, so it never reaches the drive before the rows it follows.
    bool updateWithRows(std::initializer_list<std::pair<Column, std::string>> values, Column key,
                        const std::string& keyValue, const std::string& failurePrefix);
    std::string keptId(const char* itemType, const std::string& failurePrefix);
    int moveBookmark(const std::string& id, const std::string& updatedText, const std::string& timeline, bool maxRow,
                     const std::string& failurePrefix);
};

}  // namespace Kelvoda_Plugin_Twitter
