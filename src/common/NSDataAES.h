#pragma once
#include "platform/Crypto.h"

#include <optional>
#include <string>

// The pass-phrase cipher on bytes: AES in ECB mode keyed directly by the
// first bits/8 bytes of the pass phrase's UTF-8 form (zero bytes fill a
// shorter one), each 16-byte block on its own, a short last block filled
// with spaces (0x20). Bits is 128, 192 or 256; any other gives no value.
class NSDataAES {
public:
    // Cipher text length: the plain length rounded up to a multiple of 16
    // (empty gives empty).
    static std::optional<Crypto::Bytes> AESEncryptWithPassphrase(const Crypto::Bytes& data,
                                                                 const std::string& passphrase, int bits);
    // Every whole 16-byte block decrypted; the filling spaces stay, and a
    // trailing part shorter than a block is ignored.
    static std::optional<Crypto::Bytes> AESDecryptWithPassphrase(const Crypto::Bytes& data,
                                                                 const std::string& passphrase, int bits);

    // The key the pass phrase gives for the bits; no value for other bits.
    static std::optional<Crypto::Bytes> AESKeyForPassphrase(const std::string& passphrase, int bits);
};
