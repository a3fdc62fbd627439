#pragma once
// Reads a Data.xml text back in the tests with libxml2 directly, not through
// the classes under test.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <utility>
#include <vector>

// Each entry's id (or "-" without one) and name text; nothing when the text
// does not parse.
inline std::vector<std::pair<std::string, std::string>> dataXmlEntries(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return out;
    for (xmlNode* e = xmlDocGetRootElement(doc)->children; e; e = e->next) {
        if (e->type != XML_ELEMENT_NODE) continue;
        xmlChar* id = xmlGetProp(e, BAD_CAST "id");
        std::string name;
        for (xmlNode* c = e->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST "name") == 0) {
                xmlChar* content = xmlNodeGetContent(c);
                name = reinterpret_cast<const char*>(content);
                xmlFree(content);
            }
        }
        out.emplace_back(id ? reinterpret_cast<const char*>(id) : "-", name);
        if (id) xmlFree(id);
    }
    xmlFreeDoc(doc);
    return out;
}
