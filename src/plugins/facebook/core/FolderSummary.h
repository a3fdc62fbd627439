#pragma once
#include <Poco/DateTime.h>

namespace Kelvoda_Plugin_Core {
class DbInterface;
}

#include <string>

namespace Kelvoda_Plugin_Facebook {

// The summary entry of one top-level folder of the service (photos, videos,
// wall posts, messages, friends) in the service folder's Data.xml: its kind,
// counts from the item database and its latest item. One routine for every
// caller; they differ in the date text. The entry goes through the run's
// open channel.
class FolderSummary {
public:
    enum class DateText { Formatted, LatestUpdatedItem };

    // owner: when given, the counts go through its connection to the same
    // file, so they include the rows it has not committed yet.
    static void saveFolderDataXML(const std::string& connectionString, const std::string& folderName,
                                  const std::string& latestItem, Poco::DateTime latestDate, DateText dateText,
                                  Kelvoda_Plugin_Core::DbInterface* owner = nullptr);
    // The entry's text (no channel).
    static std::string entryText(const std::string& connectionString, const std::string& folderName,
                                 const std::string& latestItem, Poco::DateTime latestDate, DateText dateText,
                                 Kelvoda_Plugin_Core::DbInterface* owner = nullptr);
};

}  // namespace Kelvoda_Plugin_Facebook
