#pragma once
#include "platform/Crypto.h"

#include <optional>
#include <string>

// Base64 of texts and bytes as the name encoding of protected drives uses
// it: standard alphabet, "=" padding, no line breaks.
class NSStringBase64 {
public:
    // Base64 of the text's UTF-8 bytes; no value for an empty text.
    static std::optional<std::string> encodeBase64WithString(const std::string& text);
    // Base64 of the bytes; no value for empty bytes.
    static std::optional<std::string> encodeBase64WithData(const Crypto::Bytes& data);
    // The input must be ASCII. Tab, LF, FF, CR and space are skipped, and so
    // is "=", except that an "=" right after a single leftover symbol of a
    // group of four, and not itself followed by "=", is invalid. Any other
    // character outside the alphabet is invalid. Invalid input gives no
    // value; valid input gives every completed byte.
    static std::optional<Crypto::Bytes> decodeBase64WithString(const std::string& text);
};
