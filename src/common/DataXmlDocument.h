#pragma once
#include "SafeXmlReader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// One folder's Data.xml in memory: the root ItemData holding one entry
// element per item, in the order in which the entries were last written.
//
// An entry is identified by its id attribute. Merging an entry replaces the
// first entry with the same id (the replacement goes to the end) or appends
// it; an entry without an id matches nothing. CDATA sections stay CDATA;
// whitespace-only text between elements of the file is not kept.
class DataXmlDocument {
public:
    // The text of a Data.xml that holds no entry yet.
    static constexpr std::string_view kNewFileText = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData></ItemData>";
    static constexpr std::string_view kRootElementName = "ItemData";
    static constexpr std::string_view kEntryElementName = "entry";

    // Nothing, with the reason in *error, when the text is not well-formed
    // XML, is too large, carries a document type declaration, or its root
    // element is not ItemData.
    static std::optional<DataXmlDocument> parse(std::string_view text, std::string* error);

    // Merges one entry text (an entry element, kept as written: attribute
    // order, CDATA sections, whitespace). False, with the reason in *error,
    // and the document unchanged, when the text does not parse or is not
    // an entry element.
    bool mergeEntry(std::string_view entryText, std::string* error);

    // The template value that decides the folder's page: the second
    // attribute, in document order, of the root's first entry element,
    // lower-cased (ASCII). Nothing when there is no entry or it has fewer
    // than two attributes.
    std::optional<std::string> templateType() const;

    // The document as UTF-8 text, CDATA sections kept.
    std::string toString() const;

private:
    explicit DataXmlDocument(XmlDocPtr doc) : m_doc(std::move(doc)) {}
    XmlDocPtr m_doc;
};
