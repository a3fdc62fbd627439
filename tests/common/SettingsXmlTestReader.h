/*
 * Turns the text of a settings document into plain structs that tests can compare. readSettingsXml
 * parses the text, finds the two wrapper elements with firstElementChild and copies each setting
 * out of the libxml2 tree, so the result stays valid after the tree is freed. Text that is empty,
 * too large or malformed, or that lacks a wrapper element, gives nullopt. Below that level it is
 * lenient: a missing name or type becomes an empty string.
 */
#pragma once
// Reads settings XML back in the tests, the way the settings-file reader
// walks it: root > Configuration > appSettings > setting (name, type) >
// value children. Safe options: no network, no entity substitution, no DTD
// loading, and a size cap.
#include "common/Settings.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

// An empty vector means no value element, while {""} means one that is empty.
struct ReadSetting {
    std::string name;
    std::string type;
    std::vector<std::string> values;
};

struct ReadSettingsXml {
    std::string rootName;
    std::optional<std::string> appSettingsName;
    std::vector<ReadSetting> settings;

    // The pointer refers into this object's vector, so the object must outlive it. With duplicate
    // names the first one wins.
    const ReadSetting* find(const std::string& name) const {
        for (const auto& s : settings)
            if (s.name == name) return &s;
        return nullptr;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : settings) out.push_back(s.name);
        return out;
    }
    // The map the drive layer makes of a file: the list when a setting has
    // more than one value or is a list, otherwise its single value.
    SettingsDictionary toDictionary() const {
        SettingsDictionary out;
        // With duplicate names the last one wins here, unlike in find.
        for (const auto& s : settings) {
            if (s.type == "list")
                out[s.name] = s.values.empty() ? SettingValue{} : SettingValue{s.values};
            else
                out[s.name] = s.values.empty() ? SettingValue{} : SettingValue{s.values.front()};
        }
        return out;
    }
};

inline std::optional<std::string> readXmlAttribute(xmlNodePtr node, const char* name) {
    // libxml2 returns an allocated copy, which must be freed once it is in the string.
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!v) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
}

inline xmlNodePtr firstElementChild(xmlNodePtr node, const char* name) {
    // Accepting a null node lets calls be chained: without Configuration the search for
    // appSettings simply gives null.
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0) return c;
    return nullptr;
}

inline std::optional<ReadSettingsXml> readSettingsXml(const std::string& text) {
    // This is 1,048,576 bytes, so the cast to int below cannot overflow.
    constexpr std::size_t kMaxSize = 1 << 20;
    if (text.empty() || text.size() > kMaxSize) return std::nullopt;
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return std::nullopt;
    ReadSettingsXml out;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    bool ok = root != nullptr;
    if (ok) {
        out.rootName = reinterpret_cast<const char*>(root->name);
        xmlNodePtr app = firstElementChild(firstElementChild(root, "Configuration"), "appSettings");
        ok = app != nullptr;
        if (ok) {
            out.appSettingsName = readXmlAttribute(app, "name");
            for (xmlNodePtr s = app->children; s; s = s->next) {
                // Skips text and comments between the elements.
                if (s->type != XML_ELEMENT_NODE) continue;
                ReadSetting setting;
                setting.name = readXmlAttribute(s, "name").value_or("");
                setting.type = readXmlAttribute(s, "type").value_or("");
                for (xmlNodePtr v = s->children; v; v = v->next) {
                    if (v->type != XML_ELEMENT_NODE) continue;
                    xmlChar* content = xmlNodeGetContent(v);
                    setting.values.emplace_back(content ? reinterpret_cast<const char*>(content) : "");
                    xmlFree(content);
                }
                out.settings.push_back(std::move(setting));
            }
        }
    }
    // Every path with a parsed document comes through here, which is why failures set a flag
    // instead of returning early.
    xmlFreeDoc(doc);
    if (!ok) return std::nullopt;
    return out;
}
