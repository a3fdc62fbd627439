#pragma once
#include "common/SafeXmlReader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One folder's Data.xml in memory: the root ItemData holding one entry
// element per item, in the order in which the entries were last written.
//
// An entry is identified by its id attribute. Merging an entry replaces the
// first entry with the same id (the replacement goes to the end) or appends
// it; an entry without an id matches nothing. CDATA sections stay CDATA;
// whitespace-only text between elements of the file is not kept.
//
// A document kept in memory across several merges gives the text that
// writing it out and reading it back after every merge would give: before
// the next merge, the entry merged last loses its whitespace-only text as
// a reread of the file would drop it. Finding an entry by id takes constant
// time, so a run adding thousands of entries to one folder stays linear.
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
    // Whether parse would hand out a document for the text, answered
    // without building it (the same reasons in *error).
    static bool isUsable(std::string_view text, std::string* error);

    // A document of the entries that can still be read from the text of a
    // Data.xml that does not parse (cut short, garbled): every complete
    // entry element that parses on its own, in order; *recovered says how
    // many. Empty when none can be read.
    static DataXmlDocument salvage(std::string_view damagedText, std::size_t* recovered);

    // Merges one entry text (an entry element, kept as written: attribute
    // order, CDATA sections, whitespace). False, with the reason in *error,
    // and the document unchanged, when the text does not parse or is not
    // an entry element.
    bool mergeEntry(std::string_view entryText, std::string* error);

    // The entry text parsed and checked as mergeEntry does; nothing, with
    // the reason in *error, when it does not parse or is not an entry.
    static XmlNodePtr parseEntry(std::string_view entryText, std::string* error);
    // What a merge did with an entry: added it, or replaced an entry of its
    // id that read otherwise, or one that read exactly as it does (the
    // entry only moved to the end).
    enum class Merged { Added, Replaced, ReplacedAsItWas };
    // Merges an entry from parseEntry; false (document unchanged) only when
    // libxml2 cannot add the node. *merged, when given, tells what the merge
    // did with it.
    bool mergeParsedEntry(XmlNodePtr entry, std::string* error, Merged* merged = nullptr);
    // Whether merging the entry would leave a document that has a template
    // type without one (it replaces the first entry, and the entry that
    // becomes first has fewer than two attributes).
    bool mergeDropsTemplateType(const xmlNode* entry) const;

    // The template value that decides the folder's page: the second
    // attribute, in document order, of the root's first entry element,
    // lower-cased (ASCII). Nothing when there is no entry or it has fewer
    // than two attributes.
    std::optional<std::string> templateType() const;

    // The document as UTF-8 text, CDATA sections kept.
    std::string toString() const;

    // How many elements the root holds; constant time once an entry has
    // been merged.
    std::size_t entryCount() const;

private:
    explicit DataXmlDocument(XmlDocPtr doc) : m_doc(std::move(doc)) {}
    void indexEntries();
    // The entry as a reread of the written file sees it: its text written
    // out and parsed again inside an ItemData root, whose first child it is.
    static std::optional<DataXmlDocument> rereadEntry(xmlNode* raw);
    // The text an entry has once a reread of the written file settles it.
    static std::string settledText(xmlNode* raw);
    void settleLastEntry();
    XmlDocPtr m_doc;
    // The entries of each id in document order; built at the first merge.
    std::unordered_map<std::string, std::vector<xmlNode*>> m_byId;
    bool m_indexed = false;
    std::size_t m_entryCount = 0;  // kept from the first merge on
    // The entry merged last, still with the whitespace of its text.
    xmlNode* m_unsettled = nullptr;
};
