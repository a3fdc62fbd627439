#pragma once
#include "platform/Crypto.h"

#include <optional>
#include <string>

// Base64 in the form of the OpenSSL Base64 filter: lines of 64 characters
// joined by line feeds. Nothing in the system relies on its results beyond
// a round trip.
class Base64 {
public:
    static Base64& defaultBase64();
    Base64(const Base64&) = delete;
    Base64& operator=(const Base64&) = delete;

    // The Base64 text with a line feed after every 64 characters, line
    // breaks trimmed from both ends.
    std::string base64Encode(const Crypto::Bytes& data) const;
    // The decoded bytes read as UTF-8 text, line breaks trimmed from both
    // ends; no value when the input is not Base64 or the bytes are not UTF-8.
    std::optional<std::string> base64Decode(const std::string& text) const;

private:
    Base64() = default;
};
