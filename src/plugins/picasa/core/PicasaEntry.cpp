/*
 * Forwards the entry functions to CoreEntryPoints, instantiated for this core and its texts, and
 * sends backup() on to PicasaBackupRun.
 */
#include "plugins/picasa/core/PicasaEntry.h"

#include "plugincore/CoreEntryPoints.h"
#include "plugins/picasa/core/PicasaBackupRun.h"
#include "plugins/picasa/core/PicasaPluginCore.h"

#include <string>

namespace Kelvoda_Plugin_Picasa {

namespace {

using Kelvoda_Plugin_Core::PluginCore;

// Passed as a template argument, so it must stay a compile-time constant.
constexpr Kelvoda_Plugin_Core::EntryTexts kTexts{
    .service = "Picasa", .noCore = "No Picasa core object", .logSource = "PicasaPluginCore"};
using Entries = Kelvoda_Plugin_Core::CoreEntryPoints<PicasaPluginCore, kTexts>;

}  // namespace

SH_CORE_ENTRY_FUNCTIONS(Entries)

void getKeywords(char* value) {
    PluginCore::copyToBuffer(kPicasaKeywords, value);
    Entries::log(std::string("Picasa KeyWords Sent - ") + kPicasaKeywords, __LINE__);
}

int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    // The check has to come first because the handle's core is dereferenced in the next statement.
    if (handle == nullptr) return Entries::noCore(error);
    return PicasaBackupRun::run(*Entries::coreOf(handle), run, error);
}

int releaseObject(void* handle, char* error) { return Entries::releaseObject(handle, error); }

}  // namespace Kelvoda_Plugin_Picasa
