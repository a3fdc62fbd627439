/*
 * Holds the description of one attached item as fourteen independent strings, whatever the kind of
 * item. Values are moved in and handed out as copies, so changing a returned string leaves the
 * item as it was. No setter checks, converts or derives anything, and a field that was never set
 * reads as an empty string.
 */
#pragma once
#include <string>

namespace Kelvoda_Plugin_Facebook {

// One medium attached to a wall post (photo, video, link or another kind),
// as the stream answer gives it. Plain, freely copied.
class WallMessageStreamMedia {
public:
    std::string getType() const { return m_type; }
    void setType(std::string v) { m_type = std::move(v); }
    std::string getSource() const { return m_source; }
    void setSource(std::string v) { m_source = std::move(v); }
    // A photo's album id followed by "_WA".
    std::string getAlbumID() const { return m_albumId; }
    // Doesn't add the suffix: the caller passes the id with "_WA" already on it, and a bare "12"
    // would stay "12".
    void setAlbumID(std::string v) { m_albumId = std::move(v); }
    // The base of the item's file names and its item-database id.
    std::string getPhotoID() const { return m_photoId; }
    void setPhotoID(std::string v) { m_photoId = std::move(v); }
    // The service's own id of the item.
    std::string getResourcePhotoID() const { return m_resourcePhotoId; }
    // Kept apart from the photo id; setting one never updates the other.
    void setResourcePhotoID(std::string v) { m_resourcePhotoId = std::move(v); }
    std::string getOwner() const { return m_owner; }
    void setOwner(std::string v) { m_owner = std::move(v); }
    std::string getAlternateText() const { return m_alternateText; }
    void setAlternateText(std::string v) { m_alternateText = std::move(v); }
    std::string getWidth() const { return m_width; }
    // Width and height stay text, such as "720", so code that needs numbers has to convert them
    // and allow for an empty string.
    void setWidth(std::string v) { m_width = std::move(v); }
    std::string getHeight() const { return m_height; }
    void setHeight(std::string v) { m_height = std::move(v); }
    std::string getVideoThumbnailURL() const { return m_videoThumbnailUrl; }
    void setVideoThumbnailURL(std::string v) { m_videoThumbnailUrl = std::move(v); }
    std::string getLinkHREF() const { return m_linkHref; }
    void setLinkHREF(std::string v) { m_linkHref = std::move(v); }
    std::string getImageExtension() const { return m_imageExtension; }
    void setImageExtension(std::string v) { m_imageExtension = std::move(v); }
    std::string getExternalVideoDisplayURL() const { return m_externalVideoDisplayUrl; }
    void setExternalVideoDisplayURL(std::string v) { m_externalVideoDisplayUrl = std::move(v); }
    std::string getVideoLength() const { return m_videoLength; }
    void setVideoLength(std::string v) { m_videoLength = std::move(v); }

    // Compares all fourteen strings exactly, so "720" and "0720" differ, and two items with the
    // same photo id are unequal once any other field differs. A member added later joins the
    // comparison by itself.
    bool operator==(const WallMessageStreamMedia&) const = default;

private:
    std::string m_type;
    std::string m_source;
    std::string m_albumId;
    std::string m_photoId;
    std::string m_resourcePhotoId;
    std::string m_owner;
    std::string m_alternateText;
    std::string m_width;
    std::string m_height;
    std::string m_videoThumbnailUrl;
    std::string m_linkHref;
    std::string m_imageExtension;
    std::string m_externalVideoDisplayUrl;
    std::string m_videoLength;
};

}  // namespace Kelvoda_Plugin_Facebook
