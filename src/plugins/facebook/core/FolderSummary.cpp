/*
 * Builds the summary entry of one top-level folder from database counts and the caller's latest
 * item, and sends it to the host service. Control runs from saveFolderDataXML through entryText,
 * which picks the counts by folder name, fills a template and turns it into text. Each call uses
 * its own database object, and nothing is kept between calls.
 */
#include "plugins/facebook/core/FolderSummary.h"

#include "plugins/facebook/core/FacebookDbInterface.h"

#include "plugincore/FolderTemplate.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

std::string FolderSummary::entryText(const std::string& connectionString, const std::string& folderName,
                                     const std::string& latestItem, Poco::DateTime latestDate, DateText dateText,
                                     Kelvoda_Plugin_Core::DbInterface* owner) {
    FacebookDbInterface database;
    database.setConnectionString(connectionString);
    // Without an owner the counts come through the connection string set just above.
    if (owner != nullptr) owner->shareSession(database);
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    int total = 0;
    int images = 0;
    int videos = 0;
    std::string kind;
    // The folder name is compared with configured names, while kind takes a fixed word that does
    // not depend on them. A name that matches none leaves kind empty and the counts at 0.
    if (folderName == params->getValue("ImagesKey")) {
        total = database.getTotalCount("FacebookPhotos");
        kind = "Images";
    }
    if (folderName == params->getValue("MessagesKey")) {
        total = database.getTotalCount("FacebookMessage");
        kind = "Messages";
    }
    if (folderName == params->getValue("ContactsKey")) {
        total = database.getTotalCountInContainer("Contacts");
        kind = "Contacts";
    }
    if (folderName == params->getValue("VideosKey")) {
        total = database.getTotalCountInContainer("Videos");
        kind = "Videos";
    }
    // Only wall posts fill the image and video counts. The total covers messages alone: 10
    // messages with 4 photos and 2 videos give 10, 4 and 2, not 16.
    if (folderName == params->getValue("WallMessagesKey")) {
        images = database.getTotalCount("FacebookWallPhoto");
        videos = database.getTotalCount("FacebookWallVideo");
        total = database.getTotalCount("FacebookWallMessage");
        kind = "WallMessages";
    }
    Kelvoda_Plugin_Core::FolderTemplate entry;
    entry.setID(kind);
    // The wall keeps "WallMessages" as its ID but takes "Wall" as its type; the other kinds use
    // one word for both.
    if (kind == "WallMessages") {
        entry.setTemplateType("Wall");
        entry.setType("Wall");
    } else {
        entry.setTemplateType("Folder");
        entry.setType(kind);
    }
    entry.setName(folderName);
    entry.setPhysicalFileName(folderName);
    entry.setTotalItems(std::to_string(total));
    entry.setTotalImages(std::to_string(images));
    entry.setTotalVideos(std::to_string(videos));
    entry.setLatestUpdatedItem(latestItem);
    entry.setLatestUpdatedDate(dateText == DateText::Formatted ? database.createFormattedDate(latestDate)
                                                               : database.createLatestUpdatedItemDate(latestDate));
    return Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
}

void FolderSummary::saveFolderDataXML(const std::string& connectionString, const std::string& folderName,
                                      const std::string& latestItem, Poco::DateTime latestDate, DateText dateText,
                                      Kelvoda_Plugin_Core::DbInterface* owner) {
    const std::string text = entryText(connectionString, folderName, latestItem, latestDate, dateText, owner);
    const std::string target = HostServiceUsageParams::getInstance()->getPluginRoot() + "/";
    Kelvoda_Plugin_Core::HostServiceClientMac().writeFolderDataXML(target, text, "");
}

}  // namespace Kelvoda_Plugin_Facebook
