#include "common/JsStringEscaper.h"

#include <array>
#include <cstdio>

namespace {

// Bytes that need a look: the quotes, backslash, "<", control characters
// and the lead byte of U+2028/U+2029. Everything else is copied in runs.
constexpr std::array<bool, 256> kNeedsLook = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table[0x7F] = true;
    table[static_cast<unsigned char>('\\')] = true;
    table[static_cast<unsigned char>('\'')] = true;
    table[static_cast<unsigned char>('"')] = true;
    table[static_cast<unsigned char>('<')] = true;
    table[0xE2] = true;
    return table;
}();

// Hands the escaped text to put piece by piece: runs of the text that pass
// unchanged and the replacements between them.
template <class Put>
void escapeInPieces(std::string_view text, Put&& put) {
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!kNeedsLook[c]) continue;
        const char* replacement = nullptr;
        std::size_t consumed = 1;
        char buf[8];
        switch (c) {
            case '\\':
                replacement = "\\\\";
                break;
            case '\'':
                replacement = "\\'";
                break;
            case '"':
                replacement = "\\\"";
                break;
            case '\n':
                replacement = "\\n";
                break;
            case '\r':
                replacement = "\\r";
                break;
            case '\t':
                replacement = "\\t";
                break;
            case '<':
                replacement = "\\u003C";
                break;
            case 0xE2:
                // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR end a
                // line in older script engines: E2 80 A8 / E2 80 A9 in UTF-8.
                if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
                    const unsigned char third = static_cast<unsigned char>(text[i + 2]);
                    if (third == 0xA8) replacement = "\\u2028";
                    if (third == 0xA9) replacement = "\\u2029";
                    consumed = 3;
                }
                break;
            default:
                std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
                replacement = buf;
                break;
        }
        if (!replacement) continue;  // an E2 that starts another character
        put(text.substr(runStart, i - runStart));
        put(std::string_view(replacement));
        i += consumed - 1;
        runStart = i + 1;
    }
    put(text.substr(runStart));
}

}  // namespace

std::size_t JsStringEscaper::escapedSize(std::string_view text) {
    std::size_t size = 0;
    escapeInPieces(text, [&size](std::string_view piece) { size += piece.size(); });
    return size;
}

void JsStringEscaper::appendEscapedForScriptString(std::string& out, std::string_view text) {
    escapeInPieces(text, [&out](std::string_view piece) { out.append(piece); });
}

void JsStringEscaper::forEachEscapedPiece(std::string_view text, const std::function<void(std::string_view)>& put) {
    escapeInPieces(text, put);
}

std::string JsStringEscaper::escapeForScriptString(std::string_view text) {
    // Sized first: a catalogue's text grows by about half once escaped, and
    // growing the copy as it fills would hold twice that for a moment.
    std::string out;
    out.reserve(escapedSize(text));
    appendEscapedForScriptString(out, text);
    return out;
}
