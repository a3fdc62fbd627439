#pragma once
#include <Poco/DateTime.h>

#include <string>

namespace Kelvoda_Plugin_Facebook {

// The summary entry of one top-level folder of the service (photos, videos,
// wall posts, messages, friends) in the service folder's Data.xml: its kind,
// counts from the item database and its latest item. One routine for every
// caller; they differ in the date text and in whether the channel is opened
// and closed around the write.
class FolderSummary {
public:
    enum class DateText { Formatted, LatestUpdatedItem };
    enum class Channel { UseOpen, OpenAndClose };

    static void saveFolderDataXML(const std::string& connectionString, const std::string& folderName,
                                  const std::string& latestItem, Poco::DateTime latestDate, DateText dateText,
                                  Channel channel);
    // The entry's text (no channel).
    static std::string entryText(const std::string& connectionString, const std::string& folderName,
                                 const std::string& latestItem, Poco::DateTime latestDate, DateText dateText);
};

}  // namespace Kelvoda_Plugin_Facebook
