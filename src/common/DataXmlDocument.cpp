#include "common/DataXmlDocument.h"

#include "common/CreatingFromXML.h"

#include <libxml/xmlsave.h>

#include <utility>

namespace {

bool isElementNamed(const xmlNode* node, std::string_view name) {
    return node && node->type == XML_ELEMENT_NODE && node->ns == nullptr && node->name &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

// The second attribute's value of an entry element, lower-cased (ASCII).
std::optional<std::string> templateTypeOf(const xmlNode* entry) {
    const xmlAttr* second = entry->properties ? entry->properties->next : nullptr;
    if (!second) return std::nullopt;
    xmlChar* raw = xmlNodeListGetString(entry->doc, second->children, 1);
    std::string value = raw ? reinterpret_cast<const char*>(raw) : "";
    if (raw) xmlFree(raw);
    for (char& c : value) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return value;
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

bool DataXmlDocument::isUsable(std::string_view text, std::string* error) {
    SafeXmlReader::RootElement root;
    std::string reason;
    if (!SafeXmlReader::checkDocument(text, &root, &reason)) {
        setError(error, "Data.xml does not parse. " + reason);
        return false;
    }
    if (root.inNamespace || root.localName != kRootElementName) {
        setError(error, "Data.xml does not have the root element ItemData.");
        return false;
    }
    return true;
}

DataXmlDocument DataXmlDocument::salvage(std::string_view damagedText, std::size_t* recovered) {
    std::optional<DataXmlDocument> doc = parse(kNewFileText, nullptr);
    std::size_t count = 0;
    constexpr std::string_view kOpen = "<entry";
    constexpr std::string_view kClose = "</entry>";
    std::size_t at = damagedText.find(kOpen);
    while (at != std::string_view::npos) {
        const std::size_t after = at + kOpen.size();
        const char next = after < damagedText.size() ? damagedText[after] : '\0';
        const bool isEntry = next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r';
        const std::size_t end = isEntry ? damagedText.find(kClose, after) : std::string_view::npos;
        if (end == std::string_view::npos) {
            at = damagedText.find(kOpen, after);
            continue;
        }
        const std::string_view candidate = damagedText.substr(at, end + kClose.size() - at);
        // An entry cut off by the damage runs into the next one's start:
        // only the text from the last "<entry" before the end can parse.
        const std::size_t inner = candidate.rfind(kOpen);
        if (doc->mergeEntry(candidate.substr(inner), nullptr)) ++count;
        at = damagedText.find(kOpen, end + kClose.size());
    }
    if (recovered) *recovered = count;
    return std::move(*doc);
}

XmlNodePtr DataXmlDocument::parseEntry(std::string_view entryText, std::string* error) {
    std::string reason;
    XmlNodePtr entry = CreatingFromXML::elementWithXMLString(entryText, CreatingFromXML::kPreserveAll, &reason);
    if (!entry) {
        setError(error, "The entry does not parse. " + reason);
        return nullptr;
    }
    if (!isElementNamed(entry.get(), kEntryElementName)) {
        setError(error, "The entry text is not an entry element.");
        return nullptr;
    }
    return entry;
}

bool DataXmlDocument::mergeEntry(std::string_view entryText, std::string* error) {
    XmlNodePtr entry = parseEntry(entryText, error);
    if (!entry) return false;
    return mergeParsedEntry(std::move(entry), error);
}

void DataXmlDocument::indexEntries() {
    if (m_indexed) return;
    const xmlNode* root = xmlDocGetRootElement(m_doc.get());
    std::string id;
    m_entryCount = 0;
    for (xmlNode* child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        ++m_entryCount;
        if (SafeXmlReader::attributeValue(child, "id", &id)) m_byId[id].push_back(child);
    }
    m_indexed = true;
}

namespace {

// A node as the file would hold it.
std::string writtenText(xmlNode* node) {
    std::string text;
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return text;
    if (xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML)) {
        xmlSaveTree(save, node);
        xmlSaveClose(save);
        text.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                    static_cast<std::size_t>(xmlBufferLength(buffer)));
    }
    xmlBufferFree(buffer);
    return text;
}

}  // namespace

std::optional<DataXmlDocument> DataXmlDocument::rereadEntry(xmlNode* raw) {
    const std::string text = writtenText(raw);
    if (text.empty()) return std::nullopt;
    std::optional<DataXmlDocument> reread = parse(std::string("<ItemData>") + text + "</ItemData>", nullptr);
    if (!reread || !xmlDocGetRootElement(reread->m_doc.get())->children) return std::nullopt;
    return reread;
}

std::string DataXmlDocument::settledText(xmlNode* raw) {
    const std::optional<DataXmlDocument> reread = rereadEntry(raw);
    return reread ? writtenText(xmlDocGetRootElement(reread->m_doc.get())->children) : std::string();
}

// The entry merged last replaced by what a reread of the written file gives
// (rereadEntry), so that each text node has the parent it has in the file.
void DataXmlDocument::settleLastEntry() {
    xmlNode* raw = std::exchange(m_unsettled, nullptr);
    if (!raw) return;
    const std::optional<DataXmlDocument> reread = rereadEntry(raw);
    if (!reread) return;
    xmlNode* settled = xmlDocGetRootElement(reread->m_doc.get())->children;
    xmlNode* copy = xmlDocCopyNode(settled, m_doc.get(), 1);
    if (!copy) return;
    xmlReplaceNode(raw, copy);
    std::string id;
    if (SafeXmlReader::attributeValue(copy, "id", &id)) {
        for (xmlNode*& node : m_byId[id]) {
            if (node == raw) node = copy;
        }
    }
    xmlFreeNode(raw);
}

bool DataXmlDocument::mergeParsedEntry(XmlNodePtr entry, std::string* error, Merged* merged) {
    if (merged) *merged = Merged::Added;
    settleLastEntry();
    indexEntries();
    xmlNode* root = xmlDocGetRootElement(m_doc.get());
    std::string entryId;
    const bool hasId = SafeXmlReader::attributeValue(entry.get(), "id", &entryId);
    xmlNode* added = entry.get();
    if (!xmlAddChild(root, added)) {
        setError(error, "The entry could not be added to Data.xml.");
        return false;
    }
    entry.release();  // the tree owns it now
    ++m_entryCount;
    if (hasId) {
        std::vector<xmlNode*>& same = m_byId[entryId];
        if (!same.empty()) {
            xmlNode* replaced = same.front();
            // Compared as the file will hold the entry (blank text dropped).
            if (merged)
                *merged = writtenText(replaced) == settledText(added) ? Merged::ReplacedAsItWas : Merged::Replaced;
            same.erase(same.begin());
            xmlUnlinkNode(replaced);
            xmlFreeNode(replaced);
            --m_entryCount;
        }
        same.push_back(added);
    }
    m_unsettled = added;
    return true;
}

bool DataXmlDocument::mergeDropsTemplateType(const xmlNode* entry) const {
    const xmlNode* root = xmlDocGetRootElement(m_doc.get());
    const xmlNode* first = nullptr;
    std::string entryId;
    std::string childId;
    const bool hasId = SafeXmlReader::attributeValue(entry, "id", &entryId);
    for (const xmlNode* child = root->children; child && !first; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const bool same = hasId && SafeXmlReader::attributeValue(child, "id", &childId) && childId == entryId;
        if (isElementNamed(child, kEntryElementName)) {
            // Only when the merge takes out the first entry element does
            // another entry decide the type.
            if (!same || !templateTypeOf(child)) return false;
            first = child;
        } else if (same) {
            return false;  // the merge takes out this earlier element instead
        }
    }
    if (!first) return false;
    for (const xmlNode* next = first->next; next; next = next->next) {
        if (isElementNamed(next, kEntryElementName)) return !templateTypeOf(next);
    }
    return !templateTypeOf(entry);
}

std::optional<std::string> DataXmlDocument::templateType() const {
    const xmlNode* root = xmlDocGetRootElement(m_doc.get());
    for (const xmlNode* child = root ? root->children : nullptr; child; child = child->next) {
        if (isElementNamed(child, kEntryElementName)) return templateTypeOf(child);
    }
    return std::nullopt;
}

std::string DataXmlDocument::toString() const { return SafeXmlReader::writeDocument(m_doc.get()); }

std::size_t DataXmlDocument::entryCount() const {
    if (m_indexed) return m_entryCount;
    std::size_t count = 0;
    const xmlNode* root = xmlDocGetRootElement(m_doc.get());
    for (const xmlNode* child = root ? root->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) ++count;
    }
    return count;
}
