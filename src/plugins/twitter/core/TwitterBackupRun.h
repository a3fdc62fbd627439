#pragma once

#include "plugincore/CoreRun.h"

namespace Kelvoda_Plugin_Twitter {

class TwitterPluginCore;

// One whole Twitter backup (the entry function backup), Twitter's steps in
// the frame every core runs in (CoreBackupRun): the picture a killed run left
// half-placed, the two timeline addresses, then the user's and the mentions'
// timelines with what their statuses link to.
class TwitterBackupRun {
public:
    // 1 complete (also when stopped); 511 when a step failed without stopping
    // the run; otherwise the code of the failure that ended it, its text in
    // the error buffer.
    [[nodiscard]] static int run(TwitterPluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error);
};

}  // namespace Kelvoda_Plugin_Twitter
