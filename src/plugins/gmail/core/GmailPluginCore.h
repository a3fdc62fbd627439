#pragma once

#include "platform/ImapClient.h"
#include "plugincore/PluginCore.h"

#include <Poco/DateTime.h>

#include <string>

namespace Kelvoda_Plugin_Gmail {

// The Gmail service core: the plug-in configuration (from the base), the
// account of the current run and its two backup steps. Reached by the facade
// only through the entry functions (GmailEntry.h), as an opaque handle.
class GmailPluginCore : public Kelvoda_Plugin_Core::PluginCore {
public:
    // Configuration: configFolder directly followed by
    // "Gmail_plugin_config.xml"; developer log: logFolder + "/KTRVDevLog.log".
    // Throws CSConfigException when the configuration cannot be read.
    GmailPluginCore(const std::string& logFolder, const std::string& configFolder);
    ~GmailPluginCore();
    GmailPluginCore(const GmailPluginCore&) = delete;
    GmailPluginCore& operator=(const GmailPluginCore&) = delete;

    void initialize() {}
    static std::string ToString(const char* text) { return text == nullptr ? std::string() : std::string(text); }

    std::string getDBConnectionString() const { return m_dbConnectionString; }
    void setDBConnectionString(std::string value) { m_dbConnectionString = std::move(value); }
    std::string getUserName() const { return m_userName; }
    void setUserName(std::string value) { m_userName = std::move(value); }
    // The value sent after "GoogleLogin auth=".
    std::string getAuthToken() const { return m_authToken; }
    void setAuthToken(std::string value) { m_authToken = std::move(value); }
    std::string getPassword() const { return m_password; }
    void setPassword(std::string value) { m_password = std::move(value); }
    void setBackupStatus(bool value) { m_backupStatus = value; }

    // The contacts feed address ("plugin.dataUrl"). Throws CSConfigException
    // when it is missing, empty or not an https address with a host: the
    // token must not go anywhere else.
    std::string contactsFeedUrl() const;
    // The contacts step: 1 when it ran (or was stopped during the download).
    // Throws CSConfigException for an unusable feed address.
    int backupContacts(GmailPluginCore& core, Poco::DateTime backupFrom, char* error);
    // The mail step: every label over IMAP.
    void backupEmails(GmailPluginCore& core, Poco::DateTime backupFrom);

    // The IMAP server and trust of the configuration: "plugin.imapHost",
    // "plugin.imapPort" (993 when absent), "plugin.caFile" (absent: the
    // system's authorities), "plugin.imapConnectTimeout" and
    // "plugin.imapReadTimeout" in seconds (30 and 60 when absent).
    ImapClient::Settings imapSettings() const;
    // "plugin.caFile", or empty.
    std::string caFile() const;

    static constexpr const char* kConfigFileName = "Gmail_plugin_config.xml";
    static constexpr const char* kLogFileName = "KTRVDevLog.log";

private:
    std::string m_dbConnectionString;
    std::string m_userName;
    std::string m_authToken;
    std::string m_password;
    bool m_backupStatus = false;
};

}  // namespace Kelvoda_Plugin_Gmail
