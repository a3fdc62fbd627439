// The channel server's texts: token replacement in paths and item entries,
// and the Data.xml paths that entries are stored under.
#include "plugincore/PluginChannelServer.h"

#include "common/CreatingFromXML.h"
#include "common/KTSecurity.h"
#include "common/SafeXmlReader.h"
#include "plugincore/ChannelPaths.h"
#include "utility/Utilities.h"

#include <libxml/chvalid.h>
#include <libxml/xmlsave.h>

#include <array>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelvoda_Plugin_Core {

namespace {

// The entry elements whose texts carry tokens: dates, picture and file
// names, links.
constexpr std::array<std::string_view, 16> kLocalisedElements = {"dateTaken",
                                                                 "date",
                                                                 "thumbnail",
                                                                 "creationDate",
                                                                 "latestUpdatedDisplayDate",
                                                                 "latestUpdatedDate",
                                                                 "actorThumbnail",
                                                                 "targetThumbnail",
                                                                 "icon",
                                                                 "sourceLink",
                                                                 "createdDate",
                                                                 "createdTime",
                                                                 "updatedTime",
                                                                 "physicalFileName",
                                                                 "name",
                                                                 "coverImage"};

bool isNamed(const xmlNode* node, std::string_view name) {
    return node && node->type == XML_ELEMENT_NODE && node->name && name == reinterpret_cast<const char*>(node->name);
}

bool isLocalisedName(std::string_view name) {
    for (auto localised : kLocalisedElements)
        if (name == localised) return true;
    return false;
}

bool isLocalisedElement(const xmlNode* node) {
    return node && node->type == XML_ELEMENT_NODE && node->name &&
           isLocalisedName(reinterpret_cast<const char*>(node->name));
}

// True when some element matches //attachments/attachment/thumbnail or
// //attachments/attachment/source.
bool hasAttachmentPicture(const xmlNode* node) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if ((isNamed(node, "thumbnail") || isNamed(node, "source")) && isNamed(node->parent, "attachment") &&
            isNamed(node->parent->parent, "attachments"))
            return true;
        if (hasAttachmentPicture(node->children)) return true;
    }
    return false;
}

// The node as XML text in UTF-8, exactly as parsed (CDATA sections, blanks
// and attribute order kept), without a declaration.
std::string nodeText(xmlNode* node) {
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) throw std::runtime_error("No memory for the XML text.");
    std::string out;
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (save) {
        xmlSaveTree(save, node);
        xmlSaveClose(save);
        out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                   static_cast<std::size_t>(xmlBufferLength(buffer)));
    }
    xmlBufferFree(buffer);
    if (!save) throw std::runtime_error("The XML text could not be written.");
    return out;
}

// The end of the entry proper: just after the first "</entry>" that stands
// outside every CDATA section; npos when there is none.
std::size_t entryEnd(const std::string& text) {
    static const std::string closing = "</entry>";
    static const std::string cdataStart = "<![CDATA[";
    static const std::string cdataEnd = "]]>";
    std::size_t at = 0;
    for (;;) {
        const auto tag = text.find(closing, at);
        if (tag == std::string::npos) return tag;
        const auto cdata = text.find(cdataStart, at);
        if (cdata == std::string::npos || cdata > tag) return tag + closing.size();
        const auto end = text.find(cdataEnd, cdata + cdataStart.size());
        if (end == std::string::npos) return std::string::npos;
        at = end + cdataEnd.size();
    }
}

// The culture texts, tokens and their texts in the table's order.
struct CultureTexts {
    std::vector<std::pair<std::string, std::string>> texts;  // without an empty token
    std::size_t shortestToken = 0;
    bool inPlace = false;  // see tableReplacesInPlace
    // A byte every token holds (0 when they share none): a text without it
    // and without a reference holds no token, in its bytes or parsed.
    char sharedByte = 0;
};

// The rarest-looking byte all tokens hold: the shipped tokens hold "_" and
// "-" (a GUID and a name), which few entries do.
char sharedByteOf(const CultureTexts& table) {
    if (table.texts.empty()) return 0;
    std::string shared = table.texts.front().first;
    for (const auto& [token, value] : table.texts) {
        std::string kept;
        for (char c : shared)
            if (token.find(c) != std::string::npos && kept.find(c) == std::string::npos) kept += c;
        shared = std::move(kept);
    }
    for (char preferred : {'_', '-', '#', '$', '%', '@', '{', '}', '[', ']'})
        if (shared.find(preferred) != std::string::npos) return preferred;
    return shared.empty() ? 0 : shared.front();
}

// Every token replaced by its text, token by token in the table's order,
// each text left as it is once in place.
std::string withCultureTexts(const CultureTexts& table, std::string out) {
    if (table.texts.empty() || out.size() < table.shortestToken) return out;
    for (const auto& [token, value] : table.texts) {
        std::size_t at = out.find(token);
        while (at != std::string::npos) {
            out.replace(at, token.size(), value);
            at = out.find(token, at + value.size());
        }
    }
    return out;
}

// ---- culture texts put into an entry's chosen elements
//
// The cultured value is defined on the element's text: written out, its
// tokens replaced, parsed again (a text that no longer parses leaves the
// element as it was). Where the table's tokens and texts can stand for
// nothing but text, the same bytes come from replacing the tokens in the
// parsed texts themselves: a token of name characters that is no name of
// the element, no part of "CDATA" nor of a reference ("&amp;", "&#xE9;")
// is found in the written text exactly where it is found in the parsed
// texts, and a text without markup characters, control characters or "]"
// parses back to itself. Elements with anything else (comments, entity
// references, namespaces) take the way through the text.

bool isTokenCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool tokenStaysInTexts(std::string_view token) {
    bool referenceDigits = true;  // could be part of "&#10;" or "&#xE9;"
    for (unsigned char c : token) {
        if (!isTokenCharacter(c)) return false;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x';
        referenceDigits = referenceDigits && hex;
    }
    if (referenceDigits) return false;
    for (std::string_view markup : {"amp", "lt", "gt", "quot", "apos", "CDATA"})
        if (markup.find(token) != std::string_view::npos) return false;
    return true;
}

// Whether the text is valid UTF-8 of characters XML allows that all pass
// the test.
template <typename Test>
bool everyCharacter(std::string_view text, Test test) {
    const auto* at = reinterpret_cast<const xmlChar*>(text.data());
    int left = static_cast<int>(text.size());
    while (left > 0) {
        int length = left;
        const int c = *at < 0x80 ? *at : xmlGetUTF8Char(at, &length);
        if (c < 0 || length <= 0 || !xmlIsCharQ(c) || !test(c)) return false;
        if (*at < 0x80) length = 1;
        at += length;
        left -= length;
    }
    return true;
}

bool textParsesToItself(std::string_view text) {
    return !text.empty() && everyCharacter(text, [](int c) {
        return c >= 0x20 && c != '<' && c != '>' && c != '&' && c != '"' && c != ']';
    });
}

bool tableReplacesInPlace(const CultureTexts& table) {
    for (const auto& [token, value] : table.texts)
        if (!tokenStaysInTexts(token) || !textParsesToItself(value)) return false;
    return true;
}

bool nameHoldsToken(std::string_view text, const CultureTexts& table) {
    if (text.size() < table.shortestToken) return false;
    for (const auto& [token, value] : table.texts)
        if (text.find(token) != std::string_view::npos) return true;
    return false;
}

bool nameHoldsToken(const xmlChar* name, const CultureTexts& table) {
    return nameHoldsToken(name ? std::string_view(reinterpret_cast<const char*>(name)) : std::string_view(), table);
}

// Whether the element's tokens can be replaced in its parsed texts: only
// elements, texts and CDATA sections, no namespace, no token in a name.
bool replaceableInPlace(const xmlNode* element, const CultureTexts& texts) {
    if (element->ns || element->nsDef || nameHoldsToken(element->name, texts)) return false;
    for (const xmlAttr* attr = element->properties; attr; attr = attr->next) {
        if (attr->ns || nameHoldsToken(attr->name, texts)) return false;
        for (const xmlNode* text = attr->children; text; text = text->next)
            if (text->type != XML_TEXT_NODE) return false;
    }
    for (const xmlNode* child = element->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) continue;
        if (child->type != XML_ELEMENT_NODE || !replaceableInPlace(child, texts)) return false;
    }
    return true;
}

void replaceInText(xmlNode* text, const CultureTexts& texts) {
    if (!text->content) return;
    const std::string_view before(reinterpret_cast<const char*>(text->content));
    if (texts.texts.empty() || before.size() < texts.shortestToken) return;
    const std::string after = withCultureTexts(texts, std::string(before));
    if (after != before) xmlNodeSetContentLen(text, BAD_CAST after.data(), static_cast<int>(after.size()));
}

void replaceInPlace(xmlNode* element, const CultureTexts& texts) {
    for (xmlAttr* attr = element->properties; attr; attr = attr->next)
        for (xmlNode* text = attr->children; text; text = text->next) replaceInText(text, texts);
    for (xmlNode* child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            replaceInPlace(child, texts);
        } else {
            replaceInText(child, texts);
        }
    }
}

// The way through the text: written out, replaced, parsed again and put in
// the element's place.
void replaceThroughText(xmlNode* element, xmlDoc* doc, const CultureTexts& texts) {
    const std::string text = nodeText(element);
    const std::string localised = withCultureTexts(texts, text);
    if (localised == text) return;
    // A culture text that breaks the element leaves it as it was.
    XmlNodePtr parsed = CreatingFromXML::elementWithXMLString(localised, CreatingFromXML::kPreserveAll, nullptr);
    xmlNode* copy = parsed ? xmlDocCopyNode(parsed.get(), doc, 1) : nullptr;
    if (copy) {
        xmlReplaceNode(element, copy);
        xmlFreeNode(element);
    }
}

// ---- tidy entries, read by hand
//
// What the item templates write: an "entry" element whose attributes are
// double-quoted plain values and whose children are flat elements without
// attributes, each holding one CDATA section or a plain text, with blank
// text between them. For such an entry the parse, the culture texts put in
// place and the write-out can be done on the text itself: the result is the
// text a parse without blank text writes back (libxml2's form: blanks
// between elements dropped, an element without content as "<name/>"), and
// its element is built from the same pieces. Anything else (references,
// comments, nested elements, carriage returns, an empty CDATA section, a
// token the texts cannot replace in place) takes the parser's way.

bool isNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameCharacter(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Every character one that a parse keeps as it is (no carriage return,
// which a parse turns into a line feed).
bool holdsOnlyPlainCharacters(std::string_view text) {
    return everyCharacter(text, [](int c) { return c != '\r'; });
}

struct TidyEntry {
    std::vector<std::pair<std::string_view, std::string_view>> attributes;
    struct Child {
        std::string_view name;
        std::string content;
        bool cdata = false;
    };
    std::vector<Child> children;
};

std::optional<TidyEntry> readTidyEntry(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) || !holdsOnlyPlainCharacters(text))
        return std::nullopt;
    std::size_t at = 0;
    const auto skipBlanks = [&] {
        const std::size_t from = at;
        while (at < text.size() && isBlank(text[at])) ++at;
        return at > from;
    };
    const auto name = [&]() -> std::string_view {
        const std::size_t from = at;
        if (at >= text.size() || !isNameStart(static_cast<unsigned char>(text[at]))) return {};
        while (at < text.size() && isNameCharacter(static_cast<unsigned char>(text[at]))) ++at;
        return text.substr(from, at - from);
    };
    const auto take = [&](std::string_view expected) {
        if (text.compare(at, expected.size(), expected) != 0) return false;
        at += expected.size();
        return true;
    };
    TidyEntry entry;
    skipBlanks();
    if (!take("<entry")) return std::nullopt;
    for (;;) {
        const bool blank = skipBlanks();
        if (take(">")) break;
        const std::string_view attribute = name();
        if (!blank || attribute.empty() || !take("=\"")) return std::nullopt;
        // "xmlns" declares a namespace, "xml..." names are the parser's.
        if (attribute.size() >= 3 && (attribute[0] | 0x20) == 'x' && (attribute[1] | 0x20) == 'm' &&
            (attribute[2] | 0x20) == 'l')
            return std::nullopt;
        const std::size_t end = text.find('"', at);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view value = text.substr(at, end - at);
        if (value.find_first_of("<>&\t\n") != std::string_view::npos) return std::nullopt;
        for (const auto& [other, ignored] : entry.attributes)
            if (other == attribute) return std::nullopt;  // not well-formed: the parser says why
        entry.attributes.emplace_back(attribute, value);
        at = end + 1;
    }
    for (;;) {
        skipBlanks();
        if (take("</entry>")) break;
        if (!take("<")) return std::nullopt;
        TidyEntry::Child child;
        child.name = name();
        if (child.name.empty()) return std::nullopt;
        if (take("/>")) {
            entry.children.push_back(std::move(child));
            continue;
        }
        if (!take(">")) return std::nullopt;
        const std::string_view cdataStart = "<![CDATA[";
        std::size_t contentEnd;
        if (take(cdataStart)) {
            contentEnd = text.find("]]>", at);
            if (contentEnd == std::string_view::npos || contentEnd == at) return std::nullopt;
            child.content.assign(text.substr(at, contentEnd - at));
            child.cdata = true;
            at = contentEnd + 3;
        } else {
            contentEnd = text.find('<', at);
            if (contentEnd == std::string_view::npos) return std::nullopt;
            const std::string_view content = text.substr(at, contentEnd - at);
            if (content.find_first_of("&>]") != std::string_view::npos) return std::nullopt;
            // Blank text alone in an element is kept by a parse: left to it.
            if (!content.empty() && content.find_first_not_of(" \t\n") == std::string_view::npos) return std::nullopt;
            child.content.assign(content);
            at = contentEnd;
        }
        if (!take("</") || !take(child.name) || !take(">")) return std::nullopt;
        entry.children.push_back(std::move(child));
    }
    if (entry.children.empty()) return std::nullopt;  // its blank text would stay
    skipBlanks();
    if (at != text.size()) return std::nullopt;
    return entry;
}

// The tidy entry with the culture texts in place, or none when a chosen
// element's tokens cannot be replaced in its text.
bool putCultureTexts(TidyEntry& entry, const CultureTexts& texts) {
    for (TidyEntry::Child& child : entry.children) {
        const bool chosen = isLocalisedName(child.name) || child.name == "comments";
        if (!chosen || texts.texts.empty()) continue;
        if (!texts.inPlace || nameHoldsToken(child.name, texts)) return false;
        if (child.content.size() >= texts.shortestToken)
            child.content = withCultureTexts(texts, std::move(child.content));
    }
    return true;
}

std::string tidyText(const TidyEntry& entry) {
    std::string out = "<entry";
    for (const auto& [name, value] : entry.attributes) out.append(" ").append(name).append("=\"").append(value) += '"';
    out += '>';
    for (const TidyEntry::Child& child : entry.children) {
        out.append("<").append(child.name);
        if (child.content.empty()) {
            out += "/>";
            continue;
        }
        out += '>';
        if (child.cdata) {
            out.append("<![CDATA[").append(child.content).append("]]>");
        } else {
            out.append(child.content);
        }
        out.append("</").append(child.name) += '>';
    }
    out += "</entry>";
    return out;
}

// The element a parse of tidyText gives, outside any document.
XmlNodePtr tidyElement(const TidyEntry& entry) {
    const auto xml = [](std::string_view text) { return std::string(text); };
    XmlNodePtr root(xmlNewNode(nullptr, BAD_CAST "entry"));
    if (!root) throw std::bad_alloc();
    for (const auto& [name, value] : entry.attributes)
        if (!xmlNewProp(root.get(), BAD_CAST xml(name).c_str(), BAD_CAST xml(value).c_str())) throw std::bad_alloc();
    for (const TidyEntry::Child& child : entry.children) {
        xmlNode* element = xmlNewChild(root.get(), nullptr, BAD_CAST xml(child.name).c_str(), nullptr);
        if (!element) throw std::bad_alloc();
        if (child.content.empty()) continue;
        const auto* content = BAD_CAST child.content.data();
        const int length = static_cast<int>(child.content.size());
        xmlNode* inside = child.cdata ? xmlNewCDataBlock(nullptr, content, length) : xmlNewTextLen(content, length);
        if (!inside || !xmlAddChild(element, inside)) {
            xmlFreeNode(inside);
            throw std::bad_alloc();
        }
    }
    return root;
}

KTResult refused(const std::string& message) {
    KTResult result;
    result.setStatusCode(0);
    result.setErrorMessage(message);
    return result;
}

// Writes one Data.xml entry through the device file service, with its
// element when the culture pass parsed it (null: the service parses the
// text): the service's status, with its error text kept (cleared on success).
int storeDataFile(IHostService& host, const std::string& dataPath, const std::string& text, XmlNodePtr element,
                  std::string& error) {
    KTResult result = host.writeDataEntry(dataPath, text, std::move(element));
    if (result.statusCode() == 1) {
        error.clear();
    } else {
        error = result.toString();
    }
    return result.statusCode();
}

}  // namespace

struct PluginChannelServer::CultureTable : CultureTexts {};

std::shared_ptr<const PluginChannelServer::CultureTable> PluginChannelServer::cultureTable() const {
    std::lock_guard lock(m_mutex);
    if (!m_cultureTable) {
        auto table = std::make_shared<CultureTable>();
        for (const auto& [token, value] : m_pLanguageResources) {
            if (token.empty()) continue;
            table->texts.emplace_back(token, value);
            if (table->texts.size() == 1 || token.size() < table->shortestToken) table->shortestToken = token.size();
        }
        table->inPlace = tableReplacesInPlace(*table);
        table->sharedByte = sharedByteOf(*table);
        m_cultureTable = std::move(table);
    }
    return m_cultureTable;
}

std::string PluginChannelServer::culturedValueString(const std::string& text) const {
    return withCultureTexts(*cultureTable(), text);
}

std::optional<std::string> PluginChannelServer::culturedDataXMLValue(const std::string& dataXML) const {
    std::optional<CulturedEntry> cultured = culturedEntry(dataXML, false);
    if (!cultured) return std::nullopt;
    return std::move(cultured->text);
}

std::optional<PluginChannelServer::CulturedEntry> PluginChannelServer::culturedEntry(const std::string& dataXML,
                                                                                     bool withElement) const {
    if (withElement)
        if (std::optional<CulturedEntry> tidy = culturedTidyEntry(dataXML)) return tidy;
    return culturedParsedEntry(dataXML, withElement);
}

std::optional<PluginChannelServer::CulturedEntry> PluginChannelServer::culturedTidyEntry(
    const std::string& dataXML) const {
    try {
        std::optional<TidyEntry> entry = readTidyEntry(dataXML);
        if (!entry || !putCultureTexts(*entry, *cultureTable())) return std::nullopt;
        CulturedEntry cultured;
        cultured.text = tidyText(*entry);
        cultured.element = tidyElement(*entry);
        return cultured;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PluginChannelServer::CulturedEntry> PluginChannelServer::culturedParsedEntry(const std::string& dataXML,
                                                                                           bool withElement) const {
    try {
        // The catalogue holds an entry as a reread of its file gives it,
        // without blank text between elements: parsed that way, the entry
        // it is handed needs no second parse to get there. The text alone
        // keeps its blanks, as the plug-in wrote them.
        XmlDocPtr doc = SafeXmlReader::readDocument(dataXML, SafeXmlReader::Options{!withElement}, nullptr);
        if (!doc) return std::nullopt;
        const std::shared_ptr<const CultureTable> table = cultureTable();
        const CultureTexts& texts = *table;
        const bool inPlace = texts.inPlace;
        xmlNode* root = xmlDocGetRootElement(doc.get());
        const bool attachmentsCarryTokens = hasAttachmentPicture(root);
        for (xmlNode* child = root->children; child;) {
            xmlNode* next = child->next;
            const bool chosen = isLocalisedElement(child) || isNamed(child, "comments") ||
                                (attachmentsCarryTokens && isNamed(child, "attachments"));
            if (chosen) {
                if (inPlace && replaceableInPlace(child, texts)) {
                    replaceInPlace(child, texts);
                } else {
                    replaceThroughText(child, doc.get(), texts);
                }
            }
            child = next;
        }
        CulturedEntry cultured;
        cultured.text = nodeText(root);
        // Every replacement kept the tree one that its text parses back to
        // (texts put in place parse to themselves, the others were parsed),
        // so the catalogue can take it instead of parsing the text again.
        // A deep copy outside any document, as a parse hands it out.
        if (withElement) cultured.element.reset(xmlCopyNode(root, 1));
        return cultured;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int PluginChannelServer::writeDataFile(long filePointer, const std::string& xmlData, std::string& error) {
    try {
        auto entry = fileHandleFor(filePointer);
        if (!entry) return 1;
        const std::size_t end = entryEnd(xmlData);
        if (end == std::string::npos) {
            error = refused("The item entry has no closing tag.").toString();
            return 0;
        }

        // The product folder follows from the drive's mount point only: a
        // file's path cannot tell it (a drive or an album may be called
        // "Stratoharbor" too).
        const std::string mount = mountPoint();
        if (mount.empty()) {
            error = refused("The channel knows no drive.").toString();
            return 0;
        }
        const std::string product = (mount == "/" ? std::string() : mount) + "/" + Utilities::PRODUCT_FOLDER;

        const auto folder = ChannelPaths::confinedComponents(culturedValueString(xmlData.substr(end)));
        if (folder.empty()) {
            error = refused("The item entry names no folder.").toString();
            return 0;
        }
        std::string dataPath;
        if (!isDeviceLocked()) {
            dataPath = product + "/" + ChannelPaths::join(folder) + "/Data.xml";
        } else {
            // The service's folder stays in clear; the folders below it and
            // the name "Data" are encoded, the extension is not.
            std::vector<std::string> rest(folder.begin() + 1, folder.end());
            rest.emplace_back("Data");
            auto encoded = KTSecurity::sharedInstance().pathToBase64String(ChannelPaths::join(rest));
            if (!encoded) {
                error = refused("The Data.xml name could not be encoded.").toString();
                return 0;
            }
            dataPath = product + "/" + folder.front() + "/" + *encoded + ".xml";
        }
        const auto rootParts = ChannelPaths::confinedComponents(pluginRoot());
        const auto dataParts = ChannelPaths::confinedComponents(dataPath);
        if (rootParts.empty() || dataParts.size() <= rootParts.size() ||
            !ChannelPaths::startsWith(dataParts, rootParts)) {
            error = refused("The item entry's folder lies outside the plug-in root.").toString();
            return 0;
        }

        const std::string entryText = xmlData.substr(0, end);
        // The catalogue parses the entry and writes it out itself: an entry
        // the pass cannot change (no token in its text, and no reference
        // that could spell one) goes as it is, to the same bytes there,
        // without a parse and a write-out of its own.
        const std::shared_ptr<const CultureTable> table = cultureTable();
        const bool holdsNoToken =
            table->texts.empty() || (table->sharedByte != 0 && entryText.find(table->sharedByte) == std::string::npos &&
                                     entryText.find('&') == std::string::npos);
        std::optional<CulturedEntry> localised = holdsNoToken ? std::nullopt : culturedEntry(entryText);
        // An entry that is not well-formed goes on as it is; the device file
        // service reports why it cannot be stored.
        const std::string& text = localised ? localised->text : entryText;
        return storeDataFile(*host(), dataPath, text, localised ? std::move(localised->element) : nullptr, error);
    } catch (const std::exception&) {
        return 0;
    }
}

int PluginChannelServer::writeFolderDataXML(const std::string& folderPath, const std::string& data,
                                            std::string& error) {
    try {
        error.clear();
        const auto parts = ChannelPaths::confinedComponents(folderPath);
        const auto rootParts = ChannelPaths::confinedComponents(pluginRoot());
        if (folderPath.empty() || folderPath.front() != '/' || rootParts.empty() ||
            !ChannelPaths::startsWith(parts, rootParts)) {
            error = refused("The folder lies outside the plug-in root.").toString();
            return 0;
        }
        std::string dataPath;
        if (!isDeviceLocked()) {
            dataPath = ChannelPaths::absolute(parts) + "/Data.xml";
        } else {
            // The head is the service's folder: the component after
            // "<mount>/Stratoharbor" (the plug-in root when no mount point
            // is known). Everything below it, and "Data", is encoded.
            std::size_t head = rootParts.size();
            auto product = ChannelPaths::confinedComponents(mountPoint());
            if (!mountPoint().empty()) {
                product.emplace_back(Utilities::PRODUCT_FOLDER);
                if (ChannelPaths::startsWith(parts, product) && parts.size() > product.size())
                    head = product.size() + 1;
            }
            std::vector<std::string> headParts(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(head));
            std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(head), parts.end());
            rest.emplace_back("Data");
            auto encoded = KTSecurity::sharedInstance().pathToBase64String(ChannelPaths::join(rest));
            if (!encoded) {
                error = refused("The Data.xml name could not be encoded.").toString();
                return 0;
            }
            dataPath = ChannelPaths::absolute(headParts) + "/" + *encoded + ".xml";
        }
        std::optional<CulturedEntry> localised = culturedEntry(data);
        const std::string& text = localised ? localised->text : data;
        const int status =
            storeDataFile(*host(), dataPath, text, localised ? std::move(localised->element) : nullptr, error);
        writeStatsIfDue();
        return status;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace Kelvoda_Plugin_Core
