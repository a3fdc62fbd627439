/*
 * Carries a wall post's values between the processing steps, with no parsing, checking or I/O of
 * its own. Texts and dates go in and come out by value, while media and comments can also be
 * reached by reference, so that a change one step makes to an item is seen by the next step
 * working on the same post. The setters can be called in any order, since none reads what another
 * stored.
 */
#pragma once
#include "plugins/facebook/core/WallComments.h"
#include "plugins/facebook/core/WallLikes.h"
#include "plugins/facebook/core/WallMessageStreamMedia.h"

#include <Poco/DateTime.h>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Facebook {

// One wall post with its media, comments and like, as the stream answer
// gives it; the media processors use it for the post id alone (empty: the
// items belong to no wall post). Plain, copied deeply.
class WallMessageResources {
public:
    std::string getPostID() const { return m_postId; }
    void setPostID(std::string postId) { m_postId = std::move(postId); }
    std::string getActorID() const { return m_actorId; }
    void setActorID(std::string v) { m_actorId = std::move(v); }
    std::string getTargetID() const { return m_targetId; }
    void setTargetID(std::string v) { m_targetId = std::move(v); }
    std::string getSourceID() const { return m_sourceId; }
    void setSourceID(std::string v) { m_sourceId = std::move(v); }
    std::string getMessage() const { return m_message; }
    void setMessage(std::string v) { m_message = std::move(v); }
    std::string getAttribution() const { return m_attribution; }
    void setAttribution(std::string v) { m_attribution = std::move(v); }
    std::string getAttachmentName() const { return m_attachmentName; }
    void setAttachmentName(std::string v) { m_attachmentName = std::move(v); }
    std::string getAttachmentCaption() const { return m_attachmentCaption; }
    // Fills the field that getAttachmentCaption returns, although the two names are spelled
    // differently.
    void setAttachementCaption(std::string v) { m_attachmentCaption = std::move(v); }
    std::string getAttachmentDescription() const { return m_attachmentDescription; }
    void setAttachementdescription(std::string v) { m_attachmentDescription = std::move(v); }
    std::string getIconURL() const { return m_iconUrl; }
    void setIconURL(std::string v) { m_iconUrl = std::move(v); }
    // The post's own document: declaration, response root, one stream_post.
    std::string getInnerXML() const { return m_innerXml; }
    // Stores the text as given and doesn't parse it, so the other fields don't follow a change
    // made here.
    void setInnerXML(std::string v) { m_innerXml = std::move(v); }
    Poco::DateTime getCreatedDateTime() const { return m_created; }
    void setCreatedDateTime(Poco::DateTime v) { m_created = v; }
    Poco::DateTime getUpdatedDateTime() const { return m_updated; }
    void setUpdatedDateTime(Poco::DateTime v) { m_updated = v; }
    // The post's own lists: callers change items in place.
    std::vector<WallMessageStreamMedia>& getWallMedia() { return m_media; }
    const std::vector<WallMessageStreamMedia>& getWallMedia() const { return m_media; }
    // Appends despite its name: two calls leave two items, and nothing is replaced or checked for
    // duplicates. The append may reallocate the vector, so don't hold a reference or iterator from
    // getWallMedia across this call.
    void setWallMedia(WallMessageStreamMedia media) { m_media.push_back(std::move(media)); }
    std::vector<WallComments>& getWallComments() { return m_comments; }
    const std::vector<WallComments>& getWallComments() const { return m_comments; }
    void setWallComments(WallComments comment) { m_comments.push_back(std::move(comment)); }
    // A copy.
    std::vector<WallLikes> getWallLikes() const { return m_likes; }
    // Appends one like. As the getter returns a copy, this is the only way to change the stored
    // list from outside.
    void setWallLikes(WallLikes like) { m_likes.push_back(std::move(like)); }
    std::string getPostHrefURL() const { return m_postHrefUrl; }
    void setPostHrefURL(std::string v) { m_postHrefUrl = std::move(v); }
    // Independent of the media list: setPhotoCount(3) followed by one setWallMedia leaves a count
    // of 3 and a list of one item.
    void setPhotoCount(int v) { m_photoCount = v; }
    void setVideoCount(int v) { m_videoCount = v; }
    int getLinkCount() const { return m_linkCount; }
    void setLinkCount(int v) { m_linkCount = v; }
    // The three counts, photos, videos, links (for checks and traces).
    int photoCount() const { return m_photoCount; }
    int videoCount() const { return m_videoCount; }

private:
    std::string m_postId;
    std::string m_actorId;
    std::string m_targetId;
    std::string m_sourceId;
    std::string m_message;
    std::string m_attribution;
    std::string m_attachmentName;
    std::string m_attachmentDescription;
    std::string m_attachmentCaption;
    std::string m_iconUrl;
    std::string m_innerXml;
    // Poco's default constructor takes the current time, so a post whose dates were never set
    // reads as created and updated just now, not as having an empty date.
    Poco::DateTime m_created;
    Poco::DateTime m_updated;
    std::vector<WallMessageStreamMedia> m_media;
    std::vector<WallComments> m_comments;
    std::vector<WallLikes> m_likes;
    std::string m_postHrefUrl;
    // Starts at 0 because a plain int member has no value of its own otherwise; the strings and
    // lists start empty by themselves.
    int m_photoCount = 0;
    int m_videoCount = 0;
    int m_linkCount = 0;
};

}  // namespace Kelvoda_Plugin_Facebook
