#pragma once

#include "plugincore/CoreRun.h"

namespace Kelvoda_Plugin_Gdocs {

class GdocsPluginCore;

// One whole Google Docs backup (the entry function backup), Google Docs'
// steps in the frame every core runs in (CoreBackupRun): the configuration,
// both feeds, then the documents of each data type in turn.
class GdocsBackupRun {
public:
    // 1: done without a recorded error; 511: done, an item or step failed;
    // otherwise the configuration error's or the stopping error's code, with
    // its text in the error buffer.
    [[nodiscard]] static int run(GdocsPluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error);
};

}  // namespace Kelvoda_Plugin_Gdocs
