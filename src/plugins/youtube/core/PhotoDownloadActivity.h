#pragma once
#include "plugins/youtube/core/Video.h"
#include "plugins/youtube/core/YoutubeDbInterface.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <string>

namespace Kelvoda_Plugin_Youtube {

// Records one video whose file is on the drive: its thumbnail (streamed
// through the channel into the service folder's thumbnail folder under the
// video's file name with ".jpg"), its Data.xml entry and its item-database
// row. A known video's older thumbnail under another name is deleted only
// once the new one is stored and recorded. A thumbnail that cannot be had
// is the thumbnail's failure only: the video keeps its entry (without a
// thumbnail) and its row, which marks the thumbnail as still to come
// (YoutubeDbInterface::kThumbnailMissing), and a later run asks for the
// thumbnail alone (fetchMissingThumbnail).
//
// Order: construct, registerFactory, initialize, setData, runActivity (or
// fetchMissingThumbnail), tearDown, getDownloadStatus. Runs on the caller's
// thread and writes through the caller's open channel (the run's, or the one
// a save after the run opens for it), which it never opens or closes.
class PhotoDownloadActivity {
public:
    static constexpr int kStored = 2;
    static constexpr int kFailed = 3;
    static constexpr int kChunkSize = 8192;

    PhotoDownloadActivity();
    ~PhotoDownloadActivity();
    PhotoDownloadActivity(const PhotoDownloadActivity&) = delete;
    PhotoDownloadActivity& operator=(const PhotoDownloadActivity&) = delete;

    // Kept for the calling order; the transfer goes over the core's own connections.
    void registerFactory() {}
    // Sends the video's thumbnail request ahead of its turn (while a
    // connections run is kept); the download takes its answer.
    static void readAhead(const Video& video);
    // The video's thumbnail, as its failure names it.
    static std::string thumbnailItem(const Video& video);
    void initialize(const YoutubeDbInterface& dbInterface);
    // Works on the owner's connection to the item database (and its open
    // group of rows) instead of one of its own; after initialize.
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(m_dbInterface); }
    void setData(const Video& video) { m_video = video; }
    void runActivity();
    // For a stored video whose thumbnail is missing: only the thumbnail, with
    // the entry that names it; the row stops waiting for it.
    void fetchMissingThumbnail();
    void tearDown();
    // The video is recorded (runActivity) or its thumbnail is (fetchMissingThumbnail).
    bool getDownloadStatus() const { return m_downloadStatus; }
    // The thumbnail was stored with the entry that names it.
    bool thumbnailStored() const { return m_thumbnailStored; }

    int isDirectoryExists();
    int tryDownload(const std::string& url, const std::string& thumbnailName);
    // One attempt: open, fetch, write chunk by chunk (ChannelDownload, bounded
    // by the plug-in's body limit), close with the entry.
    Kelvoda_Plugin_Core::ChannelDownload::Outcome downloadV2(const std::string& url, const std::string& thumbnailName,
                                                             int attempt);
    bool openFile(const std::string& thumbnailName, long handle);
    bool closeFile(long handle, const std::string& entry);
    bool deleteFile(long handle);

    // The video's Data.xml entry; without a thumbnail name, one that names
    // no thumbnail and no Data.xml path (for a write of the folder's entry).
    std::string dataXmlEntry(const std::string& thumbnailName);

private:
    Video m_video;
    YoutubeDbInterface m_dbInterface;
    Kelvoda_Plugin_Core::HostServiceClientMac m_channel;
    bool m_downloadStatus = false;
    bool m_thumbnailStored = false;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Youtube
