/*
 * Parses XML text with libxml2 into a tree, or only checks it, and refuses a document type
 * declaration either way. Both paths get their parser from parserFor, swap SAX handlers before the
 * parse starts, and learn what the handlers saw through the context's _private field. That field
 * holds a bare marker in readDocument but a CheckState pointer in checkDocument, so the handlers
 * of one must not be used in the other. Helpers write a tree out as text and look up single
 * attributes.
 */
#include "common/SafeXmlReader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <mutex>

namespace {

// A document type declaration ends the parse: with it would come entity
// definitions and external subsets, which nothing we read ever needs.
void refuseDocumentType(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    // libxml2 passes the parser context itself to the handlers unless its userData is changed; the
    // cast relies on that.
    auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
    // Any non-null value will do: readDocument clears the field before the parse and afterwards
    // tests only whether it was set.
    parser->_private = reinterpret_cast<void*>(1);
    xmlStopParser(parser);
}

void initialiseOnce() {
    // Parsers may be asked for on several threads; later callers wait here until the library's
    // global setup is done.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// libxml2 messages end in a line break, which would otherwise stand between the reason and the
// line number added to it.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// What a check keeps while the parser runs: the root element only.
struct CheckState {
    // Null when the caller does not want the root's details; rootSeen is still kept.
    SafeXmlReader::RootElement* root = nullptr;
    bool rootSeen = false;
    bool refusedDocumentType = false;
};

void noteRoot(void* ctx, const xmlChar* localName, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int, int,
              const xmlChar**) {
    auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = static_cast<CheckState*>(parser->_private);
    // Runs for every start tag. Tags arrive in document order, so the first is the root and the
    // later ones return here.
    if (!state || state->rootSeen) return;
    state->rootSeen = true;
    if (state->root) {
        state->root->localName = reinterpret_cast<const char*>(localName);
        state->root->inNamespace = uri != nullptr;
    }
}

void refuseDocumentTypeInCheck(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
    // _private already carries the state pointer here, so the refusal is noted as a flag inside
    // it.
    if (auto* state = static_cast<CheckState*>(parser->_private)) state->refusedDocumentType = true;
    xmlStopParser(parser);
}

// Call it before the parser is freed, as the last error and its message belong to the context.
std::string notWellFormed(xmlParserCtxtPtr parser) {
    const xmlError* last = xmlCtxtGetLastError(parser);
    std::string reason = (last && last->message) ? "The XML text is not well-formed: " + trimmed(last->message)
                                                 : "The XML text is not well-formed.";
    if (last && last->line > 0) reason += " (line " + std::to_string(last->line) + ")";
    return reason;
}

// A parser for the text, or nothing with the reason in *error when the text
// is too large or empty or no parser can be made.
xmlParserCtxtPtr parserFor(std::string_view text, std::string* error) {
    initialiseOnce();
    // Both callers cast the size to int. The cap of 67108864 bytes already fits; the INT_MAX test
    // matters if the cap is ever raised beyond it.
    if (text.size() > SafeXmlReader::kMaxDocumentBytes || text.size() > static_cast<std::size_t>(INT_MAX)) {
        setError(error, "The XML text is larger than " + std::to_string(SafeXmlReader::kMaxDocumentBytes) + " bytes.");
        return nullptr;
    }
    if (text.empty()) {
        setError(error, "The XML text is empty.");
        return nullptr;
    }
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) setError(error, "The XML parser could not be created.");
    return parser;
}

}  // namespace

XmlDocPtr SafeXmlReader::readDocument(std::string_view text, Options options, std::string* error) {
    xmlParserCtxtPtr parser = parserFor(text, error);
    if (!parser) return nullptr;
    // The handler table belongs to this context, so other parsers keep theirs.
    parser->sax->internalSubset = refuseDocumentType;
    parser->sax->externalSubset = refuseDocumentType;
    parser->_private = nullptr;

    // NOERROR and NOWARNING only stop the library from printing; the last error stays readable for
    // notWellFormed. Leaving out XML_PARSE_NOCDATA is what keeps CDATA sections as nodes of their
    // own.
    int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (!options.keepBlankText) flags |= XML_PARSE_NOBLANKS;
    XmlDocPtr doc(xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()), nullptr, nullptr, flags));

    const bool refusedDoctype = parser->_private != nullptr;
    std::string reason;
    if (refusedDoctype) {
        reason = "Document type declarations are not accepted.";
    } else if (!doc) {
        reason = notWellFormed(parser);
    }
    // Freeing the context leaves the document alone; doc owns it. The marker and the reason had to
    // be read before this.
    xmlFreeParserCtxt(parser);

    // Drops whatever was built before the parser stopped, so a refused text never comes back as a
    // partial tree.
    if (refusedDoctype) doc.reset();
    if (!doc) {
        setError(error, reason);
        return nullptr;
    }
    // Looks at the finished tree as well, in case a subset is attached to it without the handler
    // having left its mark.
    if (doc->intSubset || doc->extSubset || !xmlDocGetRootElement(doc.get())) {
        setError(error, doc->intSubset || doc->extSubset ? "Document type declarations are not accepted."
                                                         : "The XML text has no root element.");
        return nullptr;
    }
    return doc;
}

bool SafeXmlReader::checkDocument(std::string_view text, RootElement* root, std::string* error) {
    xmlParserCtxtPtr parser = parserFor(text, error);
    if (!parser) return false;
    // The parser's own checks run as in readDocument; only the handlers that
    // would build the tree are left out.
    xmlSAXHandler* sax = parser->sax;
    // Must come before the handlers are set: it clears startElementNs, and noteRoot would be lost
    // if installed earlier.
    dropTreeBuilding(sax);
    sax->internalSubset = refuseDocumentTypeInCheck;
    sax->externalSubset = refuseDocumentTypeInCheck;
    sax->startElementNs = noteRoot;
    CheckState state{root, false, false};
    parser->_private = &state;

    // Without XML_PARSE_NOBLANKS the parser leaves ignorableWhitespace unset.
    const int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Without a startDocument handler no tree is made, so a null result says nothing about
    // success; the parser's wellFormed flag and the state do.
    XmlDocPtr none(xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()), nullptr, nullptr, flags));

    std::string reason;
    // Asked first, because a parse stopped at the declaration may also count as not well-formed.
    if (state.refusedDocumentType) {
        reason = "Document type declarations are not accepted.";
    } else if (!parser->wellFormed) {
        reason = notWellFormed(parser);
    } else if (!state.rootSeen) {
        reason = "The XML text has no root element.";
    }
    xmlFreeParserCtxt(parser);
    // An empty reason stands for success, so every failing branch above has to set a text.
    if (!reason.empty()) {
        setError(error, reason);
        return false;
    }
    return true;
}

// libxml2 passes over handlers that are null and still checks the syntax. The error handlers are
// not touched.
void SafeXmlReader::dropTreeBuilding(xmlSAXHandler* sax) {
    sax->startDocument = nullptr;
    sax->endDocument = nullptr;
    sax->startElementNs = nullptr;
    sax->endElementNs = nullptr;
    sax->characters = nullptr;
    sax->ignorableWhitespace = nullptr;
    sax->cdataBlock = nullptr;
    sax->comment = nullptr;
    sax->processingInstruction = nullptr;
    sax->reference = nullptr;
}

std::string SafeXmlReader::writeDocument(xmlDoc* doc) {
    if (!doc) return {};
    xmlChar* memory = nullptr;
    int size = 0;
    // On failure memory stays null and the result is an empty text. The buffer comes from the
    // library's allocator and goes back through xmlFree.
    xmlDocDumpMemoryEnc(doc, &memory, &size, "UTF-8");
    std::string out;
    if (memory) {
        out.assign(reinterpret_cast<const char*>(memory), static_cast<std::size_t>(size));
        xmlFree(memory);
    }
    return out;
}

bool SafeXmlReader::attributeValue(const xmlNode* node, const char* name, std::string* value) {
    // The type is tested before the attribute list is read, because only elements have one.
    if (!node || node->type != XML_ELEMENT_NODE) return false;
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
        // For the name "id", x:id="1" is passed over and id="2" is found.
        if (attr->ns != nullptr || xmlStrcmp(attr->name, BAD_CAST name) != 0) continue;
        // A null value pointer asks only whether the attribute exists.
        if (value) {
            // The value can be a chain of text and reference nodes; the 1 asks for references to
            // be replaced by their text. An attribute without content gives null, which becomes an
            // empty string.
            xmlChar* text = xmlNodeListGetString(node->doc, attr->children, 1);
            *value = text ? reinterpret_cast<const char*>(text) : "";
            if (text) xmlFree(text);
        }
        return true;
    }
    return false;
}
