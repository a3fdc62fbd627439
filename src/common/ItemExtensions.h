#pragma once
// The extension helpers of the device file service's type fix-up (internal
// to the Common library).
#include "common/IHostService.h"

#include <optional>
#include <string>

namespace DeviceFiles {

// The part after the last dot ("" when there is none, or only a leading one).
std::string extensionOf(const std::string& leaf);
// The leaf with its extension replaced (or added).
std::string withExtension(const std::string& leaf, const std::string& extension);
// ASCII letters compared without case.
bool equalsIgnoreCase(const std::string& a, const std::string& b);
// The extension the first bytes of a file call for, or nothing.
std::optional<std::string> extensionForContent(const std::string& leaf, const IHostService::Buffer& buffer);

}  // namespace DeviceFiles
