/*
 * Resets and copies photo records by whole-object assignment, so a new member needs no line here.
 */
#include "plugins/picasa/core/Photo.h"

#include "plugincore/Utils.h"

namespace Kelvoda_Plugin_Picasa {

Photo::Photo() = default;

void Photo::Initialize() { *this = Photo(); }

void Photo::Clone(Photo other) { *this = std::move(other); }

void Photo::setPhotoTitle(const std::string& value) {
    m_photoTitle = Kelvoda_Plugin_Core::Utils::NormalizeString(value);
}

// Even "" is stored as "?imgmax=1600".
void Photo::setImagePath(const std::string& value) { m_imagePath = value + "?imgmax=1600"; }

}  // namespace Kelvoda_Plugin_Picasa
