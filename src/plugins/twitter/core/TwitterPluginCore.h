#pragma once

#include "plugincore/PluginCore.h"

#include <string>

namespace Kelvoda_Plugin_Twitter {

// The Twitter service core: the plug-in configuration (from the base) and
// the OAuth credentials and item database of the current run. Reached by the
// facade only through the entry functions (TwitterEntry.h). No credential
// is ever logged.
class TwitterPluginCore : public Kelvoda_Plugin_Core::PluginCore {
public:
    // Configuration: configFolder directly followed by
    // "Twitter_plugin_config.xml"; developer log: logFolder + "/KTRVDevLog.log".
    // Throws CSConfigException when the configuration cannot be read.
    TwitterPluginCore(const std::string& logFolder, const std::string& configFolder);
    ~TwitterPluginCore();
    TwitterPluginCore(const TwitterPluginCore&) = delete;
    TwitterPluginCore& operator=(const TwitterPluginCore&) = delete;

    void initialize() {}
    static std::string ToString(const char* text) { return text == nullptr ? std::string() : std::string(text); }

    void setDBConnectionString(const std::string& v) { m_connectionString = v; }
    std::string getDBConnectionString() const { return m_connectionString; }
    void setAuthToken(const std::string& v) { m_authToken = v; }
    std::string getAuthToken() const { return m_authToken; }
    void setTokenSecret(const std::string& v) { m_tokenSecret = v; }
    std::string getTokenSecret() const { return m_tokenSecret; }
    void setConsumerKey(const std::string& v) { m_consumerKey = v; }
    std::string getConsumerKey() const { return m_consumerKey; }
    void setConsumerSecret(const std::string& v) { m_consumerSecret = v; }
    std::string getConsumerSecret() const { return m_consumerSecret; }
    void setVerifier(const std::string& v) { m_verifier = v; }
    std::string getVerifier() const { return m_verifier; }

    static constexpr const char* kConfigFileName = "Twitter_plugin_config.xml";
    static constexpr const char* kLogFileName = "KTRVDevLog.log";

private:
    std::string m_connectionString;
    std::string m_authToken;
    std::string m_tokenSecret;
    std::string m_consumerKey;
    std::string m_consumerSecret;
    std::string m_verifier;
};

}  // namespace Kelvoda_Plugin_Twitter
