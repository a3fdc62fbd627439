/*
 * Holds the record setters that normalize their text on the way in, and the reset that makes a
 * photo record ready for reuse.
 */
#include "plugins/flickr/core/Photo.h"
#include "plugins/flickr/core/PhotoSet.h"

#include "plugincore/ClockDateTime.h"
#include "plugincore/Utils.h"

namespace Kelvoda_Plugin_Flickr {

void PhotoSet::setTitle(std::string v) { m_title = Kelvoda_Plugin_Core::Utils::NormalizeString(std::move(v)); }

void PhotoSet::setResourceTitle(std::string v) {
    m_resourceTitle = Kelvoda_Plugin_Core::Utils::NormalizeString(std::move(v));
}

void Photo::setPhotoTitle(std::string v) { m_photoTitle = Kelvoda_Plugin_Core::Utils::NormalizeString(std::move(v)); }

void Photo::Initialize() {
    // The set the photo belongs to is saved around the reset, which would otherwise clear it.
    PhotoSet kept = m_photoSet;
    *this = Photo();
    m_photoSet = std::move(kept);
    // One clock reading serves all three times, so they start out equal.
    const Poco::DateTime now = Kelvoda_Plugin_Core::clockDateTime();
    m_uploadDateTime = now;
    m_updatedDateTime = now;
    m_takenDateTime = now;
}

}  // namespace Kelvoda_Plugin_Flickr
