#pragma once
#include <Poco/DateTime.h>

#include <string>

namespace Kelvoda_Plugin_Gmail {

// One mail message as the label walk reads it and the download activity
// stores it. A plain value; the date starts as the current date and time.
class Email {
public:
    std::string getEmailFileName() const { return m_fileName; }
    void setEmailFileName(std::string value) { m_fileName = std::move(value); }
    std::string getEmailID() const { return m_id; }
    void setEmailID(std::string value) { m_id = std::move(value); }
    std::string getEmailTo() const { return m_to; }
    void setEmailTo(std::string value) { m_to = std::move(value); }
    std::string getEmailFrom() const { return m_from; }
    void setEmailFrom(std::string value) { m_from = std::move(value); }
    // The label list: display labels, each followed by ";".
    std::string getEmailParent() const { return m_parent; }
    void setEmailParent(std::string value) { m_parent = std::move(value); }
    // The mailbox name as the server lists it.
    std::string getRawEmailParent() const { return m_rawParent; }
    void setRawEmailParent(std::string value) { m_rawParent = std::move(value); }
    std::string getEmailSubject() const { return m_subject; }
    void setEmailSubject(std::string value) { m_subject = std::move(value); }
    std::string getEmailHasAttachment() const { return m_hasAttachment; }
    void setEmailHasAttachment(std::string value) { m_hasAttachment = std::move(value); }
    // MailFields::contentId of the stored bytes (the row's MetaDataHash).
    std::string getContentHash() const { return m_contentHash; }
    void setContentHash(std::string value) { m_contentHash = std::move(value); }
    Poco::DateTime getCreatedDateTime() const { return m_created; }
    void setCreatedDateTime(Poco::DateTime value) { m_created = value; }

    // The display label of a server label, followed by ";": the part after
    // the first "[Gmail]/", and "Inbox" for "INBOX".
    static std::string displayLabel(const std::string& mailboxName);
    // The text cut before its first ";" when that ";" is the last but one
    // character (a trailing "; " left by a list of one address).
    static std::string cutTrailingSeparator(const std::string& text);
    // The label list without its last ";".
    static std::string messageType(const std::string& labelList);

private:
    std::string m_fileName;
    std::string m_id;
    std::string m_to;
    std::string m_from;
    std::string m_parent;
    std::string m_rawParent;
    std::string m_subject;
    std::string m_hasAttachment;
    std::string m_contentHash;
    Poco::DateTime m_created;
};

}  // namespace Kelvoda_Plugin_Gmail
