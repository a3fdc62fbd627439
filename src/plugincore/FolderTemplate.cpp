/*
 * Writes a folder's fields as one text entry: opening line, element lines in a fixed order,
 * closing line. The template attribute comes from m_templateType, so that must be set before the
 * call, while FileTemplate writes a constant there.
 */
#include "plugincore/FolderTemplate.h"

namespace Kelvoda_Plugin_Core {

FolderTemplate::FolderTemplate() = default;
FolderTemplate::~FolderTemplate() = default;

std::string FolderTemplate::toString() const {
    std::string text = openingLine(m_ID, m_templateType);
    text += elementLine("physicalFileName", m_physicalFileName, Treatment::Trimmed);
    // Type, name and latest item take the line-break treatment; the counts and the date are only
    // trimmed.
    text += elementLine("type", m_type, Treatment::LineBreaksThenTrimmed);
    text += elementLine("name", m_name, Treatment::LineBreaksThenTrimmed);
    text += elementLine("totalItems", m_totalItems, Treatment::Trimmed);
    text += elementLine("totalImages", m_totalImages, Treatment::Trimmed);
    text += elementLine("totalVideos", m_totalVideos, Treatment::Trimmed);
    text += elementLine("latestUpdatedItem", m_latestUpdatedItem, Treatment::LineBreaksThenTrimmed);
    text += elementLine("latestUpdatedDate", m_latestUpdatedDate, Treatment::Trimmed);
    text += closingLine(m_dataXMLPath);
    return text;
}

}  // namespace Kelvoda_Plugin_Core
