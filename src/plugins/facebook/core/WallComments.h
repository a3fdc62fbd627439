/*
 * Carries a comment from the parsed post to the download of the commenter's picture and on to the
 * post's entry; WallMessageProcessor also fills one with a bare user id to fetch an actor's
 * picture.
 */
#pragma once
#include <Poco/DateTime.h>

#include <string>

namespace Kelvoda_Plugin_Facebook {

// One comment on a wall post. Plain, freely copied.
class WallComments {
public:
    std::string getCommentID() const { return m_commentId; }
    void setCommentID(std::string v) { m_commentId = std::move(v); }
    // The commenting user's id.
    std::string getFromID() const { return m_fromId; }
    void setFromID(std::string v) { m_fromId = std::move(v); }
    std::string getCommentText() const { return m_commentText; }
    void setCommentText(std::string v) { m_commentText = std::move(v); }
    void setFromSource(std::string v) { m_fromSource = std::move(v); }
    Poco::DateTime getCommentDateTime() const { return m_commentDateTime; }
    void setCommentDateTime(Poco::DateTime v) { m_commentDateTime = v; }
    // The type of the commenter's stored picture.
    std::string getImageExtension() const { return m_imageExtension; }
    // Set by WallMessageProcessor once the picture's download has returned.
    void setImageExtension(std::string v) { m_imageExtension = std::move(v); }

private:
    std::string m_commentId;
    std::string m_fromId;
    std::string m_commentText;
    std::string m_fromSource;
    // Poco starts a DateTime at the current moment, so an unset time reads as now.
    Poco::DateTime m_commentDateTime;
    std::string m_imageExtension;
};

}  // namespace Kelvoda_Plugin_Facebook
