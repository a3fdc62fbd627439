/*
 * Turns the XML answers into maps of messages and users. The base class tracks the open record,
 * gathers field text and hands each field over when it closes, while the derived classes decide
 * where the text goes. Messages have to be parsed before threads, since the thread reader copies
 * fetched messages and completes them. The maps are filled with emplace, so a repeated id leaves
 * the first entry in place.
 */
#include "plugins/facebook/core/MessageSaxHandlers.h"

#include "plugins/facebook/core/FqlSaxHandler.h"

#include "plugincore/FeedSaxParser.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"

#include <Poco/Exception.h>

namespace Kelvoda_Plugin_Facebook {

RecordSaxHandler::RecordSaxHandler(std::string recordName, std::set<std::string> fieldNames)
    : m_recordName(std::move(recordName)), m_fieldNames(std::move(fieldNames)) {}

RecordSaxHandler::~RecordSaxHandler() = default;

void RecordSaxHandler::parse(const std::string& text) {
    try {
        // The handler's own exception is thrown after the parse, not through it.
        Kelvoda_Plugin_Core::parseWithSaxParser(text, this, this);
    } catch (const Poco::Exception& e) {
        // Rethrown as the base type with the same message and code, so callers need not know the
        // parser's exception classes.
        throw Poco::Exception(e.message(), e.code());
    }
}

void RecordSaxHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                    const Poco::XML::XMLString& qname, const Poco::XML::Attributes&) {
    // Runs before the record test, so an error element is noticed outside a record too.
    anyElement(localName);
    if (localName == m_recordName && !m_inRecord) {
        m_inRecord = true;
        m_openFields.clear();
        m_texts.clear();
        beginRecord();
        return;
    }
    // Depth is not checked: a listed name counts wherever it appears inside the record, and other
    // elements are passed over.
    if (m_inRecord && m_fieldNames.count(qname) != 0) {
        m_openFields.insert(qname);
        m_texts[qname].clear();
    }
}

void RecordSaxHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    if (!m_inRecord) return;
    // A parser may deliver one text in several pieces, hence the append. Fields can nest: for a
    // type element inside media, "photo" is added to both texts, and type closes first with just
    // "photo".
    for (const std::string& field : m_openFields) m_texts[field].append(ch + start, static_cast<std::size_t>(length));
    recordText(m_openFields);
}

void RecordSaxHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                  const Poco::XML::XMLString& qname) {
    if (!m_inRecord) return;
    if (m_openFields.erase(qname) != 0) {
        setField(qname, m_texts[qname]);
        m_texts[qname].clear();
        return;
    }
    if (qname == m_recordName) {
        endRecord();
        // Counts closed records, not map entries: three records of which two share an id add 3
        // here but only two entries to the map.
        ++m_count;
        m_inRecord = false;
        m_openFields.clear();
    }
}

// The media field is listed although setField has no branch for it; it has to be tracked as open
// for recordText to notice it.
MessageSaxHandler::MessageSaxHandler()
    : RecordSaxHandler("message", {"message_id", "thread_id", "author_id", "body", "created_time", "media", "type",
                                   "src", "source_url", "href", "name", "description"}),
      m_exceptionHandler("Facebook") {}

void MessageSaxHandler::beginRecord() { m_message.Initialize(); }

void MessageSaxHandler::anyElement(const std::string& localName) {
    if (localName != "error_response") return;
    Kelvoda_Plugin_Core::CSConfigException invalid(0);
    // The exception is built only to be passed to the handler; it is not thrown here.
    m_exceptionHandler.handleException(invalid, "Invalid Auth Token",
                                       Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getRetryAttempts());
}

void MessageSaxHandler::recordText(const std::set<std::string>& openFields) {
    if (openFields.count("media") != 0) m_mediaSeen = true;
}

void MessageSaxHandler::setField(const std::string& name, const std::string& text) {
    // The type read so far, so type has to close before src or source_url; an address that comes
    // earlier is dropped.
    const std::string type = m_message.getAttachmentType();
    if (name == "message_id") {
        m_message.setID(text);
    } else if (name == "thread_id") {
        m_message.setThreadID(text);
    } else if (name == "author_id") {
        m_message.setFromName(text);
    } else if (name == "body") {
        m_message.setBody(text);
    } else if (name == "created_time") {
        m_message.setDate(epochDate(text));
    } else if (name == "type") {
        m_message.setAttachmentType(text);
    } else if (name == "src") {
        if (type == "photo") m_message.setAttachmentSource(text);
    } else if (name == "source_url") {
        if (type == "video") m_message.setAttachmentSource(text);
    } else if (name == "href") {
        // With a type element inside media reading "photo", its text has already set m_mediaSeen,
        // so href is ignored and src supplies the address. For "link", href is taken either way.
        if (type == "link" || !m_mediaSeen) m_message.setAttachmentSource(text);
    } else if (name == "name") {
        m_message.setAttachmentName(text);
    } else if (name == "description") {
        m_message.setAttachmentDescription(text);
    }
}

void MessageSaxHandler::endRecord() {
    m_messages.emplace(m_message.getID(), m_message);
    // Reset for the next record, which would otherwise lose its href because of this one's media.
    m_mediaSeen = false;
}

MessageThreadSaxHandler::MessageThreadSaxHandler()
    : RecordSaxHandler("thread", {"thread_id", "subject", "folder_id", "uid"}) {}

void MessageThreadSaxHandler::setField(const std::string& name, const std::string& text) {
    if (name == "thread_id") {
        m_thread.setID(text);
    } else if (name == "subject") {
        m_thread.setSubject(text);
    } else if (name == "folder_id") {
        m_thread.setFolderId(text);
    } else if (name == "uid") {
        // The uid element repeats within a thread, so each one is appended: after 11 the list is
        // '11', and after 12 it is '11','12', with the closing comma kept.
        m_thread.setRecepients(m_thread.getRecepients() + "'" + text + "',");
    }
}

// Goes through all fetched messages for each thread, as they are keyed by message id. A message
// whose thread never appears is left out of the result.
void MessageThreadSaxHandler::endRecord() {
    for (const auto& [id, message] : m_input) {
        if (message.getThreadID() != m_thread.getID()) continue;
        FacebookMessage completed = message;
        completed.setThreadID(m_thread.getID());
        completed.setSubject(m_thread.getSubject());
        completed.setFolderID(m_thread.getFolderId());
        completed.setRecepients(m_thread.getRecepients());
        // A message completed on an earlier page stays as it was, because emplace does not
        // overwrite.
        m_messages.emplace(id, completed);
    }
}

FacebookUserSaxHandler::FacebookUserSaxHandler() : RecordSaxHandler("user", {"uid", "name", "email"}) {}

// Fields may come in any order, since the user enters the map only when the record closes.
void FacebookUserSaxHandler::setField(const std::string& name, const std::string& text) {
    if (name == "uid") {
        m_user.setUserID(text);
    } else if (name == "name") {
        m_user.setUserName(text);
    } else if (name == "email") {
        m_user.setUserEmail(text);
    }
}

}  // namespace Kelvoda_Plugin_Facebook
