/*
 * Writes a contact as template text: an opening line with its ID, one line per field in a fixed
 * order, and a closing line given m_dataXMLPath. The line helpers do the formatting, and each
 * field is passed with Treatment::Trimmed.
 */
#include "plugincore/ContactTemplate.h"

namespace Kelvoda_Plugin_Core {

ContactTemplate::ContactTemplate() = default;
ContactTemplate::~ContactTemplate() = default;

std::string ContactTemplate::toString() const {
    std::string text = openingLine(m_ID, "Contact");
    text += elementLine("physicalFileName", m_physicalFileName, Treatment::Trimmed);
    text += elementLine("name", m_name, Treatment::Trimmed);
    text += elementLine("thumbnail", m_thumbnailName, Treatment::Trimmed);
    text += elementLine("emailAddress", m_emailAddress, Treatment::Trimmed);
    text += elementLine("phoneNumber", m_phoneNumber, Treatment::Trimmed);
    text += elementLine("latestUpdatedDate", m_dateUpdated, Treatment::Trimmed);
    text += closingLine(m_dataXMLPath);
    return text;
}

}  // namespace Kelvoda_Plugin_Core
