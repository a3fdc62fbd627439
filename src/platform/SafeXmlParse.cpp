/*
 * Parses XML from memory or a file with libxml2 and passes each result through checked, which
 * drops documents with a document type. The remaining helpers walk the tree and accept null nodes,
 * so a failed lookup can go straight into textOf.
 */
#include "platform/SafeXmlParse.h"

#include <climits>
#include <mutex>

namespace {

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

SafeXmlParse::Document checked(SafeXmlParse::Document doc, const SafeXmlParse::Options& options) {
    if (!doc) return nullptr;
    // doc is owned by value, so refusing it here also frees it.
    if (doc->intSubset || doc->extSubset) return nullptr;
    if (options.requireRoot && !xmlDocGetRootElement(doc.get())) return nullptr;
    return doc;
}

}  // namespace

SafeXmlParse::Document SafeXmlParse::readMemory(std::string_view text, const Options& options) {
    // xmlReadMemory takes its length as an int, so a larger size must be refused before the cast.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    if (options.maxBytes != 0 && text.size() > options.maxBytes) return nullptr;
    initialiseOnce();
    Document doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), options.url, options.encoding,
                               kBaseOptions | options.extraOptions));
    return checked(std::move(doc), options);
}

SafeXmlParse::Document SafeXmlParse::readFile(const std::filesystem::path& file, const Options& options) {
    initialiseOnce();
    Document doc(xmlReadFile(file.c_str(), options.encoding, kBaseOptions | options.extraOptions));
    return checked(std::move(doc), options);
}

std::string SafeXmlParse::textOf(const xmlNode* node) {
    if (!node) return {};
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return {};
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

bool SafeXmlParse::isElementNamed(const xmlNode* node, const char* name) {
    // The type is checked too because libxml2 names its text nodes "text", which could match an
    // element name.
    return node && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

const xmlNode* SafeXmlParse::firstChildNamed(const xmlNode* parent, const char* name) {
    for (const xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
        if (isElementNamed(n, name)) return n;
    return nullptr;
}
