/*
 * Builds the error record from a system error code, a short operation word and the path, without
 * touching the drive.
 */
#include "hostcommon/DeviceWriteError.h"

DeviceWriteError DeviceWriteError::fromErrorCode(const std::error_code& error, const std::string& operation,
                                                 const std::filesystem::path& path) {
    DeviceWriteError record;
    // A zero code would describe success, so a general failure text replaces its message.
    record.localizedDescription = error ? error.message() : std::string("The operation could not be completed");
    record.localizedFailureReason = "Could not " + operation + " " + path.string();
    record.userInfo = PlatformException::UserInfo{{"NSFilePath", path.string()},
                                                  {"NSUnderlyingError", std::to_string(error.value())}};
    return record;
}
