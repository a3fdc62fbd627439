#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/MediaRecords.h"
#include "plugins/facebook/core/WallMessageResources.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <string>

namespace Kelvoda_Plugin_Facebook {

// Puts one photo of one album onto the drive: picture and thumbnail, the
// photo's entry in the album folder's Data.xml and its row (the album's
// processor refreshes the summary entries once for the album). A changed
// photo keeps its stored files until the new ones and the row are in place.
// Order: construct, initialize, setData, runActivity, tearDown.
class PhotoDownloadActivity {
public:
    PhotoDownloadActivity();

    // Kept for the callers; media go over the plug-in's own connections.
    void registerFactory();
    // Sends for the photo and its thumbnail ahead of their turn on the
    // plug-in's connections (within the read-ahead's bounds), so that they are
    // on their way while the photo before is still written; the photo's own
    // fetch of the same address takes the answer.
    static void readAhead(const Photo& photo);
    void initialize(const std::string& connectionString);
    void setData(Album& album, Photo photo, bool isUpdated, WallMessageResources resources);
    void runActivity();
    void tearDown() {}

    // This download's lookups and inserts go through the owner's connection.
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(m_dbInterface); }
    // True once the photo's files, entry and row are in place.
    bool downloaded() const { return m_downloaded; }

    // The photo's entry (names as stored).
    std::string photoEntry(const std::string& pictureName, const std::string& thumbnailName);

private:
    Album m_album;
    Photo m_photo;
    std::string m_connectionString;
    bool m_isUpdated = false;
    FacebookDbInterface m_dbInterface;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    WallMessageResources m_resources;
    bool m_downloaded = false;
};

}  // namespace Kelvoda_Plugin_Facebook
