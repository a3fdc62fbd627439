/*
 * Wraps the Crypto Base64 functions for text laid out in lines, through one shared instance. Line
 * breaks inside the text survive decoding.
 */
#include "common/Base64.h"
#include "platform/TextEncoding.h"

namespace {

// Text made only of line breaks gives an empty string, because end stops at begin. "\nab\r\n"
// gives "ab".
std::string trimLineBreaks(std::string text) {
    auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    std::size_t begin = 0;
    while (begin < text.size() && isBreak(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && isBreak(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}
}  // namespace

Base64& Base64::defaultBase64() {
    static Base64 instance;
    return instance;
}

std::string Base64::base64Encode(const Crypto::Bytes& data) const {
    return trimLineBreaks(Crypto::base64Encode(data, Crypto::Base64Lines::Lf64));
}

std::optional<std::string> Base64::base64Decode(const std::string& text) const {
    // Lines of any length are accepted, as the filter accepts them.
    std::string flat;
    flat.reserve(text.size());
    for (char c : text)
        if (c != '\n' && c != '\r') flat.push_back(c);
    // An empty optional here means invalid Base64, which stays distinct from valid input that
    // decodes to nothing.
    auto bytes = Crypto::base64Decode(flat);
    if (!bytes) return std::nullopt;
    std::string decoded = Crypto::toString(*bytes);
    if (!TextEncoding::isValidUtf8(decoded)) return std::nullopt;
    return trimLineBreaks(decoded);
}
