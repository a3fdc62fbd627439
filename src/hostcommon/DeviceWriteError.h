#pragma once
#include "platform/PlatformException.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// The platform's record of a failed file operation on a drive, as the
// settings writers hand it to their write-error reporting: a description
// ("Permission denied"), the reason in words ("Could not create
// /media/x/Stratoharbor") and user information (the file path and the
// system error number).
struct DeviceWriteError {
    std::string localizedDescription;
    std::optional<std::string> localizedFailureReason;
    std::optional<PlatformException::UserInfo> userInfo;

    // The record of a failed operation on a path: "operation" says what was
    // tried in a few words ("create", "write", "copy", "replace").
    static DeviceWriteError fromErrorCode(const std::error_code& error, const std::string& operation,
                                          const std::filesystem::path& path);
};
