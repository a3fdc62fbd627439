#pragma once
#include "GmailContact.h"

#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/Locator.h>

#include <string>

namespace Kelvoda_Plugin_Gmail {

// Reads one page of the contacts feed: one record per entry (the first of
// an ID wins) and the page's link to the next one. Needs a parser with
// namespaces and namespace prefixes on: elements are told by their
// qualified names as the feed writes them.
class ContactSaxHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    ContactSaxHandler() = default;
    ~ContactSaxHandler() override = default;

    ContactsById getContacts() const { return m_contacts; }
    std::string nextBatchUrl() const { return m_nextBatchUrl; }

    void setDocumentLocator(const Poco::XML::Locator* locator) override { m_locator = locator; }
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

    void parseEmail(const Poco::XML::Attributes& attributes);
    void parseIM(const Poco::XML::Attributes& attributes);

private:
    // The element whose text is being gathered, by qualified name; empty
    // when none.
    const Poco::XML::Locator* m_locator = nullptr;
    bool m_inEntry = false;
    bool m_inStructuredAddress = false;
    bool m_inAnniversary = false;
    std::string m_textElement;
    std::string m_text;
    bool m_hasText = false;
    std::string m_kind;
    std::string m_nextBatchUrl;
    GmailContact m_record;
    ContactsById m_contacts;
};

}  // namespace Kelvoda_Plugin_Gmail
