#pragma once
#include "platform/Crypto.h"

#include <optional>
#include <string>

// The security library's own copy of the pass-phrase cipher on bytes, always
// with a 256-bit key: AES-256 in ECB mode keyed directly by the first 32
// bytes of the pass phrase's UTF-8 form (zero bytes fill a shorter one),
// each 16-byte block on its own, a short last block filled with spaces.
// The library keeps its own copy so that it links against no other library
// of the system.
class SecurityDataAES {
public:
    static constexpr std::size_t kKeyLength = 32;
    static constexpr std::size_t kBlockLength = 16;

    // The 32 key bytes a pass phrase gives.
    static Crypto::Bytes AESKeyForPassphrase(const std::string& passphrase);

    // Cipher text of the plain length rounded up to a multiple of 16 (empty
    // gives empty). No value only when the cipher library fails.
    static std::optional<Crypto::Bytes> AESEncryptWithPassphrase(const Crypto::Bytes& data,
                                                                 const std::string& passphrase);
    // Every whole 16-byte block decrypted; the filling spaces stay, and a
    // trailing part shorter than a block is ignored. No value only when the
    // cipher library fails.
    static std::optional<Crypto::Bytes> AESDecryptWithPassphrase(const Crypto::Bytes& data,
                                                                 const std::string& passphrase);
};
