/*
 * Connects the host's plugin interface to the Facebook service core. The initialize method opens
 * the core and copies its configured values into members; the settings methods later hand these
 * out as the defaults of a new service, and processBackup passes Facebook's own steps to the
 * shared runBackup. Until initialize has succeeded, the salt and the default strings are empty.
 * Those four strings are shared state and are read and written under m_configMutex.
 */
#include "plugins/facebook/facade/FacebookPlugin.h"

#include "common/BackupParameters.h"
#include "common/KTServiceSettings.h"
#include "platform/AppPaths.h"
#include "plugins/facebook/core/FacebookEntry.h"

#include <chrono>
#include <filesystem>
#include <mutex>

namespace Kelvoda_Plugin_Facebook {

namespace {

using Buffer = Kelvoda_Plugin_Core::EntryBuffer;

// 1 January 2001, 00:00 UTC: the default start of a backup.
SHDate defaultBackupFrom() { return SHDate(std::chrono::sys_days(std::chrono::year(2001) / 1 / 1)); }

}  // namespace

FacebookPlugin::FacebookPlugin() : BundlePlugin(SH_CORE_ENTRIES(Kelvoda_Plugin_Facebook)) {}

// ---- configuration ----

std::string FacebookPlugin::applicationID() const { return m_applicationID.value(); }

// The returned copy is made before the guard releases the mutex, so a caller never holds a
// reference to the guarded string.
std::string FacebookPlugin::getPKEKSaltValue() {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_pkekSalt;
}

std::string FacebookPlugin::configValue(void* core, const char* key) {
    // The core gets bare pointers without a length, so both buffers need the full size the entry
    // functions expect.
    Buffer value(kFacebookBufferSize);
    Buffer error(kFacebookBufferSize);
    getConfigurationValue(core, key, value.data(), error.data());
    return value.text();
}

// ---- identity and defaults ----

void FacebookPlugin::initialize() {
    // The developer log goes with the other logs; the configuration lies
    // beside the module.
    std::error_code ec;
    // With the error code overload a failure does not throw, and opening the core is tried all the
    // same.
    std::filesystem::create_directories(AppPaths::stateDir(), ec);
    void* core = openCore(configurationFolder(), "Facebook", AppPaths::stateDir().string());
    // Without a core nothing can be read; the members keep the values they had.
    if (core == nullptr) {
        return;
    }
    const std::string applicationId = coreText(core, &Kelvoda_Plugin_Facebook::getApplicationID);
    const std::string salt = configValue(core, "plugin.PKEKSalt");
    const std::string token = configValue(core, "plugin.defaultAccessToken");
    const std::string apiKey = configValue(core, "plugin.defaultApiKey");
    const std::string apiSecret = configValue(core, "plugin.defaultApiSecret");
    setPKEKDerivedFrom(salt);
    // The configured application id is enciphered under the key salt, and
    // deciphered when first used.
    m_applicationID.setEnciphered(applicationId, salt);
    // The core was asked before the lock was taken, so the mutex covers just these four
    // assignments and no call into the core.
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_pkekSalt = salt;
    m_defaultToken = token;
    m_defaultApiKey = apiKey;
    m_defaultApiSecret = apiSecret;
}

void FacebookPlugin::addPluginSettings(SettingsDictionary& values) {
    values["service.regionalName"] = pluginName();
    values["service.backupFrom"] = defaultBackupFrom();
    {
        // The inner block frees the mutex before applicationID() runs, which may have to decipher
        // the id on its first use.
        std::lock_guard<std::mutex> lock(m_configMutex);
        values["service.autheticationToken"] = m_defaultToken;
        values["service.apiKey"] = m_defaultApiKey;
        values["service.apiSecret"] = m_defaultApiSecret;
    }
    values["service.applicationId"] = applicationID();
}

void FacebookPlugin::addPluginSettingsV2(KTServiceSettings& settings) { settings.setServiceAppID(applicationID()); }

KTResult FacebookPlugin::authenticate(std::shared_ptr<KTServiceSettings> /*settings*/) {
    KTResult result;
    result.setStatusCode(1);
    return result;
}

// A missing date is replaced by the 2001 default before formatting, so the text always comes from
// an actual date.
std::string FacebookPlugin::backupFromText(const std::optional<SHDate>& date) {
    return monthDayYear(date.value_or(defaultBackupFrom()), "1/1/2001");
}

// ---- backup ----

void FacebookPlugin::processBackup(const BackupParameters& parameters) {
    // backupFromText can be passed as a plain function pointer because it is static.
    runBackup(parameters, {Access::OAuthGrant, true, &backupFromText});
}

// A list of name=text pairs, each closed by "||", the last one included. Other code looks texts up
// by these names: with these values in HostServiceUsageParams, WallPictures::resourcesFolder gives
// "WallMessages/Resources".
std::string FacebookPlugin::getKeywordString() {
    return "TidestorageKey=Tidestorage||FacebookKey=My Facebook Items||ImagesKey=Photos||ThumbnailKey=Thumbnail||"
           "ContactsKey=Friends||ResourcesKey=Resources||MessagesKey=Messages||InboxKey=Inbox||OutboxKey=Outbox||"
           "VideosKey=Videos||WallMessagesKey=WallMessages||Sun=Sun||Mon=Mon||Tue=Tue||Wed=Wed||Thu=Thu||Fri=Fri||"
           "Sat=Sat||Jan=Jan||Feb=Feb||Mar=Mar||Apr=Apr||May=May||Jun=Jun||Jul=Jul||Aug=Aug||Sep=Sep||Oct=Oct||"
           "Nov=Nov||Dec=Dec||AM=AM||PM=PM||";
}

}  // namespace Kelvoda_Plugin_Facebook
