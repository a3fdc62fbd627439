#pragma once

#include "plugincore/PluginCore.h"

#include <string>

namespace Kelvoda_Plugin_Picasa {

// The Picasa service core: the plug-in configuration (from the base) and the
// sign-in token of the current run. Reached by the facade only through the
// entry functions (PicasaEntry.h), as an opaque handle.
class PicasaPluginCore : public Kelvoda_Plugin_Core::PluginCore {
public:
    // Configuration: configFolder directly followed by
    // "Picasa_plugin_config.xml" (the folder text ends with "/"); developer
    // log: logFolder + "/" + "KTRVDevLog.log". Throws CSConfigException when
    // the configuration cannot be read.
    PicasaPluginCore(const std::string& logFolder, const std::string& configFolder);
    ~PicasaPluginCore();

    PicasaPluginCore(const PicasaPluginCore&) = delete;
    PicasaPluginCore& operator=(const PicasaPluginCore&) = delete;

    // Nothing to prepare beyond the base.
    void initialize();

    // The text as a string; the empty string for a null pointer.
    static std::string ToString(const char* text);

    // Replaced by the sign-in.
    void setAuthToken(const std::string& token) { m_authToken = token; }
    std::string getAuthToken() const { return m_authToken; }

    static constexpr const char* kConfigFileName = "Picasa_plugin_config.xml";
    static constexpr const char* kLogFileName = "KTRVDevLog.log";

private:
    std::string m_authToken;
};

}  // namespace Kelvoda_Plugin_Picasa
