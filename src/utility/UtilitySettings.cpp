/*
 * Looks up named settings in an XML resource and lets a process-wide override stand in for the
 * probe address. internetProbeURL tries the override first and otherwise asks resourceValue, which
 * walks from the root through Configuration and appSettings to the value text of the matching
 * setting. A missing file or element comes back as an empty optional, which internetProbeURL turns
 * into an empty string.
 */
#include "utility/UtilitySettings.h"

#include "platform/AppPaths.h"
#include "platform/SafeXmlParse.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <mutex>

namespace {
std::mutex g_mutex;
std::optional<std::string> g_probeOverride;

const char* const kProbeKey = "utility.internetProbeURL";

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// A null parent is accepted so that lookups can be chained: without a Configuration element the
// search for appSettings gives null too.
xmlNodePtr firstChild(xmlNodePtr parent, const char* name) {
    if (!parent) return nullptr;
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, X(name))) return c;
    return nullptr;
}

std::string textOf(xmlNodePtr node) {
    std::string out;
    for (xmlNodePtr c = node->children; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += reinterpret_cast<const char*>(c->content);
    return out;
}

std::string trimmed(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    std::size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}
}  // namespace

std::optional<std::string> UtilitySettings::resourceValue(const std::string& name) {
    auto file = AppPaths::resourcesDir() / "KTH" / "UtilitySettings.xml";
    // A resource of ours, read as data all the same.
    auto doc = SafeXmlParse::readFile(file, {});
    if (!doc) return std::nullopt;
    std::optional<std::string> value;
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    xmlNodePtr appSettings = nullptr;
    if (root && xmlStrEqual(root->name, X("KtrvSettings")))
        appSettings = firstChild(firstChild(root, "Configuration"), "appSettings");
    // The first matching setting with a value element wins; a match without one leaves value
    // unset, so a later duplicate can still supply it.
    for (xmlNodePtr s = appSettings ? appSettings->children : nullptr; s && !value; s = s->next) {
        if (s->type != XML_ELEMENT_NODE || !xmlStrEqual(s->name, X("setting"))) continue;
        xmlChar* n = xmlGetProp(s, X("name"));
        bool match = n && name == reinterpret_cast<const char*>(n);
        // xmlGetProp hands out a copy that the caller frees, so the comparison is done before
        // this.
        xmlFree(n);
        if (!match) continue;
        if (xmlNodePtr v = firstChild(s, "value")) value = trimmed(textOf(v));
    }
    return value;
}

std::string UtilitySettings::internetProbeURL() {
    {
        // The lock covers the copy of the override only; the file is read after it is released.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_probeOverride) return *g_probeOverride;
    }
    return resourceValue(kProbeKey).value_or(std::string());
}

void UtilitySettings::setInternetProbeURLOverride(std::optional<std::string> url) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_probeOverride = std::move(url);
}
