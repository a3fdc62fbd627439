#pragma once
#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>

namespace Kelvoda_Plugin_Core {

// The content and lexical handler of a feed page reader: everything but the
// elements and their text is ignored, so a reader overrides startElement,
// endElement and characters. Register it as both handlers of a SAXParser.
class SaxHandlerBase : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    ~SaxHandlerBase() override = default;

    // ContentHandler
    void setDocumentLocator(const Poco::XML::Locator*) override {}
    void startDocument() override {}
    void endDocument() override {}
    void ignorableWhitespace(const Poco::XML::XMLChar[], int, int) override {}
    void processingInstruction(const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void endPrefixMapping(const Poco::XML::XMLString&) override {}
    void skippedEntity(const Poco::XML::XMLString&) override {}

    // LexicalHandler
    void startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void endDTD() override {}
    void startEntity(const Poco::XML::XMLString&) override {}
    void endEntity(const Poco::XML::XMLString&) override {}
    void startCDATA() override {}
    void endCDATA() override {}
    void comment(const Poco::XML::XMLChar[], int, int) override {}
};

}  // namespace Kelvoda_Plugin_Core
