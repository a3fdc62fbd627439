/*
 * Encodes through the platform's Base64 and decodes with a filter pass in front of its lenient
 * decoder. The filter alone decides what is invalid, since the decoder would not report it, and
 * passes on a string without spaces or padding. Encoding has no value for empty input, whereas
 * decoding an empty text goes through to the decoder.
 */
#include "common/NSStringBase64.h"

namespace {
bool isSymbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
bool isSkippedSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
}  // namespace

std::optional<std::string> NSStringBase64::encodeBase64WithString(const std::string& text) {
    return encodeBase64WithData(Crypto::toBytes(text));
}

std::optional<std::string> NSStringBase64::encodeBase64WithData(const Crypto::Bytes& data) {
    if (data.empty()) return std::nullopt;
    return Crypto::base64Encode(data);
}

std::optional<Crypto::Bytes> NSStringBase64::decodeBase64WithString(const std::string& text) {
    std::string symbols;
    symbols.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;  // not ASCII
        if (isSkippedSpace(c)) continue;
        if (c == '=') {
            // A single leftover symbol cannot be finished by one "=".
            bool nextIsPad = i + 1 < text.size() && text[i + 1] == '=';
            // "QQ=" passes, as 2 % 4 is 2; "Q=" leaves 1 and is refused.
            if (symbols.size() % 4 == 1 && !nextIsPad) return std::nullopt;
            // Padding does not end the text: "QQ==QQ==" reaches the decoder as "QQQQ".
            continue;
        }
        if (!isSymbol(c)) return std::nullopt;
        symbols.push_back(c);
    }
    // Only alphabet symbols are left: the lenient decoder gives every
    // completed byte of them.
    return Crypto::base64DecodeLenient(symbols);
}
