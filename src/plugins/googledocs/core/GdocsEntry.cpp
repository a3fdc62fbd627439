/*
 * Binds the plug-in's flat entry functions to GdocsPluginCore through CoreEntryPoints, which is
 * given the core type and this service's texts. The functions written out here forward to it as
 * well, except that a backup goes on to GdocsBackupRun.
 */
#include "plugins/googledocs/core/GdocsEntry.h"

#include "plugins/googledocs/core/GdocsBackupRun.h"
#include "plugins/googledocs/core/GdocsPluginCore.h"

#include "plugincore/CoreEntryPoints.h"

namespace Kelvoda_Plugin_Gdocs {

namespace {

// Has to be a compile-time constant, since it is a template argument of CoreEntryPoints.
constexpr Kelvoda_Plugin_Core::EntryTexts kTexts{.service = "GDoc",
                                                 .noCore = "No Google Docs core object",
                                                 .logSource = "GdocsPluginCore",
                                                 .stopLine = "Stop backup called gdoc Plugin core: ",
                                                 .stopFailure = "Exception occured in gdoc stop backup - "};
using Entries = Kelvoda_Plugin_Core::CoreEntryPoints<GdocsPluginCore, kTexts>;

}  // namespace

SH_CORE_ENTRY_FUNCTIONS(Entries)

int releaseObject(void* handle, char* error) { return Entries::releaseObject(handle, error); }

int getPKEKSalt(void* handle, char* value, char* error) {
    return Entries::valueOf(handle, "plugin.PKEKSalt", value, error);
}

int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    // Answered before coreOf, whose result is dereferenced in the next step.
    if (handle == nullptr) return Entries::noCore(error);
    return GdocsBackupRun::run(*Entries::coreOf(handle), run, error);
}

}  // namespace Kelvoda_Plugin_Gdocs
