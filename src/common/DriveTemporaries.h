#pragma once
// Temporary files of the device file service and of settings writes
// (internal to the Common library): their names, how one is made beside the
// file it is for, and the sweep of those an interrupted write left.
#include "common/DeviceFiles.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace DeviceFiles {

// A name of the longest length a drive takes, cut to this many bytes, still
// leaves room for a temporary's or a kept copy's marks around it.
constexpr std::size_t kTemporaryLeafBytes = 200;
constexpr std::size_t kRandomDigits = 12;

// The first bytes of a UTF-8 text, never ending inside a character.
std::string utf8Prefix(const std::string& text, std::size_t bytes);

// kRandomDigits lower-case hex digits.
std::string randomSuffix();

// A name this service (".<name>.<12 hex>.tmp") or a settings write
// ("<name>.sh-tmp-<12 hex>") gives content that is not in place yet.
bool isTemporaryName(const std::string& name);

// A fresh file beside the leaf in the folder, for writing, under a name no
// one else uses: "." + (the start of) the leaf + "." + 12 hex digits + ".tmp".
std::pair<Fd, std::string> createTemporary(int folder, const std::string& leaf);

// Removes the temporaries in the folder and below it (links never
// followed); with writtenBefore only those last changed before then. With
// `remaining`, lists the regular files that stay, by their path below the
// folder with `prefix` in front. Answers how many were removed.
int removeTemporariesBelow(int folder, const std::optional<std::chrono::system_clock::time_point>& writtenBefore,
                           int depth, const std::string& prefix, std::vector<std::string>* remaining);

}  // namespace DeviceFiles
