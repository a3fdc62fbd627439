/*
 * Converts bytes to base64 text and back by collecting 24 bits at a time in one integer: three
 * bytes on one side, four characters of 6 bits on the other.
 */
#include "Base64.h"

#include <cctype>

namespace Kelvoda_Plugin_Twitter {

namespace {

const std::string base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_base64(unsigned char c) { return std::isalnum(c) != 0 || c == '+' || c == '/'; }

}  // namespace

std::string base64_encode(unsigned char const* bytes, unsigned int count) {
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    unsigned int i = 0;
    for (; i + 3 <= count; i += 3) {
        // The bytes of "Man" make 0x4D616E, whose 6-bit parts 19, 22, 5 and 46 give "TWFu".
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += base64_chars[(v >> 18) & 63];
        out += base64_chars[(v >> 12) & 63];
        out += base64_chars[(v >> 6) & 63];
        out += base64_chars[v & 63];
    }
    const unsigned rest = count - i;
    if (rest > 0) {
        // One byte left, "M", gives "TQ=="; two, "Ma", give "TWE=". The missing bytes count as
        // zero bits.
        const unsigned v = (bytes[i] << 16) | (rest == 2 ? (bytes[i + 1] << 8) : 0);
        out += base64_chars[(v >> 18) & 63];
        out += base64_chars[(v >> 12) & 63];
        out += rest == 2 ? base64_chars[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    std::string out;
    unsigned v = 0;
    int n = 0;
    for (unsigned char c : text) {
        if (c == '=' || !is_base64(c)) break;
        v = (v << 6) | static_cast<unsigned>(base64_chars.find(static_cast<char>(c)));
        if (++n == 4) {
            out += static_cast<char>((v >> 16) & 0xFF);
            out += static_cast<char>((v >> 8) & 0xFF);
            out += static_cast<char>(v & 0xFF);
            v = 0;
            n = 0;
        }
    }
    if (n >= 2) {
        // Moves the bits up to where a full group would have them: the three characters "TWE" hold
        // 18 bits and are shifted by 6, two characters by 12.
        v <<= 6 * (4 - n);
        out += static_cast<char>((v >> 16) & 0xFF);
        if (n == 3) out += static_cast<char>((v >> 8) & 0xFF);
    }
    return out;
}

}  // namespace Kelvoda_Plugin_Twitter
