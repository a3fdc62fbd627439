#pragma once
#include "plugins/picasa/core/Album.h"
#include "plugins/picasa/core/Photo.h"

#include "plugincore/DbInterface.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/DateTime.h>

#include <map>
#include <memory>
#include <string>

namespace Kelvoda_Plugin_Picasa {

class PicasaDbInterface;

// Carries one backup run through the listed albums: tells new, renamed and
// already known albums apart by their row in the item database, creates or
// renames their folders on the drive, downloads each album's photo list and
// hands new and edited photos to a PhotoDownloadActivity, fetches the album's
// cover and writes the album's media folder entry into the service folder's
// Data.xml. It never deletes what the service stopped listing.
//
// Order: construct, initialize, then processAlbum or writeMediaXML, destroy.
// Runs on the backup worker thread; the stop flag of HostServiceUsageParams
// is polled before every album and photo.
class AlbumProcessor {
public:
    // Outcomes of the two album checks.
    enum AlbumCheck {
        kNewAlbumCreated = 0,  // new album; folders and row created
        kAlbumKnown = 1,       // the album has a row already
        kNewAlbumFailed = 2,   // new album whose set-up failed
        kRenameFailed = 3,     // renamed, but folder or rows could not follow
        kRenamed = 4,          // renamed; folder and rows changed
        kSameName = 5,         // same name as stored
    };

    AlbumProcessor();
    ~AlbumProcessor();
    AlbumProcessor(const AlbumProcessor&) = delete;
    AlbumProcessor& operator=(const AlbumProcessor&) = delete;

    // Stores the three texts and gives the connection string to the database.
    // The processor writes through the run's open channel and never opens or
    // closes it.
    void initialize(const std::string& connectionString, const std::string& authToken, const std::string& dataUrl);

    // The albums in ascending update order (as the album list download gives
    // them) and the backup-from date.
    void processAlbum(std::multimap<Poco::DateTime, Album> albums, Poco::DateTime backupFrom);

    // This processor's lookups go through the owner's connection to the item
    // database (same file), seeing its uncommitted rows.
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner);

    // The album's media folder entry in the service folder's Data.xml, with
    // the photo as its latest item. Catches nothing.
    void writeMediaXML(Album album, Photo photo);

    // --- Steps of the album run (public for tests) ---

    // The album's title becomes its folder name when it is new.
    int isNewAlbum(Album& album, const std::string& storedName);
    // The album's title becomes its folder name on the drive.
    int isAlbumRenamed(Album& album, const std::string& storedName);
    // True when the photo was saved on the drive.
    bool ProcessPhoto(Album album, Photo photo, bool isUpdated, bool& factoryRegistered);
    // Sets the album's image extension from the picture that arrived.
    void downloadCoverImage(Album& album, bool& factoryRegistered);

private:
    // The album's cover and the first page of the album listed after it go
    // on the read-ahead connection.
    void sendCoverAndNextPageAhead(const Album& album, std::multimap<Poco::DateTime, Album>::const_iterator listedAlbum,
                                   const std::multimap<Poco::DateTime, Album>& albums);

    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    std::unique_ptr<PicasaDbInterface> m_dbInterface;
    std::string m_connectionString;
    std::string m_authToken;
    std::string m_dataUrl;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Picasa
