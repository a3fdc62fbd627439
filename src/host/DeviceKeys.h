#pragma once
#include <optional>
#include <string>

// The drive keys the host derives from a device password and the security
// settings (host salt, content-key salt, built-in pass phrase and content
// key). Which password to use is the caller's: these only turn a password
// into a key. Derived keys are handed out as text, one character per
// derived byte (Latin-1 written in UTF-8), so that the bytes can be
// recovered from the text. Failures give no key.
class DeviceKeys {
public:
    // The key every drive without a device password shares: the default
    // pass phrase with the host salt.
    static std::optional<std::string> sharedDefaultKey();
    // The password, or the built-in pass phrase when it is none or empty,
    // derived with the host salt.
    static std::optional<std::string> accessKey(const std::optional<std::string>& password);
    // The device-level content key: the password derived with the
    // content-key salt, or the built-in content key when it is none or empty.
    static std::optional<std::string> contentKey(const std::optional<std::string>& password);
};
