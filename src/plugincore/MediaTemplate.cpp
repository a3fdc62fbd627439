#include "plugincore/MediaTemplate.h"

namespace Kelvoda_Plugin_Core {

MediaTemplate::MediaTemplate() = default;
MediaTemplate::~MediaTemplate() = default;

std::string MediaTemplate::toString() const {
    // Two or more tags: each followed by ", ", then the last "," removed; the
    // blank left at the end goes with the trimming of the element.
    std::string tags;
    if (m_tags.size() == 1) {
        tags = m_tags.front();
    } else if (m_tags.size() > 1) {
        for (const std::string& tag : m_tags) {
            tags += tag;
            tags += ", ";
        }
        tags.erase(tags.rfind(','), 1);
    }
    const std::string name = m_utils.getFileNameWithoutExtension(m_fileName);

    std::string text = openingLine(m_ID, "Media");
    text += elementLine("physicalFileName", m_physicalFileName, Treatment::Trimmed);
    text += elementLine("name", name, Treatment::LineBreaksThenTrimmed);
    text += elementLine("type", m_mediaType, Treatment::Trimmed);
    text += elementLine("thumbnail", m_thumbnailName, Treatment::Trimmed);
    text += elementLine("caption", m_description, Treatment::LineBreaksThenTrimmed);
    text += elementLine("dateTaken", m_dateTaken, Treatment::Trimmed);
    text += elementLine("latestUpdatedDate", m_dateUpdated, Treatment::Trimmed);
    text += elementLine("tags", tags, Treatment::Trimmed);
    text += closingLine(m_dataXMLPath);
    return text;
}

}  // namespace Kelvoda_Plugin_Core
