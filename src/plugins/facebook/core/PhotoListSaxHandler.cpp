/*
 * Collects the children of one photo element at a time in a single reused record, which the base
 * class drives through beginItem, setChild and endItem, and copies it into the map when the
 * element ends.
 */
#include "plugins/facebook/core/PhotoListSaxHandler.h"

namespace Kelvoda_Plugin_Facebook {

PhotoListSaxHandler::PhotoListSaxHandler()
    : FqlSaxHandler("photo", {"pid", "aid", "src_big", "src_big_height", "src_big_width", "caption", "created",
                              "src_small", "modified"}) {}

void PhotoListSaxHandler::beginItem() { m_photo.Initialize(); }

void PhotoListSaxHandler::setChild(const std::string& name, const std::string& text) {
    // An empty child counts as a missing one, so its field stays as Initialize left it.
    if (text.empty()) return;
    if (name == "pid") {
        m_photo.setID(text);
        m_photo.setResourceID(text);
    } else if (name == "aid") {
        m_photo.setAlbumID(text);
    } else if (name == "src_big") {
        m_photo.setURL(text);
    } else if (name == "src_big_height") {
        m_photo.setHeight(decimalInt(text));
    } else if (name == "src_big_width") {
        m_photo.setWidth(decimalInt(text));
    } else if (name == "caption") {
        if (text != "\n") m_photo.setCaption(text);
    } else if (name == "created") {
        m_photo.setCreatedDateTime(epochDate(text));
    } else if (name == "src_small") {
        m_photo.setThumbnailURL(text);
    } else if (name == "modified") {
        m_photo.setModifiedDateTime(epochDate(text));
    }
}

void PhotoListSaxHandler::endItem() {
    Photo photo;
    photo.Clone(m_photo);
    // Pid 12 of album 7 becomes 12_7, on the copy only, so m_photo is left alone.
    photo.setID(photo.getID() + "_" + photo.getAlbumID());
    m_photos.emplace(photo.getID(), photo);
    ++m_count;
}

}  // namespace Kelvoda_Plugin_Facebook
