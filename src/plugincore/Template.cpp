#include "plugincore/Template.h"

#include "common/XmlText.h"

#include "platform/TextEncoding.h"
#include "plugincore/Utils.h"

#include <cstdint>

namespace Kelvoda_Plugin_Core {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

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
        char32_t c = 0;
        const std::size_t length = TextEncoding::decodeUtf8(text, i, c);
        if (length == 0) {
            out.append(kReplacementCharacter);
            ++i;  // resynchronise on the next byte
            continue;
        }
        if (TextEncoding::isXmlChar(c)) out.append(text.substr(i, length));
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

std::string Template::openingLine(const std::string& id, const std::string& templateName) {
    return "<entry id=\"" + XmlText::attributeValue(cleanValue(id, Treatment::Trimmed)) + "\" template=\"" +
           XmlText::attributeValue(cleanValue(templateName, Treatment::Trimmed)) + "\">\n";
}

std::string Template::elementLine(std::string_view name, const std::string& value, Treatment treatment,
                                  std::string_view indent) {
    std::string line;
    line.reserve(indent.size() + 2 * name.size() + value.size() + 20);
    line.append(indent);
    line += '<';
    line.append(name);
    line += '>';
    line += XmlText::cdataSections(cleanValue(value, treatment));
    line += "</";
    line.append(name);
    line += ">\n";
    return line;
}

std::string Template::closingLine(const std::string& dataXMLPath) { return "</entry>" + dataXMLPath; }

}  // namespace Kelvoda_Plugin_Core
