#pragma once
#include "plugincore/Template.h"
#include "plugincore/Utils.h"

#include <string>

namespace Kelvoda_Plugin_Core {

// The entry of one stored message (an ".eml" file): Facebook inbox and outbox
// messages (template type "Message") and Gmail mail ("GMailMessage"). The
// template attribute is the template type as set; the device file service
// picks the folder's message page by it.
class KTRV_CORE_API MessageTemplate final : public Template {
public:
    MessageTemplate();
    ~MessageTemplate();
    MessageTemplate(const MessageTemplate&) = default;
    MessageTemplate& operator=(const MessageTemplate&) = default;

    std::string getTo() const { return m_to; }
    void setTo(std::string value) { m_to = std::move(value); }
    std::string getFrom() const { return m_from; }
    void setFrom(std::string value) { m_from = std::move(value); }
    std::string getSubject() const { return m_subject; }
    void setSubject(std::string value) { m_subject = std::move(value); }
    // "1" when the message carries attachments, "0" otherwise.
    std::string getHasAttachment() const { return m_hasAttachment; }
    void setHasAttachment(std::string value) { m_hasAttachment = std::move(value); }
    // The date and time as displayed.
    std::string getMessageDate() const { return m_messageDate; }
    void setMessageDate(std::string value) { m_messageDate = std::move(value); }
    // The folder ("Inbox", "Outbox") or the labels joined by ";".
    std::string getMessageType() const { return m_messageType; }
    void setMessageType(std::string value) { m_messageType = std::move(value); }
    std::string getLatestUpdatedDate() const { return m_latestUpdatedDate; }
    void setLatestUpdatedDate(std::string value) { m_latestUpdatedDate = std::move(value); }
    // Seconds since 1970, in decimal; the viewer sorts by it.
    std::string getSortKeyValue() const { return m_sortKeyValue; }
    void setSortKeyValue(std::string value) { m_sortKeyValue = std::move(value); }

    std::string toString() const override;

private:
    std::string m_to;
    std::string m_from;
    std::string m_subject;
    std::string m_hasAttachment;
    std::string m_messageDate;
    std::string m_messageType;
    std::string m_latestUpdatedDate;
    Utils m_utils;
    std::string m_sortKeyValue;
};

}  // namespace Kelvoda_Plugin_Core
