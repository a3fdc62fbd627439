/*
 * Turns a device password, or a built-in replacement when there is none, into the key texts used
 * for drives. A typed password is combined with a salt from the current security settings, derived
 * to bytes and then written as text. Exceptions derived from std::exception become an empty
 * result, so callers have to test for a key.
 */
#include "host/DeviceKeys.h"

#include "common/KTSecurity.h"
#include "common/KTSecuritySettings.h"
#include "host/HostController.h"
#include "security/Security.h"

// Without security settings the salt is an empty string, not an error.
std::string hostAppSecuritySalt() {
    auto settings = KTSecuritySettings::current();
    return settings ? settings->hostSalt() : std::string();
}

namespace {

// Derived key bytes as text, one character per byte: each byte is taken as
// the Latin-1 character of the same number and written in UTF-8, so that
// the text is valid and the bytes can be recovered from it.
std::string bytesAsText(const Crypto::Bytes& bytes) {
    std::string text;
    // Room for the longest result, in which each byte takes two characters.
    text.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        auto c = static_cast<unsigned char>(b);
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else {
            // The byte 0xE9 becomes two: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

std::string deriveKeyText(const std::string& password, const std::string& salt) {
    return bytesAsText(Security::sharedInstance().generateKeyWithPassword(password, salt, AES_CBC_256));
}

}  // namespace

std::optional<std::string> DeviceKeys::sharedDefaultKey() {
    try {
        return KTSecurity::sharedInstance().generateKey(std::nullopt, AES_CBC_256, 0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> DeviceKeys::accessKey(const std::optional<std::string>& password) {
    try {
        auto settings = KTSecuritySettings::current();
        if (!settings) return std::nullopt;
        std::string passPhrase;
        if (password && !password->empty())
            passPhrase = *password;
        else if (settings->builtInPassPhrase())
            passPhrase = *settings->builtInPassPhrase();
        else
            return std::nullopt;
        return deriveKeyText(passPhrase, settings->hostSalt());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> DeviceKeys::contentKey(const std::optional<std::string>& password) {
    try {
        auto settings = KTSecuritySettings::current();
        if (!settings) return std::nullopt;
        if (password && !password->empty()) {
            // Without the salt there is no key at all. Falling back to the built-in content key
            // would return one that does not depend on the typed password.
            if (!settings->contentKeySalt()) return std::nullopt;
            return deriveKeyText(*password, *settings->contentKeySalt());
        }
        // Handed out as stored, without derivation.
        return settings->builtInContentKey();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
