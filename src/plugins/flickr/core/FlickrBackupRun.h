#pragma once
#include "plugins/flickr/core/FlickrPluginCore.h"

#include "plugincore/CoreRun.h"

#include <string>

namespace Kelvoda_Plugin_Flickr {

// One whole Flickr backup: the body of the backup entry function, Flickr's
// steps in the frame every core runs in (CoreBackupRun, which prepares the
// per-backup record and reads "plugin.retryAttempts"): reads
// "plugin.dataUrl", decides the media to back up from the selected data types, lists the
// photo sets and hands them to a PhotoSetProcessor.
//
// Results: 1 success (or a user stop); 511 when the set list could not be
// read or an error was recorded during the run; the configuration lookup's
// code (text in the error buffer) when "plugin.retryAttempts" is missing,
// non-numeric or below 1, or "plugin.dataUrl" cannot be read; the recorded
// code after a catastrophic stop; the mapped code of a Poco exception.
class FlickrBackupRun {
public:
    [[nodiscard]] static int run(FlickrPluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error);

    // "all" for Images and Videos, "photo" or "video" for one of them, else
    // empty; every type ends with ";" (a last one without is not read).
    static std::string mediaToBackup(const std::string& dataTypes);
};

}  // namespace Kelvoda_Plugin_Flickr
