#include "plugins/picasa/core/Album.h"

#include "plugincore/Utils.h"

namespace Kelvoda_Plugin_Picasa {

Album::Album() = default;

void Album::Initialize() { *this = Album(); }

void Album::Clone(Album other) {
    m_albumID = std::move(other.m_albumID);
    // The album feed reader relies on the listed title becoming the resource
    // title, normalised by the setter.
    setResourceTitle(other.m_title);
    m_title = std::move(other.m_title);
    m_rights = std::move(other.m_rights);
    m_description = std::move(other.m_description);
    m_numberOfPhotos = other.m_numberOfPhotos;
    m_publishedDateTime = other.m_publishedDateTime;
    m_updatedDateTime = other.m_updatedDateTime;
    m_coverImageURL = std::move(other.m_coverImageURL);
    m_imageExtension = std::move(other.m_imageExtension);
}

bool Album::isNew() const { return m_updatedDateTime == m_publishedDateTime; }

void Album::setResourceTitle(const std::string& value) {
    m_resourceTitle = Kelvoda_Plugin_Core::Utils::NormalizeString(value);
}

}  // namespace Kelvoda_Plugin_Picasa
