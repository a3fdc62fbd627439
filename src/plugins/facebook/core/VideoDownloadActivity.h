#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/MediaRecords.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <string>

namespace Kelvoda_Plugin_Facebook {

// Puts one video onto the drive: the file, its thumbnail, its entry in the
// videos folder's Data.xml, its row and the videos folder's summary entry.
// A changed video keeps its stored files until the new ones and the row
// are in place. Order: initialize, setData, runActivity, tearDown. It
// writes through the run's open channel, which it never opens or closes.
class VideoDownloadActivity {
public:
    VideoDownloadActivity();

    void initialize(const std::string& connectionString, bool isUpdated);
    void setData(Video video) { m_video = std::move(video); }
    void runActivity();
    void tearDown();

    bool downloaded() const { return m_downloaded; }
    // This activity's queries go through the owner's connection (and its
    // open group of rows).
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(m_dbInterface); }
    // Sends the video's and its thumbnail's requests ahead of their turn.
    static void readAhead(const Video& video);
    std::string videoEntry(const std::string& fileName, const std::string& thumbnailName);

private:
    bool m_isUpdated = false;
    Video m_video;
    std::string m_connectionString;
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    FacebookDbInterface m_dbInterface;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    bool m_downloaded = false;
};

}  // namespace Kelvoda_Plugin_Facebook
