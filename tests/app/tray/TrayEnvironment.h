#pragma once
// What the status-area test program set up before its tests run.
#include <string>

class XembedTrayHost;

namespace trayenv {

// Why the display with its tray is missing; empty when it is there.
const std::string& unavailable();
// The tray on the display the application runs on, or none.
XembedTrayHost* tray();

}  // namespace trayenv
