#pragma once
#include "platform/Crypto.h"

#include <optional>
#include <stdexcept>
#include <string>

// Error record of a failed cipher call: domain "error" and the cipher's
// status (Crypto::Status as an integer) as its code.
struct SecKeyWrapperError {
    std::string domain;
    int code = 0;
};

// The key-derivation and cipher operations the V2 cipher is built on. All
// operations are class operations; the single instance exists for callers
// that want one and holds nothing.
class SecKeyWrapper {
public:
    static constexpr unsigned kPbkdf2Iterations = 1000;

    static SecKeyWrapper& sharedWrapper();
    SecKeyWrapper(const SecKeyWrapper&) = delete;
    SecKeyWrapper& operator=(const SecKeyWrapper&) = delete;

    // PBKDF2-HMAC-SHA1, 1000 iterations, keyLength bytes. The password
    // contributes its UTF-8 bytes cut to as many bytes as it has UTF-16 code
    // units: all of an ASCII password, fewer for others ("é" gives only 0xC3).
    // Drives depend on this exact rule. Throws std::runtime_error
    // ("Unable to create AES key for password: %d") when the derivation fails.
    static Crypto::Bytes AESPbkdf2KeyForPassword(const std::string& password, const Crypto::Bytes& salt,
                                                 unsigned keyLength);

    // Derives the key as above and runs AES-CBC with PKCS#7 padding (the key
    // length selects AES-128/192/256) with the given IV. No value on a cipher
    // failure, with *error filled when given. A failing key derivation
    // throws as above.
    static std::optional<Crypto::Bytes> encryptedPbkdf2DataForData(const Crypto::Bytes& plain,
                                                                   const std::string& password, const Crypto::Bytes& iv,
                                                                   const Crypto::Bytes& salt, SecKeyWrapperError* error,
                                                                   unsigned keyLength);
    static std::optional<Crypto::Bytes> decryptedDataForData(const Crypto::Bytes& cipher, const std::string& password,
                                                             const Crypto::Bytes& iv, const Crypto::Bytes& salt,
                                                             SecKeyWrapperError* error, unsigned keyLength);

private:
    SecKeyWrapper() = default;
};
