#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/MediaRecords.h"
#include "plugins/facebook/core/WallMessageResources.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/DateTime.h>

#include <map>
#include <set>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// Brings the listed albums onto the drive: tells new, renamed and known
// albums apart by their rows, creates or renames their folders below the
// photos folder, fetches the photo list of each album not shown unchanged and
// hands new and changed photos to a PhotoDownloadActivity. Albums the service
// stopped listing stay.
// Order: construct, initialize, processAlbum (or writeFolderDataXML).
class AlbumProcessor {
public:
    // Outcomes of the steps.
    enum Check {
        kNewAlbumCreated = 0,
        kAlbumKnown = 1,
        kNewAlbumFailed = 2,
        kRenameFailed = 3,
        kRenamed = 4,
        kSameName = 5,
        kImagesFolderFailed = 8,
        kImagesFolderCreated = 9,
        kImagesFolderKnown = 10,
    };

    AlbumProcessor();
    AlbumProcessor(const AlbumProcessor&) = delete;
    AlbumProcessor& operator=(const AlbumProcessor&) = delete;

    // Keeps the values. The processor writes through the run's open channel
    // and never opens or closes it.
    void initialize(const std::string& dataUrl, const std::string& connectionString, const std::string& accessToken,
                    WallMessageResources resources);
    void processAlbum(std::multimap<Poco::DateTime, Album> albums, Poco::DateTime since);
    // The album's entry in the photos folder's Data.xml, with the photo as
    // its latest item and the cover named when the id is not empty.
    void writeFolderDataXML(Album album, Photo photo, const std::string& coverPid);
    int getImageCount() const { return m_imageCount; }
    // The albums of the last processAlbum whose photos are all on the drive
    // as listed: shown unchanged, or listed in full with every new or changed
    // photo stored.
    const std::set<std::string>& albumsInFull() const { return m_albumsInFull; }

    // This processor's queries go through the owner's connection.
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(m_dbInterface); }

    int isImagesDirectoryExists();
    int isNewAlbum(Album& album, const std::string& storedName);
    int isAlbumRenamed(Album& album, const std::string& storedName);
    // The listing shows a known album as it was when its photos were stored:
    // the same name and last update (an edit of any of its photos moves it),
    // and no more photos than it has rows. Its photo list brings nothing.
    bool isAlbumUnchanged(const Album& album, const std::string& storedName);
    // True when the photo's files, entry and row are in place.
    bool processPhoto(Album& album, const Photo& photo, bool isUpdated, bool& factoryRegistered);
    // The summary entries an album's stored photos change: the photos
    // folder's in the service folder's Data.xml and the album's in the photos
    // folder's, with the photo as its latest item (the album as it was when
    // that photo was stored).
    void writeAlbumSummaries(const Album& album, const Photo& latest);

private:
    std::string channelStep(const std::function<void(std::string&, std::string&, std::string&)>& step);

    int m_imageCount = 0;
    std::set<std::string> m_albumsInFull;
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    FacebookDbInterface m_dbInterface;
    std::string m_connectionString;
    std::string m_accessToken;
    std::string m_dataUrl;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    WallMessageResources m_resources;
};

}  // namespace Kelvoda_Plugin_Facebook
