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

// The wall backup after the post list: backs up what the posts carry
// (albums of the owner's photos, the owner's videos, pictures of other
// people's photos, links, other people's videos, commenters and likers),
// then writes each new or changed post as one XML file with its entry in
// the wall folder's Data.xml and its row. Order: initialize,
// processWallMessage once.
class WallMessageProcessor {
public:
    enum { kFoldersFailed = 2, kFoldersCreated = 3, kFoldersKnown = 4 };

    WallMessageProcessor();
    WallMessageProcessor(const WallMessageProcessor&) = delete;
    WallMessageProcessor& operator=(const WallMessageProcessor&) = delete;

    void initialize(const std::string& dataUrl, const std::string& connectionString, const std::string& accessToken,
                    const std::string& reply, Poco::DateTime since);
    void processWallMessage(std::map<std::string, WallMessageResources>& posts);
    int isWallMessagesDirectoryExists();
    // Sends the requests of the medium's wall pictures ahead of their turn
    // when its rows say the turn will fetch them.
    void readAheadPicture(const WallMessageResources& post, const WallMessageStreamMedia& media);
    // Whether the id has a row: the wall pictures' rows read at the run's
    // start, else a lookup of its own.
    bool isStored(const std::string& id);
    void processAttachment(WallMessageResources post, WallMessageStreamMedia& media, bool& factoryRegistered,
                           bool singlePicture);
    int processWallAlbum(const std::string& albumId, Poco::DateTime since, WallMessageResources post);
    int tryGettingAlbumDetails(const std::string& albumId, Poco::DateTime since,
                               std::multimap<Poco::DateTime, Album>& albums);
    int getAlbumDetails(const std::string& albumId, Poco::DateTime since, std::multimap<Poco::DateTime, Album>& albums,
                        int attempt);
    int tryGettingVideoTitle(Video& video);
    int getVideoTitle(Video& video, int attempt);
    void parseTitle(const std::string& reply, Video& video);
    void processWallVideo(Video& video, bool& factoryRegistered, WallMessageResources post);

    // The post files, entries and rows of the new and changed posts.
    void writeWallMessageXML(std::map<std::string, WallMessageResources> posts);
    // One post's entry (with its name lookups and picture downloads).
    std::string writeWallDataXML(WallMessageResources post);
    void saveFolderDataXML(const std::string& connectionString, const std::string& folderName,
                           const std::string& latestItem, Poco::DateTime latestDate);

    std::string getUserName(const std::string& userId);
    std::string tryGettingUserName(const std::string& userId);
    std::string downloadActorPhoto(const std::string& userId, Poco::DateTime created);
    std::string downloadIcon(const std::string& iconId, const std::string& iconUrl, Poco::DateTime created);

    // Every line feed as "~~".
    static std::string replaceLineFeed(const std::string& text);
    // Every "&" as "&amp;" (an existing "&amp;" included).
    static std::string normalizeURL(const std::string& text);
    // The text without the suffix, when it ends in it.
    static std::string withoutSuffix(const std::string& text, const std::string& suffix);

private:
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    FacebookDbInterface m_dbInterface;
    std::string m_dataUrl;
    std::string m_connectionString;
    std::string m_reply;
    std::string m_accessToken;
    Poco::DateTime m_since;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    // The ids of the wall pictures' rows when processWallMessage began.
    std::set<std::string> m_storedPictures;
};

}  // namespace Kelvoda_Plugin_Facebook
