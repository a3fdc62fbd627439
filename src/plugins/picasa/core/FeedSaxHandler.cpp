/*
 * Follows the SAX events of one feed page and turns them into calls on a derived handler:
 * beginEntry, then entryElement and setField as elements pass, then endEntry. Field text collects
 * in one buffer while m_openFields is above zero. Outside entries just the next link is picked up,
 * so a feed-level title never reaches setField.
 */
#include "plugins/picasa/core/FeedSaxHandler.h"

#include "plugincore/DevLogger.h"

#include <Poco/SAX/Attributes.h>

namespace Kelvoda_Plugin_Picasa {

using Kelvoda_Plugin_Core::DevLogger;

FeedSaxHandler::FeedSaxHandler(std::initializer_list<const char*> fieldNames) {
    for (const char* name : fieldNames) m_fields.push_back({name, false});
}

FeedSaxHandler::Field* FeedSaxHandler::fieldNamed(const std::string& qname) {
    // The list does not grow after construction, so the returned pointer stays valid.
    for (Field& field : m_fields)
        if (field.name == qname) return &field;
    return nullptr;
}

FeedSaxHandler::~FeedSaxHandler() = default;

void FeedSaxHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                  const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) {
    // The feed's own next link: attributes come as rel, type, href.
    if (localName == "link" && !m_bEntry && attributes.getLength() >= 1 && attributes.getValue(0) == "next" &&
        attributes.getLength() >= 3) {
        m_nextBatchUrl = attributes.getValue(2);
    }
    if (localName == "entry") {
        DevLogger::writeLog("*********************** Entry Started**************************", 3, __FILE__, __LINE__);
        beginEntry();
        m_bEntry = true;
    }
    if (!m_bEntry) return;
    if (Field* field = fieldNamed(qname)) {
        // Counted once per field, which keeps the counter equal to the number of open flags.
        if (!field->open) ++m_openFields;
        field->open = true;
        m_text.clear();
    }
    entryElement(qname, attributes);
}

void FeedSaxHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                const Poco::XML::XMLString& qname) {
    if (!m_bEntry) return;
    Field* field = fieldNamed(qname);
    if (field && field->open) {
        field->open = false;
        --m_openFields;
        std::string text;
        // Empties the buffer before the derived handler runs.
        text.swap(m_text);
        setField(qname, text);
    }
    if (qname == "entry") {
        DevLogger::writeLog("*********************** Entry Ended**************************", 3, __FILE__, __LINE__);
        // Called after the fields inside the entry have been handed over, while the entry still
        // counts as open.
        endEntry();
        m_bEntry = false;
    }
}

void FeedSaxHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    // Text outside the gathered fields (most of an entry) is not kept.
    if (m_openFields > 0) m_text.append(ch + start, static_cast<std::size_t>(length));
}

}  // namespace Kelvoda_Plugin_Picasa
