#pragma once

#include <string>

namespace Kelvoda_Plugin_Twitter {

// Base64 of the bytes (RFC 4648 standard alphabet, "=" padding, no line
// breaks); no bytes give the empty text.
std::string base64_encode(unsigned char const* bytes, unsigned int count);
// Decodes groups of the same alphabet up to the first "=" or other
// character; a final group of 2 or 3 characters gives 1 or 2 bytes.
std::string base64_decode(const std::string& text);

}  // namespace Kelvoda_Plugin_Twitter
