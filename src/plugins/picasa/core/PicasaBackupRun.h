#pragma once
#include "plugincore/CoreRun.h"
#include "plugincore/PluginCore.h"

namespace Kelvoda_Plugin_Picasa {

// One whole backup of the user's albums onto the drive: the body of the
// plug-in's backup entry function, Picasa's steps in the frame every core
// runs in (CoreBackupRun, which prepares the per-backup record and reads
// "plugin.retryAttempts"): reads "plugin.dataUrl" from the core's
// configuration, downloads the album list and hands the albums updated after
// the backup-from date to an AlbumProcessor.
//
// Results: 1 success; 511 when the album list could not be read or a failure
// was recorded during the run; the configuration lookup's code (error text in
// the buffer) when "plugin.retryAttempts" is missing, non-numeric or below 1
// or "plugin.dataUrl" cannot be read; the recorded code (text in the buffer)
// after a catastrophic stop; the mapped code (text in the buffer) when a Poco
// exception reached the run.
class PicasaBackupRun {
public:
    // error is the caller's buffer of PluginCore::kBufferSize bytes.
    [[nodiscard]] static int run(Kelvoda_Plugin_Core::PluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run,
                                 char* error);
};

}  // namespace Kelvoda_Plugin_Picasa
