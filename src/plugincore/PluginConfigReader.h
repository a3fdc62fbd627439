#pragma once
#include "plugincore/PluginCoreExport.h"

#include <map>
#include <string>

namespace Poco::XML {
class Element;
}

namespace Kelvoda_Plugin_Core {

// Reads a plug-in's "<Service>_plugin_config.xml" into a key-value map:
// every "setting" element below the root, in document order; "name" gives
// the key, "type" exactly "list" makes the value every non-empty "value"
// text followed by ";", otherwise the text of the first "value" child (empty
// when there is none). The first setting of a key counts. Settings without
// any attribute are skipped. External entities and DTDs are never fetched.
class KTRV_CORE_API PluginConfigReader {
public:
    PluginConfigReader() = default;

    // Fills the map from the file. Throws CSConfigException, code 407, with
    // "Exception in parsing file: " and the XML error's display text when the
    // file is missing, unreadable or malformed.
    void initialize(const std::string& path);
    // The value of a key; the empty text for a key not in the map.
    std::string getValue(const std::string& key) const;
    // A list setting's value built from the "value" elements below it.
    std::string parseValueList(const Poco::XML::Element* setting) const;

    const std::map<std::string, std::string>& values() const { return m_values; }

private:
    std::map<std::string, std::string> m_values;
};

}  // namespace Kelvoda_Plugin_Core
