#include "SecKeyWrapper.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>
#include <string>

namespace {

// Number of UTF-16 code units of a UTF-8 text; an ill-formed sequence
// counts as one unit (it would be one replacement character).
std::size_t utf16Length(const std::string& utf8) {
    if (utf8.empty()) return 0;
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return utf8.size();
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                         &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return utf8.size();
    return static_cast<std::size_t>(length);
}

// Cipher failure as the caller's error record.
void fillError(SecKeyWrapperError* error, Crypto::Status status) {
    if (!error) return;
    error->domain = "error";
    error->code = static_cast<int>(status);
}

}  // namespace

SecKeyWrapper& SecKeyWrapper::sharedWrapper() {
    static SecKeyWrapper instance;  // created once, thread-safe
    return instance;
}

Crypto::Bytes SecKeyWrapper::AESPbkdf2KeyForPassword(const std::string& password, const Crypto::Bytes& salt,
                                                     unsigned keyLength) {
    // The stored keys of every drive were made from this many bytes of the
    // password: its UTF-8 form cut to its UTF-16 length. Keep it so.
    std::size_t used = std::min(password.size(), utf16Length(password));
    Crypto::Bytes passwordBytes(password.begin(), password.begin() + static_cast<std::ptrdiff_t>(used));
    auto key = Crypto::pbkdf2HmacSha1(passwordBytes, salt, kPbkdf2Iterations, keyLength);
    OPENSSL_cleanse(passwordBytes.data(), passwordBytes.size());
    if (!key) {
        // The library's failure result is 0.
        throw std::runtime_error("Unable to create AES key for password: " + std::to_string(0));
    }
    return *key;
}

std::optional<Crypto::Bytes> SecKeyWrapper::encryptedPbkdf2DataForData(const Crypto::Bytes& plain,
                                                                       const std::string& password,
                                                                       const Crypto::Bytes& iv,
                                                                       const Crypto::Bytes& salt,
                                                                       SecKeyWrapperError* error,
                                                                       unsigned keyLength) {
    Crypto::Bytes key = AESPbkdf2KeyForPassword(password, salt, keyLength);
    Crypto::Status status = Crypto::Status::Success;
    auto out = Crypto::aesCbcEncrypt(plain, key, iv, &status);
    OPENSSL_cleanse(key.data(), key.size());
    if (!out) fillError(error, status);
    return out;
}

std::optional<Crypto::Bytes> SecKeyWrapper::decryptedDataForData(const Crypto::Bytes& cipher,
                                                                 const std::string& password,
                                                                 const Crypto::Bytes& iv, const Crypto::Bytes& salt,
                                                                 SecKeyWrapperError* error, unsigned keyLength) {
    Crypto::Bytes key = AESPbkdf2KeyForPassword(password, salt, keyLength);
    Crypto::Status status = Crypto::Status::Success;
    auto out = Crypto::aesCbcDecrypt(cipher, key, iv, &status);
    OPENSSL_cleanse(key.data(), key.size());
    if (!out) fillError(error, status);
    return out;
}
