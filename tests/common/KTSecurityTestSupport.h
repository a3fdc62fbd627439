#pragma once
// Small helpers shared by the key, cipher and name-encoding tests.
#include "platform/Crypto.h"

#include <string>

namespace ktsecurity_test {

inline Crypto::Bytes hex(const std::string& text) {
    Crypto::Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const Crypto::Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline Crypto::Bytes bytes(const std::string& text) { return Crypto::toBytes(text); }

// The values of Resources/KTH/SecuritySettings.xml, which every drive
// written so far depends on.
inline const std::string kDefaultPassPhrase = "mxqlStandbyKeyWordVzz";
inline const std::string kHostSalt = "B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9";
inline const std::string kInitializationVector = "#9Qx7Lm2Rt5Wv3Zk";

}  // namespace ktsecurity_test
