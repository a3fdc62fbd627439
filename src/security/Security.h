#pragma once
#include "platform/Crypto.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The security library's service: the 256-bit pass-phrase cipher on data and
// files, a key derivation by repeated SHA-512, and a random numeric salt.
// One process-wide instance, created on first use and never destroyed; it
// holds no state and may be used from any thread.
class Security {
public:
    static Security& sharedInstance();

    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;

    // The pass-phrase cipher with a 256-bit key (SecurityDataAES). No value
    // only when the cipher library fails.
    std::optional<Crypto::Bytes> encryptData(const Crypto::Bytes& data, const std::string& passPhrase) const;
    // Plain bytes with the spaces that filled the last block.
    std::optional<Crypto::Bytes> decryptData(const Crypto::Bytes& data, const std::string& passPhrase) const;

    // Decrypts the source file into the destination; on failure logs
    // "Decrypt File Failed : <reason>" and answers false.
    bool decryptFile(const std::filesystem::path& source, const std::filesystem::path& destPath,
                     const std::string& passPhrase) const;

    // Encrypts every regular file below the folder, at any depth, into
    // "<name>_decrypted.<extension>" beside it and removes the source once
    // that succeeded. Files are listed before any is written. A path that
    // is not a folder is left alone; failures are not reported and leave the
    // file as it was. A file whose output name is already taken is left as
    // it is, so that nothing already there is overwritten.
    void encryptFile(const std::filesystem::path& folder, const std::string& passPhrase) const;

    // Derives size bytes from the password and the first 32 characters
    // (UTF-16 code units) of the salt: SHA-512 over salt prefix + password,
    // then 4999 rounds of SHA-512 over the first size bytes of a 256-byte
    // buffer whose first 64 bytes hold the last digest. size counts bytes:
    // 256 gives the last digest followed by 192 zero bytes.
    // Throws PlatformException (NSInternalInconsistencyException) for a
    // salt shorter than 32 characters and for a size outside 1 to 256.
    Crypto::Bytes generateKeyWithPassword(const std::string& password, const std::string& salt, int size) const;
    // The same derivation, result and failures.
    Crypto::Bytes generateCEKeyWithPassword(const std::string& password, const std::string& salt, int size) const;

    // The decimal text of a random number from 10 to 100009.
    std::string getNewUserDataSaltValue() const;

    // Tests replace the random source of getNewUserDataSaltValue; an empty
    // function restores the system's secure random source.
    static void setRandomSource(std::function<std::uint32_t()> source);

private:
    Security() = default;
    ~Security() = default;
};
