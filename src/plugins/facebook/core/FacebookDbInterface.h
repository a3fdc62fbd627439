#pragma once
#include "plugincore/ItemTableQueries.h"

#include <Poco/DateTime.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Kelvoda_Plugin_Facebook {

// The Facebook plug-in's item database: the core's DbInterface plus the
// lookups and updates its media, wall, message and friend runs need. Every
// value is bound. A failure is reported to the base's handler (recorded as
// the backup's error) and the operation answers its failure value: the empty
// text, false, 0 (insert) or 1 (updates); lastOperationFailed() tells a
// failed lookup from "no such row".
class FacebookDbInterface : public Kelvoda_Plugin_Core::ItemTableQueries {
public:
    FacebookDbInterface() = default;

    // One stored value of the row with the id (empty when none or failed).
    std::string getNameById(std::string id);
    std::string getUpdatedDateById(std::string id);
    std::string getExistingWallIDByItemID(std::string itemId);
    std::string getHashValueByItemName(std::string itemName);
    // Every stored name with the hash getHashValueByItemName answers for it,
    // read in one statement (empty when it failed: lastOperationFailed()). A
    // name held by two rows is left out: callers look such names up alone.
    std::map<std::string, std::string> getHashValuesByItemName();

    // Any row of the type.
    bool isExists(std::string itemType);

    // Every value of the type, each quoted and followed by "," ('x','y',).
    std::string getAllIDsByType(std::string itemType);
    std::string getAllItemNamesByType(std::string itemType);
    // Every row of the type as its name and the id of the container it was
    // stored from (empty for a row rebuilt from the catalogues); empty when
    // the lookup failed (lastOperationFailed()).
    std::vector<std::pair<std::string, std::string>> getItemNamesWithContainersByType(const std::string& itemType);

    // 3 when the statement ran (whether or not a row matched), 1 when it failed.
    int updateUpdatedTime(std::string newUpdatedTime, std::string itemId);
    int updateHashValue(std::string itemId, std::string hash);
    // The type a stored picture has now (a friend's new picture).
    int updateImageExtension(std::string itemId, std::string extension);
    int updateVideoData(std::string itemId, std::string wallIdList);
    int setIsPartOfWallMessageforAlbumOnly(std::string itemId, std::string wallIdList);
    // Every row whose drive folder is the given one.
    int updateAlbumData(std::string derivedContainerName, std::string wallIdList);

    // 1 when the row was written, 0 when not. A non-empty post id gets ";".
    int createEntryV2(std::string itemId, std::string itemName, std::string itemContainerName,
                      std::string derivedItemName, std::string derivedContainerName, std::string originalItemId,
                      std::string originalContainerId, Poco::DateTime createdOn, Poco::DateTime updatedOn,
                      std::string itemType, std::string isPartOfWall, std::string wallPostId, std::string metaDataHash,
                      std::string imageExtension);

    // Adds the post to the item's wall-post list unless listed, and marks the
    // item as shown on the wall. 3, or 1 on failure.
    int setIsPartOfWallMessageforVideo(std::string itemId, std::string wallPostId);
    // The same for an album row and every row in its drive folder.
    int setIsPartOfWallMessageforAlbumV2(std::string albumId, std::string derivedFolderName, std::string wallPostId);

    // A renamed album: its row gets the new names and update time, and the
    // rows inside it the new folder, in one transaction. The photos keep
    // their own update times, so only changed photos are fetched again.
    // True when done.
    bool updateAlbumTitle(const std::string& albumId, const std::string& resourceName, const std::string& folderName,
                          const std::string& updatedOn);

    // MD5 of the text's bytes as 32 lower-case hex digits.
    std::string createHashValue(std::string text);

    // Whether the post id is one of the ";"-separated ids of the list
    // (whole ids: "12" is not in "4123;").
    static bool wallListContains(const std::string& wallIdList, const std::string& postId);

private:
    std::string quotedList(const std::string& sql, const std::string& itemType, const std::string& failurePrefix);
    int runUpdate(const std::string& sql, const std::string& first, const std::string& second, const std::string& third,
                  int values, const std::string& failurePrefix);
};

}  // namespace Kelvoda_Plugin_Facebook
