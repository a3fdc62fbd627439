/*
 * Writes an album's entry as text: an opening line with its id, one element per value in a fixed
 * order, and a closing line with the data path. The id, physical file name and data path are not
 * fields of this class but come from its base.
 */
#include "plugincore/MediaFolderTemplate.h"

namespace Kelvoda_Plugin_Core {

MediaFolderTemplate::MediaFolderTemplate() = default;
MediaFolderTemplate::~MediaFolderTemplate() = default;

std::string MediaFolderTemplate::toString() const {
    std::string text = openingLine(m_ID, "Media");
    text += elementLine("physicalFileName", m_physicalFileName, Treatment::Trimmed);
    text += elementLine("name", m_name, Treatment::LineBreaksThenTrimmed);
    // The viewer tells albums from photos and videos of the same folder by it.
    text += elementLine("type", "folder", Treatment::None);
    text += elementLine("totalItems", m_totalItems, Treatment::Trimmed);
    // Like the name, this value has its line breaks treated before trimming.
    text += elementLine("latestUpdatedItem", m_latestUpdatedItem, Treatment::LineBreaksThenTrimmed);
    text += elementLine("latestUpdatedDate", m_latestUpdatedDate, Treatment::Trimmed);
    text += elementLine("coverImage", m_coverImage, Treatment::Trimmed);
    text += closingLine(m_dataXMLPath);
    return text;
}

}  // namespace Kelvoda_Plugin_Core
