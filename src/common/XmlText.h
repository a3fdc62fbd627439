#pragma once
#include <string>

// Texts placed into the catalogue's XML as they must be written there, for
// the entries plug-ins write and those rebuilt from the item database alike.
namespace XmlText {

// A value inside a double-quoted attribute: markup characters become
// references, and tab, CR and LF too, so a parser gives them back as they
// were instead of folding them into spaces.
std::string attributeValue(const std::string& text);

// The text in CDATA sections: "]]>" cannot stand inside one, so it is split
// over two.
std::string cdataSections(const std::string& text);

}  // namespace XmlText
