/*
 * Forms the core's side of the flat boundary: callers hold an opaque handle, and Entries, the
 * CoreEntryPoints of TwitterPluginCore, leads from it to the core. The functions written out here
 * add Twitter's credentials, salt and keywords, and pass a backup on to TwitterBackupRun.
 */
#include "plugins/twitter/core/TwitterEntry.h"

#include "plugins/twitter/core/TwitterBackupRun.h"
#include "plugins/twitter/core/TwitterPluginCore.h"

#include "plugincore/CoreEntryPoints.h"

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

// Needs no handle, since the keywords are a constant and not a configuration value.
void getKeywords(char* value) { PluginCore::copyToBuffer(kTwitterKeywords, value); }

int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    // The core is dereferenced in the next step, so a null handle has to be turned away first,
    // with noCore supplying the answer.
    if (handle == nullptr) return Entries::noCore(error);
    return TwitterBackupRun::run(*Entries::coreOf(handle), run, error);
}

}  // namespace Kelvoda_Plugin_Twitter
