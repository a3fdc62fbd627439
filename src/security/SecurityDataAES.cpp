/*
 * Turns a pass phrase into a fixed-length key and runs whole blocks through the platform's AES-ECB
 * calls. Both directions derive the key afresh, so no state is kept between calls.
 */
#include "security/SecurityDataAES.h"

#include <algorithm>

Crypto::Bytes SecurityDataAES::AESKeyForPassphrase(const std::string& passphrase) {
    Crypto::Bytes key(kKeyLength, 0);
    // A 40-byte phrase is cut to 32 bytes; a 5-byte one leaves 27 zeros.
    std::copy_n(passphrase.begin(), std::min(passphrase.size(), kKeyLength), key.begin());
    return key;
}

std::optional<Crypto::Bytes> SecurityDataAES::AESEncryptWithPassphrase(const Crypto::Bytes& data,
                                                                       const std::string& passphrase) {
    Crypto::Bytes padded(data);
    // 20 bytes leave a rest of 4, so 12 spaces bring them to 32; exact multiples gain nothing.
    if (std::size_t rest = padded.size() % kBlockLength; rest != 0)
        padded.resize(padded.size() + kBlockLength - rest, ' ');
    return Crypto::aesEcbEncrypt(padded, AESKeyForPassphrase(passphrase));
}

std::optional<Crypto::Bytes> SecurityDataAES::AESDecryptWithPassphrase(const Crypto::Bytes& data,
                                                                       const std::string& passphrase) {
    // A trailing part shorter than a block cannot be decrypted on its own.
    Crypto::Bytes whole(data.begin(),
                        data.begin() + static_cast<std::ptrdiff_t>(data.size() - data.size() % kBlockLength));
    return Crypto::aesEcbDecrypt(whole, AESKeyForPassphrase(passphrase));
}
