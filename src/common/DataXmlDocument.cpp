#include "DataXmlDocument.h"

#include "CreatingFromXML.h"

namespace {

bool isElementNamed(const xmlNode* node, std::string_view name) {
    return node && node->type == XML_ELEMENT_NODE && node->ns == nullptr && node->name &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

std::optional<DataXmlDocument> DataXmlDocument::parse(std::string_view text, std::string* error) {
    SafeXmlReader::Options options;
    options.keepBlankText = false;
    std::string reason;
    XmlDocPtr doc = SafeXmlReader::readDocument(text, options, &reason);
    if (!doc) {
        setError(error, "Data.xml does not parse. " + reason);
        return std::nullopt;
    }
    if (!isElementNamed(xmlDocGetRootElement(doc.get()), kRootElementName)) {
        setError(error, "Data.xml does not have the root element ItemData.");
        return std::nullopt;
    }
    return DataXmlDocument(std::move(doc));
}

bool DataXmlDocument::mergeEntry(std::string_view entryText, std::string* error) {
    std::string reason;
    XmlNodePtr entry = CreatingFromXML::elementWithXMLString(entryText, CreatingFromXML::kPreserveAll, &reason);
    if (!entry) {
        setError(error, "The entry does not parse. " + reason);
        return false;
    }
    if (!isElementNamed(entry.get(), kEntryElementName)) {
        setError(error, "The entry text is not an entry element.");
        return false;
    }

    xmlNode* root = xmlDocGetRootElement(m_doc.get());
    std::string entryId;
    if (SafeXmlReader::attributeValue(entry.get(), "id", &entryId)) {
        std::string childId;
        for (xmlNode* child = root->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            if (SafeXmlReader::attributeValue(child, "id", &childId) && childId == entryId) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
                break;
            }
        }
    }
    if (!xmlAddChild(root, entry.get())) {
        setError(error, "The entry could not be added to Data.xml.");
        return false;
    }
    entry.release();  // the tree owns it now
    return true;
}

std::optional<std::string> DataXmlDocument::templateType() const {
    const xmlNode* root = xmlDocGetRootElement(m_doc.get());
    for (const xmlNode* child = root ? root->children : nullptr; child; child = child->next) {
        if (!isElementNamed(child, kEntryElementName)) continue;
        const xmlAttr* second = child->properties ? child->properties->next : nullptr;
        if (!second) return std::nullopt;
        xmlChar* raw = xmlNodeListGetString(child->doc, second->children, 1);
        std::string value = raw ? reinterpret_cast<const char*>(raw) : "";
        if (raw) xmlFree(raw);
        for (char& c : value) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return value;
    }
    return std::nullopt;
}

std::string DataXmlDocument::toString() const {
    return SafeXmlReader::writeDocument(m_doc.get());
}
