#include "common/CreatingFromXML.h"

XmlNodePtr CreatingFromXML::elementWithXMLString(std::string_view xml, unsigned options, std::string* error) {
    SafeXmlReader::Options readOptions;
    readOptions.keepBlankText = (options & kDropBlankText) == 0;
    XmlDocPtr doc = SafeXmlReader::readDocument(xml, readOptions, error);
    if (!doc) return nullptr;
    // A deep copy outside any document: its names and texts do not live in
    // the parsed document's dictionary, so the document can go.
    xmlNode* copy = xmlCopyNode(xmlDocGetRootElement(doc.get()), 1);
    if (!copy) {
        if (error) *error = "The XML element could not be copied.";
        return nullptr;
    }
    return XmlNodePtr(copy);
}
