#pragma once

#include "plugincore/CoreRun.h"

namespace Kelvoda_Plugin_Facebook {

class FacebookPluginCore;

// One whole Facebook backup (the entry function backup), Facebook's steps in
// the frame every core runs in (CoreBackupRun): reads "plugin.dataURL", then
// runs each selected data type (photos, videos, friends, messages, wall
// posts) in the order of their names.
class FacebookBackupRun {
public:
    // 1 success, 511 when a failure was recorded, the recorded code after a
    // catastrophic stop, 503 for a bad "plugin.retryAttempts", 0 when
    // "plugin.dataURL" cannot be read, the mapped code of a Poco exception
    // (text in the error buffer).
    [[nodiscard]] static int run(FacebookPluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error);
};

}  // namespace Kelvoda_Plugin_Facebook
