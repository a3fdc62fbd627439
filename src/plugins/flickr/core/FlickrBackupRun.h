#pragma once
#include "plugins/flickr/core/FlickrPluginCore.h"

#include <string>

namespace Kelvoda_Plugin_Flickr {

// One whole Flickr backup: the body of the backup entry function. Prepares
// the per-backup record, reads "plugin.retryAttempts" and "plugin.dataUrl",
// decides the media to back up from the selected data types, lists the
// photo sets and hands them to a PhotoSetProcessor.
//
// Results: 1 success (or a user stop); 511 when the set list could not be
// read or an error was recorded during the run; the configuration lookup's
// code (text in the error buffer) when "plugin.retryAttempts" is missing,
// non-numeric or below 1, or "plugin.dataUrl" cannot be read; the recorded
// code after a catastrophic stop; the mapped code of a Poco exception.
class FlickrBackupRun {
public:
    static int run(FlickrPluginCore& core, const char* connectionString, const char* authToken,
                   const char* backupFromDate, const char* apiKey, const char* apiSecret, const char* dataTypes,
                   const char* serviceFolder, const char* CEK, const char* mountPoint, bool deviceLocked,
                   const char* culture, char* error);

    // "all" for Images and Videos, "photo" or "video" for one of them, else
    // empty; every type ends with ";" (a last one without is not read).
    static std::string mediaToBackup(const std::string& dataTypes);
};

}  // namespace Kelvoda_Plugin_Flickr
