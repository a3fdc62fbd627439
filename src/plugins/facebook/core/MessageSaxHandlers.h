#pragma once
// The SAX readers of the message backup's answers: messages, threads (which
// complete the messages of their thread) and users. Each reads records of
// one element name; a field element counts at any depth inside its record,
// its text gathered whole; a record's key already present keeps the first.
#include "plugins/facebook/core/MessageRecords.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>

#include <map>
#include <set>
#include <string>

namespace Kelvoda_Plugin_Facebook {

class RecordSaxHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    ~RecordSaxHandler() override;

    // Parses the text with this handler (namespaces and prefixes on, no
    // external entities); a failure comes back as a plain Poco::Exception.
    void parse(const std::string& text);
    // Records closed during the parse (a page's row count).
    int nextBatchUrl() const { return m_count; }

    void setDocumentLocator(const Poco::XML::Locator* loc) override { m_locator = loc; }
    void startDocument() override {}
    void endDocument() override {}
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;
    void ignorableWhitespace(const Poco::XML::XMLChar[], int, int) override {}
    void processingInstruction(const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void endPrefixMapping(const Poco::XML::XMLString&) override {}
    void skippedEntity(const Poco::XML::XMLString&) override {}
    void startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void endDTD() override {}
    void startEntity(const Poco::XML::XMLString&) override {}
    void endEntity(const Poco::XML::XMLString&) override {}
    void startCDATA() override {}
    void endCDATA() override {}
    void comment(const Poco::XML::XMLChar[], int, int) override {}

protected:
    RecordSaxHandler(std::string recordName, std::set<std::string> fieldNames);
    virtual void beginRecord() = 0;
    virtual void setField(const std::string& name, const std::string& text) = 0;
    virtual void endRecord() = 0;
    // Any start tag, by local name (the error answer's test).
    virtual void anyElement(const std::string& /*localName*/) {}
    // Text inside a record; the open fields are known.
    virtual void recordText(const std::set<std::string>& /*openFields*/) {}

private:
    const Poco::XML::Locator* m_locator = nullptr;
    const std::string m_recordName;
    const std::set<std::string> m_fieldNames;
    bool m_inRecord = false;
    std::set<std::string> m_openFields;
    std::map<std::string, std::string> m_texts;
    int m_count = 0;
};

class MessageSaxHandler : public RecordSaxHandler {
public:
    MessageSaxHandler();
    void setData(MessageMap messages) { m_messages = std::move(messages); }
    MessageMap& getMessages() { return m_messages; }

protected:
    void beginRecord() override;
    void setField(const std::string& name, const std::string& text) override;
    void endRecord() override;
    void anyElement(const std::string& localName) override;
    void recordText(const std::set<std::string>& openFields) override;

private:
    FacebookMessage m_message;
    MessageMap m_messages;
    bool m_mediaSeen = false;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

class MessageThreadSaxHandler : public RecordSaxHandler {
public:
    MessageThreadSaxHandler();
    // completed: what earlier pages completed; fetched: the messages to complete.
    void setData(MessageMap completed, MessageMap fetched) {
        m_messages = std::move(completed);
        m_input = std::move(fetched);
    }
    MessageMap& getMessages() { return m_messages; }

protected:
    void beginRecord() override { m_thread.Initialize(); }
    void setField(const std::string& name, const std::string& text) override;
    void endRecord() override;

private:
    MessageThread m_thread;
    MessageMap m_messages;
    MessageMap m_input;
};

class FacebookUserSaxHandler : public RecordSaxHandler {
public:
    FacebookUserSaxHandler();
    void setData(UserMap users) { m_users = std::move(users); }
    UserMap& getUsers() { return m_users; }

protected:
    void beginRecord() override { m_user.Initialize(); }
    void setField(const std::string& name, const std::string& text) override;
    void endRecord() override { m_users.emplace(m_user.getUserID(), m_user); }

private:
    FacebookUser m_user;
    UserMap m_users;
};

}  // namespace Kelvoda_Plugin_Facebook
