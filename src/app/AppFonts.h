#pragma once

// The fonts the windows are laid out for.
namespace AppFonts {
// Adds Tahoma (Debian ships it with Wine's fonts) to the application's fonts
// when it is there; answers whether it was added. Needs the Qt application.
bool loadApplicationFonts();
}  // namespace AppFonts
