#include "Template.h"

#include "Utils.h"

#include <cstdint>

namespace Kelvoda_Plugin_Core {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Whether a code point may stand in an XML 1.0 document.
bool isXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The text as well-formed UTF-8 that an XML document can hold. Service data
// may carry control characters or stray bytes; either would make the whole
// entry unparseable and the item would vanish from its folder's list. Bytes
// that are not UTF-8 become U+FFFD; characters XML forbids (controls other
// than tab, line feed and carriage return, U+FFFE, U+FFFF) are dropped.
std::string xmlSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t c = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1Fu;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0Fu;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07u;
            minimum = 0x10000;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                valid = false;
            } else {
                c = (c << 6) | (next & 0x3Fu);
            }
        }
        if (valid && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;

        if (!valid) {
            out.append(kReplacementCharacter);
            ++i;  // resynchronise on the next byte
            continue;
        }
        if (isXmlChar(c)) out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace

std::string Template::cleanValue(const std::string& value, Treatment treatment) {
    std::string text = xmlSafe(value);
    switch (treatment) {
        case Treatment::None:
            return text;
        case Treatment::Trimmed:
            return Utils::trimString(std::move(text));
        case Treatment::LineBreaksThenTrimmed:
            return Utils::trimString(Utils::replaceLineFeed(std::move(text)));
    }
    return text;
}

std::string Template::attributeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string Template::cdataSections(const std::string& text) {
    static constexpr std::string_view kEnd = "]]>";
    std::string out = "<![CDATA[";
    std::size_t from = 0;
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

std::string Template::openingLine(const std::string& id, const std::string& templateName) {
    return "<entry id=\"" + attributeText(cleanValue(id, Treatment::Trimmed)) + "\" template=\"" +
           attributeText(cleanValue(templateName, Treatment::Trimmed)) + "\">\n";
}

std::string Template::elementLine(std::string_view name, const std::string& value, Treatment treatment,
                                  std::string_view indent) {
    std::string line;
    line.reserve(indent.size() + 2 * name.size() + value.size() + 20);
    line.append(indent);
    line += '<';
    line.append(name);
    line += '>';
    line += cdataSections(cleanValue(value, treatment));
    line += "</";
    line.append(name);
    line += ">\n";
    return line;
}

std::string Template::closingLine(const std::string& dataXMLPath) {
    return "</entry>" + dataXMLPath;
}

}  // namespace Kelvoda_Plugin_Core
