/*
 * Brings the catalogue documents of earlier backups up to date when names, captions, descriptions
 * or tags have changed at the service. updateMetaData runs albums then photos, or videos: stored
 * ids go out in batched queries, the parsers gather the answers, and an MD5 of the descriptive
 * text is compared with the stored one. Items that differ have nodes rewritten in the Data.xml
 * documents, and a new hash is stored only after that. initialize must come first, and the album
 * pass before the photo pass, which relies on the album dates it gathers. A raised stop flag ends
 * parsing early.
 */
#include "plugins/facebook/core/FacebookMetaDataUpdater.h"

#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/FqlDocument.h"
#include "plugins/facebook/core/FqlRequest.h"
#include "plugins/facebook/core/FqlSaxHandler.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/Utils.h"

#include <Poco/Exception.h>

#include <map>
#include <set>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::Utils;

namespace Kelvoda_Plugin_Facebook {

namespace {

// The query texts here are already URL-encoded and end inside an open IN list: the sender appends
// the quoted ids and the closing bracket. Encoding them again would break them. A column added
// here has no effect until the matching parser reads it.
const char* const kAlbumsQuery =
    "?query=SELECT+aid%2C+cover_pid%2C+name%2C+created%2C+modified%2C+description%2C+location%2C+size%2C+link%2C+"
    "visible%2C+modified_major%2C+type%2C+object_id+FROM+album+WHERE+aid%20in%20(";
const char* const kPhotosQuery =
    "?query=Select%20pid%2C%20aid%2C%20src_big%2C%20src_big_height%2C%20src_big_width%2C%20caption%2C%20created%2C%"
    "20src_small%2C%20modified%2C%20object_id%20from%20photo%20where%20pid%20in%20(";
const char* const kPhotoTagsQuery =
    "?query=Select%20pid%2C%20subject%2C%20text%2C%20xcoord%2C%20ycoord%2C%20created%20from%20photo_tag%20where%"
    "20pid%20in%20(";
const char* const kVideosQuery =
    "?query=Select%20vid%2C%20title%2C%20description%2C%20thumbnail_link%2C%20src%2C%20src_hq%2C%20updated_time%2C%"
    "20created_time%20from%20video%20where%20vid%20in%20(";
const char* const kVideoTagsQuery =
    "?query=Select%20vid%2Csubject%2Cupdated_time%2Ccreated_time%20FROM%20video_tag%20WHERE%20vid%20In(";
const char* const kUsersQuery =
    "?query=SELECT%20uid%2Cname%2Cemail%2Ccontact_email%20FROM%20user%20WHERE%20uid%20IN%20(";

// The folder names, the plug-in root and the stop flag all come from this one shared object, so a
// stop raised elsewhere is seen here at the next check.
HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }
bool stopped() { return params().isBackupStopped(); }

// Bundles what differs between the queries: the texts for a failure and whether to pause before
// reading the answer. keepAlive stays on unless the caller turns it off, as the video list does.
FqlRequest::CallSite site(const char* failure, const char* prefix, bool pause, bool keepAlive = true) {
    FqlRequest::CallSite s;
    s.failureMessage = failure;
    s.reportPrefix = prefix;
    s.pause = pause;
    s.keepAlive = keepAlive;
    return s;
}

}  // namespace

FacebookMetaDataUpdater::FacebookMetaDataUpdater() : m_exceptionHandler("Facebook") {}

// Needed before updateMetaData: the queries use the address and token kept here, and the database
// lookups use the connection string passed on to m_dbInterface.
void FacebookMetaDataUpdater::initialize(const std::string& connectionString, const std::string& accessToken,
                                         const std::string& dataUrl) {
    m_connectionString = connectionString;
    m_accessToken = accessToken;
    m_dataUrl = dataUrl;
    m_dbInterface.setConnectionString(connectionString);
}

// Albums go first because parsing them fills m_listedAlbums, from which the photo pass decides
// which photos it can leave out. Any other type does nothing.
void FacebookMetaDataUpdater::updateMetaData(const std::string& type) {
    if (type == "Images") {
        updateAlbumMetadata();
        updatePhotoMetadata();
    } else if (type == "Videos") {
        updateVideoMetadata();
    }
}

// Splits the text getAllIDsByType builds, in which each value is followed by a comma: "'12','34',"
// gives 12 and 34. Text after the last comma is dropped, so the trailing comma is required, and an
// id must not contain a comma itself.
std::vector<std::string> FacebookMetaDataUpdater::idsOf(const std::string& quotedList) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    for (auto comma = quotedList.find(','); comma != std::string::npos; comma = quotedList.find(',', start)) {
        std::string id = quotedList.substr(start, comma - start);
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        if (id.size() >= 2 && id.front() == '\'' && id.back() == '\'') id = id.substr(1, id.size() - 2);
        ids.push_back(id);
        start = comma + 1;
    }
    return ids;
}

// Each id must be closed by a semicolon: "12;34;" gives 12 and 34, while "12;34" gives only 12. An
// empty list gives no ids, which callers take as "not shown on the wall".
std::vector<std::string> FacebookMetaDataUpdater::wallPostIds(const std::string& wallIdList) {
    std::vector<std::string> ids;
    std::string rest = wallIdList;
    for (auto semicolon = rest.find(';'); semicolon != std::string::npos; semicolon = rest.find(';')) {
        ids.push_back(rest.substr(0, semicolon));
        rest.erase(0, semicolon + 1);
    }
    return ids;
}

// Text for the tags node: Ann and Bob become "Ann, Bob", and no tags give an empty text. The
// hashes join the tags without this separator, so this result must not be used for them.
std::string FacebookMetaDataUpdater::getFormattedTags(const std::vector<std::string>& tags) {
    std::string text;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) text += ", ";
        text += tags[i];
    }
    return text;
}

// Swaps the folder in a stored link and keeps the end of the path from the separator on. With
// "Images" as the ImagesKey value, "../Images/Old/a.jpg", the name New and the separator "/" give
// "../Images/New/a.jpg". If the separator is not found, the result is the folder path alone; if
// the folder name lookup throws, the old value is returned.
std::string FacebookMetaDataUpdater::getNewNodeValue(const std::string& oldValue, const std::string& name,
                                                     const std::string& separator) {
    try {
        // The last occurrence counts, so with "/" only the file name survives and the old folder
        // in front of it is dropped.
        const auto at = separator.empty() ? std::string::npos : oldValue.rfind(separator);
        const std::string tail = at == std::string::npos ? std::string() : oldValue.substr(at);
        return "../" + params().getValue("ImagesKey") + "/" + name + tail;
    } catch (const Poco::Exception&) {
        return oldValue;
    }
}

// Calls the request once per group with the group's ids already quoted and joined. The request
// closes over whatever it fills, so results of all groups add up in the same place.
void FacebookMetaDataUpdater::perBatch(const std::vector<std::string>& ids, const std::string& quote,
                                       const std::function<void(const std::string& list)>& request) {
    const auto groups = FqlRequest::batches(ids);
    // Without any group the request still runs once, with an empty list. Callers that want no
    // query in that case loop over the batches themselves, as the photo and user name queries do.
    if (groups.empty()) {
        request("");
        return;
    }
    for (const auto& group : groups) request(FqlRequest::quotedList(group, quote));
}

// Sets one node of the entry with the given id. The three answer texts are not passed back, so
// callers go on to the next node whatever the service answered.
void FacebookMetaDataUpdater::updateNode(const std::string& document, const std::string& node, const std::string& value,
                                         const std::string& id) {
    std::string result, status, error;
    m_hostServiceClient.updateMetadata(document, node, value, id, result, status, error);
}

// Rewrites the wall entries that show a changed album. The album's own folder name is taken from
// the database, not from the answer, so the links match what is stored on the drive.
void FacebookMetaDataUpdater::updateAlbumMetadata() {
    std::map<std::string, Album> changed;
    getUpdatedAlbums(idsOf(m_dbInterface.getAllIDsByType("FacebookAlbum")), changed);
    for (const auto& [aid, album] : changed) {
        const std::string photos = params().getValue("ImagesKey");
        const std::string wallDocument =
            params().getPluginRoot() + "/" + params().getValue("WallMessagesKey") + "/Data.xml";
        const auto posts = wallPostIds(m_dbInterface.getExistingWallIDByItemID(aid));
        if (posts.empty()) continue;
        const std::string folder = m_dbInterface.getDerivedItemNamebyID(aid);
        // An album can be shown in several posts, and each post has its own entry in the one wall
        // document, so the name, link, thumbnail and source are set once per post.
        for (const std::string& post : posts) {
            updateNode(wallDocument, "attachments/attachment/name", folder, post);
            updateNode(wallDocument, "sourceLink", "../" + photos + "/" + folder, post);
            updateThumbnailTag(post, aid, wallDocument);
            updateSourceTag(post, aid, wallDocument);
        }
        // Stored after the nodes are written, so a run that breaks off earlier still sees the
        // album as changed. The text must be built exactly as in parseAlbumData, name then
        // description, or the comparison there would never match.
        m_dbInterface.updateHashValue(aid, m_dbInterface.createHashValue(album.getName() + album.getDescription()));
    }
}

// Asks for the stored albums batch by batch. Each try that gets an answer hands it to
// parseAlbumData, which adds to both the map given here and m_listedAlbums.
void FacebookMetaDataUpdater::getUpdatedAlbums(const std::vector<std::string>& ids,
                                               std::map<std::string, Album>& changed) {
    perBatch(ids, "'", [&](const std::string& list) {
        FqlRequest::retry([&](int attempt) {
            return FqlRequest::send(m_dataUrl, kAlbumsQuery + list + ")", m_accessToken,
                                    site("UNABLE TO DOWNLOAD ALBUM. Response Status : ",
                                         "Exception occurred in getUpdatedAlbums() : ", false),
                                    attempt, m_exceptionHandler,
                                    [&](const std::string& body) { parseAlbumData(body, changed); });
        });
    });
}

// Puts only albums whose name or description differs from the stored hash into the map, but notes
// the update time of unchanged ones too, since the photo pass needs it.
void FacebookMetaDataUpdater::parseAlbumData(const std::string& answer, std::map<std::string, Album>& changed) {
    try {
        // Stands in for a date that is present but empty. A date element that is missing leaves
        // the album's own default untouched.
        const Poco::DateTime fallback(2003, 1, 1);
        const FqlDocument document(answer);
        for (Poco::XML::Element* element : document.elements("album")) {
            if (stopped()) break;
            Album album;
            bool present = false;
            std::string text = FqlDocument::childText(element, "aid", &present);
            if (present) album.setID(text);
            text = FqlDocument::childText(element, "cover_pid", &present);
            if (present) album.setCoverPID(text);
            text = FqlDocument::childText(element, "name", &present);
            if (present) {
                album.setName(text);
                album.setResourceName(text);
            }
            text = FqlDocument::childText(element, "created", &present);
            if (present) album.setCreatedDateTime(text.empty() ? fallback : epochDate(text));
            text = FqlDocument::childText(element, "modified", &present);
            if (present) {
                album.setModifiedDateTime(text.empty() ? fallback : epochDate(text));
                // Must stay above the hash check, which skips the rest for an unchanged album, and
                // below the reading of aid, which is the key. An empty date is not noted, so the
                // fallback never passes for a real update time and the photos of such an album are
                // still asked for.
                if (!text.empty()) m_listedAlbums.emplace(album.getID(), album.getModifiedDateTime());
            }
            text = FqlDocument::childText(element, "description", &present);
            if (present) album.setDescription(text);
            // Name and description are joined without a separator: "Trip" and "2009" are hashed as
            // "Trip2009". Both must have been read by now; the fields below are read only for a
            // changed album.
            const std::string hash = m_dbInterface.createHashValue(album.getName() + album.getDescription());
            if (hash == m_dbInterface.getHashValueByID(album.getID())) continue;
            text = FqlDocument::childText(element, "location", &present);
            if (present) album.setLocation(text);
            text = FqlDocument::childText(element, "size", &present);
            if (present) album.setNumberOfPhotos(decimalInt(text));
            text = FqlDocument::childText(element, "link", &present);
            if (present) album.setLink(text);
            text = FqlDocument::childText(element, "visible", &present);
            if (present) album.setVisible(text);
            text = FqlDocument::childText(element, "type", &present);
            if (present) album.setType(text);
            text = FqlDocument::childText(element, "object_id", &present);
            if (present) album.setObjectID(text);
            changed.emplace(album.getID(), album);
        }
    } catch (const Poco::Exception& e) {
        // Passes the failure on as a plain Poco::Exception with the same message and code,
        // whatever its class was. Albums added before it stay in the map.
        throw Poco::Exception(e.message(), e.code());
    }
}

void FacebookMetaDataUpdater::updatePhotoMetadata() {
    // An edit of a photo's caption or tags moves its album's last update: a
    // photo is asked for again only when the album answer did not show its
    // album as it was when the photo's details were last read (the update
    // stored with the album). A photo of an album not listed, not stored, or
    // not named by its row is asked for.
    using Kelvoda_Plugin_Core::DbInterface;
    // Read in one statement rather than once per album, and not at all when no album was listed,
    // since the loop below would then have nothing to compare.
    const std::map<std::string, DbInterface::StoredItemState> storedAlbums =
        m_listedAlbums.empty()
            ? std::map<std::string, DbInterface::StoredItemState>()
            : m_dbInterface.getStoredItemStates(DbInterface::StoredItemScope::ItemType, "FacebookAlbum");
    std::set<std::string> unchanged;
    // The albums whose photos are read now, with the update to store for them.
    std::map<std::string, std::string> refreshed;
    // Sorts the listed albums: the same date as stored means its photos can be skipped, and a
    // different one means they are read again. An album without a row lands in neither set, so its
    // photos are asked for but no date is stored.
    for (const auto& [aid, modified] : m_listedAlbums) {
        const auto stored = storedAlbums.find(aid);
        if (stored == storedAlbums.end()) continue;
        // Both sides are compared as text, so the listed date has to go through the same
        // conversion as the stored one. Any difference counts, an older date as well as a newer
        // one.
        const std::string listed = m_dbInterface.convertToString(modified);
        if (listed == stored->second.updatedOn) {
            unchanged.insert(aid);
        } else if (m_albumsInFull.count(aid) != 0) {
            refreshed.emplace(aid, listed);
        }
    }
    std::vector<std::string> names;
    for (const auto& [name, album] : m_dbInterface.getItemNamesWithContainersByType("FacebookPhotos")) {
        // A row with an empty container matches no listed album and so keeps its photo among those
        // asked for.
        if (unchanged.count(album) == 0) names.push_back(name);
    }
    std::map<std::string, Photo> changed;
    // The changed photos found are handled even if some request failed; the answer only decides
    // whether the album dates may be stored at the end.
    const bool answered = getUpdatedPhotos(names, changed);
    for (const auto& [pid, photo] : changed) {
        const std::string photos = params().getValue("ImagesKey");
        const std::string root = params().getPluginRoot();
        const std::string albumDocument =
            root + "/" + photos + "/" + m_dbInterface.getDerivedItemNamebyID(photo.getAlbumID()) + "/Data.xml";
        const std::string wallDocument = root + "/" + params().getValue("WallMessagesKey") + "/Data.xml";
        // The entry is found by the joined id, such as 12_5 for photo 12 of album 5, and not by
        // the bare pid the map is keyed by.
        updateNode(albumDocument, "caption", photo.getCaption(), photo.getID());
        updateNode(albumDocument, "tags", getFormattedTags(photo.getTags()), photo.getID());
        const auto posts = wallPostIds(m_dbInterface.getExistingWallIDByItemID(photo.getID()));
        // The album's document is already updated at this point; what follows concerns a photo
        // that is shown on the wall.
        if (posts.empty()) continue;
        for (const std::string& post : posts) {
            updateNode(wallDocument, "attachments/attachment/description", photo.getCaption(), post);
        }
        // The same text as in getUpdatedPhotos, caption followed by each tag: "Beach" with Ann and
        // Bob gives "BeachAnnBob". If the two places differed, the photo would look changed in
        // each run.
        std::string text = photo.getCaption();
        for (const std::string& tag : photo.getTags()) text += tag;
        m_dbInterface.updateHashValue(photo.getID(), m_dbInterface.createHashValue(text));
    }
    // Only once every photo of those albums was read and handled: a run cut
    // short or a failed request leaves them to be asked for next time.
    if (!answered || stopped()) return;
    for (const auto& [aid, listed] : refreshed) m_dbInterface.updateUpdatedTime(listed, aid);
}

// Reads all photos, then all tags, and only then compares, because the hash covers both. Returns
// true only if every batch of both queries succeeded; with no names nothing is sent.
bool FacebookMetaDataUpdater::getUpdatedPhotos(const std::vector<std::string>& names,
                                               std::map<std::string, Photo>& changed) {
    bool answered = true;
    const auto groups = FqlRequest::batches(names);
    for (const auto& group : groups) {
        const std::string list = FqlRequest::quotedList(group, "'");
        // The request stands on the left of && on purpose: the other way round, one failed batch
        // would keep all later ones from being sent.
        answered = FqlRequest::retry([&](int attempt) {
                       return FqlRequest::send(m_dataUrl, kPhotosQuery + list + ")%3B", m_accessToken,
                                               site("UNABLE TO DOWNLOAD PHOTO LIST. Response Status : ",
                                                    "Exception occurred in getPhotoList() : ", false),
                                               attempt, m_exceptionHandler,
                                               [&](const std::string& body) { parsePhotoData(body); });
                   }) &&
                   answered;
    }
    // Tags come from a query of their own over the same groups of names. A failure here also makes
    // the result false, since captions alone do not show whether a photo is unchanged.
    for (const auto& group : groups) {
        const std::string list = FqlRequest::quotedList(group, "'");
        answered = FqlRequest::retry([&](int attempt) {
                       return FqlRequest::send(
                           m_dataUrl, kPhotoTagsQuery + list + ")", m_accessToken,
                           site("UNABLE TO DOWNLOAD PHOTO LIST", "Exception occurred in getPhotoTags() : ", false),
                           attempt, m_exceptionHandler, [&](const std::string& body) { parsePhotoTags(body); });
                   }) &&
                   answered;
    }
    // Has to run before the hashes are compared; without the tags in place, a tagged photo would
    // be compared by its caption alone.
    setTags();
    // The stored hashes in one statement: a name is not searched for in the
    // whole table once per listed photo. A name missing from them is looked
    // up alone.
    const std::map<std::string, std::string> hashes =
        m_photos.empty() ? std::map<std::string, std::string>() : m_dbInterface.getHashValuesByItemName();
    for (const auto& [id, photo] : m_photos) {
        std::string text = photo.getCaption();
        for (const std::string& tag : photo.getTags()) text += tag;
        const auto found = hashes.find(photo.getResourceID());
        const std::string stored =
            found != hashes.end() ? found->second : m_dbInterface.getHashValueByItemName(photo.getResourceID());
        if (m_dbInterface.createHashValue(text) == stored) continue;
        // Keyed by the bare pid, unlike m_photos. If the same pid came with two albums, as 12_5
        // and 12_6, the first one that differs is kept and the other is ignored.
        changed.emplace(photo.getResourceID(), photo);
    }
    return answered;
}

// Adds the photos of one answer to m_photos, so the batches build up one collection. Whether a
// photo changed is not decided here, because its tags are not known yet.
void FacebookMetaDataUpdater::parsePhotoData(const std::string& answer) {
    try {
        const FqlDocument document(answer);
        for (Poco::XML::Element* element : document.elements("photo")) {
            if (stopped()) break;
            Photo photo;
            bool present = false;
            std::string text = FqlDocument::childText(element, "pid", &present);
            if (present) {
                photo.setID(text);
                photo.setResourceID(text);
            }
            text = FqlDocument::childText(element, "aid", &present);
            if (present) photo.setAlbumID(text);
            text = FqlDocument::childText(element, "src_big", &present);
            if (present) photo.setURL(text);
            text = FqlDocument::childText(element, "src_big_height", &present);
            if (present) photo.setHeight(decimalInt(text));
            text = FqlDocument::childText(element, "src_big_width", &present);
            if (present) photo.setWidth(decimalInt(text));
            text = FqlDocument::childText(element, "caption", &present);
            // Done before the caption is hashed or written, so the stored hash and the document
            // are both based on the converted text.
            if (present) photo.setCaption(Utils::replaceLineFeed(text));
            text = FqlDocument::childText(element, "created", &present);
            if (present) photo.setCreatedDateTime(epochDate(text));
            text = FqlDocument::childText(element, "src_small", &present);
            if (present) photo.setThumbnailURL(text);
            text = FqlDocument::childText(element, "modified", &present);
            if (present) photo.setModifiedDateTime(epochDate(text));
            // The id becomes pid and album joined, so 12 in album 5 is kept as 12_5, while the
            // resource id keeps the bare 12 for matching tags and names. It must follow the
            // reading of both parts.
            photo.setID(photo.getID() + "_" + photo.getAlbumID());
            m_photos.emplace(photo.getID(), photo);
        }
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

// Keeps each tag text under the bare pid the answer gives. It is matched to photos later by
// setTags, so the order in which photo and tag answers arrive does not matter.
void FacebookMetaDataUpdater::parsePhotoTags(const std::string& answer) {
    try {
        const FqlDocument document(answer);
        for (Poco::XML::Element* tag : document.elements("photo_tag")) {
            if (stopped()) break;
            m_photoTags.emplace(FqlDocument::childText(tag, "pid"), FqlDocument::childText(tag, "text"));
        }
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

void FacebookMetaDataUpdater::setTags() {
    // Each tag goes to the first photo (in key order) with its pid.
    std::map<std::string, Photo*> byPid;
    // Built once so that each tag needs only one lookup. The pointers lead into m_photos, which
    // must not lose entries while they are in use.
    for (auto& [id, photo] : m_photos) byPid.emplace(photo.getResourceID(), &photo);
    for (const auto& [pid, text] : m_photoTags) {
        const auto photo = byPid.find(pid);
        if (photo != byPid.end()) photo->second->setTags(text);
    }
}

// Points the thumbnail link of a wall entry at the album's present folder. The part from the
// thumbnail folder on is kept, so with "Thumb" as that folder's name "../Images/Old/Thumb/a.jpg"
// becomes "../Images/New/Thumb/a.jpg".
void FacebookMetaDataUpdater::updateThumbnailTag(const std::string& postId, const std::string& albumId,
                                                 const std::string& wallDocument) {
    std::string value, result, status, error;
    const std::string node = "attachments/attachment/thumbnail";
    m_hostServiceClient.getXMLNodeValue(wallDocument, node, postId, value, result, status, error);
    // Without a value that was really read, the rewrite would find no file name to keep and
    // replace the link with the folder path alone.
    if (status != "SUC") return;
    updateNode(wallDocument, node,
               getNewNodeValue(value, m_dbInterface.getDerivedItemNamebyID(albumId),
                               "/" + params().getValue("ThumbnailKey") + "/"),
               postId);
}

// Works like updateThumbnailTag, but cuts at the last slash, because the picture lies directly in
// the album's folder and only its file name has to be kept.
void FacebookMetaDataUpdater::updateSourceTag(const std::string& postId, const std::string& albumId,
                                              const std::string& wallDocument) {
    std::string value, result, status, error;
    const std::string node = "attachments/attachment/source";
    m_hostServiceClient.getXMLNodeValue(wallDocument, node, postId, value, result, status, error);
    if (status != "SUC") return;
    updateNode(wallDocument, node, getNewNodeValue(value, m_dbInterface.getDerivedItemNamebyID(albumId), "/"), postId);
}

void FacebookMetaDataUpdater::updateVideoMetadata() {
    std::vector<std::string> ids = idsOf(m_dbInterface.getAllIDsByType("FacebookVideo"));
    // Videos that came from the wall are stored under a type of their own; both kinds are checked
    // together and updated in the same documents.
    for (const std::string& id : idsOf(m_dbInterface.getAllIDsByType("FacebookWallVideo"))) ids.push_back(id);
    std::map<std::string, Video> changed;
    getUpdatedVideos(ids, changed);
    for (const auto& [vid, video] : changed) {
        const std::string videos = params().getValue("VideosKey");
        const std::string thumbnail = params().getValue("ThumbnailKey");
        const std::string root = params().getPluginRoot();
        const std::string videoDocument = root + "/" + videos + "/Data.xml";
        const std::string wallDocument = root + "/" + params().getValue("WallMessagesKey") + "/Data.xml";
        const std::string title = video.getTitle();
        const auto dot = title.rfind('.');
        // Keeps the dot, so a title ending in ".mp4" gives ".mp4" and a title without a dot gives
        // an empty extension.
        const std::string ext = dot == std::string::npos ? std::string() : title.substr(dot);
        // The file is addressed by the video's id and not by its title, so a new title changes the
        // shown name but not the path.
        const std::string file = safeItemName(vid);
        updateNode(videoDocument, "caption", video.getDescription(), vid);
        updateNode(videoDocument, "tags", getFormattedTags(video.getTags()), vid);
        for (const std::string& post : wallPostIds(m_dbInterface.getExistingWallIDByItemID(vid))) {
            const std::string image = m_dbInterface.getImageExtensionByID(vid);
            updateNode(wallDocument, "attachments/attachment/name", title, post);
            updateNode(wallDocument, "message", video.getDescription(), post);
            // The wall document lies in a sibling folder of the videos, so its links climb one
            // level first. A file part of 77 gives "../Videos/77.mp4" if "Videos" is the VideosKey
            // value.
            updateNode(wallDocument, "attachments/attachment/source", "../" + videos + "/" + file + ext, post);
            updateNode(wallDocument, "attachments/attachment/thumbnail",
                       "../" + videos + "/" + thumbnail + "/" + file + "." + image, post);
            // Paths in the videos' own document are relative to the folder it lies in, so they
            // carry neither the leading dots nor the videos folder.
            updateNode(videoDocument, "name", video.getResourceTitle(), vid);
            updateNode(videoDocument, "physicalFileName", file + ext, vid);
            updateNode(videoDocument, "thumbnail", thumbnail + "/" + file + "." + image, vid);
        }
        // Resource title, description and tags in the same order as in getUpdatedVideos, where the
        // next run compares against this hash.
        std::string text = video.getResourceTitle() + video.getDescription();
        for (const std::string& tag : video.getTags()) text += tag;
        m_dbInterface.updateHashValue(vid, m_dbInterface.createHashValue(text));
    }
}

// Runs three queries that build on each other: the videos, their tags, which name users only by
// id, and the names of those users. Only when setVideoTags has joined them can the hash over
// title, description and tag names be compared.
void FacebookMetaDataUpdater::getUpdatedVideos(const std::vector<std::string>& ids,
                                               std::map<std::string, Video>& changed) {
    perBatch(ids, "'", [&](const std::string& list) {
        FqlRequest::retry([&](int attempt) {
            return FqlRequest::send(m_dataUrl, kVideosQuery + list + ")", m_accessToken,
                                    site("UNABLE TO DOWNLOAD VIDEO LIST. Response Status : ",
                                         "Exception occurred in getVideoList() : ", true, false),
                                    attempt, m_exceptionHandler,
                                    [&](const std::string& body) { parseVideoData(body); });
        });
    });
    // Asks with the same ids as the video query. The tags are kept apart in m_videoTags until the
    // user names are known.
    perBatch(ids, "'", [&](const std::string& list) {
        FqlRequest::retry([&](int attempt) {
            return FqlRequest::send(
                m_dataUrl, kVideoTagsQuery + list + ")", m_accessToken,
                site("UNABLE TO DOWNLOAD PHOTO LIST", "Exception occurred in getVideoTags() : ", true), attempt,
                m_exceptionHandler, [&](const std::string& body) { parseVideoTags(body); });
        });
    });
    std::vector<std::string> users;
    // One entry per tag, so a user tagged in three videos is listed three times before batching.
    for (const auto& [vid, uid] : m_videoTags) users.push_back(uid);
    // Looping over the groups directly, and not through perBatch, means that videos without tags
    // cause no user query. The ids are put in double quotes here, unlike in the other queries.
    for (const auto& group : FqlRequest::batches(users)) {
        const std::string list = FqlRequest::quotedList(group, "\"");
        FqlRequest::retry([&](int attempt) {
            return FqlRequest::send(m_dataUrl, kUsersQuery + list + ")", m_accessToken,
                                    site("UNABLE TO DOWNLOAD USER INFO. Response Status : ",
                                         "Exception occurred in getUserNamesInTag() : ", true),
                                    attempt, m_exceptionHandler,
                                    [&](const std::string& body) { parseUserNamesInTag(body); });
        });
    }
    setVideoTags();
    for (const auto& [vid, video] : m_videos) {
        std::string text = video.getResourceTitle() + video.getDescription();
        for (const std::string& tag : video.getTags()) text += tag;
        if (m_dbInterface.createHashValue(text) == m_dbInterface.getHashValueByID(vid)) continue;
        changed.emplace(vid, video);
    }
}

// Adds the videos of one answer to m_videos under their id. Tags are not part of this answer and
// are filled in by setVideoTags.
void FacebookMetaDataUpdater::parseVideoData(const std::string& answer) {
    try {
        const FqlDocument document(answer);
        for (Poco::XML::Element* element : document.elements("video")) {
            if (stopped()) break;
            Video video;
            bool present = false;
            std::string text = FqlDocument::childText(element, "vid", &present);
            if (present) video.setID(text);
            // Read without asking whether it is present, since a missing and an empty title are
            // treated alike: the id then serves as the name, so an id of 77 gives "77.mp4".
            const std::string title = FqlDocument::childText(element, "title");
            text = FqlDocument::childText(element, "description", &present);
            if (present) video.setDescription(Utils::replaceLineFeed(text));
            text = FqlDocument::childText(element, "thumbnail_link", &present);
            if (present) video.setThumbnailLink(text);
            text = FqlDocument::childText(element, "src", &present);
            if (present) video.setURL(text);
            text = FqlDocument::childText(element, "src_hq", &present);
            if (present) video.setUrlHQ(text);
            text = FqlDocument::childText(element, "updated_time", &present);
            if (present) video.setModifiedDateTime(epochDate(text));
            text = FqlDocument::childText(element, "created_time", &present);
            if (present) video.setCreatedDateTime(epochDate(text));
            // The name the video was stored under (made safe as one name).
            const std::string stored = safeItemName(title.empty() ? video.getID() : title) + ".mp4";
            // Both titles get the stored name with its extension: updateVideoMetadata cuts the
            // extension from the title, and the hash uses the resource title.
            video.setTitle(stored);
            video.setResourceTitle(stored);
            m_videos.emplace(video.getID(), video);
        }
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

// The subject is the tagged user's id, not a name; it becomes a name only through m_userNames.
void FacebookMetaDataUpdater::parseVideoTags(const std::string& answer) {
    try {
        const FqlDocument document(answer);
        for (Poco::XML::Element* tag : document.elements("video_tag")) {
            if (stopped()) break;
            m_videoTags.emplace(FqlDocument::childText(tag, "vid"), FqlDocument::childText(tag, "subject"));
        }
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

// Collects the names by user id, so one entry serves all videos in which that user is tagged.
void FacebookMetaDataUpdater::parseUserNamesInTag(const std::string& answer) {
    try {
        const FqlDocument document(answer);
        for (Poco::XML::Element* user : document.elements("user")) {
            if (stopped()) break;
            m_userNames.emplace(FqlDocument::childText(user, "uid"), FqlDocument::childText(user, "name"));
        }
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

// Joins the three answers in two steps, from user id to name and from video id to video. A tag of
// user 5 on video 77 with the name Ann becomes the pair 77 and Ann, and then a tag of video 77. A
// user without a name in the answers adds no tag.
void FacebookMetaDataUpdater::setVideoTags() {
    for (const auto& [vid, uid] : m_videoTags) {
        const auto name = m_userNames.find(uid);
        if (name != m_userNames.end()) m_tagNames.emplace(vid, name->second);
    }
    for (const auto& [vid, name] : m_tagNames) {
        auto video = m_videos.find(vid);
        // A tag whose video is not in m_videos, for example because parsing was stopped early, is
        // passed over.
        if (video != m_videos.end()) video->second.setTags(name);
    }
}

}  // namespace Kelvoda_Plugin_Facebook
