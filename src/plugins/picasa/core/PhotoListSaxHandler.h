#pragma once
#include "Album.h"
#include "Photo.h"

#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>

#include <map>
#include <string>

namespace Poco::XML {
class Locator;
class Attributes;
}  // namespace Poco::XML

namespace Kelvoda_Plugin_Picasa {

// Reads one page of one album's photo-list feed: the photos of its entries
// (videos left out), keyed by "<photo id>_<album id>" (the first entry of a
// key stays), and the page's next link. One handler serves one page.
class PhotoListSaxHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    PhotoListSaxHandler(std::string albumId, Album album);
    ~PhotoListSaxHandler() override;

    std::map<std::string, Photo> getPhotos() const { return m_photos; }
    std::string nextBatchUrl() const { return m_nextBatchUrl; }

    // True when the text after the first "." of the name is, lower-cased,
    // one of the video extensions.
    static bool isVideo(std::string name);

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
    bool m_bDescription = false;
    bool m_bAccess = false;
    bool m_bWidth = false;
    bool m_bHeight = false;
    bool m_bKeywords = false;
    bool m_bThumbnailTaken = false;
    std::string m_nextBatchUrl;
    std::string m_albumId;
    Photo m_photo;
    Album m_album;
    std::map<std::string, Photo> m_photos;
    // Text of the open field element, gathered until it ends.
    std::string m_text;
};

}  // namespace Kelvoda_Plugin_Picasa
