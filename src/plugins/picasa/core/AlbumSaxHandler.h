#pragma once
#include "Album.h"

#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>

#include <map>
#include <string>

namespace Poco::XML {
class Locator;
class Attributes;
}  // namespace Poco::XML

namespace Kelvoda_Plugin_Picasa {

// Reads one page of the album-list feed: the albums of its entries, keyed by
// album id (the first entry of an id stays), and the page's next link. One
// handler serves one page; register it as content and lexical handler of a
// SAXParser with namespaces and namespace prefixes on.
class AlbumSaxHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    AlbumSaxHandler();
    ~AlbumSaxHandler() override;

    std::map<std::string, Album> getAlbums() const { return m_albums; }
    std::string nextBatchUrl() const { return m_nextBatchUrl; }

    // ContentHandler
    void setDocumentLocator(const Poco::XML::Locator* loc) override;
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

    // LexicalHandler
    void startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void endDTD() override {}
    void startEntity(const Poco::XML::XMLString&) override {}
    void endEntity(const Poco::XML::XMLString&) override {}
    void startCDATA() override {}
    void endCDATA() override {}
    void comment(const Poco::XML::XMLChar[], int, int) override {}

private:
    void setField(const std::string& qname, const std::string& text);

    const Poco::XML::Locator* m_locator = nullptr;
    bool m_bEntry = false;
    bool m_bPublished = false;
    bool m_bUpdated = false;
    bool m_bTitle = false;
    bool m_bId = false;
    bool m_bNumPhotos = false;
    bool m_bDescription = false;
    std::string m_nextBatchUrl;
    Album m_album;
    std::map<std::string, Album> m_albums;
    // Text of the open field element, gathered until it ends.
    std::string m_text;
};

}  // namespace Kelvoda_Plugin_Picasa
