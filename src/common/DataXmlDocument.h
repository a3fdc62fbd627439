#pragma once
#include "common/SafeXmlReader.h"
#include "common/TextPieces.h"

#include <cstddef>
#include <cstdint>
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
//
// The root's children are kept as the text the file holds for each of them
// (one buffer for all), with the little the merges look up beside it: a
// tree of a large folder's catalogue would cost several times its text.
// Once the children's texts pass a mebibyte, all but the last are deflated
// in blocks of whole children: a large folder's text costs a fraction of
// its size, and a merge that compares an entry with the one it replaces
// inflates one block.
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
    // An element parsed elsewhere, taken as parseEntry takes its parse: null
    // (with the reason) when it is not an entry element.
    static XmlNodePtr acceptEntry(XmlNodePtr element, std::string* error);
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
    // The same text in pieces, without a copy of it whole (a large folder's
    // catalogue is written, hashed and made into its page from them); the
    // pieces must be handed out before the next merge.
    TextPieces text() const;

    // How many elements the root holds.
    std::size_t entryCount() const;

private:
    DataXmlDocument() = default;
    // What is kept of one child of the root.
    enum class Kind : std::uint8_t { Other, Element, Entry };
    struct Child {
        std::uint64_t textAt = 0;  // in m_texts
        std::uint64_t idAt = 0;    // in m_ids
        // Of the text: a merge tells a changed entry from its packed one
        // without inflating the block.
        std::uint64_t textHash = 0;
        std::uint32_t textSize = 0;
        std::uint32_t idSize = 0;
        std::int32_t templateType = -1;  // in m_templateTypes, -1 without one
        Kind kind = Kind::Other;
        bool hasId = false;
        bool live = true;
    };
    // Valid until the next call (a deflated child's block is inflated).
    std::string_view textOf(std::size_t index) const;
    std::string_view idOf(const Child& child) const;
    // The first child in document order that is an element of this id.
    std::optional<std::size_t> firstWithId(std::string_view id) const;
    // Adds a child after the last one: its text as the file holds it.
    void append(std::string_view text, Kind kind, const std::optional<std::string>& id,
                const std::optional<std::string>& templateType);
    void remove(std::size_t index);
    // Moves the live unpacked children's texts together, in place.
    void closeGaps();
    // Deflates the unpacked children before the last once their texts
    // reach kPackFrom; with `all`, every child's text again without the
    // removed ones' (the blocks, too).
    void pack(bool all);
    // Hands out the live children's texts in order, in runs.
    void putChildren(const TextPieces::Put& put) const;
    // Drops what removed children left behind once they outnumber the rest.
    void compactWhenDue();
    void settleLastEntry();
    // Adds a child of the root read from a file, with its text.
    void appendNode(const xmlNode* node, std::string_view text);
    bool takeFrame(xmlDoc* doc, xmlNode* root);
    static std::optional<DataXmlDocument> readStreamed(std::string_view text);

    // The file's text before the root's first child and after its last one,
    // and the whole text when the root has no child.
    std::string m_head;
    std::string m_tail;
    std::string m_empty;
    // The unpacked children's texts in order (the removed ones' too until
    // the gaps are closed).
    std::string m_texts;
    // The packed children (the first m_packedChildren) in blocks of whole
    // children, each its texts deflated; textAt counts from the first
    // block's start.
    struct Block {
        std::uint64_t plainAt = 0;
        std::uint32_t plainSize = 0;
        std::string deflated;
    };
    static constexpr std::size_t kPackFrom = std::size_t{1} << 20;
    static constexpr std::size_t kBlockSize = std::size_t{256} << 10;
    std::vector<Block> m_blocks;
    std::size_t m_packedChildren = 0;
    std::uint64_t m_packedSize = 0;
    // The block inflated last, for the merges' comparisons.
    static constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);
    mutable std::size_t m_inflatedBlock = kNoBlock;
    mutable std::string m_inflated;
    std::size_t m_liveBytes = 0;  // of the live children's texts
    std::string m_ids;
    std::vector<Child> m_children;
    std::size_t m_liveChildren = 0;
    std::size_t m_liveElements = 0;
    std::size_t m_deadBytes = 0;        // of the removed unpacked children's texts still in m_texts
    std::size_t m_packedDeadBytes = 0;  // of the removed packed children's texts in m_blocks
    std::size_t m_deadChildren = 0;
    std::size_t m_firstLive = 0;  // no live child before it
    std::vector<std::string> m_templateTypes;
    std::unordered_map<std::string, std::int32_t> m_templateTypeIndex;
    // Child indexes by a hash of their id (live elements with an id only).
    std::unordered_multimap<std::uint64_t, std::size_t> m_byId;
    // The entry merged last, with the whitespace of its text still in it.
    std::optional<std::size_t> m_unsettled;
};
