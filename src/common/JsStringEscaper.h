#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Escapes UTF-8 text to stand inside a quoted JavaScript string literal in
// an inline <script> of an HTML page: it can neither end the string (either
// quote, backslash, line breaks, U+2028/U+2029) nor the script element or
// start an HTML comment ("<" is written as \u003C). Other control
// characters become \u00XX. Everything else passes unchanged.
class JsStringEscaper {
public:
    static std::string escapeForScriptString(std::string_view text);
    // The size of the escaped text, and the escaped text appended to out:
    // a page can be built in one string sized beforehand.
    static std::size_t escapedSize(std::string_view text);
    static void appendEscapedForScriptString(std::string& out, std::string_view text);
    // The escaped text handed to put piece by piece, in order.
    static void forEachEscapedPiece(std::string_view text, const std::function<void(std::string_view)>& put);
};
