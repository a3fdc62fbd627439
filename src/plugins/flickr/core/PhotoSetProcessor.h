#pragma once
#include "plugins/flickr/core/FlickrDbInterface.h"
#include "plugins/flickr/core/Photo.h"
#include "plugins/flickr/core/PhotoSet.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/DateTime.h>

#include <map>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Flickr {

class DownloadPhotoListActivity;

// Works through the user's photo sets in one backup: lists each set's new
// and updated items, keeps the set's folder on the drive in step with the
// service (created for a new set, renamed for a renamed one, with their
// rows), hands every new or edited item to a MediaDownloadActivity and
// writes the set's entry into the Data.xml of the plug-in's folder. Nothing
// the service stopped listing is deleted.
//
// Order: construct, initialize, processPhotoSet once (or writeDataXML),
// destroy. Runs on the backup thread; the stop flag is polled before every
// set and item.
class PhotoSetProcessor {
public:
    enum SetCheck {
        kNewSetCreated = 0,
        kSetKnown = 1,
        kNewSetFailed = 2,
        kRenameFailed = 3,
        kRenamed = 4,
        kSameName = 5,
    };

    explicit PhotoSetProcessor(std::string& callerText);
    ~PhotoSetProcessor();
    PhotoSetProcessor(const PhotoSetProcessor&) = delete;
    PhotoSetProcessor& operator=(const PhotoSetProcessor&) = delete;

    void initialize(std::string connectionString, std::string authToken, std::string apiKey, std::string apiSecret,
                    std::string dataUrl, std::string mediaToBackup);
    void processPhotoSet(std::multimap<std::string, PhotoSet> photoSets, Poco::DateTime backupFrom);
    // The set's folder entry in the plug-in folder's Data.xml.
    void writeDataXML(PhotoSet set, Photo photo, std::string coverImageName, std::string coverImageExtension);

    // --- Steps (public for tests) ---
    int isNewPhotoSet(PhotoSet& set, const std::string& storedName);
    int isPhotoSetRenamed(PhotoSet& set, const std::string& storedName);
    // True when the extension (after the first ".") names a video type.
    static bool isVideo(const std::string& title);
    void ProcessPhoto(PhotoSet& set, Photo& photo, bool edited, bool titleChanged, bool known, bool& factoryRegistered);

    // The processor's item database access (an activity lends it its own
    // connection, with its uncommitted rows).
    FlickrDbInterface& database() { return m_dbInterface; }

    // The set's cover path as its entry names it.
    static std::string coverImagePath(const PhotoSet& set, const std::string& thumbnailToken,
                                      const std::string& coverImageName, const std::string& coverImageExtension);

private:
    // The rows of a set's items, by item id, read in one statement.
    using StoredRows = std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState>;
    // What an item's row says: its stored title (empty: no row) and time.
    struct StoredItem {
        std::string name;
        std::string updated;
    };

    // The items of a set to be fetched, by item id, with their sizes: the
    // item completed, or nothing when its sizes failed.
    using SizedItems = std::map<std::string, std::optional<Photo>>;

    // True when the item's row is missing or older than the listing (a
    // failed lookup: false).
    bool toBeFetched(StoredRows& stored, const Photo& listed);
    // Asks for the sizes of the items to be fetched, before the first of
    // them is: a request to the service while media are on their way would
    // wait behind them. Items stored unchanged are not asked for.
    // photosOnly: items titled as videos are left out, as the photo pass
    // leaves them.
    void askSizesAhead(DownloadPhotoListActivity& list, const std::multimap<Poco::DateTime, Photo>& items,
                       bool photosOnly, StoredRows& stored, SizedItems& sized);
    // One item: new, edited or unchanged by its stored row; fetched with the
    // sizes asked for ahead. next: the item listed after it (or null), sent
    // for ahead while this one is written.
    void decide(PhotoSet& set, const Photo& listed, const Photo* next, const std::string& word, StoredRows& stored,
                SizedItems& sized, bool& factoryRegistered);
    // The item's row from the set's rows, else looked up alone (and kept
    // with them); nothing when that lookup failed.
    std::optional<StoredItem> storedItem(StoredRows& stored, const std::string& itemId);

    Kelvoda_Plugin_Core::HostServiceClientMac m_hostClient;
    FlickrDbInterface m_dbInterface;
    std::string m_connectionString;
    std::string m_authToken;
    std::string m_apiKey;
    std::string m_apiSecret;
    std::string m_dataUrl;
    std::string& m_callerText;
    std::string m_mediaToBackup;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Flickr
