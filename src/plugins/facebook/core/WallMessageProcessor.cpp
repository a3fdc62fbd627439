/*
 * Stores wall posts in two passes. processWallMessage first brings in what the posts refer to:
 * media of the wall's owner go through AlbumProcessor and VideoProcessor, other media through
 * AttachmentDownloadActivity, and the pictures of commenters and likers through their own
 * activities. writeWallMessageXML then writes a file, an entry and a row for each new or changed
 * post. The passes cannot be swapped, because the entry looks up extensions and names in the rows
 * the first pass left. initialize has to come before both, since it gives the database its
 * connection, and a stop request is tested between the steps.
 */
#include "plugins/facebook/core/WallMessageProcessor.h"

#include "plugins/facebook/core/AlbumProcessor.h"
#include "plugins/facebook/core/AttachmentDownloadActivity.h"
#include "plugins/facebook/core/CommentDownloadActivity.h"
#include "plugins/facebook/core/DownloadAlbumListActivity.h"
#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/FolderSummary.h"
#include "plugins/facebook/core/FqlDocument.h"
#include "plugins/facebook/core/FqlRequest.h"
#include "plugins/facebook/core/LikeDownloadActivity.h"
#include "plugins/facebook/core/VideoProcessor.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/WallTemplate.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <utility>
#include <vector>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

// Ends inside an open quotation mark; getAlbumDetails appends the encoded album id and the closing
// mark.
const char* const kAlbumQuery =
    "?query=SELECT+aid%2C+cover_pid%2C+name%2C+created%2C+modified%2C+description%2C+location%2C+size%2C+link%2C+"
    "visible%2C+modified_major%2C+type%2C+object_id+FROM+album+WHERE+aid+%3D\"";
// The id follows without quotation marks. The final escape is split over the two literals, which
// the compiler joins to %20.
const char* const kVideoTitleQuery =
    "?query=SELECT%20vid%2C%20title%2C%20description%20FROM%20video%20WHERE%20owner%20%3D%20me()%20AND%20vid%20%3D%"
    "20";
// Ends with an open bracket; getUserName adds the quoted id and closes it.
const char* const kUserNameQuery =
    "?query=SELECT%20uid%2Cname%2Cemail%2Ccontact_email%20FROM%20user%20WHERE%20uid%20IN%20(";

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }
bool stopped() { return params().isBackupStopped(); }

// Goes on searching behind the inserted text, so a replacement that contains the searched text is
// not replaced again: in a&b the match is at 1, and after inserting the five characters of &amp;
// the search resumes at 6. The searched text must not be empty, since an empty one is found at
// each position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

WallMessageProcessor::WallMessageProcessor() : m_exceptionHandler("Facebook") {}

void WallMessageProcessor::initialize(const std::string& dataUrl, const std::string& connectionString,
                                      const std::string& accessToken, const std::string& reply, Poco::DateTime since) {
    m_dataUrl = dataUrl;
    m_connectionString = connectionString;
    m_accessToken = accessToken;
    // Holds the caller's reply only until writeWallMessageXML reuses the member for the text of
    // each post it writes.
    m_reply = reply;
    m_since = since;
    m_dbInterface.setConnectionString(connectionString);
}

// Keeps a message of several lines on one line of the entry: two lines a and b become a~~b.
std::string WallMessageProcessor::replaceLineFeed(const std::string& text) { return replaceAll(text, "\n", "~~"); }

// Expects a raw address, as only the ampersand is looked at: one that is already escaped would be
// escaped a second time.
std::string WallMessageProcessor::normalizeURL(const std::string& text) { return replaceAll(text, "&", "&amp;"); }

// Turns 12_WA with the suffix _WA into 12 and returns a text without the suffix unchanged. The
// length test has to come first, because the sizes are unsigned and the subtraction would wrap for
// a text shorter than the suffix.
std::string WallMessageProcessor::withoutSuffix(const std::string& text, const std::string& suffix) {
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return text.substr(0, text.size() - suffix.size());
    }
    return text;
}

// Creates the folders as well as testing for them. A stored wall post row is taken as proof that
// both exist, so the drive is asked only while there is no such row; the result is one of three
// values and not a yes or no.
int WallMessageProcessor::isWallMessagesDirectoryExists() {
    if (m_dbInterface.isExists("FacebookWallMessage")) return kFoldersKnown;
    const std::string wall = params().getValue("WallMessagesKey");
    std::string result, status, error;
    m_hostServiceClient.createDirectory(wall, result, status, error);
    if (status != "SUC") return kFoldersFailed;
    // Cleared so that the SUC of the first folder cannot pass for the answer to the second.
    status.clear();
    m_hostServiceClient.createDirectory(wall + "/" + params().getValue("ResourcesKey"), result, status, error);
    return status == "SUC" ? kFoldersCreated : kFoldersFailed;
}

// Takes the posts by reference because the downloads write picture extensions back into their
// media and comments. Each medium is first looked up by its photo id, then sorted by type and by
// whether its owner is the wall's own source; a type not named below is passed over. An error in
// an attachment, comment or like is reported and the next one follows.
void WallMessageProcessor::processWallMessage(std::map<std::string, WallMessageResources>& posts) {
    if (stopped()) {
        return;
    }
    if (isWallMessagesDirectoryExists() == kFoldersFailed) return;
    // The rows of the wall's pictures in one statement: a rerun does not ask
    // once per medium, comment and like. An id missing from them is looked
    // up alone.
    m_storedPictures.clear();
    if (!posts.empty()) {
        for (const auto& [id, state] : m_dbInterface.getStoredItemStates(
                 Kelvoda_Plugin_Core::DbInterface::StoredItemScope::ItemType, "FacebookWallPhoto"))
            m_storedPictures.insert(id);
    }
    // Shared by the activities of the whole run, so that registerFactory is called on the first
    // one only. It turns true after the call has returned; if the call throws, the next activity
    // tries again.
    bool factoryRegistered = false;
    // Set at the head of the post loop only. A stop during the last post leaves it false, and
    // writeWallMessageXML then finds the stop through its own test.
    bool stopFlag = false;
    const std::string wall = params().getValue("WallMessagesKey");
    // Every medium of every post in turn: while one medium's picture is
    // written, the next one's is on its way when its rows say it will be
    // fetched too; its own turn decides again.
    std::vector<std::pair<const WallMessageResources*, const WallMessageStreamMedia*>> listed;
    // The pairs point into the posts themselves, so no post or medium may be added or removed
    // while the loops below run.
    for (auto& [postId, post] : posts) {
        for (const WallMessageStreamMedia& media : post.getWallMedia()) listed.emplace_back(&post, &media);
    }
    // Index of the medium after the current one. It is raised before the medium is handled: during
    // the first medium it is 1, which is the second element of the list. The loops must visit the
    // media in the same order as the list was filled, and skipped media have to be counted too.
    std::size_t turn = 0;
    const auto readAhead = [&](const std::string& source, bool singlePicture) {
        AttachmentDownloadActivity::readAhead(source, singlePicture);
        // At the last medium the index equals the size of the list, and nothing follows.
        if (turn < listed.size()) readAheadPicture(*listed[turn].first, *listed[turn].second);
    };
    for (auto& [postId, post] : posts) {
        if (stopped()) {
            stopFlag = true;
            break;
        }
        for (WallMessageStreamMedia& media : post.getWallMedia()) {
            if (stopped()) break;
            ++turn;
            const std::string type = media.getType();
            // A picture that already has a row is not fetched again; the medium's alternate text
            // is only written to the folder's Data.xml under this post's id, provided that the
            // file exists.
            if (isStored(media.getPhotoID())) {
                const std::string dataXml = params().getPluginRoot() + "/" + wall + "/Data.xml";
                if (m_hostServiceClient.isFileExists(dataXml)) {
                    std::string result, status, error;
                    m_hostServiceClient.updateMetadata(dataXml, "attachments/attachment/name", media.getAlternateText(),
                                                       post.getPostID(), result, status, error);
                }
            } else if (type == "photo" && post.getSourceID() == media.getOwner()) {
                // A photo of the wall's own source brings in its whole album through
                // AlbumProcessor, so there is no single picture to send for ahead.
                processWallAlbum(media.getAlbumID(), m_since, post);
            } else if (type == "photo") {
                // False asks for more than the single picture; the entry later names these files
                // with _b and _t, while single pictures carry no suffix.
                readAhead(media.getSource(), false);
                processAttachment(post, media, factoryRegistered, false);
            } else if (type == "video" && post.getSourceID() == media.getOwner()) {
                if (m_dbInterface.getNameById(media.getPhotoID()).empty()) {
                    Video video;
                    // Both dates are taken from the post, and the update time also decides later
                    // whether VideoProcessor sees a stored video as changed.
                    video.setCreatedDateTime(post.getCreatedDateTime());
                    video.setModifiedDateTime(post.getUpdatedDateTime());
                    video.setID(media.getPhotoID());
                    video.setURL(media.getSource());
                    video.setThumbnailLink(media.getVideoThumbnailURL());
                    tryGettingVideoTitle(video);
                    // The file name the entry shows, made safe as one name.
                    const std::string title = safeItemName(video.getTitle()) + ".mp4";
                    video.setTitle(title);
                    // VideoDownloadActivity cuts the file's extension from this text at its last
                    // dot, so without the .mp4 the video with id 42 would be stored as plain 42.
                    video.setResourceTitle(title);
                    video.setIsWallVideo(true);
                    video.setWallMessageResource(post);
                    processWallVideo(video, factoryRegistered, post);
                }
            } else if (type == "video") {
                // Of a video owned by somebody else only the thumbnail is stored. The hash of its
                // address serves as the id, so posts that show the same thumbnail share one
                // picture, and writeWallDataXML finds it again by computing the same hash.
                const std::string key = m_dbInterface.createHashValue(media.getVideoThumbnailURL());
                if (!isStored(key)) {
                    readAhead(media.getVideoThumbnailURL(), true);
                    WallMessageStreamMedia thumbnail;
                    thumbnail.setPhotoID(key);
                    thumbnail.setSource(media.getVideoThumbnailURL());
                    thumbnail.setResourcePhotoID(key);
                    // Carries nothing but the two times, so the shared thumbnail is not handed
                    // over with the id of one particular post.
                    WallMessageResources times;
                    times.setCreatedDateTime(post.getCreatedDateTime());
                    times.setUpdatedDateTime(post.getUpdatedDateTime());
                    // The extension is written into the temporary medium and is lost with it; the
                    // entry reads it from the row instead.
                    processAttachment(times, thumbnail, factoryRegistered, true);
                }
            } else if (type == "link") {
                readAhead(media.getSource(), true);
                processAttachment(post, media, factoryRegistered, true);
            }
        }
        // Pictures are kept by the commenting user's id and not by the comment's: when a user has
        // commented twice and the first turn stored the picture, the second comment is skipped.
        for (WallComments& comment : post.getWallComments()) {
            if (isStored(comment.getFromID())) continue;
            CommentDownloadActivity activity;
            try {
                if (!factoryRegistered) {
                    activity.registerFactory();
                    factoryRegistered = true;
                }
                activity.setData(post, comment, m_accessToken, m_dataUrl);
                activity.initialize(m_connectionString);
                activity.runActivity();
                activity.tearDown();
                // Reached only when the download has not thrown; after an exception the comment
                // keeps the extension it had.
                comment.setImageExtension(activity.getImageExtension());
            } catch (const Poco::Exception& e) {
                // The activity is torn down on this path too, before the error is reported and the
                // loop goes on.
                activity.tearDown();
                m_exceptionHandler.handleException(
                    e, "Exception occurred in Comment Download Activity : " + e.displayText(),
                    params().getRetryAttempts());
            }
        }
        // Works as for the comments, with the liking user's id as the key, but nothing is written
        // back to the like.
        for (const WallLikes& like : post.getWallLikes()) {
            if (isStored(like.getUID())) continue;
            LikeDownloadActivity activity;
            try {
                if (!factoryRegistered) {
                    activity.registerFactory();
                    factoryRegistered = true;
                }
                activity.setData(post, like, m_accessToken, m_dataUrl);
                activity.initialize(m_connectionString);
                activity.runActivity();
                activity.tearDown();
            } catch (const Poco::Exception& e) {
                activity.tearDown();
                m_exceptionHandler.handleException(e,
                                                   "Exception occurred in Like Download Activity : " + e.displayText(),
                                                   params().getRetryAttempts());
            }
        }
    }
    // Waits for work still running in the default pool, so that the writing below starts only
    // after it has ended.
    Poco::ThreadPool::defaultPool().joinAll();
    // After a stop no post is written, so none gets a row that would make the next run skip it.
    if (!stopFlag) writeWallMessageXML(posts);
}

// Decides for the medium that comes next, without changing any stored state, whether its picture
// is worth sending for. A wrong guess costs only a request, because the medium's own turn does not
// rely on the answer given here. The tests have to be kept in step with those in
// processWallMessage.
void WallMessageProcessor::readAheadPicture(const WallMessageResources& post, const WallMessageStreamMedia& media) {
    // The same tests as the medium's turn, for the pictures it fetches alone.
    const std::string type = media.getType();
    const bool own = post.getSourceID() == media.getOwner();
    // These are fetched by AlbumProcessor and VideoProcessor, which choose for themselves what to
    // load.
    if ((type == "photo" && own) || (type == "video" && own)) return;
    if (type != "photo" && type != "video" && type != "link") return;
    if (isStored(media.getPhotoID())) return;
    if (type == "video") {
        // Has to be the same hash as in the medium's turn, or a thumbnail already stored would be
        // sent for again.
        if (!isStored(m_dbInterface.createHashValue(media.getVideoThumbnailURL())))
            AttachmentDownloadActivity::readAhead(media.getVideoThumbnailURL(), true);
        return;
    }
    AttachmentDownloadActivity::readAhead(media.getSource(), type == "link");
}

// The set answers for rows that existed when the run began. A miss there is not yet a no: the
// database is asked as well, which also finds the rows this run has added since.
bool WallMessageProcessor::isStored(const std::string& id) {
    // Rows are only added during a run: one read at its start stays true.
    return m_storedPictures.count(id) != 0 || m_dbInterface.isIdExists(id);
}

// Runs one AttachmentDownloadActivity from registration to tearDown. The post is a copy, while the
// medium is changed: on success it receives the picture's extension. A Poco exception is reported
// here and does not reach the caller, who sees it only by the extension that was not set.
void WallMessageProcessor::processAttachment(WallMessageResources post, WallMessageStreamMedia& media,
                                             bool& factoryRegistered, bool singlePicture) {
    AttachmentDownloadActivity activity;
    try {
        if (!factoryRegistered) {
            activity.registerFactory();
            factoryRegistered = true;
        }
        activity.setData(post, media, m_accessToken, singlePicture);
        activity.initialize(m_connectionString);
        activity.runActivity();
        activity.tearDown();
        media.setImageExtension(activity.getImageExtension());
    } catch (const Poco::Exception& e) {
        activity.tearDown();
        m_exceptionHandler.handleException(e, "Exception occurred in Attachment Download Activity : " + e.displayText(),
                                           params().getRetryAttempts());
    }
}

// Brings in the album behind a wall photo and ties it to the post. Gives 1 when the album's row
// already lists the post, so several photos of one album in a post need the work only once, and 0
// in the other cases, whether or not an album was found.
int WallMessageProcessor::processWallAlbum(const std::string& albumId, Poco::DateTime since,
                                           WallMessageResources post) {
    try {
        // A medium may name its album as 77_WA, while the query and the lookup use 77;
        // writeWallDataXML strips the suffix in the same way.
        const std::string id = withoutSuffix(albumId, "_WA");
        // Whole ids: post "12" is not linked by a list holding "4123;".
        const std::string wallIds = m_dbInterface.getExistingWallIDByItemID(id);
        if (!wallIds.empty() && FacebookDbInterface::wallListContains(wallIds, post.getPostID())) return 1;
        std::multimap<Poco::DateTime, Album> albums;
        // Both tests are needed: the request can succeed with an answer that lists no album.
        if (tryGettingAlbumDetails(id, since, albums) == 1 && !albums.empty()) {
            AlbumProcessor processor;
            processor.initialize(m_dataUrl, m_connectionString, m_accessToken, post);
            processor.processAlbum(albums, since);
        }
        return 0;
    } catch (const Poco::Exception& e) {
        // Passes the error on with its message and code only, so a handler further up sees a plain
        // Poco::Exception and not the derived type.
        throw Poco::Exception(e.message(), e.code());
    }
}

// Asks until an attempt gives 1, a stop is requested or the attempts are used up. With a setting
// of 3 the attempts are numbered 1, 2 and 3; with 0 nothing is sent and the result is 0.
int WallMessageProcessor::tryGettingAlbumDetails(const std::string& albumId, Poco::DateTime since,
                                                 std::multimap<Poco::DateTime, Album>& albums) {
    int result = 0;
    for (int attempt = 1; attempt <= params().getRetryAttempts(); ++attempt) {
        if (stopped()) break;
        result = getAlbumDetails(albumId, since, albums, attempt);
        if (result == 1) break;
    }
    return result;
}

// Makes one request and leaves the reading of the answer to the function given to send. The result
// is that of send, which the retry loop above compares with 1.
int WallMessageProcessor::getAlbumDetails(const std::string& albumId, Poco::DateTime since,
                                          std::multimap<Poco::DateTime, Album>& albums, int attempt) {
    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD ALBUM. Response Status : ";
    site.reportPrefix = "Exception occurred in getAlbumDetails() : ";
    const std::string query = kAlbumQuery + FqlRequest::encode(albumId) + "\"";
    return FqlRequest::send(m_dataUrl, query, m_accessToken, site, attempt, m_exceptionHandler,
                            [&](const std::string& body) {
                                DownloadAlbumListActivity list;
                                list.setData("", m_accessToken, m_connectionString, since);
                                // The query names a single album, so what the parser leaves in
                                // this flag is not looked at.
                                bool next = false;
                                list.parseDataV2(body, 0, next);
                                list.sortAlbums();
                                // Replaces the caller's albums instead of adding to them, so a
                                // repeated attempt does not leave the same album in the list
                                // twice.
                                albums = list.getAlbums();
                            });
}

// Repeats in the same way as the album request. The video is changed only by an answer that gets
// as far as parseTitle.
int WallMessageProcessor::tryGettingVideoTitle(Video& video) {
    int result = 0;
    for (int attempt = 1; attempt <= params().getRetryAttempts(); ++attempt) {
        if (stopped()) break;
        result = getVideoTitle(video, attempt);
        if (result == 1) break;
    }
    return result;
}

int WallMessageProcessor::getVideoTitle(Video& video, int attempt) {
    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD VIDEO TITLE. Response Status : ";
    site.reportPrefix = "Exception occurred in getVideoTitle() : ";
    site.keepAlive = false;
    const std::string query = kVideoTitleQuery + FqlRequest::encode(video.getID());
    // The function holds the video by reference, so title and description go straight into the
    // caller's object.
    return FqlRequest::send(m_dataUrl, query, m_accessToken, site, attempt, m_exceptionHandler,
                            [&](const std::string& body) { parseTitle(body, video); });
}

// Takes title and description from the answer to getVideoTitle. The title counts only when the
// element's vid is the video's own id.
void WallMessageProcessor::parseTitle(const std::string& reply, Video& video) {
    const FqlDocument document(reply);
    for (Poco::XML::Element* element : document.elements("video")) {
        if (stopped()) break;
        std::string title;
        if (FqlDocument::childText(element, "vid") == video.getID()) title = FqlDocument::childText(element, "title");
        // Tells a missing description from an empty one: the empty one is stored, the missing one
        // leaves the field as it was.
        bool present = false;
        const std::string description = FqlDocument::childText(element, "description", &present);
        if (present) video.setDescription(description);
        // Without a title the id stands in: video 42 then becomes 42.mp4 in processWallMessage.
        video.setTitle(title.empty() ? video.getID() : title);
    }
}

// VideoProcessor takes a list ordered by time, so the video travels as its only element. The post
// is handed over too, so that a video which is already stored and unchanged still gets this post
// noted in its row.
void WallMessageProcessor::processWallVideo(Video& video, bool& /*factoryRegistered*/, WallMessageResources post) {
    try {
        std::multimap<Poco::DateTime, Video> videos;
        videos.emplace(video.getModifiedDateTime(), video);
        VideoProcessor processor;
        processor.initialize(m_connectionString, m_accessToken, post);
        processor.processVideo(videos, m_since);
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in Wall Video Download Activity : " + e.displayText(),
                                           params().getRetryAttempts());
    }
}

// Makes a single quiet request: pause, body tests and reporting are switched off at the call site,
// and a failure shows only as an empty name.
std::string WallMessageProcessor::getUserName(const std::string& userId) {
    std::string name;
    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD USER INFO. Response Status : ";
    site.pause = false;
    site.bodyTests = false;
    site.report = false;
    // One operand has to be a std::string here, because two character pointers cannot be added.
    const std::string query = kUserNameQuery + std::string("'") + FqlRequest::encode(userId) + "')";
    FqlRequest::send(m_dataUrl, query, m_accessToken, site, 1, m_exceptionHandler, [&](const std::string& body) {
        const FqlDocument document(body);
        for (Poco::XML::Element* user : document.elements("user")) {
            bool present = false;
            const std::string text = FqlDocument::childText(user, "name", &present);
            if (present) name = text;
        }
    });
    return name;
}

// An empty name counts as a failed attempt, so a user whose name really is empty uses up the
// attempts. Names are not remembered, and the same user is asked for again at the next call.
std::string WallMessageProcessor::tryGettingUserName(const std::string& userId) {
    std::string name;
    for (int i = 0; i < params().getRetryAttempts(); ++i) {
        if (stopped()) break;
        name = getUserName(userId);
        if (!name.empty()) break;
    }
    return name;
}

// Presents the user as the author of a made-up comment, because CommentDownloadActivity fetches a
// picture by the commenter's id. The user's id therefore fills both id fields, and the post is
// left empty.
std::string WallMessageProcessor::downloadActorPhoto(const std::string& userId, Poco::DateTime created) {
    WallComments comment;
    comment.setCommentID(userId);
    comment.setFromID(userId);
    // The post's time, not the moment of the call: a rerun stores the same
    // row and entry as one uninterrupted run.
    comment.setCommentDateTime(created);
    CommentDownloadActivity activity;
    try {
        activity.registerFactory();
        activity.setData(WallMessageResources(), comment, m_accessToken, m_dataUrl);
        activity.initialize(m_connectionString);
        activity.runActivity();
        activity.tearDown();
        return activity.getImageExtension();
    } catch (const Poco::Exception& e) {
        activity.tearDown();
        // Unlike an attachment's error this one leaves the method. It ends in the handler of
        // writeWallMessageXML, which stands outside the post loop, so the posts after this one are
        // not written in this run.
        throw Poco::Exception(e.message(), e.code());
    }
}

// Fetches a post's icon as a single picture whose id is the hash made by the caller, so posts with
// the same icon address share one file. A stored icon is answered without a request.
std::string WallMessageProcessor::downloadIcon(const std::string& iconId, const std::string& iconUrl,
                                               Poco::DateTime created) {
    if (isStored(iconId)) return "gif";
    WallMessageStreamMedia media;
    media.setPhotoID(iconId);
    media.setSource(iconUrl);
    media.setResourcePhotoID(iconId);
    WallMessageResources times;
    times.setCreatedDateTime(created);
    times.setUpdatedDateTime(created);
    // Starts false on each call, so processAttachment registers the factory here regardless of
    // earlier calls.
    bool factoryRegistered = false;
    processAttachment(times, media, factoryRegistered, true);
    return media.getImageExtension();
}

// Builds the Data.xml entry of one post as text. It is more than formatting: user names are
// requested and the pictures of actor and target and the icon are downloaded on the way, which is
// why the caller runs it before it opens the post's file. One template object is reused, and each
// finished attachment or comment is turned into text before its fields are overwritten.
std::string WallMessageProcessor::writeWallDataXML(WallMessageResources post) {
    const std::string service = params().getValue("FacebookKey");
    const std::string wall = params().getValue("WallMessagesKey");
    const std::string resources = params().getValue("ResourcesKey");
    const std::string photos = params().getValue("ImagesKey");
    const std::string thumbnail = params().getValue("ThumbnailKey");
    const std::string videos = params().getValue("VideosKey");
    // Extensions and names come from the rows and not from the media, so the downloads must have
    // been recorded before these are called.
    const auto ext = [&](const std::string& id) { return m_dbInterface.getImageExtensionByID(id); };
    const auto derived = [&](const std::string& id) { return m_dbInterface.getDerivedItemNamebyID(id); };
    // For id 12, suffix _b and extension jpg this gives 12_b.jpg in the resources folder, relative
    // to the wall's folder. The id goes through safeItemName because it becomes a file name.
    const auto picture = [&](const std::string& id, const std::string& suffix, const std::string& extension) {
        return resources + "/" + safeItemName(id) + suffix + "." + extension;
    };

    Kelvoda_Plugin_Core::WallTemplate entry;
    int images = 0;
    int ownVideos = 0;
    int links = 0;
    const std::string postId = post.getPostID();
    entry.setID(postId);
    entry.setPhysicalFileName(safeItemName(postId) + ".xml");
    entry.setDataXMLPath(service + "/" + wall + "/");
    entry.setSourceID(post.getSourceID());
    entry.setCreatedDate(m_dbInterface.createWallMessageDate(post.getCreatedDateTime()));
    entry.setCreatedTime(m_dbInterface.createWallMessageTime(post.getCreatedDateTime()));
    entry.setUpdatedDate(m_dbInterface.createLatestUpdatedItemDate(post.getUpdatedDateTime()));
    entry.setUpdatedTime(m_dbInterface.createWallMessageTime(post.getUpdatedDateTime()));

    entry.setActorID(post.getActorID());
    entry.setActorName(tryGettingUserName(post.getActorID()));
    // Has to come before the next line, which reads the extension from the row that this download
    // leaves.
    downloadActorPhoto(post.getActorID(), post.getCreatedDateTime());
    entry.setActorThumbnail(picture(post.getActorID(), "", ext(post.getActorID())));
    entry.setTargetID(post.getTargetID());
    entry.setTargetName(tryGettingUserName(post.getTargetID()));
    downloadActorPhoto(post.getTargetID(), post.getCreatedDateTime());
    entry.setTargetThumbnail(picture(post.getTargetID(), "", ext(post.getTargetID())));
    entry.setMessage(replaceLineFeed(post.getMessage()));
    entry.setAttachmentVia(post.getAttribution());

    std::string attachments;
    if (post.getWallMedia().empty()) {
        // A post without media still gets one attachment when it has an attachment name; it is of
        // type Other and adds to none of the three totals.
        if (!post.getAttachmentName().empty()) {
            entry.setAttachmentType("Other");
            entry.setAttachmentName(post.getAttachmentName());
            entry.setAttachmentCaption(post.getAttachmentCaption());
            entry.setAttachmentDescription(replaceLineFeed(post.getAttachmentDescription()));
            entry.setAttachmentSource(normalizeURL(post.getPostHrefURL()));
            attachments += entry.createAttachmentTag();
        }
    } else {
        for (const WallMessageStreamMedia& media : post.getWallMedia()) {
            const std::string type = media.getType();
            const bool own = media.getOwner() == post.getSourceID();
            entry.setAttachmentType(type);
            entry.setAttachmentOwner(media.getOwner());
            entry.setAttachmentOwnerName(tryGettingUserName(media.getOwner()));
            entry.setAttachmentWidth(media.getWidth());
            entry.setAttachmentHeight(media.getHeight());
            entry.setAttachmentName(post.getAttachmentName());
            entry.setAttachmentCaption(post.getAttachmentCaption());
            entry.setAttachmentDescription(replaceLineFeed(post.getAttachmentDescription()));
            // Fields a kind does not set are empty, not an earlier medium's.
            entry.setAttachmentSource("");
            entry.setAttachmentThumbnail("");
            entry.setVideoLength("");
            if (type == "photo" && own) {
                ++images;
                const std::string albumId = withoutSuffix(media.getAlbumID(), "_WA");
                // The photos folder lies beside the wall's folder, hence the step up; the album's
                // folder is found by its derived name.
                const std::string link = "../" + photos + "/" + derived(albumId);
                const std::string resourceId = media.getResourcePhotoID();
                // Photo rows are keyed by photo and album, as PhotoListSaxHandler builds them:
                // photo 9 of album 7 is looked up as 9_7, while its file is named by 9 alone.
                const std::string extension = ext(resourceId + "_" + albumId);
                entry.setAttachmentSource(link + "/" + safeItemName(resourceId) + "." + extension);
                entry.setAttachmentThumbnail(link + "/" + thumbnail + "/" + safeItemName(resourceId) + "." + extension);
                entry.setSourceLink(link);
            } else if (type == "photo") {
                ++images;
                const std::string photoId = media.getPhotoID();
                entry.setAttachmentSource(picture(photoId, "_b", ext(photoId)));
                entry.setAttachmentThumbnail(picture(photoId, "_t", ext(photoId)));
            } else if (type == "video" && own) {
                // Only videos of the wall's own source are counted; the branch for other videos
                // leaves the total as it is.
                ++ownVideos;
                const std::string base = "../" + videos + "/";
                const std::string resourceId = media.getResourcePhotoID();
                const std::string name = derived(resourceId);
                entry.setAttachmentSource(base + name);
                // The thumbnail shares the video's base name: 42.mp4 with the extension jpg leads
                // to 42.jpg in the thumbnail folder.
                entry.setAttachmentThumbnail(base + thumbnail + "/" + withoutSuffix(name, ".mp4") + "." +
                                             ext(resourceId));
                entry.setVideoLength(media.getVideoLength());
            } else if (type == "video") {
                // This video was not downloaded, so the entry points to its outside address and
                // only the thumbnail is a local file.
                entry.setAttachmentSource(normalizeURL(media.getExternalVideoDisplayURL()));
                const std::string key = m_dbInterface.createHashValue(media.getVideoThumbnailURL());
                entry.setAttachmentThumbnail(picture(key, "", ext(key)));
                entry.setVideoLength(media.getVideoLength());
            } else if (type == "link") {
                ++links;
                entry.setAttachmentSource(normalizeURL(media.getLinkHREF()));
                entry.setAttachmentThumbnail(picture(media.getPhotoID(), "", ext(media.getPhotoID())));
            }
            // Renders the fields as they stand now, so it must stay the last step of each turn.
            attachments += entry.createAttachmentTag();
        }
    }
    entry.setAttachments(attachments);
    entry.setTotalImages(std::to_string(images));
    entry.setTotalVideos(std::to_string(ownVideos));
    entry.setTotalLinks(std::to_string(links));

    if (!post.getIconURL().empty()) {
        const std::string key = m_dbInterface.createHashValue(post.getIconURL());
        // Fetched before the extension is looked up in the line below, for the same reason as the
        // actor's picture.
        downloadIcon(key, post.getIconURL(), post.getCreatedDateTime());
        entry.setIcon(picture(key, "", ext(key)));
    }

    std::string comments;
    // The commenters' pictures are not fetched here; processWallMessage has already seen to them.
    for (const WallComments& comment : post.getWallComments()) {
        entry.setCommentID(comment.getCommentID());
        entry.setCommentFromID(comment.getFromID());
        entry.setCommentFromName(tryGettingUserName(comment.getFromID()));
        entry.setCommentFromThumbnail(picture(comment.getFromID(), "", ext(comment.getFromID())));
        entry.setCommentDate(m_dbInterface.createWallMessageDate(comment.getCommentDateTime()));
        entry.setCommentTime(m_dbInterface.createWallMessageTime(comment.getCommentDateTime()));
        entry.setCommentText(comment.getCommentText());
        comments += entry.createCommentTag();
    }
    entry.setComments(comments);
    return entry.toString();
}

void WallMessageProcessor::saveFolderDataXML(const std::string& connectionString, const std::string& folderName,
                                             const std::string& latestItem, Poco::DateTime latestDate) {
    FolderSummary::saveFolderDataXML(connectionString, folderName, latestItem, latestDate,
                                     FolderSummary::DateText::LatestUpdatedItem);
}

// Writes the posts whose update time differs from the one in their row. For each the order is
// entry, file, close, row: the row comes last because its time makes the next run pass over the
// post. The posts are a copy, so the caller's map stays as it is.
void WallMessageProcessor::writeWallMessageXML(std::map<std::string, WallMessageResources> posts) {
    const std::string wall = params().getValue("WallMessagesKey");
    try {
        // The posts' rows in one statement; a post missing from them is
        // looked up alone.
        const std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState> storedPosts =
            posts.empty() ? std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState>()
                          : m_dbInterface.getStoredItemStates(
                                Kelvoda_Plugin_Core::DbInterface::StoredItemScope::ItemType, "FacebookWallMessage");
        for (auto& [key, post] : posts) {
            if (stopped()) return;
            const std::string postId = post.getPostID();
            const auto row = storedPosts.find(postId);
            const std::string stored =
                row != storedPosts.end() ? row->second.updatedOn : m_dbInterface.getUpdatedDateById(postId);
            const std::string updated = m_dbInterface.convertToString(post.getUpdatedDateTime());
            // An empty stored time means there is no row yet, so the post is new; otherwise the
            // two times are compared as text and must have the same format.
            if (!stored.empty() && stored == updated) continue;

            // The entry, with its lookups and picture downloads, is ready
            // before the post file opens.
            const std::string entry = writeWallDataXML(post);
            if (stopped()) {
                saveFolderDataXML(m_connectionString, wall, postId, post.getUpdatedDateTime());
                continue;
            }
            // Poco gives microseconds from 0 to 999, so the handle lies between 1 and 1000 and is
            // never 0.
            const long handle = Poco::DateTime().microsecond() + 1;
            const std::string fileName = safeItemName(postId) + ".xml";
            std::string result, status, error;
            m_hostServiceClient.openFile(wall + "/" + fileName, handle, result, status, error);
            // A post file that cannot be opened ends the writing altogether and does not just skip
            // the post.
            if (status != "SUC") return;
            m_reply = post.getInnerXML();
            // A stop meanwhile leaves neither file nor row: the next run
            // writes the post again.
            if (Kelvoda_Plugin_Core::ChannelDownload(m_hostServiceClient).writeBytes(handle, m_reply) !=
                Kelvoda_Plugin_Core::ChannelDownload::Outcome::Stored) {
                m_hostServiceClient.deleteFile(handle, result, status, error);
                return;
            }
            status.clear();
            // The entry is handed over with the close, so one status answers for both, and a row
            // is written only after SUC.
            m_hostServiceClient.closeFile(handle, entry.c_str(), static_cast<int>(entry.size()), result, status, error);
            if (status != "SUC") {
                // Neither row nor update time: the next run writes the post again.
                m_hostServiceClient.deleteFile(handle, result, status, error);
            } else if (stored.empty()) {
                m_dbInterface.createEntryV2(postId, fileName, wall, fileName, wall, postId, wall + "_ID",
                                            post.getCreatedDateTime(), post.getUpdatedDateTime(), "FacebookWallMessage",
                                            "false", postId, "", "");
            } else {
                // The file name depends on the post's id alone, so for a known post the row needs
                // nothing but the new time.
                m_dbInterface.updateUpdatedTime(updated, postId);
            }
            saveFolderDataXML(m_connectionString, wall, postId, post.getUpdatedDateTime());
        }
    } catch (const Poco::Exception& e) {
        // The handler encloses the whole loop: the first exception ends the writing, and the posts
        // already finished keep their files and rows.
        m_exceptionHandler.handleException(e, "Exception occurred in Writing Wall XML : " + e.displayText(),
                                           params().getRetryAttempts());
    }
}

}  // namespace Kelvoda_Plugin_Facebook
