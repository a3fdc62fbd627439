#include "common/DataXmlDocument.h"

#include "common/CreatingFromXML.h"

#include <libxml/xmlreader.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include <zlib.h>

namespace {

bool isElementNamed(const xmlNode* node, std::string_view name) {
    return node && node->type == XML_ELEMENT_NODE && node->ns == nullptr && node->name &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

// The second attribute's value of an entry element, lower-cased (ASCII).
std::optional<std::string> templateTypeOf(const xmlNode* entry) {
    const xmlAttr* second = entry->properties ? entry->properties->next : nullptr;
    if (!second) return std::nullopt;
    xmlChar* raw = xmlNodeListGetString(entry->doc, second->children, 1);
    std::string value = raw ? reinterpret_cast<const char*>(raw) : "";
    if (raw) xmlFree(raw);
    for (char& c : value) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return value;
}

std::optional<std::string> idAttributeOf(const xmlNode* node) {
    std::string id;
    if (!SafeXmlReader::attributeValue(node, "id", &id)) return std::nullopt;
    return id;
}

std::uint64_t hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }

// A packed block's texts: raw deflate at the fastest level (the entries
// repeat their tags, so even that takes most of their size away; a block
// never leaves memory, so it needs no header or checksum).
std::string deflated(std::string_view plain) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    std::string out(deflateBound(&stream, static_cast<uLong>(plain.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::bad_alloc();
    out.shrink_to_fit();
    return out;
}

std::string inflated(const std::string& deflatedText, std::size_t plainSize) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) throw std::bad_alloc();
    std::string out(plainSize, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflatedText.data()));
    stream.avail_in = static_cast<uInt>(deflatedText.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    const bool whole = status == Z_STREAM_END && stream.total_out == plainSize;
    inflateEnd(&stream);
    if (!whole) throw std::runtime_error("A catalogue block in memory could not be inflated.");
    return out;
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Writes nodes as the whole document's text holds them. Written on their own,
// a node outside a document, or in one read without an encoding, would have
// its attributes' non-ASCII characters escaped, as a document's text never has.
class NodeWriter {
public:
    NodeWriter() : m_buffer(xmlBufferCreate()) {
        if (m_buffer) m_save = xmlSaveToBuffer(m_buffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    }
    ~NodeWriter() {
        if (m_save) xmlSaveClose(m_save);
        if (m_buffer) xmlBufferFree(m_buffer);
    }
    NodeWriter(const NodeWriter&) = delete;
    NodeWriter& operator=(const NodeWriter&) = delete;

    // Empty when libxml2 cannot write it.
    std::string text(xmlNode* node) {
        if (!m_save) return {};
        xmlDoc* doc = node->doc;
        const xmlChar* encoding = doc ? doc->encoding : nullptr;
        if (doc && !encoding) doc->encoding = BAD_CAST "UTF-8";
        xmlBufferEmpty(m_buffer);
        xmlSaveTree(m_save, node);
        xmlSaveFlush(m_save);
        if (doc) doc->encoding = encoding;
        return std::string(reinterpret_cast<const char*>(xmlBufferContent(m_buffer)),
                           static_cast<std::size_t>(xmlBufferLength(m_buffer)));
    }

private:
    xmlBufferPtr m_buffer = nullptr;
    xmlSaveCtxtPtr m_save = nullptr;
};

// The document an entry is written in: the node is the root's only child,
// as it would be the last of a Data.xml's.
XmlDocPtr documentHolding(XmlNodePtr entry) {
    XmlDocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNode* root = doc ? xmlNewDocNode(doc.get(), nullptr, BAD_CAST "ItemData", nullptr) : nullptr;
    if (!root) return nullptr;
    xmlDocSetRootElement(doc.get(), root);
    if (!xmlAddChild(root, entry.get())) return nullptr;
    entry.release();  // the document owns it now
    return doc;
}

// Whether a reread can only give the text back: a reread differs from the
// written text in its blank text, and libxml2 writes blank text as it is,
// between a tag's end and the next tag. A text without that (and, to stay
// clear of references, without any) is its own reread.
bool settlesAsItIs(std::string_view text) {
    if (text.find('&') != std::string_view::npos) return false;
    for (std::size_t at = text.find('>'); at != std::string_view::npos; at = text.find('>', at + 1)) {
        std::size_t next = at + 1;
        while (next < text.size() &&
               (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r'))
            ++next;
        if (next > at + 1 && next < text.size() && text[next] == '<') return false;
    }
    return true;
}

// The entry as a reread of the written file gives it: its text parsed again
// inside an ItemData root (blank text dropped), written out. Empty when that
// does not parse.
std::string settledText(std::string_view text) {
    if (settlesAsItIs(text)) return std::string(text);
    std::string wrapped;
    wrapped.reserve(text.size() + 21);
    wrapped.append("<ItemData>").append(text).append("</ItemData>");
    XmlDocPtr reread = SafeXmlReader::readDocument(wrapped, {false}, nullptr);
    xmlNode* first = reread ? xmlDocGetRootElement(reread.get())->children : nullptr;
    return first ? NodeWriter().text(first) : std::string();
}

// Text that no parsed document holds: a comment never contains "--".
constexpr std::string_view kSplitMark = "<!----split---->";

}  // namespace

void DataXmlDocument::appendNode(const xmlNode* node, std::string_view text) {
    Kind kind = Kind::Other;
    std::optional<std::string> id;
    std::optional<std::string> type;
    if (node->type == XML_ELEMENT_NODE) {
        kind = isElementNamed(node, kEntryElementName) ? Kind::Entry : Kind::Element;
        id = idAttributeOf(node);
        if (kind == Kind::Entry) type = templateTypeOf(node);
    }
    append(text, kind, id, type);
}

// What the file's text holds around the root's children, as libxml2 writes
// it: the declaration, the root's tags, anything beside the root. The root
// holds no child yet.
bool DataXmlDocument::takeFrame(xmlDoc* doc, xmlNode* root) {
    m_empty = SafeXmlReader::writeDocument(doc);
    xmlNode* mark = xmlNewDocComment(doc, BAD_CAST "--split--");
    if (!mark) return false;
    if (!xmlAddChild(root, mark)) {
        xmlFreeNode(mark);
        return false;
    }
    const std::string marked = SafeXmlReader::writeDocument(doc);
    const std::size_t at = marked.find(kSplitMark);
    if (at == std::string::npos) return false;
    m_head = marked.substr(0, at);
    m_tail = marked.substr(at + kSplitMark.size());
    return true;
}

// The file read node by node: only one child of the root is ever a tree,
// however large the folder (a tree of the whole file would cost several
// times its text). Nothing when the reader sees what a whole read would
// refuse or does not expect; the whole read then decides.
std::optional<DataXmlDocument> DataXmlDocument::readStreamed(std::string_view text) {
    std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)> reader(
        xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS),
        &xmlFreeTextReader);
    if (!reader) return std::nullopt;
    DataXmlDocument out;
    // The children's texts come to about the file's size, of which only the
    // last mebibyte or so stays unpacked.
    out.m_texts.reserve(std::min(text.size(), 2 * kPackFrom));
    NodeWriter writer;
    XmlDocPtr frame;
    xmlNode* root = nullptr;  // in frame
    int step = xmlTextReaderRead(reader.get());
    while (step == 1) {
        xmlNode* node = xmlTextReaderCurrentNode(reader.get());
        const int depth = xmlTextReaderDepth(reader.get());
        if (!node || depth < 0) return std::nullopt;
        if (!frame) {
            // Asked of the reader: taking its document (xmlTextReaderCurrentDoc)
            // would make freeing the document ours.
            const xmlChar* version = xmlTextReaderConstXmlVersion(reader.get());
            frame.reset(xmlNewDoc(version ? version : BAD_CAST "1.0"));
            if (!frame) return std::nullopt;
            frame->standalone = xmlTextReaderStandalone(reader.get());
        }
        if (depth == 1) {
            xmlNode* child = xmlTextReaderExpand(reader.get());
            if (!child) return std::nullopt;
            out.appendNode(child, writer.text(child));
            step = xmlTextReaderNext(reader.get());
            continue;
        }
        if (depth > 1) return std::nullopt;
        switch (xmlTextReaderNodeType(reader.get())) {
            case XML_READER_TYPE_ELEMENT: {
                if (root) return std::nullopt;
                // The root's tag with its attributes and namespaces, no child.
                root = xmlDocCopyNode(node, frame.get(), 2);
                if (!root) return std::nullopt;
                xmlDocSetRootElement(frame.get(), root);
                if (!isElementNamed(root, kRootElementName)) return std::nullopt;
                break;
            }
            case XML_READER_TYPE_END_ELEMENT:
                break;
            case XML_READER_TYPE_COMMENT:
            case XML_READER_TYPE_PROCESSING_INSTRUCTION: {
                xmlNode* copy = xmlDocCopyNode(node, frame.get(), 1);
                if (!copy || !xmlAddChild(reinterpret_cast<xmlNode*>(frame.get()), copy)) {
                    if (copy) xmlFreeNode(copy);
                    return std::nullopt;
                }
                break;
            }
            default:
                return std::nullopt;
        }
        step = xmlTextReaderRead(reader.get());
    }
    if (step != 0 || !root || !out.takeFrame(frame.get(), root)) return std::nullopt;
    return out;
}

std::optional<DataXmlDocument> DataXmlDocument::parse(std::string_view text, std::string* error) {
    // The check gives a refused file's reason as a whole read would.
    if (!isUsable(text, error)) return std::nullopt;
    if (std::optional<DataXmlDocument> streamed = readStreamed(text)) return streamed;
    SafeXmlReader::Options options;
    options.keepBlankText = false;
    std::string reason;
    XmlDocPtr doc = SafeXmlReader::readDocument(text, options, &reason);
    if (!doc) {
        setError(error, "Data.xml does not parse. " + reason);
        return std::nullopt;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!isElementNamed(root, kRootElementName)) {
        setError(error, "Data.xml does not have the root element ItemData.");
        return std::nullopt;
    }
    DataXmlDocument out;
    NodeWriter writer;
    for (xmlNode* child = root->children; child;) {
        xmlNode* next = child->next;
        out.appendNode(child, writer.text(child));
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
    }
    if (!out.takeFrame(doc.get(), root)) {
        setError(error, "Data.xml could not be read into memory.");
        return std::nullopt;
    }
    return out;
}

bool DataXmlDocument::isUsable(std::string_view text, std::string* error) {
    SafeXmlReader::RootElement root;
    std::string reason;
    if (!SafeXmlReader::checkDocument(text, &root, &reason)) {
        setError(error, "Data.xml does not parse. " + reason);
        return false;
    }
    if (root.inNamespace || root.localName != kRootElementName) {
        setError(error, "Data.xml does not have the root element ItemData.");
        return false;
    }
    return true;
}

DataXmlDocument DataXmlDocument::salvage(std::string_view damagedText, std::size_t* recovered) {
    std::optional<DataXmlDocument> doc = parse(kNewFileText, nullptr);
    std::size_t count = 0;
    constexpr std::string_view kOpen = "<entry";
    constexpr std::string_view kClose = "</entry>";
    std::size_t at = damagedText.find(kOpen);
    while (at != std::string_view::npos) {
        const std::size_t after = at + kOpen.size();
        const char next = after < damagedText.size() ? damagedText[after] : '\0';
        const bool isEntry = next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r';
        const std::size_t end = isEntry ? damagedText.find(kClose, after) : std::string_view::npos;
        if (end == std::string_view::npos) {
            at = damagedText.find(kOpen, after);
            continue;
        }
        const std::string_view candidate = damagedText.substr(at, end + kClose.size() - at);
        // An entry cut off by the damage runs into the next one's start:
        // only the text from the last "<entry" before the end can parse.
        const std::size_t inner = candidate.rfind(kOpen);
        if (doc->mergeEntry(candidate.substr(inner), nullptr)) ++count;
        at = damagedText.find(kOpen, end + kClose.size());
    }
    if (recovered) *recovered = count;
    return std::move(*doc);
}

XmlNodePtr DataXmlDocument::parseEntry(std::string_view entryText, std::string* error) {
    std::string reason;
    XmlNodePtr entry = CreatingFromXML::elementWithXMLString(entryText, CreatingFromXML::kPreserveAll, &reason);
    if (!entry) {
        setError(error, "The entry does not parse. " + reason);
        return nullptr;
    }
    return acceptEntry(std::move(entry), error);
}

XmlNodePtr DataXmlDocument::acceptEntry(XmlNodePtr element, std::string* error) {
    if (!isElementNamed(element.get(), kEntryElementName)) {
        setError(error, "The entry text is not an entry element.");
        return nullptr;
    }
    return element;
}

bool DataXmlDocument::mergeEntry(std::string_view entryText, std::string* error) {
    XmlNodePtr entry = parseEntry(entryText, error);
    if (!entry) return false;
    return mergeParsedEntry(std::move(entry), error);
}

std::string_view DataXmlDocument::textOf(std::size_t index) const {
    const Child& child = m_children[index];
    if (index >= m_packedChildren) return std::string_view(m_texts).substr(child.textAt, child.textSize);
    // The last block that starts at or before the child's text holds it.
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), child.textAt,
                                        [](std::uint64_t at, const Block& block) { return at < block.plainAt; });
    const auto block = static_cast<std::size_t>(after - m_blocks.begin()) - 1;
    if (block != m_inflatedBlock) {
        m_inflated = inflated(m_blocks[block].deflated, m_blocks[block].plainSize);
        m_inflatedBlock = block;
    }
    return std::string_view(m_inflated).substr(child.textAt - m_blocks[block].plainAt, child.textSize);
}

std::string_view DataXmlDocument::idOf(const Child& child) const {
    return std::string_view(m_ids).substr(child.idAt, child.idSize);
}

std::optional<std::size_t> DataXmlDocument::firstWithId(std::string_view id) const {
    std::optional<std::size_t> first;
    const auto [begin, end] = m_byId.equal_range(hashOf(id));
    for (auto it = begin; it != end; ++it) {
        if ((!first || it->second < *first) && idOf(m_children[it->second]) == id) first = it->second;
    }
    return first;
}

void DataXmlDocument::append(std::string_view text, Kind kind, const std::optional<std::string>& id,
                             const std::optional<std::string>& templateType) {
    Child child;
    child.kind = kind;
    child.textAt = m_texts.size();
    child.textSize = static_cast<std::uint32_t>(text.size());
    child.textHash = hashOf(text);
    m_texts.append(text);
    m_liveBytes += text.size();
    if (kind != Kind::Other && id) {
        child.hasId = true;
        child.idAt = m_ids.size();
        child.idSize = static_cast<std::uint32_t>(id->size());
        m_ids.append(*id);
        m_byId.emplace(hashOf(*id), m_children.size());
    }
    if (templateType) {
        auto [found, added] =
            m_templateTypeIndex.emplace(*templateType, static_cast<std::int32_t>(m_templateTypes.size()));
        if (added) m_templateTypes.push_back(*templateType);
        child.templateType = found->second;
    }
    if (m_liveChildren == 0) m_firstLive = m_children.size();
    m_children.push_back(child);
    ++m_liveChildren;
    if (kind != Kind::Other) ++m_liveElements;
    if (m_texts.size() >= kPackFrom) pack(false);
}

void DataXmlDocument::remove(std::size_t index) {
    Child& child = m_children[index];
    if (child.hasId) {
        const auto [begin, end] = m_byId.equal_range(hashOf(idOf(child)));
        for (auto it = begin; it != end; ++it) {
            if (it->second == index) {
                m_byId.erase(it);
                break;
            }
        }
    }
    child.live = false;
    (index < m_packedChildren ? m_packedDeadBytes : m_deadBytes) += child.textSize;
    m_liveBytes -= child.textSize;
    ++m_deadChildren;
    --m_liveChildren;
    if (child.kind != Kind::Other) --m_liveElements;
    if (index == m_firstLive) {
        while (m_firstLive < m_children.size() && !m_children[m_firstLive].live) ++m_firstLive;
    }
}

void DataXmlDocument::closeGaps() {
    if (m_deadBytes == 0) return;
    char* data = m_texts.data();
    std::size_t end = 0;
    for (std::size_t i = std::max(m_firstLive, m_packedChildren); i < m_children.size(); ++i) {
        Child& child = m_children[i];
        if (!child.live) continue;
        if (child.textAt != end) std::memmove(data + end, data + child.textAt, child.textSize);
        child.textAt = end;
        end += child.textSize;
    }
    m_texts.resize(end);
    m_deadBytes = 0;
}

void DataXmlDocument::pack(bool all) {
    if (m_children.size() < 2) return;
    // The last child stays unpacked: the next merge may settle its text.
    const std::size_t from = all ? 0 : m_packedChildren;
    const std::size_t to = m_children.size() - 1;
    if (from >= to) return;
    std::vector<Block> blocks;
    std::uint64_t blockAt = all ? 0 : m_packedSize;
    std::string plain;
    const auto seal = [&] {
        if (plain.empty()) return;
        Block block;
        block.plainAt = blockAt;
        block.plainSize = static_cast<std::uint32_t>(plain.size());
        block.deflated = deflated(plain);
        blocks.push_back(std::move(block));
        blockAt += plain.size();
        plain.clear();
    };
    // A removed child's text is left out; its record is never read again.
    for (std::size_t i = from; i < to; ++i) {
        if (!m_children[i].live) continue;
        const std::string_view text = textOf(i);
        if (plain.empty()) plain.reserve(kBlockSize + text.size());
        const std::uint64_t at = blockAt + plain.size();
        plain.append(text);
        m_children[i].textAt = at;
        if (plain.size() >= kBlockSize) seal();
    }
    seal();
    if (all) {
        m_blocks = std::move(blocks);
        m_packedDeadBytes = 0;
    } else {
        for (Block& block : blocks) m_blocks.push_back(std::move(block));
    }
    m_packedSize = blockAt;
    m_packedChildren = to;
    m_inflatedBlock = kNoBlock;
    m_inflated = std::string();
    // The last child's text goes to the start of the unpacked buffer.
    Child& last = m_children[to];
    if (last.live && last.textAt != 0) std::memmove(m_texts.data(), m_texts.data() + last.textAt, last.textSize);
    last.textAt = 0;
    m_texts.resize(last.live ? last.textSize : 0);
    m_deadBytes = 0;
}

void DataXmlDocument::putChildren(const TextPieces::Put& put) const {
    // Runs of live children whose texts lie side by side go out as one
    // piece: a packed block's once it is inflated, then the unpacked ones'.
    constexpr std::size_t kUnpacked = kNoBlock - 1;
    std::string plain;
    std::string_view source;
    std::uint64_t sourceAt = 0;
    std::size_t held = kNoBlock;  // the block in `source`, or kUnpacked
    std::uint64_t runAt = 0;
    std::size_t runSize = 0;
    const auto flush = [&] {
        if (runSize > 0) put(source.substr(runAt - sourceAt, runSize));
        runSize = 0;
    };
    for (std::size_t i = m_firstLive; i < m_children.size(); ++i) {
        const Child& child = m_children[i];
        if (!child.live) continue;
        if (i < m_packedChildren) {
            std::size_t block = held == kNoBlock ? 0 : held;
            while (child.textAt >= m_blocks[block].plainAt + m_blocks[block].plainSize) ++block;
            if (block != held) {
                flush();
                plain = inflated(m_blocks[block].deflated, m_blocks[block].plainSize);
                source = plain;
                sourceAt = m_blocks[block].plainAt;
                held = block;
            }
        } else if (held != kUnpacked) {
            flush();
            source = std::string_view(m_texts);
            sourceAt = 0;
            held = kUnpacked;
        }
        if (runSize > 0 && runAt + runSize == child.textAt) {
            runSize += child.textSize;
        } else {
            flush();
            runAt = child.textAt;
            runSize = child.textSize;
        }
    }
    flush();
}

// A run that replaces entry after entry (a rerun sends its entries again)
// would otherwise keep every replaced child until the end. All in place: no
// second copy of a large folder's catalogue.
void DataXmlDocument::compactWhenDue() {
    constexpr std::size_t kMinimumDeadChildren = 1024;
    if (m_deadChildren < kMinimumDeadChildren || m_deadChildren < m_liveChildren) return;
    // The removed children's texts go from the blocks too.
    if (m_packedChildren > 0)
        pack(true);
    else
        closeGaps();
    std::size_t packed = 0;
    char* ids = m_ids.data();
    std::size_t idsEnd = 0;
    std::size_t kept = 0;
    std::optional<std::size_t> unsettled;
    m_byId.clear();
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        Child child = m_children[i];
        if (!child.live) continue;
        if (child.hasId) {
            if (child.idAt != idsEnd) std::memmove(ids + idsEnd, ids + child.idAt, child.idSize);
            child.idAt = idsEnd;
            idsEnd += child.idSize;
        }
        if (m_unsettled == i) unsettled = kept;
        if (i < m_packedChildren) ++packed;
        m_children[kept++] = child;
    }
    m_ids.resize(idsEnd);
    m_children.resize(kept);
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i].hasId) m_byId.emplace(hashOf(idOf(m_children[i])), i);
    }
    m_unsettled = unsettled;
    m_packedChildren = packed;
    m_deadChildren = 0;
    m_firstLive = 0;
}

// The entry merged last takes the text a reread of the written file gives it.
// It is the last child, so its text is the end of the buffer.
void DataXmlDocument::settleLastEntry() {
    const std::optional<std::size_t> index = std::exchange(m_unsettled, std::nullopt);
    if (!index || *index < m_packedChildren) return;
    Child& child = m_children[*index];
    const std::string settled = settledText(textOf(*index));
    if (settled.empty() || child.textAt + child.textSize != m_texts.size()) return;
    m_liveBytes = m_liveBytes - child.textSize + settled.size();
    m_texts.resize(child.textAt);
    m_texts.append(settled);
    child.textSize = static_cast<std::uint32_t>(settled.size());
    child.textHash = hashOf(settled);
}

bool DataXmlDocument::mergeParsedEntry(XmlNodePtr entry, std::string* error, Merged* merged) {
    if (merged) *merged = Merged::Added;
    settleLastEntry();
    const std::optional<std::string> entryId = idAttributeOf(entry.get());
    const std::optional<std::string> type = templateTypeOf(entry.get());
    XmlDocPtr holder = documentHolding(std::move(entry));
    const std::string text = holder ? NodeWriter().text(xmlDocGetRootElement(holder.get())->children) : std::string();
    if (text.empty()) {
        setError(error, "The entry could not be added to Data.xml.");
        return false;
    }
    if (entryId) {
        if (const std::optional<std::size_t> replaced = firstWithId(*entryId)) {
            // Compared as the file will hold the entry (blank text dropped).
            if (merged) {
                const std::string settled = settledText(text);
                *merged = m_children[*replaced].textHash == hashOf(settled) && textOf(*replaced) == settled
                              ? Merged::ReplacedAsItWas
                              : Merged::Replaced;
            }
            remove(*replaced);
        }
    }
    append(text, Kind::Entry, entryId, type);
    m_unsettled = m_children.size() - 1;
    compactWhenDue();
    return true;
}

bool DataXmlDocument::mergeDropsTemplateType(const xmlNode* entry) const {
    const std::optional<std::string> entryId = idAttributeOf(entry);
    std::optional<std::size_t> first;
    for (std::size_t i = m_firstLive; i < m_children.size() && !first; ++i) {
        const Child& child = m_children[i];
        if (!child.live || child.kind == Kind::Other) continue;
        const bool same = entryId && child.hasId && idOf(child) == *entryId;
        if (child.kind == Kind::Entry) {
            // Only when the merge takes out the first entry element does
            // another entry decide the type.
            if (!same || child.templateType < 0) return false;
            first = i;
        } else if (same) {
            return false;  // the merge takes out this earlier element instead
        }
    }
    if (!first) return false;
    for (std::size_t i = *first + 1; i < m_children.size(); ++i) {
        const Child& child = m_children[i];
        if (child.live && child.kind == Kind::Entry) return child.templateType < 0;
    }
    return !templateTypeOf(entry);
}

std::optional<std::string> DataXmlDocument::templateType() const {
    for (std::size_t i = m_firstLive; i < m_children.size(); ++i) {
        const Child& child = m_children[i];
        if (!child.live || child.kind != Kind::Entry) continue;
        if (child.templateType < 0) return std::nullopt;
        return m_templateTypes[static_cast<std::size_t>(child.templateType)];
    }
    return std::nullopt;
}

std::string DataXmlDocument::toString() const {
    const TextPieces pieces = text();
    std::string out;
    out.reserve(pieces.size);
    pieces.each([&out](std::string_view piece) { out.append(piece); });
    return out;
}

TextPieces DataXmlDocument::text() const {
    if (m_liveChildren == 0) return TextPieces::of(m_empty);
    TextPieces pieces;
    pieces.size = m_head.size() + m_liveBytes + m_tail.size();
    pieces.each = [this](const TextPieces::Put& put) {
        put(m_head);
        putChildren(put);
        put(m_tail);
    };
    return pieces;
}

std::size_t DataXmlDocument::entryCount() const { return m_liveElements; }
