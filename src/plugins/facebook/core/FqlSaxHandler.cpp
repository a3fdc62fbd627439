/*
 * Reads an XML answer as a stream and turns it into calls on a derived class: beginItem, setChild
 * for each listed child, endItem, and endRoot at the close. The depth, the open item and the open
 * child decide what each parser event means. parse resets none of these fields, so a parse that
 * threw leaves its state in the handler.
 */
#include "plugins/facebook/core/FqlSaxHandler.h"

#include "plugincore/FeedSaxParser.h"

#include <Poco/DateTime.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/Timestamp.h>

namespace Kelvoda_Plugin_Facebook {

FqlSaxHandler::FqlSaxHandler(std::string itemName, std::set<std::string> childNames)
    : m_itemName(std::move(itemName)), m_childNames(std::move(childNames)) {}

FqlSaxHandler::~FqlSaxHandler() = default;

void FqlSaxHandler::parse(const std::string& text) {
    try {
        // The handler's own exception is thrown after the parse, not through it.
        Kelvoda_Plugin_Core::parseWithSaxParser(text, this, this);
    } catch (const Poco::Exception& e) {
        // Only the message and code are carried over; the concrete exception type is lost to
        // callers.
        throw Poco::Exception(e.message(), e.code());
    }
}

void FqlSaxHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                 const Poco::XML::XMLString& qname, const Poco::XML::Attributes&) {
    ++m_depth;
    if (m_depth == 1) {
        if (qname == "fql_query_response") m_rootSeen = true;
        if (qname == "error_response") m_errorResponse = true;
    }
    if (!m_inItem && localName == m_itemName) {
        m_inItem = true;
        m_openChild.clear();
        beginItem();
        return;
    }
    // While a child is open no other can open, so text of elements nested in it is added to that
    // child's text.
    if (m_inItem && m_openChild.empty() && m_childNames.count(qname) != 0) {
        m_openChild = qname;
        m_text.clear();
    }
}

void FqlSaxHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    // Appending matters: "Tom &amp; Ann" may arrive as "Tom ", "&" and " Ann".
    if (!m_openChild.empty()) m_text.append(ch + start, static_cast<std::size_t>(length));
}

void FqlSaxHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                               const Poco::XML::XMLString& qname) {
    // Lowered before the tests, so the root's own end tag is seen at depth 0.
    --m_depth;
    if (m_inItem && !m_openChild.empty() && qname == m_openChild) {
        // The name is copied because m_openChild is cleared before the call; m_text is cleared
        // only after setChild has used it.
        const std::string name = m_openChild;
        m_openChild.clear();
        setChild(name, m_text);
        m_text.clear();
    } else if (m_inItem && localName == m_itemName) {
        m_inItem = false;
        endItem();
    } else if (!m_inItem && m_depth == 0 && m_rootSeen && qname == "fql_query_response") {
        endRoot();
    }
}

// "86400" gives 2 January 1970, 00:00 UTC.
Poco::DateTime epochDate(const std::string& seconds) {
    const Poco::Dynamic::Var value(seconds);
    const unsigned long epoch = value.convert<unsigned long>();
    return Poco::DateTime(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(epoch)));
}

int decimalInt(const std::string& text) {
    const Poco::Dynamic::Var value(text);
    return value.convert<int>();
}

}  // namespace Kelvoda_Plugin_Facebook
