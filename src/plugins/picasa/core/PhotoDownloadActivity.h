#pragma once
#include "plugins/picasa/core/Album.h"
#include "plugins/picasa/core/Photo.h"
#include "plugins/picasa/core/PicasaDbInterface.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/Utils.h"

#include <string>

namespace Kelvoda_Plugin_Picasa {

// Backs up one photo of one album (or, in cover mode, one album cover): picks
// the photo's file name on the drive, streams the photo and then its
// thumbnail through the channel into the album's folder, records the photo in
// the item database and has the album's media folder entry rewritten.
//
// An edited photo's old files are kept aside under "_old" names until the new
// files and the updated record are safe, and are put back on every failure.
//
// One activity for one photo: construct, optionally registerFactory,
// initialize, setData, runActivity once, tearDown, read the outcome, destroy.
// Runs on the backup worker thread; holds no lock.
class PhotoDownloadActivity {
public:
    // Transfer results.
    static constexpr int kDownloaded = 6;  // the file is on the drive and closed
    static constexpr int kFailed = 7;      // failed, refused or stopped; its file was deleted again

    // Size of the one chunk buffer an attempt reuses for the whole body.
    static constexpr int kChunkSize = 8192;

    PhotoDownloadActivity();
    ~PhotoDownloadActivity();
    PhotoDownloadActivity(const PhotoDownloadActivity&) = delete;
    PhotoDownloadActivity& operator=(const PhotoDownloadActivity&) = delete;

    // Sends for the photo and its thumbnail ahead of their turn on the
    // plug-in's connections (within the read-ahead's bounds), so that they are
    // on their way while the photo before is still written; this class's
    // download of the same address takes the answer.
    static void readAhead(const Photo& photo);

    // Registers Poco's HTTP stream factory once per process; a repeated
    // registration's error is ignored.
    void registerFactory();
    // The item database's connection string.
    void initialize(const std::string& connectionString);
    // The activity's database work goes through the owner's connection (same
    // file): the run's one connection, with its uncommitted rows.
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(m_dbInterface); }
    void setData(Album album, Photo photo, bool isEditedPhoto, bool isCoverImage);
    // Backs up the photo; lets no Poco exception out.
    void runActivity();
    void tearDown();

    // True only when photo, thumbnail and record were all stored.
    bool getDownloadStatus() const { return m_bDownloadStatus; }
    // The image type the transfer saw in the photo's (or cover's) first bytes.
    std::string getImageExtension() const;

    // --- Transfer (public for the album processor's cover step and tests) ---

    // Up to the retry setting's number of attempts; kDownloaded or kFailed.
    // path is relative to the album's folder.
    int tryDownload(std::string url, std::string path, bool isThumbnail);
    // One attempt: open, fetch, write chunk by chunk (ChannelDownload), close.
    Kelvoda_Plugin_Core::ChannelDownload::Outcome downloadV2(std::string url, std::string path, bool isThumbnail,
                                                             int attempt);

    // Channel wrappers; each answers true when the channel said "SUC".
    bool openFile(const std::string& path, long handle);  // relative to the album's folder
    bool closeFile(long handle, const std::string& entry, int length);
    bool deleteFile(long handle);
    bool deleteFile(const std::string& path);                                 // relative to the service folder
    bool renameFile(const std::string& oldPath, const std::string& newPath);  // relative to the service folder

    // The photo's Data.xml entry (a folder-level write into the album's
    // folder, so it carries no data XML path of its own).
    std::string photoDataXmlEntry();

    // The name (relative to the album's folder) under which the last
    // successful transfer's file lies on the drive: the device file service
    // may have given it the extension its content calls for.
    const std::string& lastStoredName() const { return m_lastStoredName; }

    // Reading the records (tests).
    const Album& album() const { return m_album; }
    const Photo& photo() const { return m_photo; }

private:
    // The photo's entry into the album folder's Data.xml; true when stored.
    bool writePhotoEntry();
    // The item an attempt fetches, as its failure names it.
    std::string itemName(bool isThumbnail) const;
    // A file name that is one path component: "" -> "_", dots only -> "_"s.
    static std::string confineFileName(std::string name);

    Album m_album;
    Photo m_photo;
    bool m_bIsEditedPhoto = false;
    bool m_bIsCoverImage = false;
    std::string m_connectionString;
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    PicasaDbInterface m_dbInterface;
    bool m_bDownloadStatus = false;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    Kelvoda_Plugin_Core::Utils m_utils;
    std::string m_lastStoredName;
};

}  // namespace Kelvoda_Plugin_Picasa
