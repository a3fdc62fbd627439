#pragma once
// Replacing a file on drives that cannot rename over a file safely, shared by
// the device file service and the settings writes (AtomicFile).
//
// On FAT and exFAT a rename over a file is several writes a crash can cut
// apart, losing both files. There a replaced file is first moved aside to its
// kept name and removed only once the new one is in place; a look at the file
// afterwards settles what a crash in between left, so the old or the new file
// is always found.
#include <string>

namespace DeviceFiles {

// The name the old file waits under: "." + the leaf + ".sh-kept". A leaf
// longer than kTemporaryLeafBytes is cut there and followed by a hash of the
// whole leaf, so that a name of the longest length a drive takes still has a
// kept name that fits and no other name of the folder shares it.
std::string keptCopyName(const std::string& leaf);

// Whether replaces on the file system holding the path keep the old file
// aside (FAT and exFAT, see DriveFileSystem).
bool keepsCopyAside(const std::string& path);

// After a cut replace: a kept copy with no file in its place is put back; one
// beside its file is stale (the new file was complete before it took the
// name) and goes. Links are never followed.
void settleKeptCopy(int folder, const std::string& leaf);

// Gives the temporary file in the folder the leaf's name. With keepAside, a
// cut replace is settled first, a file at the name moves to its kept name
// before and is removed after (a failure puts it back). Answers 0 or the
// errno of the step that failed; the temporary stays the caller's.
int replaceKeepingCopy(int folder, const std::string& temporary, const std::string& leaf, bool keepAside);

}  // namespace DeviceFiles
