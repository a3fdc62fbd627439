#pragma once

#include "plugincore/CoreRun.h"

namespace Kelvoda_Plugin_Gmail {

class GmailPluginCore;

// One whole Gmail backup (the entry function backup), Gmail's steps in the
// frame every core runs in (CoreBackupRun): each selected data type in the
// order the list gives them, the contacts over the contacts feed and the
// messages over IMAP.
class GmailBackupRun {
public:
    // 1, 511 after recorded failures, or an error code with its text in the
    // error buffer.
    [[nodiscard]] static int run(GmailPluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error);
};

}  // namespace Kelvoda_Plugin_Gmail
