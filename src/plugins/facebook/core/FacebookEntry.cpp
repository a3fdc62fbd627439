/*
 * Carries the flat calls over the opaque handle to the Facebook core. Configuration lookups turn
 * the key into the core's string form and go through Entries, and a backup is handed to
 * FacebookBackupRun with the core behind the handle.
 */
#include "plugins/facebook/core/FacebookEntry.h"

#include "plugins/facebook/core/FacebookBackupRun.h"
#include "plugins/facebook/core/FacebookPluginCore.h"

#include "plugincore/CoreEntryPoints.h"

namespace Kelvoda_Plugin_Facebook {

namespace {

using Kelvoda_Plugin_Core::PluginCore;

// The Facebook core logs neither its making nor its identity nor a stop.
constexpr Kelvoda_Plugin_Core::EntryTexts kTexts{.service = "Facebook",
                                                 .noCore = "No Facebook core object",
                                                 .loadedLog = Kelvoda_Plugin_Core::LoadedLog::None,
                                                 .logIdentityAndStop = false,
                                                 .stopFailure = "Exception occurred in stop backup - "};
using Entries = Kelvoda_Plugin_Core::CoreEntryPoints<FacebookPluginCore, kTexts>;

}  // namespace

SH_CORE_ENTRY_FUNCTIONS(Entries)

int getApplicationID(void* handle, char* value, char* error) {
    // An ordinary configuration value, so null handles and missing keys are treated as for other
    // keys.
    return getConfigurationValue(handle, "plugin.applicationId", value, error);
}

int getConfigurationValue(void* handle, const char* key, char* value, char* error) {
    return Entries::valueOf(handle, FacebookPluginCore::ToString(key), value, error);
}

void getKeywords(char* value) { PluginCore::copyToBuffer(kFacebookKeywords, value); }

int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    // Must come before coreOf's result is dereferenced; the run needs a real core.
    if (handle == nullptr) return Entries::noCore(error);
    return FacebookBackupRun::run(*Entries::coreOf(handle), run, error);
}

// Reads none of its arguments, so a null handle also answers 1.
int saveVideoBackupMetadata(void*, const char*, const char*, const char*, const char*, bool, const char*) { return 1; }

}  // namespace Kelvoda_Plugin_Facebook
