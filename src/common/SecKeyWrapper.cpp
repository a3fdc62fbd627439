#include "common/SecKeyWrapper.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>

namespace {

// Number of UTF-16 code units of a UTF-8 text; an ill-formed sequence
// counts as one unit (it would be one replacement character).
std::size_t utf16Length(const std::string& utf8) {
    if (utf8.empty()) return 0;
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return utf8.size();
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return utf8.size();
    return static_cast<std::size_t>(length);
}

// Cipher failure as the caller's error record.
void fillError(SecKeyWrapperError* error, Crypto::Status status) {
    if (!error) return;
    error->domain = "error";
    error->code = static_cast<int>(status);
}

// Keys derived in this process, by a digest of what they were derived from.
// One pass phrase decrypts every plug-in's configuration and every settings
// file, and each derivation costs 1000 rounds: the same key is derived once.
// Few entries are kept, cleansed when they go.
class DerivedKeys {
public:
    ~DerivedKeys() { clear(); }

    std::optional<Crypto::Bytes> find(const Crypto::Bytes& id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_keys.find(id);
        if (it == m_keys.end()) return std::nullopt;
        return it->second;
    }
    void keep(const Crypto::Bytes& id, const Crypto::Bytes& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_keys.size() >= kMaxKeys) clearLocked();
        m_keys.emplace(id, key);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        clearLocked();
    }

private:
    static constexpr std::size_t kMaxKeys = 8;
    void clearLocked() {
        for (auto& [id, key] : m_keys) OPENSSL_cleanse(key.data(), key.size());
        m_keys.clear();
    }
    std::mutex m_mutex;
    std::map<Crypto::Bytes, Crypto::Bytes> m_keys;
};

DerivedKeys& derivedKeys() {
    static DerivedKeys keys;
    return keys;
}

// Each part with its length before it, so no two inputs give one text.
Crypto::Bytes derivationId(const Crypto::Bytes& password, const Crypto::Bytes& salt, unsigned keyLength) {
    Crypto::Bytes text;
    const auto appendNumber = [&text](std::uint64_t n) {
        for (int i = 0; i < 8; ++i) text.push_back(static_cast<unsigned char>(n >> (8 * i)));
    };
    appendNumber(password.size());
    text.insert(text.end(), password.begin(), password.end());
    appendNumber(salt.size());
    text.insert(text.end(), salt.begin(), salt.end());
    appendNumber(keyLength);
    Crypto::Bytes id = Crypto::sha512(text);
    OPENSSL_cleanse(text.data(), text.size());
    return id;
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
    const Crypto::Bytes id = derivationId(passwordBytes, salt, keyLength);
    if (auto known = derivedKeys().find(id)) {
        OPENSSL_cleanse(passwordBytes.data(), passwordBytes.size());
        return *known;
    }
    auto key = Crypto::pbkdf2HmacSha1(passwordBytes, salt, kPbkdf2Iterations, keyLength);
    OPENSSL_cleanse(passwordBytes.data(), passwordBytes.size());
    if (!key) {
        // The library's failure result is 0.
        throw std::runtime_error("Unable to create AES key for password: " + std::to_string(0));
    }
    derivedKeys().keep(id, *key);
    return *key;
}

std::optional<Crypto::Bytes> SecKeyWrapper::encryptedPbkdf2DataForData(const Crypto::Bytes& plain,
                                                                       const std::string& password,
                                                                       const Crypto::Bytes& iv,
                                                                       const Crypto::Bytes& salt,
                                                                       SecKeyWrapperError* error, unsigned keyLength) {
    Crypto::Bytes key = AESPbkdf2KeyForPassword(password, salt, keyLength);
    Crypto::Status status = Crypto::Status::Success;
    auto out = Crypto::aesCbcEncrypt(plain, key, iv, &status);
    OPENSSL_cleanse(key.data(), key.size());
    if (!out) fillError(error, status);
    return out;
}

std::optional<Crypto::Bytes> SecKeyWrapper::decryptedDataForData(const Crypto::Bytes& cipher,
                                                                 const std::string& password, const Crypto::Bytes& iv,
                                                                 const Crypto::Bytes& salt, SecKeyWrapperError* error,
                                                                 unsigned keyLength) {
    Crypto::Bytes key = AESPbkdf2KeyForPassword(password, salt, keyLength);
    Crypto::Status status = Crypto::Status::Success;
    auto out = Crypto::aesCbcDecrypt(cipher, key, iv, &status);
    OPENSSL_cleanse(key.data(), key.size());
    if (!out) fillError(error, status);
    return out;
}
