/*
 * Fills the shared entry-point template with Flickr's texts and core type, and adds the entries
 * that are Flickr's own. The value functions look up one configuration key each through Entries,
 * while backup() turns the opaque handle back into a core and hands it to FlickrBackupRun.
 */
#include "plugins/flickr/core/FlickrEntry.h"

#include "plugins/flickr/core/FlickrBackupRun.h"
#include "plugins/flickr/core/FlickrPluginCore.h"

#include "plugincore/CoreEntryPoints.h"

namespace Kelvoda_Plugin_Flickr {

namespace {

constexpr Kelvoda_Plugin_Core::EntryTexts kTexts{
    .service = "Flickr", .noCore = "No Flickr core object", .logSource = "FlickrPluginCore", .dropCoreOnFailure = true};
using Entries = Kelvoda_Plugin_Core::CoreEntryPoints<FlickrPluginCore, kTexts>;

}  // namespace

SH_CORE_ENTRY_FUNCTIONS(Entries)

int getApiKey(void* handle, char* value, char* error) {
    return Entries::valueOf(handle, "plugin.apiKey", value, error);
}
int getApiSecret(void* handle, char* value, char* error) {
    return Entries::valueOf(handle, "plugin.apiSecret", value, error);
}

int getDefaultToken(void* handle, char* value, char* error) {
    return Entries::valueOf(handle, "plugin.defaultToken", value, error);
}

int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    // Checked first, since the next line dereferences the core behind the handle.
    if (handle == nullptr) return Entries::noCore(error);
    return FlickrBackupRun::run(*Entries::coreOf(handle), run, error);
}

}  // namespace Kelvoda_Plugin_Flickr
