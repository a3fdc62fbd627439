#pragma once
#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct XmlDocDeleter {
    void operator()(xmlDoc* doc) const noexcept {
        if (doc) xmlFreeDoc(doc);
    }
};
// A libxml2 document owned by the caller.
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

struct XmlNodeDeleter {
    void operator()(xmlNode* node) const noexcept {
        if (node) xmlFreeNode(node);
    }
};
// A libxml2 node that belongs to no tree, owned by the caller.
using XmlNodePtr = std::unique_ptr<xmlNode, XmlNodeDeleter>;

// Parses XML text that comes from a drive, a plug-in or the application's
// resources with libxml2, refusing what could make the parser reach outside
// the text or blow up: no network, no external entities, no DTD loading, no
// document type declaration at all (so no entity definitions either), and a
// size cap. CDATA sections stay CDATA nodes.
class SafeXmlReader {
public:
    // Larger texts are refused unparsed.
    static constexpr std::size_t kMaxDocumentBytes = 64u * 1024u * 1024u;

    struct Options {
        // false drops whitespace-only text between elements.
        bool keepBlankText = true;
    };

    // The parsed document, or nothing with the reason in *error (when given).
    static XmlDocPtr readDocument(std::string_view text, Options options, std::string* error);

    // What checkDocument saw of the root element.
    struct RootElement {
        std::string localName;
        // Whether the element is in a namespace (prefixed or by a default).
        bool inNamespace = false;
    };
    // Whether readDocument would hand out a document for the text, found
    // without building one; the root element in *root. Nothing is kept, so
    // a check of many files costs a fraction of reading them.
    static bool checkDocument(std::string_view text, RootElement* root, std::string* error);

    // Leaves a parser's handlers with nothing that builds a tree: no
    // document, element, text, comment, instruction or reference handler.
    // The caller sets the ones it wants afterwards.
    static void dropTreeBuilding(xmlSAXHandler* sax);

    // The document written out as UTF-8 text, CDATA sections kept.
    static std::string writeDocument(xmlDoc* doc);

    // The value of an attribute without namespace, or nothing.
    static bool attributeValue(const xmlNode* node, const char* name, std::string* value);
};
