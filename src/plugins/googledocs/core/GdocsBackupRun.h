#pragma once

namespace Kelvoda_Plugin_Gdocs {

class GdocsPluginCore;

// One whole Google Docs backup (the entry function backup): the shared
// usage parameters, the configuration, both feeds, then the documents of each
// data type in turn.
class GdocsBackupRun {
public:
    // 1: done without a recorded error; 511: done, an item or step failed;
    // otherwise the configuration error's or the stopping error's code, with
    // its text in the error buffer.
    static int run(GdocsPluginCore& core, const char* connectionString, const char* authToken,
                   const char* backupFromDate, const char* dataTypes, const char* pluginRoot, const char* CEK,
                   const char* mountPoint, bool deviceLocked, const char* culture, char* error);
};

}  // namespace Kelvoda_Plugin_Gdocs
