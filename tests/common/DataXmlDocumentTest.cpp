/*
 * Checks the Data.xml catalogue from the outside: texts go in through parsing and merging, and
 * what comes out is compared with hand-written lists or with a second implementation. The small
 * tests read a written text back with dataXmlEntries as pairs of id and name. The larger ones take
 * a plain libxml2 tree, TreeDataXml, through the same merges as DataXmlDocument and compare the
 * two texts byte for byte. The tests of unusable files and entries want a failed result as well as
 * a reason. XmlMemoryCount swaps libxml2's process-wide memory hooks while it lives, so two of
 * them must not overlap.
 */
#include "common/CreatingFromXML.h"
#include "common/DataXmlDocument.h"
#include "common/SafeXmlReader.h"
#include "DataXmlTestReader.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Spelled out here instead of taken from DataXmlDocument, so that the first test compares two
// independent texts and notices a change to the constant.
const std::string kNewFile = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData></ItemData>";

// The id goes into an attribute unescaped, so callers pass ids without quotes, ampersands or angle
// brackets. The name sits in a CDATA section and may hold "two & <three>" as it is, but not "]]>".
// The newlines between the elements become blank text nodes, which the reread test depends on.
std::string mediaEntry(const std::string& id, const std::string& name) {
    return "<entry id=\"" + id + "\" template=\"Media\">\n<physicalFileName><![CDATA[" + id +
           ".jpg]]></physicalFileName>\n<name><![CDATA[" + name + "]]></name>\n</entry>";
}

// For texts that are meant to parse: without a document there is nothing to return. The check is
// an EXPECT because gtest's fatal assertions work only in functions that return void.
DataXmlDocument mustParse(const std::string& text) {
    std::string error;
    auto doc = DataXmlDocument::parse(text, &error);
    EXPECT_TRUE(doc.has_value()) << error;
    return std::move(*doc);
}

}  // namespace

TEST(DataXmlDocument, NewFileTextIsTheEmptyItemData) {
    EXPECT_EQ(std::string(DataXmlDocument::kNewFileText), kNewFile);
    DataXmlDocument doc = mustParse(kNewFile);
    EXPECT_TRUE(dataXmlEntries(doc.toString()).empty());
    EXPECT_FALSE(doc.templateType().has_value());
}

// Each case writes its entries in order into a new Data.xml and lists what
// the file holds afterwards.
TEST(DataXmlDocument, MergeKeepsWriteOrderAndReplacesByIdAtTheEnd) {
    struct Case {
        const char* what;
        // An empty id and a missing one are different things here, hence the separate mark "-" for
        // an entry without the attribute.
        std::vector<std::pair<std::string, std::string>> writes;  // id ("-" = no id attribute), name
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // Order matters in the expected lists as much as content. For the second case a, b, c are
    // written and then a again: the old a leaves the front and the new one is added behind c,
    // which gives b, c, a.
    const std::vector<Case> cases = {
        {"new ids go to the end", {{"a", "A"}, {"b", "B"}, {"c", "C"}}, {{"a", "A"}, {"b", "B"}, {"c", "C"}}},
        {"a replacement moves to the end",
         {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"a", "A2"}},
         {{"b", "B"}, {"c", "C"}, {"a", "A2"}}},
        {"the last entry replaced stays last", {{"a", "A"}, {"b", "B"}, {"b", "B2"}}, {{"a", "A"}, {"b", "B2"}}},
        {"entries without id never match", {{"-", "X"}, {"-", "Y"}}, {{"-", "X"}, {"-", "Y"}}},
        {"an entry without id does not match an empty id", {{"", "E"}, {"-", "X"}}, {{"", "E"}, {"-", "X"}}},
        {"an empty id does not match an entry without id", {{"-", "X"}, {"", "E"}}, {{"-", "X"}, {"", "E"}}},
        {"ids compare exactly", {{"a", "A"}, {"A", "B"}, {"a ", "C"}}, {{"a", "A"}, {"A", "B"}, {"a ", "C"}}},
        {"an empty id matches an empty id", {{"", "1"}, {"x", "2"}, {"", "3"}}, {{"x", "2"}, {"", "3"}}},
    };
    for (const auto& c : cases) {
        // A fresh document for each case, so that entries of one case cannot match ids of the
        // next.
        DataXmlDocument doc = mustParse(kNewFile);
        for (const auto& [id, name] : c.writes) {
            // The mark "-" is not written into the entry; it selects a text with no id attribute
            // at all, while an empty id still goes through mediaEntry and gives id="".
            std::string entry = id == "-" ? "<entry template=\"Media\"><name><![CDATA[" + name + "]]></name></entry>"
                                          : mediaEntry(id, name);
            std::string error;
            ASSERT_TRUE(doc.mergeEntry(entry, &error)) << c.what << ": " << error;
        }
        EXPECT_EQ(dataXmlEntries(doc.toString()), c.expected) << c.what;
    }
}

// A file may already hold an id twice. Of x, y, x only the first x makes way for the third, so the
// result is y, the second x and the third x, and the duplicate stays.
TEST(DataXmlDocument, OnlyTheFirstEntryWithTheIdIsReplaced) {
    DataXmlDocument doc = mustParse("<ItemData>" + mediaEntry("x", "first") + mediaEntry("y", "other") +
                                    mediaEntry("x", "second") + "</ItemData>");
    ASSERT_TRUE(doc.mergeEntry(mediaEntry("x", "third"), nullptr));
    const std::vector<std::pair<std::string, std::string>> expected = {{"y", "other"}, {"x", "second"}, {"x", "third"}};
    EXPECT_EQ(dataXmlEntries(doc.toString()), expected);
}

TEST(DataXmlDocument, CdataStaysCdataAndASplitSectionReadsBackWhole) {
    DataXmlDocument doc = mustParse(kNewFile);
    // A value holding "]]>" arrives split into two sections.
    const std::string entry =
        "<entry id=\"1\" template=\"Media\">\n<name><![CDATA[a]]]]><![CDATA[>b & <c>]]></name>\n</entry>";
    ASSERT_TRUE(doc.mergeEntry(entry, nullptr));
    const std::string text = doc.toString();
    // Both sections must come out as they went in, neither joined into one nor turned into escaped
    // text.
    EXPECT_NE(text.find("<![CDATA[a]]]]><![CDATA[>b & <c>]]>"), std::string::npos) << text;
    // A reader joins neighbouring sections: "a]]" and ">b & <c>" give the value "a]]>b & <c>".
    EXPECT_EQ(dataXmlEntries(text), (std::vector<std::pair<std::string, std::string>>{{"1", "a]]>b & <c>"}}));
}

// Ids are compared by value, not by their spelling in the file: the third merge finds the first
// entry through a&b and moves it behind z. In the written text the ampersand must be escaped
// again, and id must still stand before template.
TEST(DataXmlDocument, AttributeOrderIsKeptAndEscapedIdsMatch) {
    DataXmlDocument doc = mustParse(kNewFile);
    ASSERT_TRUE(doc.mergeEntry("<entry id=\"a&amp;b\" template=\"Contact\"><name>one</name></entry>", nullptr));
    ASSERT_TRUE(doc.mergeEntry("<entry id=\"z\" template=\"Contact\"><name>two</name></entry>", nullptr));
    ASSERT_TRUE(doc.mergeEntry("<entry id=\"a&amp;b\" template=\"Contact\"><name>three</name></entry>", nullptr));
    const std::string text = doc.toString();
    EXPECT_NE(text.find("<entry id=\"a&amp;b\" template=\"Contact\">"), std::string::npos) << text;
    EXPECT_EQ(dataXmlEntries(text), (std::vector<std::pair<std::string, std::string>>{{"z", "two"}, {"a&b", "three"}}));
}

TEST(DataXmlDocument, WhitespaceBetweenElementsIsNotKeptOnReread) {
    DataXmlDocument first = mustParse(kNewFile);
    ASSERT_TRUE(first.mergeEntry(mediaEntry("1", "  spaced  "), nullptr));
    // The merged entry still has its newlines in the first document's text; parsing that text is
    // what drops the blank nodes between elements.
    DataXmlDocument reread = mustParse(first.toString());
    const std::string text = reread.toString();
    EXPECT_EQ(text.find(">\n<physicalFileName>"), std::string::npos) << text;
    // Blanks inside a CDATA section are item data and stay.
    EXPECT_NE(text.find("<![CDATA[  spaced  ]]>"), std::string::npos) << text;
}

TEST(DataXmlDocument, TemplateTypeIsTheSecondAttributeOfTheFirstEntryLowerCased) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // Position decides, not the attribute's name: with template="Tree" before id="1" the answer is
    // "1". Comments and elements other than entry are passed over, so b="Media" on the other
    // element does not count. Only the first entry is asked: if it has a single attribute there is
    // no type, even when the second entry has two.
    const std::vector<Case> cases = {
        {"<ItemData><entry id=\"1\" template=\"GMailMessage\"/></ItemData>", "gmailmessage"},
        {"<ItemData><entry template=\"Tree\" id=\"1\"/></ItemData>", "1"},
        {"<ItemData><!-- c --><other a=\"1\" b=\"Media\"/><entry id=\"1\" template=\"Contact\"/></ItemData>",
         "contact"},
        {"<ItemData><entry id=\"1\"/><entry id=\"2\" template=\"Media\"/></ItemData>", std::nullopt},
        {"<ItemData></ItemData>", std::nullopt},
    };
    for (const auto& c : cases) {
        DataXmlDocument doc = mustParse(c.text);
        EXPECT_EQ(doc.templateType(), c.expected) << c.text;
    }
}

TEST(DataXmlDocument, UnusableFileTextsAreRefusedWithAReason) {
    // In order: no text, no markup, an unclosed element, a wrong root name, and two document type
    // declarations, one with an internal entity and one naming an external file. The declarations
    // are refused although the rest of each text is well formed.
    const std::vector<std::string> texts = {
        "",
        "not xml at all",
        "<ItemData><entry id=\"1\"></ItemData>",
        "<Other></Other>",
        "<?xml version=\"1.0\"?><!DOCTYPE ItemData [<!ENTITY a \"aaaa\">]><ItemData>&a;</ItemData>",
        "<!DOCTYPE ItemData SYSTEM \"file:///etc/passwd\"><ItemData/>",
    };
    for (const auto& text : texts) {
        std::string error;
        EXPECT_FALSE(DataXmlDocument::parse(text, &error).has_value()) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// The drive-wide check at a run's start only asks whether a file would
// parse; it must answer as parse does, reason included, for sound files and
// for every kind of damage.
TEST(DataXmlDocument, TheUsabilityCheckAnswersAsParseDoes) {
    const std::string entries = mediaEntry("1", "one") + "\n" + mediaEntry("2", "two & <three>");
    // Sound and damaged texts are mixed on purpose, since the loop takes the right answer from
    // parse. The text cut at 120 characters ends inside the first closing physicalFileName tag.
    // The one with a zero byte is built with its length, 10 + 1 + 11 = 22, because a string made
    // from the bare literal would end at that byte.
    const std::vector<std::string> texts = {
        kNewFile,
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData>" + entries + "</ItemData>",
        "\xEF\xBB\xBF<ItemData>" + entries + "</ItemData>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ItemData><entry id=\"\xE9\"/></ItemData>",
        "<!-- made by hand --><?pi data?><ItemData/>\n  ",
        "<ItemData><entry id=\"1\" p:x=\"unbound\"/></ItemData>",
        "<ItemData>&amp;&lt;&#x41;</ItemData>",
        "",
        "   \n",
        "<!-- only a comment -->",
        "not xml at all",
        ("<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData>" + entries).substr(0, 120),
        "<ItemData>" + entries + "</ItemData><ItemData/>",
        "<ItemData>" + entries + "</ItemData>trailing",
        "<ItemData><entry id=\"1\"></ItemData>",
        "<ItemData>\xFF\xFE bad bytes</ItemData>",
        std::string("<ItemData>\0</ItemData>", 22),
        "<ItemData>&undeclared;</ItemData>",
        "<Other></Other>",
        "<itemdata/>",
        "<x:ItemData xmlns:x=\"urn:x\"/>",
        "<ItemData xmlns=\"urn:x\"/>",
        "<?xml version=\"1.0\"?><!DOCTYPE ItemData [<!ENTITY a \"aaaa\">]><ItemData>&a;</ItemData>",
        "<!DOCTYPE ItemData SYSTEM \"file:///etc/passwd\"><ItemData/>",
        "<!DOCTYPE ItemData><ItemData/>",
    };
    for (const auto& text : texts) {
        std::string parseError;
        std::string checkError;
        const bool parsed = DataXmlDocument::parse(text, &parseError).has_value();
        // Compared with what parse did on the same text, so that a text added to the list needs no
        // expected value of its own.
        EXPECT_EQ(DataXmlDocument::isUsable(text, &checkError), parsed) << text;
        // For a sound text this means that neither call leaves a reason behind; for a damaged one
        // both must give the same words.
        EXPECT_EQ(checkError, parseError) << text;
    }
    std::string big = "<ItemData>";
    // The blanks alone reach the cap and the two tags put the text 21 bytes over it. It is
    // otherwise a well-formed ItemData, so size is the only ground for refusing it.
    big.append(SafeXmlReader::kMaxDocumentBytes, ' ');
    big += "</ItemData>";
    std::string error;
    EXPECT_FALSE(DataXmlDocument::isUsable(big, &error));
    EXPECT_NE(error.find("larger"), std::string::npos) << error;
}

TEST(DataXmlDocument, UnusableEntryTextsLeaveTheDocumentUnchanged) {
    // The document already holds id 1, and three of the refused entries carry that id too. If the
    // old entry were taken out before the new text had been accepted, the comparison with the text
    // from before would show the loss.
    DataXmlDocument doc = mustParse("<ItemData>" + mediaEntry("1", "one") + "</ItemData>");
    const std::string before = doc.toString();
    const std::vector<std::string> entries = {
        "",
        "<entry id=\"1\" template=\"Media\"><name>unclosed</entry>",
        "plain text",
        "<item id=\"1\" template=\"Media\"/>",
        "<!DOCTYPE entry [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><entry id=\"1\" template=\"Media\">&x;</entry>",
    };
    for (const auto& entry : entries) {
        std::string error;
        EXPECT_FALSE(doc.mergeEntry(entry, &error)) << entry;
        EXPECT_FALSE(error.empty()) << entry;
        // Compared after each refusal, not once at the end, so that a failure names the entry that
        // caused it.
        EXPECT_EQ(doc.toString(), before) << entry;
    }
}

TEST(SafeXmlReader, RefusesTextsOverTheSizeCap) {
    std::string big = "<a>";
    // The content fills the cap by itself, so the seven bytes of the tags carry the text over it.
    big.append(SafeXmlReader::kMaxDocumentBytes, 'x');
    big += "</a>";
    std::string error;
    EXPECT_EQ(SafeXmlReader::readDocument(big, {}, &error), nullptr);
    EXPECT_NE(error.find("larger"), std::string::npos) << error;
}

TEST(SafeXmlReader, ExternalEntitiesAreNeverFetched) {
    // Without a document type declaration an undeclared entity is simply an
    // error; with one the whole text is refused before anything is loaded.
    std::string error;
    // Only the null result is checked here; the reason is checked after the next call, which
    // shares the error string.
    EXPECT_EQ(SafeXmlReader::readDocument("<a>&ext;</a>", {}, &error), nullptr);
    EXPECT_EQ(
        SafeXmlReader::readDocument("<!DOCTYPE a [<!ENTITY ext SYSTEM \"/etc/passwd\">]><a>&ext;</a>", {}, &error),
        nullptr);
    EXPECT_NE(error.find("Document type"), std::string::npos) << error;
}

TEST(CreatingFromXML, HandsOutADetachedRootThatOutlivesItsText) {
    std::string error;
    XmlNodePtr element;
    {
        std::string text = "<entry id=\"7\" template=\"Tree\">\n\t<message><![CDATA[hi]]></message>\n</entry>";
        // The parsed text lives only in this block, while the element is declared outside it and
        // is used after the text is gone.
        element = CreatingFromXML::elementWithXMLString(text, CreatingFromXML::kPreserveAll, &error);
        // Overwrites the buffer before it is released, so that a node still pointing into the text
        // would show z's in the checks below instead of passing by luck.
        text.assign(text.size(), 'z');
    }
    ASSERT_NE(element, nullptr) << error;
    // Detached means neither a parent nor a document. libxml2 can keep names in a dictionary that
    // belongs to a document, so reading the name below also shows that it outlived the parse.
    EXPECT_EQ(element->parent, nullptr);
    EXPECT_EQ(element->doc, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(element->name), "entry");
    // Whitespace and the CDATA node are kept as they were written.
    ASSERT_NE(element->children, nullptr);
    // The first child is the newline and tab before the message element, which is why message is
    // found as its next sibling.
    EXPECT_EQ(element->children->type, XML_TEXT_NODE);
    const xmlNode* message = element->children->next;
    ASSERT_NE(message, nullptr);
    ASSERT_NE(message->children, nullptr);
    // With CDATA sections turned into plain text on parsing, this would be a text node.
    EXPECT_EQ(message->children->type, XML_CDATA_SECTION_NODE);

    EXPECT_EQ(CreatingFromXML::elementWithXMLString("<entry>", CreatingFromXML::kPreserveAll, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

namespace {

// Data.xml as a libxml2 tree kept whole: each merged entry goes in as parsed,
// the first element of its id comes out, and the entry merged before is first
// replaced by its reread (blank text dropped), as a reread of the file after
// every merge would give. Its text is what libxml2 writes for the tree.
class TreeDataXml {
public:
    // Blank nodes are dropped here, as they are when a catalogue file is read. The errors are
    // silenced and a failed parse is not reported, so the tests pass only files that parse.
    explicit TreeDataXml(const std::string& text)
        : m_doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS)) {}
    ~TreeDataXml() { xmlFreeDoc(m_doc); }
    TreeDataXml(const TreeDataXml&) = delete;
    TreeDataXml& operator=(const TreeDataXml&) = delete;

    // Settling comes first because the entry merged before may be the one this call takes out and
    // frees; afterwards m_last no longer points at it. The new entry is parsed with its blanks,
    // and they stay in the text until the next merge.
    void merge(const std::string& entryText) {
        if (m_last) settle();
        xmlDoc* parsed = xmlReadMemory(entryText.data(), static_cast<int>(entryText.size()), nullptr, nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        ASSERT_NE(parsed, nullptr) << entryText;
        // A deep copy made for m_doc, so that the parsed document can be freed at once.
        xmlNode* entry = xmlDocCopyNode(xmlDocGetRootElement(parsed), m_doc, 1);
        xmlFreeDoc(parsed);
        xmlNode* root = xmlDocGetRootElement(m_doc);
        const std::string id = idOf(entry);
        // The new entry is not linked in yet and cannot match itself. Elements of other names
        // count too, so a p:other with the same id is taken out if it comes first. An entry
        // without an id skips the loop altogether.
        for (xmlNode* child = root->children; child && id != kNoId; child = child->next) {
            if (child->type == XML_ELEMENT_NODE && idOf(child) == id) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
                // Ends the loop after the first match, and also keeps it from stepping on from a
                // node that has just been freed.
                break;
            }
        }
        xmlAddChild(root, entry);
        m_last = entry;
    }

    std::string text() const {
        xmlChar* memory = nullptr;
        int size = 0;
        // The encoding is given explicitly, so a file that was read as ISO-8859-1 is written in
        // UTF-8.
        xmlDocDumpMemoryEnc(m_doc, &memory, &size, "UTF-8");
        std::string out(reinterpret_cast<const char*>(memory), static_cast<std::size_t>(size));
        xmlFree(memory);
        return out;
    }

private:
    // Begins with a control character that XML 1.0 does not allow in a document, so no id read
    // from a file can equal it. This keeps a missing id apart from an empty one.
    static constexpr const char* kNoId = "\x01none";
    static std::string idOf(xmlNode* node) {
        for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
            // An id attribute with a namespace prefix, such as p:id, does not count as the id.
            if (attr->ns || xmlStrcmp(attr->name, BAD_CAST "id") != 0) continue;
            // Gives the value with its entities resolved, so a&amp;b compares as a&b. For an empty
            // attribute there may be no string, and that must become an empty id, not a missing
            // one.
            xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
            std::string id = value ? reinterpret_cast<const char*>(value) : "";
            xmlFree(value);
            return id;
        }
        return kNoId;
    }
    // Writes the last merged entry out as it is, reads it back inside an ItemData root with blank
    // nodes dropped, and puts the result in its place. With the newlines between its elements
    // gone, the entry then looks as if the file had been reread.
    void settle() {
        xmlBuffer* buffer = xmlBufferCreate();
        xmlNodeDump(buffer, m_doc, m_last, 0, 0);
        const std::string text =
            "<ItemData>" + std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer))) + "</ItemData>";
        xmlBufferFree(buffer);
        xmlDoc* reread = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS);
        xmlNode* copy = xmlDocCopyNode(xmlDocGetRootElement(reread)->children, m_doc, 1);
        xmlFreeDoc(reread);
        // This only unlinks the old node and puts the copy in its position; the old node has to be
        // freed separately.
        xmlReplaceNode(m_last, copy);
        xmlFreeNode(m_last);
        m_last = nullptr;
    }
    // Owned, and freed with its nodes in the destructor, which is why copying is ruled out.
    xmlDoc* m_doc;
    // Points into m_doc at the entry that still has its blanks, and is null as long as there is
    // none. The tree owns the node.
    xmlNode* m_last = nullptr;
};

// The sender is inserted as markup, so callers escape it themselves, as in "x &amp; y". The
// subject goes into a CDATA section, and a "]]>" in it must come already split. The indented
// elements give blank nodes to drop, and the empty date element stays.
std::string mailEntry(const std::string& id, const std::string& subject, const std::string& from) {
    return "<entry id=\"" + id + "\" template=\"GMailMessage\">\n  <physicalFileName><![CDATA[" + id +
           ".eml]]></physicalFileName>\n  <subject><![CDATA[" + subject + "]]></subject>\n  <from>" + from +
           "</from>\n  <date/>\n</entry>";
}

}  // namespace

// What the catalogue writes must stay byte for byte what libxml2 writes for
// the whole tree, for sound and for untidy files and entries.
TEST(DataXmlDocument, TheTextIsWhatTheWholeTreeWrites) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> merges;
    };
    // Two elements answer to the id a, the p:other and a later entry, and "A" differs from both
    // only in case. The first merge of a takes out the p:other and adds the new entry at the end;
    // the second takes out the file's own entry, as that now comes first, and leaves the one just
    // merged.
    const std::string untidyFile =
        "<!-- kept --><ItemData a=\"1\" xmlns:p=\"urn:p\">\n  <entry id=\"A\" template=\"Media\"><name/></entry>\n"
        "  <p:other id=\"a\"/>stray &amp; text<!-- note --><?pi x?><![CDATA[top]]>"
        "<entry id=\"a\" template=\"Media\" title=\"caf\xC3\xA9 &#x263A;\"><name>&lt;&gt;&amp;&quot;'\r</name>"
        "</entry><entry template=\"Media\"><name>no id</name></entry></ItemData>\n<?after?>";
    // Between them the cases cover files with and without a declaration, another encoding, nodes
    // beside the root, and entries with and without blanks. Two cases have no merges and compare
    // only what is written after reading.
    const std::vector<Case> cases = {
        {"a new file and new entries",
         std::string(DataXmlDocument::kNewFileText),
         {mailEntry("1", "", "a@b"), mailEntry("2", "Caf\xC3\xA9 \xE2\x98\xBA", "x &amp; y"),
          mailEntry("3", "a]]]]><![CDATA[>b", "")}},
        {"case twins stay two",
         "<ItemData></ItemData>",
         {mailEntry("id", "one", "x"), mailEntry("ID", "two", "x"), mailEntry("iD", "three", "x"),
          mailEntry("id", "four", "x")}},
        {"non-ASCII attributes in a file without declaration",
         "<ItemData/>",
         {"<entry id=\"\xC3\xA9t\xC3\xA9\" template=\"M\xC3\xA9\x64ia\" x=\"&#10;&#9;\"><n/></entry>",
          "<entry id=\"\xC3\xA9t\xC3\xA9\" template=\"M\xC3\xA9\x64ia\"><n>again</n></entry>"}},
        {"an untidy file, its entries replaced",
         untidyFile,
         {mailEntry("a", "replaces the p:other", "f"), mailEntry("a", "then the entry", "f"), mailEntry("A", "", "f"),
          "<entry template=\"Media\"><name>no id</name></entry>", mailEntry("new", "  spaced  ", " &lt;x&gt; ")}},
        {"a file in another encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ItemData>"
         "<entry id=\"\xE9\" template=\"Media\"><name>\xE9t\xE9</name></entry></ItemData>",
         {mailEntry("\xC3\xA9", "replaced", "f"), mailEntry("2", "\xC3\xA9", "f")}},
        {"a file left as it was", untidyFile, {}},
        {"a standalone file with nodes beside the root",
         "<?xml version=\"1.0\" standalone=\"yes\"?>\n<!--a-->\n<?p q?>\n<ItemData>\n  <entry id=\"1\"><a><b "
         "c=\"&lt;\">deep<![CDATA[x]]></b></a></entry>\n</ItemData>\n<!--z-->\n",
         {mailEntry("1", "replaced", "f")}},
        {"an empty root", "<ItemData></ItemData>", {}},
        {"entries without blank text",
         "<ItemData/>",
         {"<entry id=\"t1\" template=\"GMailMessage\"><physicalFileName><![CDATA[t1.eml]]></physicalFileName>"
          "<subject><![CDATA[> <]]></subject><from>a</from><date></date></entry>",
          "<entry id=\"t2\" template=\"Media\"><!--c--><?pi d?><a/><b x='1'>y z</b></entry>",
          "<entry id=\"t1\" template=\"GMailMessage\"><s xml:space=\"preserve\"><![CDATA[ ]]></s>"
          "caf\xC3\xA9 \xE2\x98\xBA</entry>",
          "<entry id=\"t3\"><a>x<b/>y</a><c>\r\n</c><d> </d></entry>", "<entry id=\"t4\"><e>\tx\t</e></entry>"}},
    };
    for (const auto& c : cases) {
        DataXmlDocument doc = mustParse(c.file);
        TreeDataXml tree(c.file);
        // Checked before the first merge, so that a difference in reading is not taken for one in
        // merging.
        EXPECT_EQ(doc.toString(), tree.text()) << c.what;
        for (const std::string& entry : c.merges) {
            std::string error;
            ASSERT_TRUE(doc.mergeEntry(entry, &error)) << c.what << ": " << error;
            tree.merge(entry);
            // Comparing after each merge catches the short time in which the newest entry still
            // has its blanks and the one before has just lost them.
            EXPECT_EQ(doc.toString(), tree.text()) << c.what << " after " << entry;
        }
        // And a reread of what was written writes it again as it was, once
        // the blanks of the entry merged last are gone.
        if (!c.merges.empty()) {
            // One more merge settles the case's last entry in both documents, so that its blanks
            // are gone from the text read again below.
            ASSERT_TRUE(doc.mergeEntry(mailEntry("last", "", ""), nullptr));
            tree.merge(mailEntry("last", "", ""));
        }
        const std::string written = doc.toString();
        EXPECT_EQ(written, tree.text()) << c.what;
        EXPECT_EQ(mustParse(written).toString(), TreeDataXml(written).text()) << c.what;
    }
}

// The document's text as it hands it out in pieces; the size it gives first
// must be theirs.
std::string joined(const TextPieces& pieces) {
    // Copies each piece as it is handed over, so the views need not stay valid beyond the call.
    std::string out;
    pieces.each([&out](std::string_view piece) { out.append(piece); });
    EXPECT_EQ(out.size(), pieces.size);
    return out;
}

// A run that sends a large folder's entries again replaces them one by one:
// what the replaced entries leave behind is dropped on the way, and the text
// stays that of the whole tree, handed out whole or in pieces. The folder is
// large enough for its older entries to be packed, and packed again when the
// replaced ones are dropped; an entry that comes again as it was is told
// apart from its packed text.
TEST(DataXmlDocument, EntriesReplacedOverAndOverKeepTheText) {
    // The padding of 1,500 entries alone makes 1,050,000 bytes, just over the 1,048,576 that the
    // size check below asks for.
    const std::string padding(700, 'p');
    std::string file = "<?xml version=\"1.0\"?><ItemData><!-- first -->";
    for (int i = 0; i < 1500; ++i)
        file += mailEntry("m" + std::to_string(i), "Subject " + std::to_string(i) + padding, "f");
    // This element shares its id with m7 but stands behind it, so the first round replaces the
    // entry and leaves this one alone. The second round takes even numbers only and does not ask
    // for m7 again.
    file += "<other id=\"m7\"/>tail text</ItemData>";
    ASSERT_GT(file.size(), std::size_t{1} << 20);
    DataXmlDocument doc = mustParse(file);
    TreeDataXml tree(file);
    EXPECT_EQ(joined(doc.text()), tree.text());
    std::size_t merges = 0;
    for (int round = 0; round < 2; ++round) {
        // The first round replaces all 1,500 entries, the second every other one, 750. Entries are
        // thus replaced that were themselves merged earlier, not just those from the file.
        for (int i = 0; i < 1500; i += round + 1) {
            // Every hundredth comes back unchanged, the others changed.
            const bool unchanged = i % 100 == 0;
            // Entries such as m0 and m100 have the same text in the file and in both rounds, so
            // they count as unchanged each time. The rest go from their first subject to "Round
            // 0", and the even ones on to "Round 1".
            const std::string subject =
                unchanged ? "Subject " + std::to_string(i) + padding : "Round " + std::to_string(round);
            const std::string entry = mailEntry("m" + std::to_string(i), subject, "f");
            // Starts as Added, which is expected nowhere in this loop, so a merge that left the
            // value untouched would fail the check.
            DataXmlDocument::Merged merged = DataXmlDocument::Merged::Added;
            ASSERT_TRUE(doc.mergeParsedEntry(DataXmlDocument::parseEntry(entry, nullptr), nullptr, &merged));
            EXPECT_EQ(merged, unchanged ? DataXmlDocument::Merged::ReplacedAsItWas : DataXmlDocument::Merged::Replaced)
                << entry;
            tree.merge(entry);
            // Writing over a megabyte after each merge would be slow, so the texts are compared
            // every 400 merges, five times in the 2,250.
            if (++merges % 400 == 0) {
                const std::string expected = tree.text();
                ASSERT_EQ(doc.toString(), expected) << "after " << merges;
                ASSERT_EQ(joined(doc.text()), expected) << "after " << merges;
            }
        }
    }
    ASSERT_TRUE(doc.mergeEntry(mailEntry("new", "", ""), nullptr));
    tree.merge(mailEntry("new", "", ""));
    EXPECT_EQ(doc.toString(), tree.text());
    EXPECT_EQ(joined(doc.text()), tree.text());
    // 1,500 entries, the other element and the new entry.
    EXPECT_EQ(doc.entryCount(), 1502u);
    // By now the other element stands before the entries, since the first round moved them all
    // behind it. It is passed over because it is not an entry, and m1, which the second round did
    // not touch, gives the type.
    EXPECT_EQ(doc.templateType(), "gmailmessage");
}

// An entry sent again as it was is told apart from a changed one, whatever
// its text holds: the catalogue leaves the files alone for the first.
TEST(DataXmlDocument, AMergeTellsAnEntryThatCameAgainAsItWas) {
    struct Case {
        const char* what;
        std::string first;
        std::string again;
        DataXmlDocument::Merged expected;
    };
    // The d of Media is written as \x64 because a plain d after \xA9 would be read as one more
    // digit of the hex escape.
    const std::string accented = "<entry id=\"caf\xC3\xA9\" template=\"M\xC3\xA9\x64ia\"><name>\xC3\xA9</name></entry>";
    // The second case shows what "as it was" means: the newlines between the elements do not
    // count, only what remains once blank text is dropped. A new id is Added even though the rest
    // of the entry is much the same.
    const std::vector<Case> cases = {
        {"the same text", mailEntry("1", "s", "f"), mailEntry("1", "s", "f"), DataXmlDocument::Merged::ReplacedAsItWas},
        {"other blanks between the elements", mailEntry("1", "s", "f"),
         "<entry id=\"1\" template=\"GMailMessage\"><physicalFileName><![CDATA[1.eml]]></physicalFileName>"
         "<subject><![CDATA[s]]></subject><from>f</from><date/></entry>",
         DataXmlDocument::Merged::ReplacedAsItWas},
        {"non-ASCII attributes", accented, accented, DataXmlDocument::Merged::ReplacedAsItWas},
        {"a changed subject", mailEntry("1", "s", "f"), mailEntry("1", "t", "f"), DataXmlDocument::Merged::Replaced},
        {"a new id", mailEntry("1", "s", "f"), mailEntry("2", "s", "f"), DataXmlDocument::Merged::Added},
    };
    for (const auto& c : cases) {
        // One file declares its encoding and the other has no declaration; the answer must be the
        // same for both, above all for the non-ASCII attributes.
        for (const std::string& file : {std::string(DataXmlDocument::kNewFileText), std::string("<ItemData/>")}) {
            DataXmlDocument doc = mustParse(file);
            ASSERT_TRUE(doc.mergeEntry(c.first, nullptr)) << c.what;
            DataXmlDocument::Merged merged = DataXmlDocument::Merged::Added;
            ASSERT_TRUE(doc.mergeParsedEntry(DataXmlDocument::parseEntry(c.again, nullptr), nullptr, &merged));
            EXPECT_EQ(merged, c.expected) << c.what << " in " << file;
        }
    }
}

namespace {

// The bytes libxml2 holds, counted through its memory hooks while an object
// lives; the hooks before are back when it goes.
class XmlMemoryCount {
public:
    // Saves the hooks in place, starts the count at zero and installs its own. Blocks from before
    // are later freed with std::free, which fits as long as they came from malloc, libxml2's
    // default.
    XmlMemoryCount() {
        xmlMemGet(&m_free, &m_malloc, &m_realloc, &m_strdup);
        s_live = 0;
        xmlMemSetup(&release, &allocate, &reallocate, &duplicate);
    }
    // Blocks handed out meanwhile come from malloc as well, so the restored default hooks can free
    // them.
    ~XmlMemoryCount() { xmlMemSetup(m_free, m_malloc, m_realloc, m_strdup); }
    XmlMemoryCount(const XmlMemoryCount&) = delete;
    XmlMemoryCount& operator=(const XmlMemoryCount&) = delete;

    // Bytes allocated since the count began and not freed; blocks from
    // before that are freed meanwhile count below zero.
    static long long live() { return s_live; }

private:
    // Counts the size the allocator really gave, which may be more than was asked for. Asking the
    // same function again on release gives the same number, so no sizes need to be stored.
    static void add(void* block) { s_live += static_cast<long long>(malloc_usable_size(block)); }
    static void* allocate(std::size_t size) {
        void* block = std::malloc(size);
        if (block) add(block);
        return block;
    }
    static void release(void* block) {
        if (!block) return;
        s_live -= static_cast<long long>(malloc_usable_size(block));
        std::free(block);
    }
    static void* reallocate(void* block, std::size_t size) {
        // Read before the call, because after a successful realloc the old block may no longer be
        // touched.
        const long long before = block ? static_cast<long long>(malloc_usable_size(block)) : 0;
        void* moved = std::realloc(block, size);
        // On failure the old block is still valid and still held, so the count stays as it is.
        if (!moved) return nullptr;
        s_live -= before;
        add(moved);
        return moved;
    }
    static char* duplicate(const char* text) {
        const std::size_t size = std::strlen(text) + 1;
        // Goes through allocate so that the copy is counted like other blocks; the size includes
        // the closing zero.
        char* copy = static_cast<char*>(allocate(size));
        if (copy) std::memcpy(copy, text, size);
        return copy;
    }

    // Static because the hooks are plain functions without an object to refer to, and atomic
    // because libxml2 may call them from several threads.
    static inline std::atomic<long long> s_live{0};
    xmlFreeFunc m_free = nullptr;
    xmlMallocFunc m_malloc = nullptr;
    xmlReallocFunc m_realloc = nullptr;
    xmlStrdupFunc m_strdup = nullptr;
};

}  // namespace

// Once a catalogue is read, libxml2 holds nothing of it: a run reads every
// folder's catalogue, and the rebuild of a damaged drive reads them again.
TEST(DataXmlDocument, AReadCatalogueLeavesNothingOfTheFileInLibxml2) {
    struct Case {
        const char* what;
        std::string file;
    };
    std::string large = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData><!-- folder -->";
    for (int i = 0; i < 2000; ++i) large += mailEntry("m" + std::to_string(i), "Subject " + std::to_string(i), "f");
    large += "</ItemData>\n<?after?>";
    const std::vector<Case> cases = {
        {"a new file", std::string(DataXmlDocument::kNewFileText)},
        {"a few entries", "<?xml version=\"1.0\" standalone=\"yes\"?><ItemData>" + mailEntry("1", "a", "b") +
                              mailEntry("2", "c", "d") + "</ItemData>"},
        {"a large folder", large},
    };
    // The first parse sets up what libxml2 keeps for the whole process.
    mustParse(large);
    for (const auto& c : cases) {
        // Worked out before the count begins, so that the tree's own allocations stay out of it.
        const std::string expected = TreeDataXml(c.file).text();
        XmlMemoryCount count;
        // Reads twice so that something kept per read would add up. Each document is a temporary
        // and is gone at the end of its pass, before the count is looked at.
        for (int read = 0; read < 2; ++read) EXPECT_EQ(mustParse(c.file).toString(), expected) << c.what;
        EXPECT_LE(XmlMemoryCount::live(), 0) << c.what << ": bytes libxml2 still holds after two reads";
    }
}
