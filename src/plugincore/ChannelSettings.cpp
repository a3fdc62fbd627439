/*
 * Looks settings up by name in an XML resource, which is opened and parsed anew for each lookup,
 * so nothing read from it is cached. The only state kept is the process-wide override of the
 * network check address, which is consulted before the file. A file that cannot be opened or
 * parsed, or has another root element, gives no value rather than an error.
 */
#include "plugincore/ChannelSettings.h"

#include "common/SafeXmlReader.h"
#include "platform/AppPaths.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace Kelvoda_Plugin_Core {

namespace {

// Guards g_networkCheckOverride, which calls from several threads may read and replace.
std::mutex g_mutex;
std::optional<std::string> g_networkCheckOverride;

// A null parent gives null, so lookups can be nested without a check at each level.
const xmlNode* firstChild(const xmlNode* parent, const char* name) {
    for (const xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST name) == 0) return child;
    return nullptr;
}

// Joins the text and CDATA pieces directly under the node, passing over comments and nested
// elements, then trims the ends. The node must not be null.
std::string textOf(const xmlNode* node) {
    std::string out;
    for (const xmlNode* child = node->children; child; child = child->next)
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
            out += reinterpret_cast<const char*>(child->content);
    const auto first = out.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::optional<std::string> ChannelSettings::resourceValue(const std::string& name) {
    std::ifstream in(AppPaths::resourcesDir() / "KTH" / "ChannelSettings.xml", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    XmlDocPtr doc = SafeXmlReader::readDocument(bytes.str(), SafeXmlReader::Options{}, nullptr);
    if (!doc) return std::nullopt;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || xmlStrcmp(root->name, BAD_CAST "KtrvSettings") != 0) return std::nullopt;
    const xmlNode* appSettings = firstChild(firstChild(root, "Configuration"), "appSettings");
    for (const xmlNode* setting = appSettings ? appSettings->children : nullptr; setting; setting = setting->next) {
        if (setting->type != XML_ELEMENT_NODE || xmlStrcmp(setting->name, BAD_CAST "setting") != 0) continue;
        std::string settingName;
        if (!SafeXmlReader::attributeValue(setting, "name", &settingName) || settingName != name) continue;
        // The first setting with the name decides: without a value element it gives nothing, even
        // if a later duplicate has one. An empty value element gives an empty string instead.
        if (const xmlNode* value = firstChild(setting, "value")) return textOf(value);
        return std::nullopt;
    }
    return std::nullopt;
}

std::string ChannelSettings::networkCheckURL() {
    {
        // The lock covers only the copy of the override, so the file is read without holding it.
        // An override set to an empty string still wins.
        std::lock_guard lock(g_mutex);
        if (g_networkCheckOverride) return *g_networkCheckOverride;
    }
    return resourceValue(kNetworkCheckURLKey).value_or(std::string());
}

void ChannelSettings::setNetworkCheckURLOverride(std::optional<std::string> url) {
    std::lock_guard lock(g_mutex);
    g_networkCheckOverride = std::move(url);
}

}  // namespace Kelvoda_Plugin_Core
