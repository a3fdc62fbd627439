/*
 * Runs the backup of one data type per method and holds the per-run values each of them needs. The
 * photo, video, friend and wall runs share one shape: a list activity gets the connection values
 * and the date, is started, waited for and stopped, and its result goes to a processor unless the
 * user stopped the backup or the list is empty. The message run does its work in one call instead.
 * The photo run leaves behind the set of albums in full, which the wall run hands to the updater,
 * so photos have to run before wall posts.
 */
#include "plugins/facebook/core/FacebookPluginCore.h"

#include "plugins/facebook/core/AlbumProcessor.h"
#include "plugins/facebook/core/ContactProcessor.h"
#include "plugins/facebook/core/DownloadAlbumListActivity.h"
#include "plugins/facebook/core/DownloadContactListActivity.h"
#include "plugins/facebook/core/DownloadMessageListActivityV2.h"
#include "plugins/facebook/core/DownloadVideoListActivityV2.h"
#include "plugins/facebook/core/DownloadWallMessageListActivity.h"
#include "plugins/facebook/core/FacebookMetaDataUpdater.h"
#include "plugins/facebook/core/FolderSummary.h"
#include "plugins/facebook/core/VideoProcessor.h"
#include "plugins/facebook/core/WallMessageProcessor.h"
#include "plugins/facebook/core/WallMessageResources.h"

#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <vector>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

// The two folders are joined differently: configFolder is put straight before the file name, so it
// has to end with its own separator, while logFolder gets a "/" here.
FacebookPluginCore::FacebookPluginCore(const std::string& logFolder, const std::string& configFolder)
    : Kelvoda_Plugin_Core::PluginCore(configFolder + kConfigFileName, logFolder + "/" + kLogFileName) {
    initialize();
}

FacebookPluginCore::~FacebookPluginCore() = default;

// Cuts one name off the front per pass. "Images;Videos;" gives Photos and Videos, and
// "Images;Photos;" gives Photos once, because emplace leaves an existing key alone. Text after the
// last ";" is dropped, so a list without any ";" gives an empty map.
std::map<std::string, std::string> FacebookPluginCore::splitDataTypes(const std::string& list) {
    std::map<std::string, std::string> types;
    std::string rest = list;
    for (std::size_t semicolon = rest.find(';'); semicolon != std::string::npos; semicolon = rest.find(';')) {
        std::string name = rest.substr(0, semicolon);
        if (name == "Images") name = "Photos";
        types.emplace(name, name);
        rest.erase(0, semicolon + 1);
    }
    return types;
}

void FacebookPluginCore::backupImages(Poco::DateTime since) {
    DownloadAlbumListActivity albumList;
    albumList.setData(getDataURL(), getAuthToken(), getDBConnectionString(), since);
    albumList.m_bStatus = true;
    albumList.start();
    // Blocks until the shared default pool has no running work left, other users of that pool
    // included. The list is read only after this and stop().
    Poco::ThreadPool::defaultPool().joinAll();
    albumList.stop();
    // Leaving here or on an empty list keeps m_albumsInFull as it was, which is empty after
    // beginRun().
    if (HostServiceUsageParams::getInstance()->isBackupStopped()) return;
    const std::multimap<Poco::DateTime, Album> albums = albumList.getAlbums();
    if (albums.empty()) return;
    WallMessageResources resources;
    resources.setPostID("");
    AlbumProcessor processor;
    processor.initialize(getDataURL(), getDBConnectionString(), getAuthToken(), resources);
    processor.processAlbum(albums, since);
    // Replaces the set instead of adding to it, so it describes the latest photo run only.
    m_albumsInFull = processor.albumsInFull();
}

void FacebookPluginCore::backupVideos(Poco::DateTime since) {
    DownloadVideoListActivityV2 videoList;
    videoList.setData(getDataURL(), getAuthToken(), getDBConnectionString(), since);
    videoList.m_bStatus = true;
    videoList.start();
    Poco::ThreadPool::defaultPool().joinAll();
    videoList.stop();
    if (HostServiceUsageParams::getInstance()->isBackupStopped()) return;
    const std::multimap<Poco::DateTime, Video> videos = videoList.getVideos();
    if (videos.empty()) return;
    WallMessageResources resources;
    resources.setPostID("");
    VideoProcessor processor;
    processor.initialize(getDBConnectionString(), getAuthToken(), resources);
    processor.processVideo(videos, since);
}

void FacebookPluginCore::backupFriends(Poco::DateTime since) {
    DownloadContactListActivity contactList;
    contactList.setData(getDataURL(), getAuthToken(), getDBConnectionString(), since);
    contactList.start();
    Poco::ThreadPool::defaultPool().joinAll();
    contactList.stop();
    if (HostServiceUsageParams::getInstance()->isBackupStopped()) return;
    const std::multimap<Poco::DateTime, Contact> contacts = contactList.getContacts();
    if (contacts.empty()) return;
    ContactProcessor processor;
    processor.initialize(getDBConnectionString(), getAuthToken());
    processor.processContact(contacts, since);
}

void FacebookPluginCore::backupMessages(Poco::DateTime since) {
    DownloadMessageListActivityV2 messageList;
    // The date comes before the connection string here, the reverse of the other activities'
    // setData.
    messageList.setData(getDataURL(), getAuthToken(), since, getDBConnectionString());
    messageList.runActivity();
}

void FacebookPluginCore::backupWallMessages(Poco::DateTime since) {
    DownloadWallMessageListActivity wallList;
    wallList.setData(getDataURL(), getAuthToken(), getDBConnectionString(), since);
    wallList.start();
    Poco::ThreadPool::defaultPool().joinAll();
    wallList.stop();
    if (HostServiceUsageParams::getInstance()->isBackupStopped()) return;
    std::map<std::string, WallMessageResources> posts = wallList.getWallMessageList();
    // An empty list skips the processor but must not return, as the updater below has to run
    // either way.
    if (!posts.empty()) {
        WallMessageProcessor processor;
        processor.initialize(getDataURL(), getDBConnectionString(), getAuthToken(), wallList.getWallMessageResponse(),
                             since);
        processor.processWallMessage(posts);
    }
    // The stored albums, photos and videos asked for again, with or without posts.
    FacebookMetaDataUpdater updater;
    updater.initialize(getDBConnectionString(), getAuthToken(), getDataURL());
    // Has to come before the "Images" update, which consults this set when it decides whether an
    // album's last update may be stored.
    updater.setAlbumsInFull(m_albumsInFull);
    updater.updateMetaData("Videos");
    updater.updateMetaData("Images");
}

void FacebookPluginCore::saveFolderDataXML(const std::string& folderName, const std::string& latestItem,
                                           Poco::DateTime latestDate) {
    FolderSummary::saveFolderDataXML(getDBConnectionString(), folderName, latestItem, latestDate,
                                     FolderSummary::DateText::Formatted);
}

}  // namespace Kelvoda_Plugin_Facebook
