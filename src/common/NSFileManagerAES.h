#pragma once
#include <filesystem>
#include <map>
#include <string>

// Error record of the file form of the pass-phrase cipher: domain
// "AES Encryption", code 1000, and the localised reason under "description".
struct AESFileError {
    std::string domain;
    int code = 0;
    std::map<std::string, std::string> userInfo;
};

// The pass-phrase cipher (NSDataAES) from one file into another. The
// destination is written under a temporary name and renamed over any file
// there only when the whole output is written, so a failure leaves it as
// it was.
class NSFileManagerAES {
public:
    static constexpr int kErrorCode = 1000;
    static constexpr const char* kErrorDomain = "AES Encryption";

    // A source that cannot be read or a destination that cannot be created
    // fails with "File Open Error"; a failed write with "File write error".
    static bool AESEncryptFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                               const std::string& passphrase, int bits, AESFileError* error = nullptr);
    // Decrypts whole 16-byte blocks; a trailing part shorter than a block is
    // ignored. Open failures as above; a failed write gives false without an
    // error record.
    static bool AESDecryptFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                               const std::string& passphrase, int bits, AESFileError* error = nullptr);
};
