/*
 * Builds the markup text of a wall post entry in three separate steps. Attachment and comment
 * elements are made one at a time from the current fields, which the caller fills before each
 * call. The caller joins the results, stores the two collections, and only then asks for the whole
 * entry, since toString reads the stored collections and never builds them itself. The writing
 * methods are const and leave the fields untouched, so calling one again without new values gives
 * the same text.
 */
#include "plugincore/WallTemplate.h"

namespace Kelvoda_Plugin_Core {

namespace {
constexpr std::string_view kTab = "\t";
}  // namespace

WallTemplate::WallTemplate() = default;
WallTemplate::~WallTemplate() = default;

std::string WallTemplate::createAttachmentTag() const {
    std::string text = "<attachment>\n";
    // The attachment's lines pass kTab as an extra last argument; the comment and entry lines
    // leave that argument at its default.
    text += elementLine("type", m_attachmentType, Treatment::Trimmed, kTab);
    text += elementLine("name", m_attachmentName, Treatment::Trimmed, kTab);
    text += elementLine("caption", m_attachmentCaption, Treatment::LineBreaksThenTrimmed, kTab);
    text += elementLine("description", m_attachmentDescription, Treatment::LineBreaksThenTrimmed, kTab);
    text += elementLine("thumbnail", m_attachmentThumbnail, Treatment::Trimmed, kTab);
    text += elementLine("owner", m_attachmentOwner, Treatment::Trimmed, kTab);
    text += elementLine("ownerName", m_attachmentOwnerName, Treatment::Trimmed, kTab);
    text += elementLine("width", m_attachmentWidth, Treatment::Trimmed, kTab);
    text += elementLine("height", m_attachmentHeight, Treatment::Trimmed, kTab);
    text += elementLine("source", m_attachmentSource, Treatment::Trimmed, kTab);
    // Written whatever the attachment type is: after a video of length "3:20", a following image
    // carries "3:20" too unless setVideoLength is called in between.
    text += elementLine("videoLength", m_videoLength, Treatment::Trimmed, kTab);
    // Without a line feed here, two joined attachments read "</attachment><attachment>" unless the
    // caller puts a separator between them.
    text += "</attachment>";
    return text;
}

std::string WallTemplate::createCommentTag() const {
    std::string text = "<comment>\n";
    text += elementLine("commentId", m_commentID, Treatment::Trimmed);
    text += elementLine("fromId", m_commentFromID, Treatment::Trimmed);
    text += elementLine("fromName", m_commentFromName, Treatment::Trimmed);
    text += elementLine("fromThumbnail", m_commentFromThumbnail, Treatment::Trimmed);
    text += elementLine("date", m_commentDate, Treatment::Trimmed);
    text += elementLine("time", m_commentTime, Treatment::Trimmed);
    // The comment's text is the one field here whose line breaks get a treatment of their own
    // before trimming; the others are only trimmed.
    text += elementLine("text", m_commentText, Treatment::LineBreaksThenTrimmed);
    text += "</comment>";
    return text;
}

std::string WallTemplate::toString() const {
    // The template type is not written: a wall entry always opens the tree page.
    std::string text = openingLine(m_ID, "Tree");
    text += elementLine("physicalFileName", m_physicalFileName, Treatment::Trimmed);
    text += elementLine("sourceId", m_sourceID, Treatment::Trimmed);
    text += elementLine("createdDate", m_createdDate, Treatment::Trimmed);
    text += elementLine("updatedDate", m_updatedDate, Treatment::Trimmed);
    text += elementLine("createdTime", m_createdTime, Treatment::Trimmed);
    text += elementLine("updatedTime", m_updatedTime, Treatment::Trimmed);
    text += elementLine("screenName", m_screenName, Treatment::Trimmed);
    text += elementLine("actorId", m_actorID, Treatment::Trimmed);
    text += elementLine("actorName", m_actorName, Treatment::Trimmed);
    text += elementLine("actorThumbnail", m_actorThumbnail, Treatment::Trimmed);
    text += elementLine("targetId", m_targetID, Treatment::Trimmed);
    text += elementLine("targetName", m_targetName, Treatment::Trimmed);
    text += elementLine("targetThumbnail", m_targetThumbnail, Treatment::Trimmed);
    text += elementLine("message", m_message, Treatment::LineBreaksThenTrimmed);
    // The one attachment-named field read here; createAttachmentTag leaves it out, so it appears
    // once per post.
    text += elementLine("via", m_attachmentVia, Treatment::Trimmed);
    text += elementLine("icon", m_icon, Treatment::Trimmed);
    text += elementLine("totalImages", m_totalImages, Treatment::Trimmed);
    text += elementLine("totalVideos", m_totalVideos, Treatment::Trimmed);
    text += elementLine("totalLinks", m_totalLinks, Treatment::Trimmed);
    text += elementLine("sourceLink", m_sourceLink, Treatment::Trimmed);
    // The collections are markup made by createAttachmentTag and
    // createCommentTag: written exactly as stored.
    text += "<attachments>\n";
    text += m_attachments;
    // With no attachments stored, the closing tag directly follows the opening line. With one
    // unseparated attachment, the line reads "</attachment></attachments>".
    text += "</attachments>\n";
    text += "<comments>\n";
    text += m_comments;
    text += "</comments>\n";
    text += closingLine(m_dataXMLPath);
    return text;
}

}  // namespace Kelvoda_Plugin_Core
