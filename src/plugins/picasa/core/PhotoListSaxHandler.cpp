#include "PhotoListSaxHandler.h"

#include "DevLogger.h"

#include <Poco/DateTimeParser.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/SAX/Attributes.h>

#include <array>

namespace Kelvoda_Plugin_Picasa {

using Kelvoda_Plugin_Core::DevLogger;

namespace {

void logInfo(const std::string& message) {
    DevLogger::writeLog(message, 3, __FILE__, __LINE__);
}

}  // namespace

PhotoListSaxHandler::PhotoListSaxHandler(std::string albumId, Album album)
    : m_albumId(std::move(albumId)), m_album(std::move(album)) {}

PhotoListSaxHandler::~PhotoListSaxHandler() = default;

bool PhotoListSaxHandler::isVideo(std::string name) {
    static const std::array<const char*, 10> kVideoExtensions = {"3gp", "avi", "asf", "mov", "wmv",
                                                                 "mpg", "mp4", "m2t", "mmv", "m2ts"};
    const auto dot = name.find('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* video : kVideoExtensions)
        if (extension == video) return true;
    return false;
}

void PhotoListSaxHandler::setDocumentLocator(const Poco::XML::Locator* loc) {
    m_locator = loc;
}

void PhotoListSaxHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                       const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) {
    // The feed's own next link: attributes come as rel, type, href.
    if (localName == "link" && !m_bEntry && attributes.getLength() >= 1 && attributes.getValue(0) == "next" &&
        attributes.getLength() >= 3) {
        m_nextBatchUrl = attributes.getValue(2);
    }
    if (localName == "entry") {
        logInfo("*********************** Entry Started**************************");
        m_photo.Initialize();
        m_bEntry = true;
    }
    if (m_bEntry) {
        bool* open = nullptr;
        if (qname == "published") open = &m_bPublished;
        else if (qname == "updated") open = &m_bUpdated;
        else if (qname == "title") open = &m_bTitle;
        else if (qname == "gphoto:id") open = &m_bId;
        else if (qname == "gphoto:access") open = &m_bAccess;
        else if (qname == "gphoto:width") open = &m_bWidth;
        else if (qname == "gphoto:height") open = &m_bHeight;
        else if (qname == "media:description") open = &m_bDescription;
        else if (qname == "media:keywords") open = &m_bKeywords;
        if (open != nullptr) {
            *open = true;
            m_text.clear();
        }
    }
    if (m_bEntry && qname == "media:content") {
        for (int i = 0; i < attributes.getLength(); ++i)
            if (attributes.getLocalName(i) == "url") m_photo.setImagePath(attributes.getValue(i));
    }
    if (m_bEntry && qname == "media:thumbnail" && !m_bThumbnailTaken) {
        for (int i = 0; i < attributes.getLength(); ++i)
            if (attributes.getLocalName(i) == "url") m_photo.setThumbnailUrl(attributes.getValue(i));
        m_bThumbnailTaken = true;
    }
}

void PhotoListSaxHandler::setField(const std::string& qname, const std::string& text) {
    int tzd = 0;
    if (qname == "published") {
        try {
            m_photo.setPublishedDateTime(Poco::DateTimeParser::parse(text, tzd));
        } catch (const Poco::Exception&) {
            m_photo.setPublishedDateTime(m_album.getPublishedDateTime());
            logInfo("Published : " + text);
        }
    } else if (qname == "updated") {
        logInfo("Updated : " + text);
        try {
            m_photo.setUpdatedDateTime(Poco::DateTimeParser::parse(text, tzd));
        } catch (const Poco::Exception&) {
            m_photo.setUpdatedDateTime(m_album.getUpdatedDateTime());
        }
    } else if (qname == "title") {
        m_photo.setPhotoTitle(text);
    } else if (qname == "gphoto:id") {
        m_photo.setPhotoID(text);
    } else if (qname == "gphoto:access") {
        m_photo.setAccess(text);
    } else if (qname == "gphoto:width") {
        m_photo.setWidth(Poco::Dynamic::Var(text).convert<int>());
    } else if (qname == "gphoto:height") {
        m_photo.setHeight(Poco::Dynamic::Var(text).convert<int>());
    } else if (qname == "media:description") {
        m_photo.setDescription(text);
    } else if (qname == "media:keywords") {
        if (text.empty()) return;
        std::size_t start = 0;
        while (true) {
            const auto comma = text.find(',', start);
            if (comma == std::string::npos) {
                m_photo.setTags(text.substr(start));
                break;
            }
            m_photo.setTags(text.substr(start, comma - start));
            start = comma + 1;
        }
    }
}

void PhotoListSaxHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                     const Poco::XML::XMLString& qname) {
    if (m_bEntry) {
        bool* open = nullptr;
        if (qname == "published") open = &m_bPublished;
        else if (qname == "updated") open = &m_bUpdated;
        else if (qname == "title") open = &m_bTitle;
        else if (qname == "gphoto:id") open = &m_bId;
        else if (qname == "gphoto:access") open = &m_bAccess;
        else if (qname == "gphoto:width") open = &m_bWidth;
        else if (qname == "gphoto:height") open = &m_bHeight;
        else if (qname == "media:description") open = &m_bDescription;
        else if (qname == "media:keywords") open = &m_bKeywords;
        if (open != nullptr && *open) {
            if (qname == "published") logInfo("Published End");
            *open = false;
            const std::string text = m_text;
            m_text.clear();
            setField(qname, text);
        }
    }
    if (m_bEntry && qname == "entry") {
        logInfo("*********************** Entry Ended**************************");
        Photo photo;
        photo.Clone(m_photo);
        photo.setAlbumID(m_albumId);
        photo.setPhotoID(photo.getPhotoID() + "_" + m_albumId);
        if (!isVideo(photo.getPhotoTitle())) m_photos.emplace(photo.getPhotoID(), photo);
        m_bEntry = false;
        m_bThumbnailTaken = false;
    }
}

void PhotoListSaxHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    if (m_bPublished || m_bUpdated || m_bTitle || m_bId || m_bAccess || m_bWidth || m_bHeight || m_bDescription ||
        m_bKeywords)
        m_text.append(ch + start, static_cast<std::size_t>(length));
}

}  // namespace Kelvoda_Plugin_Picasa
