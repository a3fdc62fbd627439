#pragma once
// A profile picture replaces the stored one with never a moment in which no
// whole picture of the author is on the drive:
//   "<user>.partial"     the download, until it is closed;
//   "<user>.part"        the whole new picture, waiting for its place;
//   "<user>.<ext>_old"   the stored picture, set aside while the new one
//                        moves in, removed once it is there.
// The next run settles what a run cut short left: a partial download goes;
// a whole one is put in its place, never deleted; a copy left aside goes
// when a picture stands under its name and comes back when none does.
#include "plugincore/SetAsideCopies.h"

#include <string>

namespace Kelvoda_Plugin_Twitter::PicturePlacement {

inline constexpr const char* kPartialSuffix = ".partial";
inline constexpr const char* kWholeSuffix = ".part";

// Puts "<stem>.part" in place as "<stem>.<extension>", the stored picture
// (of any image type) set aside until then. True when the new picture is in
// place; otherwise the stored one is back and the whole picture waits.
bool place(const std::string& stem, const std::string& extension,
           const Kelvoda_Plugin_Core::SetAsideCopies::Rename& rename,
           const Kelvoda_Plugin_Core::SetAsideCopies::Remove& remove);

// Settles the pictures in the folders directly inside the service folder.
void settle(const std::string& pluginRoot);

}  // namespace Kelvoda_Plugin_Twitter::PicturePlacement
