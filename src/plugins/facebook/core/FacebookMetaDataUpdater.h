#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/MediaRecords.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/DateTime.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Kelvoda_Plugin_Facebook {

// After the wall run: asks the service again for every stored album and
// video, and for the stored photos of every album whose listing shows a
// change since their details were read; for each item whose details changed
// since its hash was stored it asks the channel to rewrite the entry nodes
// that show it (its own entry and those of the wall posts that show it) and
// stores the new hash. The IN lists go out in groups of at most 200 ids.
class FacebookMetaDataUpdater {
public:
    FacebookMetaDataUpdater();

    void initialize(const std::string& connectionString, const std::string& accessToken, const std::string& dataUrl);
    // The albums whose photos this run's photo step found or brought all on
    // the drive: only such an album gets its last update stored once its
    // photos' details were read (so both steps pass it by next time).
    void setAlbumsInFull(std::set<std::string> albums) { m_albumsInFull = std::move(albums); }
    // "Images": albums, then photos; "Videos": videos; anything else: nothing.
    void updateMetaData(const std::string& type);
    void updateAlbumMetadata();
    void updatePhotoMetadata();
    void updateVideoMetadata();

    void getUpdatedAlbums(const std::vector<std::string>& ids, std::map<std::string, Album>& changed);
    void parseAlbumData(const std::string& answer, std::map<std::string, Album>& changed);
    // True when every request was answered (none is sent without names).
    bool getUpdatedPhotos(const std::vector<std::string>& names, std::map<std::string, Photo>& changed);
    void parsePhotoData(const std::string& answer);
    void parsePhotoTags(const std::string& answer);
    void setTags();
    void getUpdatedVideos(const std::vector<std::string>& ids, std::map<std::string, Video>& changed);
    void parseVideoData(const std::string& answer);
    void parseVideoTags(const std::string& answer);
    void parseUserNamesInTag(const std::string& answer);
    void setVideoTags();

    void updateThumbnailTag(const std::string& postId, const std::string& albumId, const std::string& wallDocument);
    void updateSourceTag(const std::string& postId, const std::string& albumId, const std::string& wallDocument);
    std::string getNewNodeValue(const std::string& oldValue, const std::string& name, const std::string& separator);
    static std::string getFormattedTags(const std::vector<std::string>& tags);
    // The post ids of a WallID list, each ended by ";" (text after the last
    // ";" is not one).
    static std::vector<std::string> wallPostIds(const std::string& wallIdList);
    // The ids of a quoted list ('a','b',).
    static std::vector<std::string> idsOf(const std::string& quotedList);

private:
    // One request per group (one with an empty list when there is no id).
    void perBatch(const std::vector<std::string>& ids, const std::string& quote,
                  const std::function<void(const std::string& list)>& request);
    void updateNode(const std::string& document, const std::string& node, const std::string& value,
                    const std::string& id);

    FacebookDbInterface m_dbInterface;
    std::string m_connectionString;
    std::string m_accessToken;
    std::string m_dataUrl;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    // The last update of every album the album answer listed.
    std::map<std::string, Poco::DateTime> m_listedAlbums;
    std::set<std::string> m_albumsInFull;
    std::map<std::string, Photo> m_photos;
    std::multimap<std::string, std::string> m_photoTags;
    std::map<std::string, Video> m_videos;
    std::multimap<std::string, std::string> m_videoTags;
    std::multimap<std::string, std::string> m_tagNames;
    std::map<std::string, std::string> m_userNames;
};

}  // namespace Kelvoda_Plugin_Facebook
