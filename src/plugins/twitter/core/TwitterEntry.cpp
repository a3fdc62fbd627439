#include "plugins/twitter/core/TwitterEntry.h"

#include "plugins/twitter/core/DownloadTweetActivity.h"
#include "plugins/twitter/core/PicturePlacement.h"
#include "plugins/twitter/core/TwitterDbInterface.h"
#include "plugins/twitter/core/TwitterHttp.h"
#include "plugins/twitter/core/TwitterPluginCore.h"
#include "plugins/twitter/core/TwitterRebuild.h"

#include "plugincore/CoreBackupRun.h"
#include "plugincore/CoreEntryPoints.h"

#include <Poco/Exception.h>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Twitter {

namespace {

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
    const Kelvoda_Plugin_Core::CoreRunPlace place{pluginRoot, CEK, mountPoint, deviceLocked, culture};
    return Kelvoda_Plugin_Core::CoreBackupRun(core, "Twitter")
        .rebuildsWith(std::make_shared<TwitterRebuild>())
        .run(place, error, [&] {
            // A picture download or replacement a killed run left half-way; its
            // author may never come round again to finish it.
            PicturePlacement::settle(TwitterPluginCore::ToString(pluginRoot));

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

            DownloadTweetActivity activity;
            TwitterDbInterface database;
            const Poco::DateTime from = database.convertToDateTime(TwitterPluginCore::ToString(backupFrom));
            activity.setData(userURL.data(), mentionsURL.data(), core.getAuthToken(), core.getTokenSecret(),
                             core.getConsumerKey(), core.getConsumerSecret(), core.getVerifier(),
                             core.getDBConnectionString(), from);
            activity.runActivity();
            return 1;
        });
}

}  // namespace Kelvoda_Plugin_Twitter
