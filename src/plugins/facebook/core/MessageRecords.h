/*
 * Carries message data from the parsed answers to the code that stores it. A FacebookMessage is
 * filled in two stages: the message answer gives its id, author, body, date and attachment, and
 * the thread answer adds subject, recipients and folder. The thread id joins the two. Users are
 * kept apart, keyed by user id, and a message refers to them only by id.
 */
#pragma once
// The value records of the message backup: one message, one thread as the
// thread query gives it, one user. Plain, freely copied.
#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

class FacebookMessage {
public:
    // Assigning a fresh object resets each field, including any added later. A default
    // Poco::DateTime is the current time, so a record without a created_time keeps the moment of
    // the reset as its date.
    void Initialize() { *this = FacebookMessage(); }
    // The argument is already a copy, so moving from it leaves the caller's object as it was.
    void Clone(FacebookMessage other) { *this = std::move(other); }

    // The author's user id.
    std::string getFromName() const { return m_fromName; }
    void setFromName(std::string v) { m_fromName = std::move(v); }
    std::string getAttachmentType() const { return m_attachmentType; }
    // Has to be set before the source: the parser looks at "photo", "video" or "link" here to
    // decide which address to keep.
    void setAttachmentType(std::string v) { m_attachmentType = std::move(v); }
    std::string getAttachmentSource() const { return m_attachmentSource; }
    // One address, whose meaning follows the type: a photo's src, a video's source_url or an href.
    void setAttachmentSource(std::string v) { m_attachmentSource = std::move(v); }
    std::string getAttachmentName() const { return m_attachmentName; }
    void setAttachmentName(std::string v) { m_attachmentName = std::move(v); }
    std::string getAttachmentDescription() const { return m_attachmentDescription; }
    void setAttachmentDescription(std::string v) { m_attachmentDescription = std::move(v); }
    std::string getSubject() const { return m_subject; }
    // Not part of the message answer; stays empty until the message's thread has been read.
    void setSubject(std::string v) { m_subject = std::move(v); }
    // The thread's recipients, each quoted and followed by "," ('11','12',).
    std::string getRecepients() const { return m_recepients; }
    void setRecepients(std::string v) { m_recepients = std::move(v); }
    std::string getThreadID() const { return m_threadId; }
    void setThreadID(std::string v) { m_threadId = std::move(v); }
    std::string getID() const { return m_id; }
    // Serves as the key in MessageMap, and an empty id marks an unused record in processMessage.
    void setID(std::string v) { m_id = std::move(v); }
    std::string getBody() const { return m_body; }
    void setBody(std::string v) { m_body = std::move(v); }
    // UTC.
    Poco::DateTime getDate() const { return m_date; }
    void setDate(Poco::DateTime v) { m_date = v; }
    // "0" inbox, "1" outbox.
    std::string getFolderID() const { return m_folderId; }
    // Kept as text and compared exactly, so "00" would match neither folder.
    void setFolderID(std::string v) { m_folderId = std::move(v); }

private:
    std::string m_fromName;
    std::string m_attachmentType;
    std::string m_attachmentSource;
    std::string m_attachmentName;
    std::string m_attachmentDescription;
    std::string m_subject;
    std::string m_recepients;
    std::string m_threadId;
    std::string m_id;
    std::string m_body;
    Poco::DateTime m_date;
    std::string m_folderId;
};

// Lives only while its thread element is read; its values are then copied into each message with
// the same thread id.
class MessageThread {
public:
    void Initialize() { *this = MessageThread(); }
    void Clone(MessageThread other) { *this = std::move(other); }
    std::string getID() const { return m_id; }
    void setID(std::string v) { m_id = std::move(v); }
    std::string getSubject() const { return m_subject; }
    void setSubject(std::string v) { m_subject = std::move(v); }
    std::string getRecepients() const { return m_recepients; }
    // Replaces the whole list; the parser adds a recipient by reading the list, appending and
    // setting it again.
    void setRecepients(std::string v) { m_recepients = std::move(v); }
    std::string getFolderId() const { return m_folderId; }
    void setFolderId(std::string v) { m_folderId = std::move(v); }

private:
    std::string m_id;
    std::string m_subject;
    std::string m_recepients;
    std::string m_folderId;
};

class FacebookUser {
public:
    void Initialize() { *this = FacebookUser(); }
    void Clone(FacebookUser other) { *this = std::move(other); }
    std::string getUserID() const { return m_userId; }
    void setUserID(std::string v) { m_userId = std::move(v); }
    std::string getUserName() const { return m_userName; }
    void setUserName(std::string v) { m_userName = std::move(v); }
    std::string getUserEmail() const { return m_userEmail; }
    // Remains empty when the user's record has no email element.
    void setUserEmail(std::string v) { m_userEmail = std::move(v); }

private:
    std::string m_userId;
    std::string m_userName;
    std::string m_userEmail;
};

using MessageMap = std::map<std::string, FacebookMessage>;
using UserMap = std::map<std::string, FacebookUser>;

}  // namespace Kelvoda_Plugin_Facebook
