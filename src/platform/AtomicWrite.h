#pragma once
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

// Writes the text under a temporary name beside the file, flushes it and
// renames it over the file, so a failed write never leaves half a file and
// the old content stays until the new one is safe. Creates the folder when
// missing. The temporary file is private (0600) unless a mode is given.
// Answers false on any failure, with nothing left behind.
bool writeFileAtomically(const std::filesystem::path& file, const std::string& text,
                         std::optional<mode_t> mode = std::nullopt);
