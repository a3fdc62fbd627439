#pragma once
#include "plugincore/SaxHandlerBase.h"
#include "plugins/gmail/core/GmailContact.h"

#include <Poco/SAX/Attributes.h>

#include <string>

namespace Kelvoda_Plugin_Gmail {

// Reads one page of the contacts feed: one record per entry (the first of
// an ID wins) and the page's link to the next one. Needs a parser with
// namespaces and namespace prefixes on: elements are told by their
// qualified names as the feed writes them.
class ContactSaxHandler : public Kelvoda_Plugin_Core::SaxHandlerBase {
public:
    ContactSaxHandler() = default;
    ~ContactSaxHandler() override = default;

    ContactsById getContacts() const { return m_contacts; }
    std::string nextBatchUrl() const { return m_nextBatchUrl; }

    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;

    void parseEmail(const Poco::XML::Attributes& attributes);
    void parseIM(const Poco::XML::Attributes& attributes);

private:
    // The element whose text is being gathered, by qualified name; empty
    // when none.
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
