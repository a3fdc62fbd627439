/*
 * Collects the albums of one result page into a map that can already hold those of earlier pages.
 * The child values fill one working album, which is copied into the map when its element ends. The
 * element count then tells whether another page may follow. The count is not reset here, so each
 * page needs a fresh handler, given the earlier albums through setData.
 */
#include "plugins/facebook/core/AlbumListSaxHandler.h"

#include "plugincore/Utils.h"
#include "plugins/facebook/core/FqlRequest.h"

namespace Kelvoda_Plugin_Facebook {

AlbumListSaxHandler::AlbumListSaxHandler()
    : FqlSaxHandler("album", {"aid", "cover_pid", "name", "created", "modified", "description", "location", "size",
                              "link", "visible", "type", "object_id"}) {}

void AlbumListSaxHandler::beginItem() { m_album.Initialize(); }

void AlbumListSaxHandler::setChild(const std::string& name, const std::string& text) {
    // An empty child leaves the field as Initialize set it.
    if (text.empty()) return;
    if (name == "aid") {
        m_album.setID(text);
    } else if (name == "cover_pid") {
        m_album.setCoverPID(text);
    } else if (name == "name") {
        const std::string safe = Kelvoda_Plugin_Core::Utils::NormalizeStringV2(text);
        m_album.setName(safe);
        // Both names start out equal; AlbumProcessor later replaces the name with a folder name,
        // while the resource name keeps the title.
        m_album.setResourceName(safe);
    } else if (name == "created") {
        m_album.setCreatedDateTime(epochDate(text));
    } else if (name == "modified") {
        m_album.setModifiedDateTime(epochDate(text));
    } else if (name == "description") {
        if (text != "\n") m_album.setDescription(text);
    } else if (name == "location") {
        m_album.setLocation(text);
    } else if (name == "size") {
        m_album.setNumberOfPhotos(decimalInt(text));
    } else if (name == "link") {
        m_album.setLink(text);
    } else if (name == "visible") {
        m_album.setVisible(text);
    } else if (name == "type") {
        m_album.setType(text);
    } else if (name == "object_id") {
        m_album.setObjectID(text);
    }
}

void AlbumListSaxHandler::endItem() {
    Album album;
    album.Clone(m_album);
    m_albums.emplace(album.getID(), album);
    // Counts elements, not map entries: a full page with one repeated id still counts as full.
    ++m_count;
}

void AlbumListSaxHandler::endRoot() {
    // A last page that happens to be exactly full also sets the flag; an empty page after it
    // counts 0 and clears it.
    if (m_count == FqlRequest::kPageSize) {
        m_nextSetPresent = true;
    } else if (m_count < FqlRequest::kPageSize) {
        m_nextSetPresent = false;
    }
}

}  // namespace Kelvoda_Plugin_Facebook
