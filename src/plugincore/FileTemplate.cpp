/*
 * Turns a filled document template into its text entry: an opening line from the id, the element
 * lines in a fixed order, and a closing line from the data XML path. The call changes no field, so
 * it can be repeated.
 */
#include "plugincore/FileTemplate.h"

namespace Kelvoda_Plugin_Core {

FileTemplate::FileTemplate() = default;
FileTemplate::~FileTemplate() = default;

std::string FileTemplate::toString() const {
    std::string text = openingLine(m_ID, "Document");
    text += elementLine("physicalFileName", m_physicalFileName, Treatment::Trimmed);
    // Element names differ from the field names: "name" takes m_fileName, "type" takes
    // m_fileExtension, and "latestUpdatedDate" takes m_modificationDate.
    text += elementLine("name", m_fileName, Treatment::Trimmed);
    text += elementLine("type", m_fileExtension, Treatment::Trimmed);
    text += elementLine("creationDate", m_creationDate, Treatment::Trimmed);
    text += elementLine("latestUpdatedDate", m_modificationDate, Treatment::Trimmed);
    text += elementLine("labels", m_labelsPath, Treatment::Trimmed);
    text += elementLine("author", m_author, Treatment::Trimmed);
    text += elementLine("authorEmailAddress", m_authorEmail, Treatment::Trimmed);
    text += elementLine("sortKey", m_sortKeyValue, Treatment::Trimmed);
    text += elementLine("latestUpdatedDisplayDate", m_latestUpdatedDisplayDate, Treatment::Trimmed);
    text += closingLine(m_dataXMLPath);
    return text;
}

}  // namespace Kelvoda_Plugin_Core
