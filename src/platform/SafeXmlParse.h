#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// Reads XML as data only, whatever the text says: no network, no DTD
// loading, no entity substitution, no error output, and a document that
// declares a document type is refused (settings and data files never have
// one, and a DTD is how entity tricks get in). Callers add their own flags
// and size cap.
class SafeXmlParse {
public:
    struct DocumentFree {
        void operator()(xmlDoc* doc) const noexcept {
            if (doc) xmlFreeDoc(doc);
        }
    };
    using Document = std::unique_ptr<xmlDoc, DocumentFree>;

    static constexpr int kBaseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

    struct Options {
        // Added to kBaseOptions (XML_PARSE_NOBLANKS, XML_PARSE_RECOVER, ...).
        int extraOptions = 0;
        // The name the document is known by, for libxml2's own messages.
        const char* url = nullptr;
        // Read as this encoding whatever the declaration says; nullptr
        // follows the declaration.
        const char* encoding = nullptr;
        // Larger texts are refused unparsed; 0 leaves only libxml2's limit.
        std::size_t maxBytes = 0;
        // Refuse a document without a root element.
        bool requireRoot = false;
    };

    // The document, or nothing when the text is empty, too large, not
    // well-formed (unless recovering) or brings a document type.
    static Document readMemory(std::string_view text, const Options& options);
    static Document readFile(const std::filesystem::path& file, const Options& options);

    // The node's text with its descendants' ("" for none or no node).
    static std::string textOf(const xmlNode* node);
    // True for an element of that local name.
    static bool isElementNamed(const xmlNode* node, const char* name);
    // The first child element of that local name, or nullptr.
    static const xmlNode* firstChildNamed(const xmlNode* parent, const char* name);
};
