#include "TwitterEntry.h"

#include "DownloadTweetActivity.h"
#include "PicturePlacement.h"
#include "TwitterDbInterface.h"
#include "TwitterHttp.h"
#include "TwitterPluginCore.h"

#include "CoreEntryPoints.h"
#include "HostServiceClientMac.h"
#include "HostServiceUsageParams.h"

#include <Poco/Exception.h>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Twitter {

namespace {

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

// The Twitter core logs no row of stars when made, nor its identity nor a stop.
constexpr Kelvoda_Plugin_Core::EntryTexts kTexts{.service = "Twitter",
                                                 .noCore = "No Twitter core object",
                                                 .logSource = "TwitterPluginCore",
                                                 .loadedLog = Kelvoda_Plugin_Core::LoadedLog::Line,
                                                 .logIdentityAndStop = false,
                                                 .stopFailure = ""};
using Entries = Kelvoda_Plugin_Core::CoreEntryPoints<TwitterPluginCore, kTexts>;

}  // namespace

SH_CORE_ENTRY_FUNCTIONS(Entries)

int getConsumerKey(void* handle, char* value, char* error) {
    return Entries::valueOf(handle, "plugin.consumerKey", value, error);
}
int getConsumerSecret(void* handle, char* value, char* error) {
    return Entries::valueOf(handle, "plugin.consumerSecret", value, error);
}
int getPKEKSalt(void* handle, char* value, char* error) {
    return Entries::valueOf(handle, "plugin.PKEKSalt", value, error);
}

void getKeywords(char* value) { PluginCore::copyToBuffer(kTwitterKeywords, value); }

int backup(void* handle, char* connectionString, char* token, char* tokenSecret, char* consumerKey,
           char* consumerSecret, char* verifier, char* backupFrom, char* pluginRoot, char* CEK, char* mountPoint,
           bool deviceLocked, char* culture, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    TwitterPluginCore& core = *Entries::coreOf(handle);
    PluginCore::copyToBuffer("", error);
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    try {
        Kelvoda_Plugin_Core::HostServiceClientMac channel;
        channel.disConnect();
        params->setBackupState(false);
        const std::string cultureText = TwitterPluginCore::ToString(culture);
        params->setKeywords(cultureText);
        params->setCulture(cultureText);
        params->setParams(TwitterPluginCore::ToString(pluginRoot), TwitterPluginCore::ToString(CEK), deviceLocked, 1,
                          TwitterPluginCore::ToString(mountPoint));
        // A picture download or replacement a killed run left half-way; its
        // author may never come round again to finish it.
        PicturePlacement::settle(TwitterPluginCore::ToString(pluginRoot));

        // A missing, non-numeric or non-positive count is a configuration
        // error before any request, never a run of zero attempts.
        const int retryResult = core.loadRetryAttempts(error);
        if (retryResult != 1) return retryResult;

        std::vector<char> userURL(PluginCore::kBufferSize, '\0');
        std::vector<char> mentionsURL(PluginCore::kBufferSize, '\0');
        int result = core.getValueString("plugin.userTimelineURL", userURL.data(), error);
        if (result != 1) return result;
        result = core.getValueString("plugin.mentionsTimelineURL", mentionsURL.data(), error);
        if (result != 1) return result;
        TwitterHttp::loadSettings(core);

        core.setAuthToken(TwitterPluginCore::ToString(token));
        core.setTokenSecret(TwitterPluginCore::ToString(tokenSecret));
        core.setConsumerKey(TwitterPluginCore::ToString(consumerKey));
        core.setConsumerSecret(TwitterPluginCore::ToString(consumerSecret));
        core.setVerifier(TwitterPluginCore::ToString(verifier));
        core.setDBConnectionString(TwitterPluginCore::ToString(connectionString));

        Entries::log("Twitter Backup Started.", __LINE__);
        {
            DownloadTweetActivity activity;
            TwitterDbInterface database;
            const Poco::DateTime from = database.convertToDateTime(TwitterPluginCore::ToString(backupFrom));
            activity.setData(userURL.data(), mentionsURL.data(), core.getAuthToken(), core.getTokenSecret(),
                             core.getConsumerKey(), core.getConsumerSecret(), core.getVerifier(),
                             core.getDBConnectionString(), from);
            activity.runActivity();
        }
        Entries::log("Twitter Backup Finished.", __LINE__);

        int code = 0;
        std::string text;
        params->getErrorDetails(code, text);
        if (!params->isManuallyStopped()) {
            PluginCore::copyToBuffer(text, error);
            return code;
        }
        return code >= 1 ? 511 : 1;
    } catch (const Poco::Exception& e) {
        core.handleException("Twitter", e, e.displayText());
        PluginCore::copyToBuffer(core.getExceptionDetails(), error);
        return core.getExceptionCode();
    }
}

}  // namespace Kelvoda_Plugin_Twitter
