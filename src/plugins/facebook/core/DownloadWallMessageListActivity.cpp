/*
 * Fetches the user's stream posts with one FQL query on a worker thread and turns the XML answer
 * into a map of posts keyed by post id. The request's callback stores the raw answer, cuts it as
 * text into one small document per post and fills a record from that document's DOM. Posts are
 * filtered twice: by content while they are cut out, by update time when they are stored. The
 * shared fields have no lock, so setData must come before start, and results are to be read after
 * stop has returned.
 */
#include "plugins/facebook/core/DownloadWallMessageListActivity.h"

#include "plugins/facebook/core/FqlDocument.h"
#include "plugins/facebook/core/FqlRequest.h"
#include "plugins/facebook/core/FqlSaxHandler.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>

#include <cstdlib>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

// The query is already percent-encoded. Some escapes are split between two literals ("%" ends one,
// "20" begins the next) and become whole only when the compiler joins them, so nothing may be put
// between the pieces. The WHERE clause has to stay last, because the time limit is appended to it
// as a further AND.
const char* const kStreamQuery =
    "?query=SELECT%20post_id%2C%20app_id%2C%20source_id%2C%20updated_time%2C%20created_time%2C%20attribution%2C%"
    "20actor_id%2C%20target_id%2C%20message%2C%20app_data%2C%20action_links%2C%20attachment%2C%20comments%2C%"
    "20likes%2C%20privacy%2C%20permalink%2C%20tagged_ids%2C%20is_hidden%20FROM%20stream%20WHERE%20source_id%20%3D%"
    "20me()";
const std::string kPostOpen = "<stream_post";
const std::string kPostClose = "</stream_post";

// Where a post's start or end tag (kPostOpen or kPostClose) begins from
// `from` on, with *after just past it: the name, blanks as XML allows them
// before the ">", and the ">" ("</stream_post\n>" ends a post as
// "</stream_post>" does). npos when there is none.
std::size_t findPostTag(const std::string& text, const std::string& tag, std::size_t from, std::size_t* after) {
    // The name alone is not enough: "<stream_post" also begins a longer element name, so a hit
    // counts only if blanks and ">" follow, and otherwise the search resumes one character on. For
    // "</stream_post\n>" at 0 the name ends at 13, the line break is skipped, ">" is found at 14
    // and *after becomes 15.
    for (std::size_t at = text.find(tag, from); at != std::string::npos; at = text.find(tag, at + 1)) {
        std::size_t end = at + tag.size();
        while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\n' || text[end] == '\r'))
            ++end;
        if (end < text.size() && text[end] == '>') {
            *after = end + 1;
            return at;
        }
    }
    return std::string::npos;
}

// The loops below poll this host-wide flag, not the activity's own stop state; once it is set they
// end early and keep what they have read so far.
bool stopped() { return HostServiceUsageParams::getInstance()->isBackupStopped(); }

// The inner text of the node at the path below the element; false (value
// untouched) when there is none.
bool textAt(Poco::XML::Element* element, const std::string& path, std::string& value) {
    // An element that is present but empty gives true and an empty value, so callers can tell it
    // from a missing one.
    Poco::XML::Node* node = element == nullptr ? nullptr : element->getNodeByPath(path);
    if (node == nullptr) return false;
    value = node->innerText();
    return true;
}

// The search covers the whole subtree, not just direct children. The pointers are borrowed from
// the DOM document and are valid only while that document lives; the list itself is released on
// return.
std::vector<Poco::XML::Element*> elementsNamed(Poco::XML::Element* element, const std::string& name) {
    std::vector<Poco::XML::Element*> out;
    Poco::AutoPtr<Poco::XML::NodeList> list = element->getElementsByTagName(name);
    for (unsigned long i = 0; i < list->length(); ++i) {
        if (auto* found = dynamic_cast<Poco::XML::Element*>(list->item(i))) out.push_back(found);
    }
    return out;
}

}  // namespace

DownloadWallMessageListActivity::DownloadWallMessageListActivity()
    : m_activity(this, &DownloadWallMessageListActivity::runActivity), m_exceptionHandler("Facebook") {}

// The worker must have ended before any member goes. m_activity is declared first and so destroyed
// last, which means that waiting in its own destructor would come after the map and the strings
// were gone.
DownloadWallMessageListActivity::~DownloadWallMessageListActivity() {
    m_activity.stop();
    m_activity.wait();
}

// Call this before start, as the worker reads these fields without a lock. Until then m_since
// holds the time of construction, because a default Poco::DateTime is the current time.
void DownloadWallMessageListActivity::setData(std::string dataUrl, std::string accessToken,
                                              std::string connectionString, Poco::DateTime since) {
    m_dataUrl = std::move(dataUrl);
    m_accessToken = std::move(accessToken);
    m_connectionString = std::move(connectionString);
    m_since = since;
}

void DownloadWallMessageListActivity::start() { m_activity.start(); }

// Blocks until runActivity has returned. A request in progress is not cut short by the activity's
// stop state, which nothing here checks.
void DownloadWallMessageListActivity::stop() {
    m_activity.stop();
    m_activity.wait();
}

void DownloadWallMessageListActivity::runActivity() { tryGettingTotalWallMessageList(); }

void DownloadWallMessageListActivity::tryGettingTotalWallMessageList() {
    FqlRequest::retry([&](int attempt) { return getTotalWallMessageList(attempt); });
}

int DownloadWallMessageListActivity::getTotalWallMessageList(int attempt) {
    std::string query = kStreamQuery;
    // Year 0 stands for no lower limit and leaves the query as it is. Otherwise the escaped text
    // adds " AND created_time >= " and the time in seconds.
    if (m_since.year() != 0) {
        query += "%20AND%20created_time%20%3E%3D%20" + FqlRequest::encode(m_dbInterface.getPosixTime(m_since));
    }
    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD WALL MESSAGES. Response Status : ";
    site.reportPrefix = "Exception occurred in getWallMessageList(): ";
    return FqlRequest::send(m_dataUrl, query, m_accessToken, site, attempt, m_exceptionHandler,
                            [&](const std::string& body) {
                                // The raw answer is stored before it is parsed, so
                                // getWallMessageResponse still has it when parsing throws.
                                m_response = body;
                                sortWallMessages(parseStreamPosts(m_response));
                            });
}

// A post cut out of the answer loses the namespace declarations of the root element. This new root
// declares them again, so that an xsi: attribute inside the post can still be resolved.
std::string DownloadWallMessageListActivity::postDocument(const std::string& postText) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><fql_query_response xmlns=\"http://api.facebook.com/1.0/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" list=\"true\">" +
           postText + "</fql_query_response>";
}

Poco::DateTime DownloadWallMessageListActivity::localDate(const std::string& seconds) {
    Poco::DateTime date = epochDate(seconds);
    // LocalDateTime works out the zone offset for this very moment, daylight saving included,
    // rather than for today. With an offset of 7200 seconds, 10:00 UTC comes back as a date that
    // reads 12:00.
    const Poco::LocalDateTime local(date);
    date.makeLocal(local.tzd());
    return date;
}

// Parses the whole answer once to look at its root, then finds the posts by text search and parses
// each one as its own document.
std::vector<WallMessageResources> DownloadWallMessageListActivity::parseStreamPosts(const std::string& answer) {
    std::vector<WallMessageResources> posts;
    try {
        const FqlDocument document(answer);
        // The error goes to the handler and control then carries on to the scan, which gives an
        // empty list when the answer has no stream_post tags.
        if (document.rootName() == "error_response") {
            Kelvoda_Plugin_Core::CSConfigException invalid(0);
            m_exceptionHandler.handleException(invalid, "Invalid Auth Token",
                                               HostServiceUsageParams::getInstance()->getRetryAttempts());
        }
        if (stopped()) return posts;
        std::size_t after = 0;
        std::size_t pos = findPostTag(answer, kPostOpen, 0, &after);
        while (pos != std::string::npos) {
            if (stopped()) break;
            std::size_t end = 0;
            // A post cut off at the answer's end: the scan ends there.
            if (findPostTag(answer, kPostClose, after, &end) == std::string::npos) break;
            WallMessageResources post;
            // The cut includes both tags. In "<stream_post>x</stream_post>" pos is 0 and end is
            // 28, so all 28 characters are taken, and the next search starts at 28.
            post.setInnerXML(postDocument(answer.substr(pos, end - pos)));
            parseData(post);
            // Only media and message count here: a post with nothing but attachment texts, such as
            // a name or a caption, is left out. The link count is known only after parseData has
            // run.
            const bool empty = post.getWallMedia().empty() && post.getMessage().empty();
            if (!empty && post.getLinkCount() <= 1) posts.push_back(post);
            pos = findPostTag(answer, kPostOpen, end, &after);
        }
    } catch (const Poco::Exception& e) {
        // The caller gets a plain Poco::Exception with the same message and code, whichever
        // subclass was thrown.
        throw Poco::Exception(e.message(), e.code());
    }
    return posts;
}

void DownloadWallMessageListActivity::sortWallMessages(std::vector<WallMessageResources> posts) {
    for (WallMessageResources& post : posts) {
        // The comparison is strict, so a post updated exactly at m_since is not kept. emplace does
        // not overwrite: if a post id turns up again, also in a later attempt, the first record
        // stays.
        if (post.getUpdatedDateTime() > m_since) m_wallMessages.emplace(post.getPostID(), post);
    }
}

void DownloadWallMessageListActivity::parseData(WallMessageResources& post) {
    try {
        // The document owns the elements handed to the four readers, so it has to outlive these
        // calls. The post data must be read first, since the attachment step takes a link's id
        // from the post id.
        const FqlDocument document(post.getInnerXML());
        const auto elements = document.elements("stream_post");
        if (elements.empty()) return;
        parseStreamPostData(post, elements[0]);
        parseStreamPostAttachments(post, elements[0]);
        parseStreamPostComments(post, elements[0]);
        parseStreamPostLikes(post, elements[0]);
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

void DownloadWallMessageListActivity::parseStreamPostData(WallMessageResources& post, Poco::XML::Element* element) {
    if (stopped()) return;
    std::string value;
    if (textAt(element, "post_id", value)) post.setPostID(value);
    if (textAt(element, "source_id", value)) post.setSourceID(value);
    if (textAt(element, "updated_time", value)) post.setUpdatedDateTime(localDate(value));
    if (textAt(element, "created_time", value)) post.setCreatedDateTime(localDate(value));
    if (textAt(element, "attribution", value)) post.setAttribution(value);
    if (textAt(element, "actor_id", value)) post.setActorID(value);
    // An empty target falls back on the source id, which is why source_id is read earlier. If the
    // element is missing altogether, the target is left untouched.
    if (textAt(element, "target_id", value)) post.setTargetID(value.empty() ? post.getSourceID() : value);
    if (textAt(element, "message", value)) post.setMessage(value);
}

void DownloadWallMessageListActivity::parseStreamPostAttachments(WallMessageResources& post,
                                                                 Poco::XML::Element* element) {
    // One working record serves every medium of the post: a value a medium
    // lacks stays as the one before left it.
    WallMessageStreamMedia media;
    std::string type;
    int photos = 0;
    int videos = 0;
    int links = 0;
    std::string value;
    const auto attachmentTexts = [&](bool withHref) {
        if (textAt(element, "attachment/name", value)) post.setAttachmentName(value);
        if (textAt(element, "attachment/caption", value)) post.setAttachementCaption(value);
        if (textAt(element, "attachment/description", value)) post.setAttachementdescription(value);
        if (textAt(element, "attachment/icon", value)) post.setIconURL(value);
        if (withHref && textAt(element, "attachment/href", value)) post.setPostHrefURL(value);
    };
    // Without media the attachment's texts and its href go straight to the post. With media the
    // href is not taken over, and the texts are set along with each medium that is kept.
    const auto items = elementsNamed(element, "stream_media");
    if (items.empty()) {
        attachmentTexts(true);
        return;
    }
    for (Poco::XML::Element* item : items) {
        if (stopped()) break;
        if (textAt(item, "alt", value)) media.setAlternateText(value);
        if (textAt(item, "type", value)) {
            type = value;
            media.setType(value);
        }
        bool dropped = false;
        if (type == "photo") {
            ++photos;
            // The album id must be set before the photo id, which is built from it: aid "12" and
            // pid "34" give album "12_WA", resource photo "34" and photo "34_12_WA".
            if (textAt(item, "photo/aid", value)) media.setAlbumID(value + "_WA");
            if (textAt(item, "photo/pid", value)) {
                media.setResourcePhotoID(value);
                media.setPhotoID(value + "_" + media.getAlbumID());
            }
            if (textAt(item, "photo/owner", value)) media.setOwner(value);
            if (textAt(item, "photo/width", value)) media.setWidth(value);
            if (textAt(item, "photo/height", value)) media.setHeight(value);
            if (textAt(item, "src", value)) media.setSource(value);
        } else if (type == "video") {
            ++videos;
            if (textAt(item, "src", value)) media.setVideoThumbnailURL(value);
            if (textAt(item, "video/source_url", value)) media.setSource(value);
            if (textAt(item, "video/display_url", value)) {
                media.setExternalVideoDisplayURL(value);
                // The id is whatever follows the first "v=", so "watch?v=AB12" gives "AB12";
                // without "v=" both ids are set to empty.
                const auto v = value.find("v=");
                const std::string id = v == std::string::npos ? std::string() : value.substr(v + 2);
                media.setPhotoID(id);
                media.setResourcePhotoID(id);
            }
            // "NA" is written when the owner is missing, because the shared record would otherwise
            // still hold the owner of an earlier medium.
            media.setOwner(textAt(item, "video/owner", value) ? value : "NA");
        } else if (type == "link") {
            ++links;
            const std::string postId = post.getPostID();
            // A link has no id of its own and borrows the part of the post id after the first
            // underscore: "100_200" gives "200".
            const auto underscore = postId.find('_');
            if (underscore != std::string::npos) {
                media.setPhotoID(postId.substr(underscore + 1));
                media.setResourcePhotoID(postId.substr(underscore + 1));
            }
            if (textAt(item, "href", value)) media.setLinkHREF(value);
            if (textAt(item, "src", value)) media.setSource(value);
            dropped = media.getSource().empty();
        }
        // A link without a source adds no medium and no counts to the post at this point, though
        // its counter has already gone up and is written with the next medium that is kept.
        if (dropped) continue;
        attachmentTexts(false);
        std::string name;
        if (type == "video" && textAt(element, "attachment/properties/stream_property/name", name) &&
            name == "Length" && textAt(element, "attachment/properties/stream_property/text", value)) {
            media.setVideoLength(value);
        }
        post.setWallMedia(media);
        // The counts are running totals, overwritten for each medium kept, so the last one kept
        // leaves the final numbers.
        post.setPhotoCount(photos);
        post.setVideoCount(videos);
        post.setLinkCount(links);
    }
}

void DownloadWallMessageListActivity::parseStreamPostComments(WallMessageResources& post, Poco::XML::Element* element) {
    std::string value;
    // A "comments" element without a count holds no comments.
    if (!textAt(element, "comments/count", value) || std::atoi(value.c_str()) <= 0) return;
    // The count only decides whether to read at all; the loop goes by the elements present. One
    // record is reused, so a field missing from a comment keeps the value of the comment before
    // it.
    WallComments comment;
    for (Poco::XML::Element* item : elementsNamed(element, "comment")) {
        if (stopped()) break;
        if (textAt(item, "fromid", value)) comment.setFromID(value);
        if (textAt(item, "time", value)) comment.setCommentDateTime(localDate(value));
        if (textAt(item, "text", value)) comment.setCommentText(value);
        if (textAt(item, "id", value)) comment.setCommentID(value);
        comment.setFromSource("");
        post.setWallComments(comment);
    }
}

// A missing count is taken as 0 and ends the method. The index is checked against the friends
// found, since the count may be higher than their number, and without a uid no like is stored.
void DownloadWallMessageListActivity::parseStreamPostLikes(WallMessageResources& post, Poco::XML::Element* element) {
    std::string value;
    const int count = textAt(element, "likes/count", value) ? std::atoi(value.c_str()) : 0;
    if (count <= 0) return;
    const auto friends = elementsNamed(element, "friends");
    WallLikes like;
    for (int i = 0; i < count; ++i) {
        if (stopped()) break;
        if (static_cast<std::size_t>(i) < friends.size() && textAt(friends[i], "uid", value)) like.setUID(value);
        like.setSource("");
    }
    if (!like.getUID().empty()) post.setWallLikes(like);
}

}  // namespace Kelvoda_Plugin_Facebook
