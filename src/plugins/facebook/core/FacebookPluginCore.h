#pragma once
#include "plugincore/PluginCore.h"

#include <Poco/DateTime.h>

#include <map>
#include <set>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// The Facebook service core behind the entry functions' opaque handle: the
// configuration (base), the per-run values every download needs, and the
// run of each data type (FacebookBackupRun takes them in turn).
class FacebookPluginCore : public Kelvoda_Plugin_Core::PluginCore {
public:
    // Configuration: configFolder + "Facebook_plugin_config.xml"; developer
    // log: logFolder + "/KTRVDevLog.log". Throws CSConfigException when the
    // configuration cannot be read.
    FacebookPluginCore(const std::string& logFolder, const std::string& configFolder);
    ~FacebookPluginCore();
    FacebookPluginCore(const FacebookPluginCore&) = delete;
    FacebookPluginCore& operator=(const FacebookPluginCore&) = delete;

    void initialize() {}

    void setDBConnectionString(const std::string& v) { m_connectionString = v; }
    std::string getDBConnectionString() const { return m_connectionString; }
    void setAuthToken(const std::string& v) { m_authToken = v; }
    std::string getAuthToken() const { return m_authToken; }
    void setDataURL(const std::string& v) { m_dataUrl = v; }
    std::string getDataURL() const { return m_dataUrl; }

    // The type names of the list, each before a ";", "Images" read as
    // "Photos", once each, in the order the run takes them (by name).
    static std::map<std::string, std::string> splitDataTypes(const std::string& list);

    // The per-type runs. Types without a run here run nothing.
    void backupImages(Poco::DateTime since);
    // Called as a run begins: no album counts as listed in full yet.
    void beginRun() { m_albumsInFull.clear(); }
    void backupVideos(Poco::DateTime since);
    // Friends as vCards with their pictures.
    void backupFriends(Poco::DateTime since);
    // Inbox and outbox messages, on the calling thread.
    void backupMessages(Poco::DateTime since);
    // Wall posts with what they carry.
    void backupWallMessages(Poco::DateTime since);

    // The folder entry of one top-level folder (FolderSummary), with the
    // formatted date and its own channel.
    void saveFolderDataXML(const std::string& folderName, const std::string& latestItem, Poco::DateTime latestDate);

    static std::string ToString(const char* text) { return text == nullptr ? std::string() : std::string(text); }

    static constexpr const char* kConfigFileName = "Facebook_plugin_config.xml";
    static constexpr const char* kLogFileName = "KTRVDevLog.log";

private:
    std::string m_connectionString;
    std::string m_authToken;
    std::string m_dataUrl;
    // The albums this run's photo step found, or brought, all on the drive.
    std::set<std::string> m_albumsInFull;
};

}  // namespace Kelvoda_Plugin_Facebook
