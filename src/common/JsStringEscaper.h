#pragma once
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
};
