/*
 * Escapes texts for the two places they take in XML, a double-quoted attribute and CDATA sections.
 */
#include "common/XmlText.h"

#include <string_view>

namespace XmlText {

std::string attributeValue(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            // Single quotes and ">" pass unchanged, as both may stand in a double-quoted
            // attribute.
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string cdataSections(const std::string& text) {
    static constexpr std::string_view kEnd = "]]>";
    std::string out = "<![CDATA[";
    out.reserve(text.size() + 12);
    std::size_t from = 0;
    // For "a]]>b" the end mark is found at 1: the first section takes "a]]", from becomes 3, and
    // the second section takes ">b".
    for (std::size_t at = text.find(kEnd); at != std::string::npos; at = text.find(kEnd, at + 1)) {
        // Close the section after "]]" and open the next one before ">".
        out.append(text, from, at + 2 - from);
        out += "]]><![CDATA[";
        from = at + 2;
    }
    out.append(text, from, std::string::npos);
    out += "]]>";
    return out;
}

}  // namespace XmlText
