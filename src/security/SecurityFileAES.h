#pragma once
#include "security/SecurityFileError.h"

#include <filesystem>
#include <string>

// The security library's own copy of the pass-phrase cipher from one file
// into another, always with a 256-bit key (see SecurityDataAES). The output
// is written under a temporary name beside the destination and renamed over
// it only when complete, so a failure never leaves a half-written file or
// spoils a file that was there before.
class SecurityFileAES {
public:
    static constexpr int kErrorCode = 1000;
    static constexpr const char* kErrorDomain = "AES Encryption";

    // Encrypts the whole source; a short last block is filled with spaces.
    // A source that cannot be opened or read, or a destination that cannot be
    // created, fails with "File Open Error"; a failed write with
    // "File write error". The error record is filled only when given.
    static bool AESEncryptFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                               const std::string& passphrase, SecurityFileError* error = nullptr);
    // Decrypts every whole 16-byte block; a trailing part shorter than a block
    // is ignored. Failures as for encryption.
    static bool AESDecryptFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                               const std::string& passphrase, SecurityFileError* error = nullptr);
};
