/*
 * Writes one stored message's entry as text: an opening line, the elements in a fixed order, then
 * a closing line with the data path.
 */
#include "plugincore/MessageTemplate.h"

namespace Kelvoda_Plugin_Core {

MessageTemplate::MessageTemplate() = default;
MessageTemplate::~MessageTemplate() = default;

std::string MessageTemplate::toString() const {
    // The template name comes from a field here, so it must be set before this call.
    std::string text = openingLine(m_ID, m_templateType);
    text += elementLine("physicalFileName", m_physicalFileName, Treatment::Trimmed);
    text += elementLine("type", m_messageType, Treatment::Trimmed);
    text += elementLine("to", m_to, Treatment::Trimmed);
    text += elementLine("from", m_from, Treatment::Trimmed);
    // The only value here whose line breaks are treated before trimming.
    text += elementLine("subject", m_subject, Treatment::LineBreaksThenTrimmed);
    text += elementLine("hasAttachment", m_hasAttachment, Treatment::Trimmed);
    text += elementLine("date", m_messageDate, Treatment::Trimmed);
    text += elementLine("latestUpdatedDate", m_latestUpdatedDate, Treatment::Trimmed);
    text += elementLine("sortKey", m_sortKeyValue, Treatment::Trimmed);
    text += closingLine(m_dataXMLPath);
    return text;
}

}  // namespace Kelvoda_Plugin_Core
