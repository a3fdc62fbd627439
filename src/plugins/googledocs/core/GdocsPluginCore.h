#pragma once

#include "plugincore/PluginCore.h"

#include <string>

namespace Kelvoda_Plugin_Gdocs {

// The Google Docs service core: the plug-in configuration (from the base) and
// the item-database path of the current backup. Reached by the facade only
// through the entry functions (GdocsEntry.h), as an opaque handle.
class GdocsPluginCore : public Kelvoda_Plugin_Core::PluginCore {
public:
    // Configuration: configFolder directly followed by
    // "Gdocs_plugin_config.xml" (the folder text ends with "/"); developer
    // log: logFolder + "/" + "KTRVDevLog.log". Throws CSConfigException when
    // the configuration cannot be read.
    GdocsPluginCore(const std::string& logFolder, const std::string& configFolder);
    ~GdocsPluginCore();

    GdocsPluginCore(const GdocsPluginCore&) = delete;
    GdocsPluginCore& operator=(const GdocsPluginCore&) = delete;

    // Nothing to prepare beyond the base.
    void initialize();

    // The text as a string; the empty string for a null pointer.
    static std::string ToString(const char* text);

    // Whether the failure of a kind stops the backup: the recorded error code
    // when it is catastrophic, else 0 (and the kind is logged).
    int checkError(const std::string& kind);

    void setDBConnectionString(const std::string& path) { m_dbConnectionString = path; }
    std::string getDBConnectionString() const { return m_dbConnectionString; }

    // The configured value, or the empty text when the key is absent.
    std::string valueOf(const std::string& key);

    static constexpr const char* kConfigFileName = "Gdocs_plugin_config.xml";
    static constexpr const char* kLogFileName = "KTRVDevLog.log";

private:
    std::string m_dbConnectionString;
};

}  // namespace Kelvoda_Plugin_Gdocs
