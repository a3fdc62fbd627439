#pragma once
#include "plugincore/PluginCore.h"

#include <string>

namespace Kelvoda_Plugin_Flickr {

// The Flickr service core: the plug-in configuration (from the base) and the
// values of the current backup. Reached by the facade only through the entry
// functions (FlickrEntry.h), as an opaque handle.
class FlickrPluginCore : public Kelvoda_Plugin_Core::PluginCore {
public:
    // Configuration: configFolder directly followed by
    // "Flickr_plugin_config.xml"; developer log: logFolder + "/KTRVDevLog.log".
    FlickrPluginCore(const std::string& logFolder, const std::string& configFolder);

    static std::string ToString(const char* text) { return text == nullptr ? std::string() : std::string(text); }

    void setDBConnectionString(const std::string& v) { m_dbConnectionString = v; }
    std::string getDBConnectionString() const { return m_dbConnectionString; }
    void setAuthToken(const std::string& v) { m_authToken = v; }
    std::string getAuthToken() const { return m_authToken; }
    void setApiKey(const std::string& v) { m_apiKey = v; }
    std::string getApiKey() const { return m_apiKey; }
    void setApiSecret(const std::string& v) { m_apiSecret = v; }
    std::string getApiSecret() const { return m_apiSecret; }
    // "all", "photo", "video" or empty.
    void setMediaToBackup(const std::string& v) { m_mediaToBackup = v; }
    std::string getMediaToBackup() const { return m_mediaToBackup; }

    static constexpr const char* kConfigFileName = "Flickr_plugin_config.xml";
    static constexpr const char* kLogFileName = "KTRVDevLog.log";

private:
    std::string m_dbConnectionString;
    std::string m_authToken;
    std::string m_apiKey;
    std::string m_apiSecret;
    std::string m_mediaToBackup;
};

}  // namespace Kelvoda_Plugin_Flickr
