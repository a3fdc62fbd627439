#pragma once
#include "hostcommon/DeviceWriteError.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// File writes on a drive that never leave a half-written file behind: the
// new content goes to a temporary name in the same folder, is flushed to the
// drive and then renamed over the target, so the old file stays until the
// new one is safe. Every operation reports its failure through the optional
// error record and answers false; nothing is thrown.
// On FAT and exFAT, where a rename over a file is not atomic, the old file is
// moved aside to its kept name before the new one takes its place and is
// removed after; a look at the file (read, exists, the next write) settles
// what a crash in between left, so the old or the new file is always found.
class AtomicFile {
public:
    // Writes the bytes as the whole content of the file, replacing any file
    // there. The folder must exist.
    static bool write(const std::filesystem::path& file, const std::string& bytes, DeviceWriteError* error = nullptr);
    // Copies a regular file byte for byte, replacing any file at the target.
    static bool copy(const std::filesystem::path& source, const std::filesystem::path& target,
                     DeviceWriteError* error = nullptr);
    // Copies a folder with everything in it and replaces any folder at the
    // target: the copy is made under a temporary name, the old folder is
    // moved aside, the copy takes its place and only then is the old one
    // removed. A failure on the way puts the old folder back.
    static bool replaceFolder(const std::filesystem::path& source, const std::filesystem::path& target,
                              DeviceWriteError* error = nullptr);
    // Reads a whole file of at most maxBytes; nothing when it cannot be read
    // or is larger (a drive file of that size is not one of ours).
    static std::optional<std::string> read(const std::filesystem::path& file, std::size_t maxBytes,
                                           DeviceWriteError* error = nullptr);
    // Whether the file is there, once a kept copy a cut replace left on FAT
    // or exFAT has been settled.
    static bool exists(const std::filesystem::path& file);
    // The name the old file waits under while a FAT or exFAT replace is
    // under way (".<name>.sh-kept"); no sweep of temporaries removes it.
    static std::filesystem::path keptPathFor(const std::filesystem::path& file);
    // A fresh name beside the file for content that is not in place yet
    // ("<name>.sh-tmp-<random>"); its extension never looks like ours.
    static std::filesystem::path temporaryPathFor(const std::filesystem::path& file);
};
