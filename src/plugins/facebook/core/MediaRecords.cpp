/*
 * Empties and copies album and photo records, and passes album names through normalization as they
 * are set. Initialize prepares a record for reuse, and Clone overwrites it member by member, which
 * leaves the receiver's own state out of the copy.
 */
#include "plugins/facebook/core/MediaRecords.h"

#include "plugincore/ClockDateTime.h"
#include "plugincore/Utils.h"

namespace Kelvoda_Plugin_Facebook {

Album::Album() = default;

void Album::Initialize() {
    m_id.clear();
    m_objectId.clear();
    m_coverPid.clear();
    m_name.clear();
    m_resourceName.clear();
    m_description.clear();
    m_location.clear();
    m_numberOfPhotos = 0;
    m_link.clear();
    m_visible.clear();
    m_type.clear();
    // Read once, so created and modified are exactly equal until a parser sets them.
    const Poco::DateTime now = Kelvoda_Plugin_Core::clockDateTime();
    m_created = now;
    m_modified = now;
}

void Album::Clone(Album other) {
    m_id = other.getID();
    m_objectId = other.getObjectID();
    m_coverPid = other.getCoverPID();
    // Both names are assigned directly: the source normalized them in its own setters, so they are
    // not normalized twice.
    m_name = other.getName();
    m_resourceName = other.getResourceName();
    m_description = other.getDescription();
    m_location = other.getLocation();
    m_numberOfPhotos = other.getNumberOfPhotos();
    m_link = other.getLink();
    m_visible = other.getVisible();
    m_type = other.getType();
    m_created = other.getCreatedDateTime();
    m_modified = other.getModifiedDateTime();
}

void Album::setName(std::string v) { m_name = Kelvoda_Plugin_Core::Utils::NormalizeString(std::move(v)); }

void Album::setResourceName(std::string v) {
    m_resourceName = Kelvoda_Plugin_Core::Utils::NormalizeString(std::move(v));
}

Photo::Photo() = default;

void Photo::Initialize() {
    m_id.clear();
    m_resourceId.clear();
    m_url.clear();
    m_thumbnailUrl.clear();
    m_albumId.clear();
    m_caption.clear();
    m_width = 0;
    m_height = 0;
    const Poco::DateTime now = Kelvoda_Plugin_Core::clockDateTime();
    m_created = now;
    m_modified = now;
    // Needed because setTags only appends; a reused record would otherwise carry the previous
    // photo's tags.
    m_tags.clear();
    m_imageExtension.clear();
}

void Photo::Clone(Photo other) {
    m_id = other.getID();
    m_resourceId = other.getResourceID();
    m_url = other.getURL();
    m_thumbnailUrl = other.getThumbnailURL();
    m_albumId = other.getAlbumID();
    m_caption = other.getCaption();
    m_width = other.getWidth();
    m_height = other.getHeight();
    m_created = other.getCreatedDateTime();
    m_modified = other.getModifiedDateTime();
    // Replaces the receiver's tags as a whole instead of adding to them.
    m_tags = other.getTags();
}

Video::Video() = default;

}  // namespace Kelvoda_Plugin_Facebook
