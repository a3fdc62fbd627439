#include "AlbumSaxHandler.h"

#include "DevLogger.h"
#include "Utils.h"

#include <Poco/DateTimeParser.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/SAX/Attributes.h>

namespace Kelvoda_Plugin_Picasa {

using Kelvoda_Plugin_Core::DevLogger;

AlbumSaxHandler::AlbumSaxHandler() = default;
AlbumSaxHandler::~AlbumSaxHandler() = default;

void AlbumSaxHandler::setDocumentLocator(const Poco::XML::Locator* loc) {
    m_locator = loc;
}

void AlbumSaxHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                   const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) {
    // The feed's own next link: attributes come as rel, type, href.
    if (localName == "link" && !m_bEntry && attributes.getLength() >= 1 && attributes.getValue(0) == "next" &&
        attributes.getLength() >= 3) {
        m_nextBatchUrl = attributes.getValue(2);
    }
    if (localName == "entry") {
        DevLogger::writeLog("*********************** Entry Started**************************", 3, __FILE__, __LINE__);
        m_album.Initialize();
        m_bEntry = true;
    }
    if (m_bEntry) {
        bool* open = nullptr;
        if (qname == "published") open = &m_bPublished;
        else if (qname == "updated") open = &m_bUpdated;
        else if (qname == "title") open = &m_bTitle;
        else if (qname == "gphoto:id") open = &m_bId;
        else if (qname == "gphoto:numphotos") open = &m_bNumPhotos;
        else if (qname == "media:description") open = &m_bDescription;
        if (open != nullptr) {
            *open = true;
            m_text.clear();
        }
    }
    if (m_bEntry && qname == "media:thumbnail") {
        for (int i = 0; i < attributes.getLength(); ++i)
            if (attributes.getLocalName(i) == "url") m_album.setCoverImageURL(attributes.getValue(i));
    }
}

void AlbumSaxHandler::setField(const std::string& qname, const std::string& text) {
    int tzd = 0;
    if (qname == "published") {
        m_album.setPublishedDateTime(Poco::DateTimeParser::parse(text, tzd));
    } else if (qname == "updated") {
        m_album.setUpdatedDateTime(Poco::DateTimeParser::parse(text, tzd));
    } else if (qname == "title") {
        m_album.setTitle(Kelvoda_Plugin_Core::Utils::NormalizeStringV2(text));
        m_album.setResourceTitle(m_album.getTitle());
    } else if (qname == "gphoto:id") {
        m_album.setAlbumID(text);
    } else if (qname == "gphoto:numphotos") {
        m_album.setNumberOfPhotos(Poco::Dynamic::Var(text).convert<int>());
    } else if (qname == "media:description") {
        m_album.setDescription(text);
    }
}

void AlbumSaxHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                 const Poco::XML::XMLString& qname) {
    if (m_bEntry) {
        bool* open = nullptr;
        if (qname == "published") open = &m_bPublished;
        else if (qname == "updated") open = &m_bUpdated;
        else if (qname == "title") open = &m_bTitle;
        else if (qname == "gphoto:id") open = &m_bId;
        else if (qname == "gphoto:numphotos") open = &m_bNumPhotos;
        else if (qname == "media:description") open = &m_bDescription;
        if (open != nullptr && *open) {
            *open = false;
            const std::string text = m_text;
            m_text.clear();
            setField(qname, text);
        }
    }
    if (m_bEntry && qname == "entry") {
        DevLogger::writeLog("*********************** Entry Ended**************************", 3, __FILE__, __LINE__);
        Album album;
        album.Clone(m_album);
        m_albums.emplace(album.getAlbumID(), album);
        m_bEntry = false;
    }
}

void AlbumSaxHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    if (m_bPublished || m_bUpdated || m_bTitle || m_bId || m_bNumPhotos || m_bDescription)
        m_text.append(ch + start, static_cast<std::size_t>(length));
}

}  // namespace Kelvoda_Plugin_Picasa
