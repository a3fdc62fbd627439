#pragma once
#include "plugins/flickr/core/FlickrDbInterface.h"
#include "plugins/flickr/core/Photo.h"
#include "plugins/flickr/core/PhotoSet.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <string>

namespace Kelvoda_Plugin_Flickr {

// Stores one photo or video of one set: the media file, its thumbnail (whose
// close hands over the item's Data.xml entry), the item's row and, for a
// real set, the set's folder entry. An edited item's previous files are
// moved aside under "_Old" names and removed once the new files stand whole
// (before the row is updated), or get their names back when anything before
// fails.
//
// One activity per item: construct, registerFactory (first item only),
// initialize, setData, runActivity, tearDown, read the results, destroy.
class MediaDownloadActivity {
public:
    static constexpr int kStored = 6;
    static constexpr int kNotStored = 7;
    static constexpr int kChunkSize = 8192;
    // What Flickr drives have always appended to an edited item's old files.
    static constexpr const char* kSetAsideSuffix = "_Old";
    // Requests of one redirect chain at most.
    static constexpr int kMaxChainRequests = 5;

    MediaDownloadActivity();
    ~MediaDownloadActivity();
    MediaDownloadActivity(const MediaDownloadActivity&) = delete;
    MediaDownloadActivity& operator=(const MediaDownloadActivity&) = delete;

    void registerFactory();
    // Sends for the item's media and thumbnail ahead of their turn on the
    // plug-in's connections (within the read-ahead's bounds), so that they are
    // on their way while the item before is still written; the item's own
    // download of the same address takes the answer.
    static void readAhead(const Photo& photo);
    void initialize(const std::string& connectionString);
    // The activity's lookups and rows go through the owner's connection.
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(m_dbInterface); }
    void setData(PhotoSet set, Photo photo, bool edited, bool titleChanged, bool known);
    // Stores the item; lets no Poco exception out.
    void runActivity();
    void tearDown();

    std::string getImageExtension() const { return m_photo.getImageExtension(); }
    std::string getCoverImageName() const { return m_coverImageName; }
    std::string getCoverImageExtension() const { return m_coverImageExtension; }

    // The name of an item's thumbnail: base, "_", photo id, ".", extension;
    // the base is cut (never inside a character) so the name fits a drive.
    static std::string thumbnailLeaf(const std::string& base, const std::string& photoId, const std::string& extension);

    // --- Transfer ---
    // kStored or kNotStored, after the attempts ChannelDownload's rule allows.
    int tryDownload(const std::string& url, const std::string& fileName, bool isThumbnail);
    // One attempt: open, downloadMedia, close (with the entry, for a thumbnail).
    Kelvoda_Plugin_Core::ChannelDownload::Outcome download(const std::string& url, const std::string& fileName,
                                                           bool isThumbnail, int attempt);
    // The address's redirect chain, then the body into the open file.
    Kelvoda_Plugin_Core::ChannelDownload::Outcome downloadMedia(const std::string& url, long handle, bool isThumbnail,
                                                                int attempt);

    bool openFile(const std::string& fileName, long handle);
    bool closeFile(long handle, const std::string& entry, int length);
    bool deleteFile(long handle);
    bool deleteFile(const std::string& path);
    bool renameFile(const std::string& oldPath, const std::string& newPath);

    // The item's Data.xml entry, as the thumbnail's close hands it over.
    std::string itemDataXmlEntry();

    const Photo& photo() const { return m_photo; }
    const std::string& mainMediaType() const { return m_mainMediaType; }

private:
    std::string folderPrefix() const;

    // The item an attempt fetches, as its failure names it.
    std::string itemName(bool isThumbnail) const;

    PhotoSet m_set;
    Photo m_photo;
    // The title the service lists, before it becomes a file name.
    std::string m_listedTitle;
    bool m_edited = false;
    bool m_titleChanged = false;
    bool m_known = false;
    std::string m_connectionString;
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostClient;
    FlickrDbInterface m_dbInterface;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    std::string m_coverImageName;
    std::string m_coverImageExtension;
    std::string m_mainMediaType;
    // The file the current attempt writes, and why it was not fetched (empty
    // when it was, or when the reason is recorded elsewhere).
    std::string m_fileName;
    std::string m_failure;
    // The content type and address the media file was fetched with.
    std::string m_fetchedType;
    std::string m_fetchedUrl;
};

}  // namespace Kelvoda_Plugin_Flickr
