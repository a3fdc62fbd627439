#pragma once
// The SAX reading shared by the Facebook list parsers: one item element
// ("album", "photo") below the "fql_query_response" root, whose child
// elements' texts are gathered whole (the parser may deliver one text in
// several parts) and handed over when each child ends.
#include <Poco/DateTime.h>
#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>

#include <set>
#include <string>

namespace Poco::XML {
class Locator;
class Attributes;
}  // namespace Poco::XML

namespace Kelvoda_Plugin_Facebook {

class FqlSaxHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    ~FqlSaxHandler() override;

    // Parses the text with this handler (namespaces on, no external
    // entities); a failure comes back as a plain Poco::Exception.
    void parse(const std::string& text);

    // The answer's root was "error_response" (the service's error document).
    bool errorResponse() const { return m_errorResponse; }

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
    FqlSaxHandler(std::string itemName, std::set<std::string> childNames);

    virtual void beginItem() = 0;
    // One child's whole text (also when empty).
    virtual void setChild(const std::string& name, const std::string& text) = 0;
    virtual void endItem() = 0;
    // The root element ended.
    virtual void endRoot() {}

private:
    const Poco::XML::Locator* m_locator = nullptr;
    const std::string m_itemName;
    const std::set<std::string> m_childNames;
    int m_depth = 0;
    bool m_rootSeen = false;
    bool m_errorResponse = false;
    bool m_inItem = false;
    std::string m_openChild;
    std::string m_text;
};

// The seconds-since-1970 text of the service as a date (Poco::DynamicAny
// conversion: a text that is no unsigned number throws).
Poco::DateTime epochDate(const std::string& seconds);
// A decimal int (throws when it is none).
int decimalInt(const std::string& text);

}  // namespace Kelvoda_Plugin_Facebook
