#pragma once
#include "plugincore/Template.h"
#include "plugincore/Utils.h"

#include <string>

namespace Kelvoda_Plugin_Core {

// The entry of one wall post: a Facebook wall post with its attachments and
// comments, or a Twitter tweet; template "Tree", the viewer's tree page.
//
// Attachments and comments are rendered one at a time from the current-
// attachment and current-comment fields (createAttachmentTag,
// createCommentTag); the plug-in concatenates the texts and stores the two
// collections with setAttachments and setComments, which toString writes
// inside the entry as they are. Nothing is cleared between two attachments
// or comments: a field not set again keeps its previous value.
class KTRV_CORE_API WallTemplate final : public Template {
public:
    WallTemplate();
    ~WallTemplate();
    WallTemplate(const WallTemplate&) = default;
    WallTemplate& operator=(const WallTemplate&) = default;

    // Id of the wall's owner
    std::string getSourceID() const { return m_sourceID; }
    void setSourceID(std::string value) { m_sourceID = std::move(value); }
    // Creation date as displayed
    std::string getCreatedDate() const { return m_createdDate; }
    void setCreatedDate(std::string value) { m_createdDate = std::move(value); }
    // Date of the last change, numeric
    std::string getUpdatedDate() const { return m_updatedDate; }
    void setUpdatedDate(std::string value) { m_updatedDate = std::move(value); }
    // Creation time of day as displayed
    std::string getCreatedTime() const { return m_createdTime; }
    void setCreatedTime(std::string value) { m_createdTime = std::move(value); }
    // Time of day of the last change
    std::string getUpdatedTime() const { return m_updatedTime; }
    void setUpdatedTime(std::string value) { m_updatedTime = std::move(value); }
    // The author's screen name
    std::string getScreenName() const { return m_screenName; }
    void setScreenName(std::string value) { m_screenName = std::move(value); }
    // Id of the person who posted
    std::string getActorID() const { return m_actorID; }
    void setActorID(std::string value) { m_actorID = std::move(value); }
    // That person's name
    std::string getActorName() const { return m_actorName; }
    void setActorName(std::string value) { m_actorName = std::move(value); }
    // Path of that person's picture on the drive
    std::string getActorThumbnail() const { return m_actorThumbnail; }
    void setActorThumbnail(std::string value) { m_actorThumbnail = std::move(value); }
    // Id of the person posted to
    std::string getTargetID() const { return m_targetID; }
    void setTargetID(std::string value) { m_targetID = std::move(value); }
    // That person's name
    std::string getTargetName() const { return m_targetName; }
    void setTargetName(std::string value) { m_targetName = std::move(value); }
    // Path of that person's picture
    std::string getTargetThumbnail() const { return m_targetThumbnail; }
    void setTargetThumbnail(std::string value) { m_targetThumbnail = std::move(value); }
    // The post's text
    std::string getMessage() const { return m_message; }
    void setMessage(std::string value) { m_message = std::move(value); }
    // Path of the post's icon picture
    std::string getIcon() const { return m_icon; }
    void setIcon(std::string value) { m_icon = std::move(value); }
    // Number of image attachments, decimal
    std::string getTotalImages() const { return m_totalImages; }
    void setTotalImages(std::string value) { m_totalImages = std::move(value); }
    // Number of video attachments, decimal
    std::string getTotalVideos() const { return m_totalVideos; }
    void setTotalVideos(std::string value) { m_totalVideos = std::move(value); }
    // Number of link attachments, decimal
    std::string getTotalLinks() const { return m_totalLinks; }
    void setTotalLinks(std::string value) { m_totalLinks = std::move(value); }
    // Link from the post to the stored media folder
    std::string getSourceLink() const { return m_sourceLink; }
    void setSourceLink(std::string value) { m_sourceLink = std::move(value); }
    // Current attachment: its kind
    std::string getAttachmentType() const { return m_attachmentType; }
    void setAttachmentType(std::string value) { m_attachmentType = std::move(value); }
    // Current attachment: its name
    std::string getAttachmentName() const { return m_attachmentName; }
    void setAttachmentName(std::string value) { m_attachmentName = std::move(value); }
    // Current attachment: caption
    std::string getAttachmentCaption() const { return m_attachmentCaption; }
    void setAttachmentCaption(std::string value) { m_attachmentCaption = std::move(value); }
    // Current attachment: description
    std::string getAttachmentDescription() const { return m_attachmentDescription; }
    void setAttachmentDescription(std::string value) { m_attachmentDescription = std::move(value); }
    // Current attachment: path of its small picture
    std::string getAttachmentThumbnail() const { return m_attachmentThumbnail; }
    void setAttachmentThumbnail(std::string value) { m_attachmentThumbnail = std::move(value); }
    // Current attachment: owner's id
    std::string getAttachmentOwner() const { return m_attachmentOwner; }
    void setAttachmentOwner(std::string value) { m_attachmentOwner = std::move(value); }
    // Current attachment: owner's name
    std::string getAttachmentOwnerName() const { return m_attachmentOwnerName; }
    void setAttachmentOwnerName(std::string value) { m_attachmentOwnerName = std::move(value); }
    // Current attachment: width
    std::string getAttachmentWidth() const { return m_attachmentWidth; }
    void setAttachmentWidth(std::string value) { m_attachmentWidth = std::move(value); }
    // Current attachment: height
    std::string getAttachmentHeight() const { return m_attachmentHeight; }
    void setAttachmentHeight(std::string value) { m_attachmentHeight = std::move(value); }
    // The application or source the post was made through (the post's, not the attachment's)
    std::string getAttachmentVia() const { return m_attachmentVia; }
    void setAttachmentVia(std::string value) { m_attachmentVia = std::move(value); }
    // Current attachment: path or address of the attachment itself
    std::string getAttachmentSource() const { return m_attachmentSource; }
    void setAttachmentSource(std::string value) { m_attachmentSource = std::move(value); }
    // The rendered attachments, one after the other
    std::string getAttachments() const { return m_attachments; }
    void setAttachments(std::string value) { m_attachments = std::move(value); }
    // Current comment: its id
    std::string getCommentID() const { return m_commentID; }
    void setCommentID(std::string value) { m_commentID = std::move(value); }
    // Current comment: author's id
    std::string getCommentFromID() const { return m_commentFromID; }
    void setCommentFromID(std::string value) { m_commentFromID = std::move(value); }
    // Current comment: author's name
    std::string getCommentFromName() const { return m_commentFromName; }
    void setCommentFromName(std::string value) { m_commentFromName = std::move(value); }
    // Current comment: path of the author's picture
    std::string getCommentFromThumbnail() const { return m_commentFromThumbnail; }
    void setCommentFromThumbnail(std::string value) { m_commentFromThumbnail = std::move(value); }
    // Current comment: date as displayed
    std::string getCommentDate() const { return m_commentDate; }
    void setCommentDate(std::string value) { m_commentDate = std::move(value); }
    // Current comment: time of day as displayed
    std::string getCommentTime() const { return m_commentTime; }
    void setCommentTime(std::string value) { m_commentTime = std::move(value); }
    // Current comment: its text
    std::string getCommentText() const { return m_commentText; }
    void setCommentText(std::string value) { m_commentText = std::move(value); }
    // The rendered comments, one after the other
    std::string getComments() const { return m_comments; }
    void setComments(std::string value) { m_comments = std::move(value); }
    // Current attachment: a video's length
    std::string getVideoLength() const { return m_videoLength; }
    void setVideoLength(std::string value) { m_videoLength = std::move(value); }

    // One "attachment" element from the current-attachment fields (not the
    // via, which belongs to the post); no line feed after its closing tag.
    std::string createAttachmentTag() const;
    // One "comment" element from the current-comment fields; no line feed
    // after its closing tag.
    std::string createCommentTag() const;
    std::string toString() const override;

private:
    std::string m_sourceID;
    std::string m_createdDate;
    std::string m_updatedDate;
    std::string m_createdTime;
    std::string m_updatedTime;
    std::string m_screenName;
    std::string m_actorID;
    std::string m_actorName;
    std::string m_actorThumbnail;
    std::string m_targetID;
    std::string m_targetName;
    std::string m_targetThumbnail;
    std::string m_message;
    std::string m_icon;
    std::string m_totalImages;
    std::string m_totalVideos;
    std::string m_totalLinks;
    std::string m_sourceLink;
    std::string m_attachmentType;
    std::string m_attachmentName;
    std::string m_attachmentCaption;
    std::string m_attachmentDescription;
    std::string m_attachmentThumbnail;
    std::string m_attachmentOwner;
    std::string m_attachmentOwnerName;
    std::string m_attachmentWidth;
    std::string m_attachmentHeight;
    std::string m_attachmentVia;
    std::string m_attachmentSource;
    std::string m_attachments;
    std::string m_commentID;
    std::string m_commentFromID;
    std::string m_commentFromName;
    std::string m_commentFromThumbnail;
    std::string m_commentDate;
    std::string m_commentTime;
    std::string m_commentText;
    std::string m_comments;
    Utils m_utils;
    std::string m_videoLength;
};

}  // namespace Kelvoda_Plugin_Core
