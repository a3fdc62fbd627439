/*
 * Turns the entries of one album-list page into albums. The base class tracks the entry bounds and
 * gathers field text; beginEntry resets the one working album, setField and entryElement fill it
 * as elements pass, and endEntry files a clone under the album id. Successive entries share that
 * working album, so each must be filed before the next begins.
 */
#include "plugins/picasa/core/AlbumSaxHandler.h"

#include "plugincore/FeedDateTime.h"
#include "plugincore/Utils.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/SAX/Attributes.h>

namespace Kelvoda_Plugin_Picasa {

AlbumSaxHandler::AlbumSaxHandler()
    : FeedSaxHandler({"published", "updated", "title", "gphoto:id", "gphoto:numphotos", "media:description"}) {}
AlbumSaxHandler::~AlbumSaxHandler() = default;

void AlbumSaxHandler::beginEntry() { m_album.Initialize(); }

void AlbumSaxHandler::entryElement(const std::string& qname, const Poco::XML::Attributes& attributes) {
    if (qname == "media:thumbnail") {
        // Each thumbnail overwrites the one before it, so the entry's last url stays.
        for (int i = 0; i < attributes.getLength(); ++i)
            if (attributes.getLocalName(i) == "url") m_album.setCoverImageURL(attributes.getValue(i));
    }
}

void AlbumSaxHandler::setField(const std::string& qname, const std::string& text) {
    int tzd = 0;
    if (qname == "published") {
        m_album.setPublishedDateTime(Kelvoda_Plugin_Core::parseFeedDateTime(text, tzd));
    } else if (qname == "updated") {
        m_album.setUpdatedDateTime(Kelvoda_Plugin_Core::parseFeedDateTime(text, tzd));
    } else if (qname == "title") {
        m_album.setTitle(Kelvoda_Plugin_Core::Utils::NormalizeStringV2(text));
        // Must follow setTitle, whose normalized text it reads back.
        m_album.setResourceTitle(m_album.getTitle());
    } else if (qname == "gphoto:id") {
        m_album.setAlbumID(text);
    } else if (qname == "gphoto:numphotos") {
        // "12" gives 12; text that is no number makes the conversion throw a Poco exception.
        m_album.setNumberOfPhotos(Poco::Dynamic::Var(text).convert<int>());
    } else if (qname == "media:description") {
        m_album.setDescription(text);
    }
}

void AlbumSaxHandler::endEntry() {
    Album album;
    album.Clone(m_album);
    m_albums.emplace(album.getAlbumID(), album);
}

}  // namespace Kelvoda_Plugin_Picasa
