#include "plugins/picasa/core/FeedSaxHandler.h"

#include "plugincore/DevLogger.h"

#include <Poco/SAX/Attributes.h>

namespace Kelvoda_Plugin_Picasa {

using Kelvoda_Plugin_Core::DevLogger;

FeedSaxHandler::FeedSaxHandler(std::initializer_list<const char*> fieldNames) {
    for (const char* name : fieldNames) m_open.emplace(name, false);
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
    const auto field = m_open.find(qname);
    if (field != m_open.end()) {
        field->second = true;
        m_text.clear();
    }
    entryElement(qname, attributes);
}

void FeedSaxHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                const Poco::XML::XMLString& qname) {
    if (!m_bEntry) return;
    const auto field = m_open.find(qname);
    if (field != m_open.end() && field->second) {
        field->second = false;
        const std::string text = m_text;
        m_text.clear();
        setField(qname, text);
    }
    if (qname == "entry") {
        DevLogger::writeLog("*********************** Entry Ended**************************", 3, __FILE__, __LINE__);
        endEntry();
        m_bEntry = false;
    }
}

void FeedSaxHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    for (const auto& [name, open] : m_open) {
        if (open) {
            m_text.append(ch + start, static_cast<std::size_t>(length));
            return;
        }
    }
}

}  // namespace Kelvoda_Plugin_Picasa
