/*
 * Encrypts and decrypts byte buffers under a key taken straight from the pass phrase. Each
 * direction makes the key, brings the data to whole blocks (encryption by filling, decryption by
 * cutting), runs the cipher and wipes the key. The number of filling bytes is recorded nowhere, so
 * a caller that needs the exact length must keep it itself.
 */
#include "common/NSDataAES.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace {
constexpr std::size_t kBlock = 16;
}  // namespace

std::optional<Crypto::Bytes> NSDataAES::AESKeyForPassphrase(const std::string& passphrase, int bits) {
    if (bits != 128 && bits != 192 && bits != 256) return std::nullopt;
    Crypto::Bytes key(static_cast<std::size_t>(bits / 8), 0);
    // With 128 bits, a 20-byte phrase gives its first 16 bytes and a 5-byte one its 5 followed by
    // 11 zeros.
    std::size_t n = std::min(key.size(), passphrase.size());
    std::copy(passphrase.begin(), passphrase.begin() + static_cast<std::ptrdiff_t>(n), key.begin());
    return key;
}

std::optional<Crypto::Bytes> NSDataAES::AESEncryptWithPassphrase(const Crypto::Bytes& data,
                                                                 const std::string& passphrase, int bits) {
    auto key = AESKeyForPassphrase(passphrase, bits);
    if (!key) return std::nullopt;
    // A short last block is filled with spaces; whole blocks get nothing.
    Crypto::Bytes padded = data;
    // 20 bytes become (20 / 16 + 1) * 16 = 32, so 12 spaces are added.
    if (padded.size() % kBlock != 0) padded.resize((padded.size() / kBlock + 1) * kBlock, 0x20);
    auto out = Crypto::aesEcbEncrypt(padded, *key);
    OPENSSL_cleanse(key->data(), key->size());
    return out;
}

std::optional<Crypto::Bytes> NSDataAES::AESDecryptWithPassphrase(const Crypto::Bytes& data,
                                                                 const std::string& passphrase, int bits) {
    auto key = AESKeyForPassphrase(passphrase, bits);
    if (!key) return std::nullopt;
    // 37 bytes give 37 / 16 * 16 = 32, leaving out the last 5.
    Crypto::Bytes whole(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / kBlock * kBlock));
    auto out = Crypto::aesEcbDecrypt(whole, *key);
    OPENSSL_cleanse(key->data(), key->size());
    return out;
}
