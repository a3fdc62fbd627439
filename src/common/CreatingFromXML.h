#pragma once
#include "common/SafeXmlReader.h"

#include <string>
#include <string_view>

// Makes an XML element from text: the text is parsed as a whole document
// (safely, see SafeXmlReader), and its root element is handed out on its
// own, belonging to no document, for the caller to add to a tree of its own.
class CreatingFromXML {
public:
    // What the parse keeps; CDATA sections always stay CDATA.
    enum Options : unsigned {
        kPreserveAll = 0,
        kDropBlankText = 1u << 0,  // whitespace-only text between elements
    };

    // The root element, detached and owned by the caller, or nothing with
    // the parser's reason in *error (when given).
    static XmlNodePtr elementWithXMLString(std::string_view xml, unsigned options, std::string* error);
};
