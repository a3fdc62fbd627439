// The culture texts put into an item entry's chosen elements: the entry is
// parsed once and the tokens replaced in its parsed texts where that gives
// the bytes of the way through the text (each chosen element written out,
// its tokens replaced, parsed again), which stands here as the yardstick.
#include "common/CreatingFromXML.h"
#include "common/DataXmlDocument.h"
#include "common/SafeXmlReader.h"
#include "plugincore/PluginChannelServer.h"
#include "plugincore/Template.h"

#include <gtest/gtest.h>

#include <libxml/xmlsave.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Kelvoda_Plugin_Core::PluginChannelServer;

namespace {

using Texts = PluginChannelServer::LanguageResources;

// Accepts null, so callers can pass a parent without checking it. libxml2 keeps the prefix apart
// from the name, so "m:thumbnail" matches "thumbnail" as well.
bool named(const xmlNode* node, std::string_view name) {
    return node && node->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(node->name);
}

// Searches the node, its following siblings and everything beneath them for a thumbnail or source
// at attachments/attachment. The grandparent is looked at only once the parent has proved to be an
// attachment element, so that parent pointer is not null when it is followed.
bool anyAttachmentPicture(const xmlNode* node) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if ((named(node, "thumbnail") || named(node, "source")) && named(node->parent, "attachment") &&
            named(node->parent->parent, "attachments"))
            return true;
        if (anyAttachmentPicture(node->children)) return true;
    }
    return false;
}

// Serialises one element with its subtree as UTF-8, without an XML declaration, so the text can be
// parsed again as an element and compared byte for byte.
std::string written(xmlNode* node) {
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    xmlSaveTree(save, node);
    // Closing flushes the save context into the buffer. Reading the content before this could give
    // a cut-off text.
    xmlSaveClose(save);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                    static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return out;
}

// Tokens are applied one after another in the table's order, each to the result of the one before,
// so a value can complete a later token. With AA_1 to "BB_" followed by BB_2 to "done", "AA_12"
// becomes "BB_2" and then "done".
std::string replaced(const Texts& texts, std::string out) {
    for (const auto& [token, value] : texts) {
        // An empty token would be found at every position, and the loop below would not end.
        if (token.empty()) continue;
        // The search goes on behind the inserted value, so a value that contains its own token is
        // not replaced again.
        for (auto at = out.find(token); at != std::string::npos; at = out.find(token, at + value.size()))
            out.replace(at, token.size(), value);
    }
    return out;
}

// The yardstick: every chosen element written out, its tokens replaced and
// parsed again; one that no longer parses stays as it was.
std::optional<std::string> throughText(const Texts& texts, const std::string& entry) {
    // An entry that is not well-formed gives no result, and the code under test has to answer the
    // same way.
    XmlDocPtr doc = SafeXmlReader::readDocument(entry, SafeXmlReader::Options{}, nullptr);
    if (!doc) return std::nullopt;
    static const std::vector<std::string_view> kChosen = {"dateTaken",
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
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // Decided once, before the loop changes the tree. It selects the whole attachments element, so
    // other tokens in it, such as one in an href, are replaced along with the picture's.
    const bool attachments = anyAttachmentPicture(root);
    // Only direct children of the entry are chosen. Anything deeper is replaced as part of the
    // text of its chosen ancestor, whatever its own name.
    for (xmlNode* child = root->children; child;) {
        // Fetched first, because the child may be unlinked and freed before the loop moves on.
        xmlNode* next = child->next;
        bool chosen = named(child, "comments") || (attachments && named(child, "attachments"));
        for (auto name : kChosen) chosen = chosen || named(child, name);
        if (chosen) {
            const std::string text = written(child);
            const std::string localised = replaced(texts, text);
            // A text without a token is not parsed again, so its element keeps its exact form. A
            // null result, from an unchanged text or from one that no longer parses, leaves the
            // child in place.
            XmlNodePtr parsed = localised == text ? nullptr
                                                  : CreatingFromXML::elementWithXMLString(
                                                        localised, CreatingFromXML::kPreserveAll, nullptr);
            // The parsed element belongs to its own smart pointer and is freed with it, so a deep
            // copy made for this document goes into the tree.
            if (xmlNode* copy = parsed ? xmlDocCopyNode(parsed.get(), doc.get(), 1) : nullptr) {
                // xmlReplaceNode() only unlinks the old node, so it has to be freed separately.
                xmlReplaceNode(child, copy);
                xmlFreeNode(child);
            }
        }
        child = next;
    }
    return written(root);
}

const std::string kThumbnails = "26721A28-718C-4796-A52E-13C0E252F97C_Thumbnail";
const std::string kPhotos = "E8831181-2BEE-4ef6-B311-72E832B2F4FC_Photos";

// Entries as the plug-ins and their services hand them in, and some no
// service sends but an entry may hold.
std::vector<std::pair<std::string, std::string>> entries() {
    // Holds two tokens in one path. With the shipped table it becomes
    // "Photos/Thumbnails/IMG_0001.JPG".
    const std::string pictures = kPhotos + "/" + kThumbnails + "/IMG_0001.JPG";
    // The media entry has to stay first, because a test takes it with front(). Its title holds a
    // token although title is not a chosen element, which shows that the pass leaves other
    // elements alone.
    return {
        {"a media entry in CDATA",
         "<entry id=\"5738\" template=\"Media\">\n<physicalFileName><![CDATA[" + kPhotos +
             "/IMG_0001.JPG]]></physicalFileName>\n<name><![CDATA[IMG_0001]]></name>\n<thumbnail><![CDATA[" + pictures +
             "]]></thumbnail>\n<dateTaken><![CDATA[MONTH_JAN 5, 2011]]></dateTaken>\n<title><![CDATA[" + kPhotos +
             "]]></title>\n</entry>"},
        {"untidy titles", "<entry id=\"u\" template=\"Media\"><name>  Summer\t" + kPhotos +
                              " \n IMG_0002.jpeg  </name><name><![CDATA[ MONTH_JAN.JPG. ]]></name>"
                              "<physicalFileName>Untitled..PNG</physicalFileName></entry>"},
        {"markup characters", "<entry id=\"m\" template=\"File\"><name>Tom &amp; Jerry &lt;" + kPhotos +
                                  "&gt; \"q\" 'a' &amp;TOKEN_A; amp lt gt quot</name>"
                                  "<icon label=\"a &quot;TOKEN_A&quot; &lt;b&gt; &amp;amp x&#10;y&#9;z\">" +
                                  kThumbnails +
                                  "</icon><date><![CDATA[a]]]]><![CDATA[>TOKEN_A]]></date>"
                                  "<sourceLink>http://x.example/?a=1&amp;b=TOKEN_A#f</sourceLink></entry>"},
        {"non-ASCII", "<entry id=\"n\" template=\"Media\"><name lang=\"Zürich " + kPhotos +
                          "\">Zürich 東京 MONTH_JAN &#233;t&#xE9; &#x1F600;</name><thumbnail>é" + kThumbnails +
                          "é</thumbnail><coverImage attr=\"E9 xE9\">xE9 13</coverImage></entry>"},
        {"empty fields",
         "<entry id=\"e\" template=\"Media\"><name/><thumbnail></thumbnail><date><![CDATA[]]></date>"
         "<dateTaken> </dateTaken><icon label=\"\"/><physicalFileName>TOKEN_D</physicalFileName>"
         "<createdDate><![CDATA[TOKEN_D]]></createdDate><coverImage a=\"TOKEN_D\">x</coverImage></entry>"},
        {"tokens in names",
         "<entry id=\"t\"><name TOKEN_A=\"TOKEN_A\">TOKEN_A</name><icon><TOKEN_A>TOKEN_A</TOKEN_A></icon>"
         "<date><name>name</name></date></entry>"},
        {"comments, instructions and carriage returns", "<entry id=\"c\"><name><!-- " + kPhotos + " -->x<?pi " +
                                                            kPhotos + "?>TOKEN_A</name><icon>a&#13;" + kPhotos +
                                                            "&#13;\nb</icon></entry>"},
        {"namespaces", "<entry id=\"s\" xmlns:m=\"urn:m\"><m:thumbnail>" + kThumbnails +
                           "</m:thumbnail><name xmlns=\"urn:d\">" + kPhotos + "</name><thumbnail m:a=\"" + kPhotos +
                           "\">" + kPhotos + "</thumbnail></entry>"},
        {"attachments and comments", "<entry id=\"w\" template=\"Post\"><attachments><attachment><thumbnail><![CDATA[" +
                                         kThumbnails + "/a.jpg]]></thumbnail><href>" + kPhotos +
                                         "</href></attachment></attachments>\n"
                                         "<comments><comment><date><![CDATA[MONTH_JAN 1]]></date><text>" +
                                         kPhotos + " &amp; TOKEN_A</text></comment></comments></entry>"},
        {"chained texts", "<entry id=\"h\"><name>AA_1 AA_12 BB_2</name><date><![CDATA[xAA_1x]]></date></entry>"},
        {"not well-formed", "<entry><name>" + kPhotos + "</entry>"},
    };
}

// The kind of table the application ships: names, month names, and texts
// that can stand in place.
Texts shippedKind() {
    // A token also matches inside a longer word: with AA_1 in this table, "AA_1 AA_12 BB_2"
    // becomes "My Photos My Photos2 BB_2".
    return {{kThumbnails, "Thumbnails"},
            {kPhotos, "Photos"},
            {"MONTH_JAN", "janv."},
            {"TOKEN_A", "写真 ü"},
            {"AA_1", "My Photos"}};
}

// Runs every entry against every table and asks for the yardstick's bytes, so a shortcut taken on
// the parsed texts must give way wherever it would differ from replacing in the written text.
TEST(CulturedEntry, HasTheBytesOfTheWayThroughTheTextForEveryTable) {
    // Each table aims at a spot where replacing in parsed text and in written text can part.
    // "<b>bold</b>" becomes an element when parsed again, but stays text inside CDATA. "Beta & Co"
    // outside CDATA no longer parses, so that element stays as it was. The token "name" also hits
    // the tags, and "amp" hits the reference &amp;.
    const std::vector<std::pair<std::string, Texts>> tables = {
        {"the shipped kind", shippedKind()},
        {"texts with markup, \"]\" or nothing",
         {{kPhotos, "Beta & Co"}, {"TOKEN_A", "<b>bold</b>"}, {"MONTH_JAN", "x]]"}, {"TOKEN_D", ""}}},
        {"a text with a control character", {{kPhotos, "a\tb"}, {"TOKEN_A", "Alpha"}}},
        {"tokens that are names or parts of references",
         {{"amp", "AMP"}, {"name", "NAME"}, {"E9", "e9"}, {"13", "thirteen"}, {"DATA", "data"}, {"TOKEN_A", "A"}}},
        {"texts that make the next token", {{"AA_1", "BB_"}, {"BB_2", "done"}, {kPhotos, "AA_"}}},
        {"a token of other characters", {{"TOKEN A", "spaced"}, {kPhotos, "Photos"}}},
        {"no texts", {}},
    };
    PluginChannelServer server;
    for (const auto& [tableName, texts] : tables) {
        server.setLanguageResources(texts);
        for (const auto& [entryName, entry] : entries()) {
            const std::optional<std::string> expected = throughText(texts, entry);
            const std::optional<std::string> cultured = server.culturedDataXMLValue(entry);
            // Both sides are optionals, so the entry that is not well-formed is compared too:
            // neither side may hold a value.
            EXPECT_EQ(cultured, expected) << tableName << ", " << entryName;
        }
    }
    // The shipped kind is replaced: the comparison is not between two
    // untouched copies.
    server.setLanguageResources(tables.front().second);
    const auto media = server.culturedDataXMLValue(entries().front().second);
    ASSERT_TRUE(media);
    EXPECT_NE(media->find("<thumbnail><![CDATA[Photos/Thumbnails/IMG_0001.JPG]]></thumbnail>"), std::string::npos)
        << *media;
    // Title is not among the chosen elements, so its token must come through untouched.
    EXPECT_NE(media->find("<title><![CDATA[" + kPhotos + "]]></title>"), std::string::npos) << *media;
}

// The channel leaves the pass out for an entry that holds no token: what the
// catalogue stores from the entry as it is must then be what it stores from
// the pass's output, for untidy entries too (blanks, CDATA, references,
// comments, namespaces, empty fields). Written out once more, the same text.
TEST(CulturedEntry, TheCatalogueStoresAnEntryThePassLeavesAsItWouldStoreThePasssOutput) {
    PluginChannelServer server;
    // Neither table can change a text: the first has a token that none of the entries holds, the
    // second is empty. What differs between the two documents can then only come from parsing and
    // writing the entry.
    for (const Texts& texts : {Texts{{"ZZ_NOT_IN_ANY_ENTRY", "x"}}, Texts{}}) {
        server.setLanguageResources(texts);
        for (const auto& [entryName, entry] : entries()) {
            const std::optional<std::string> cultured = server.culturedDataXMLValue(entry);
            if (!cultured) continue;  // not well-formed: stored as it is either way
            std::optional<DataXmlDocument> asItIs = DataXmlDocument::parse(DataXmlDocument::kNewFileText, nullptr);
            // A copy of the fresh document, so both sides start from the same state and differ
            // only in what is merged.
            std::optional<DataXmlDocument> throughThePass = asItIs;
            ASSERT_TRUE(asItIs->mergeEntry(entry, nullptr)) << entryName;
            ASSERT_TRUE(throughThePass->mergeEntry(*cultured, nullptr)) << entryName;
            // The documents are compared as written text, so differences in blanks, CDATA or
            // references would show as well as differences in values.
            EXPECT_EQ(asItIs->toString(), throughThePass->toString()) << entryName;
        }
    }
}

// The channel hands the pass's parsed entry to the catalogue instead of its
// text, parsed without blank text between elements: what the catalogue
// stores from it must be what it stores from the pass's text once a reread
// of the file drops those blanks, for every table and every untidy entry
// (and once settled by the next entry too). The text that goes with the
// element (the journal's) stores as the element does.
TEST(CulturedEntry, TheCatalogueStoresThePasssElementAsItStoresThePasssText) {
    const std::vector<Texts> tables = {
        {{kThumbnails, "Thumbnails"}, {kPhotos, "Photos"}, {"MONTH_JAN", "janv."}, {"TOKEN_A", "写真 ü"}},
        {{kPhotos, "Beta & Co"}, {"TOKEN_A", "<b>bold</b>"}, {"MONTH_JAN", "x]]"}, {"TOKEN_D", ""}},
        {{kPhotos, "a\tb"}, {"TOKEN_A", "Alpha"}},
        {},
    };
    PluginChannelServer server;
    // Merged later as a second entry with an id of its own, to see that the documents still agree
    // after another change.
    const std::string next = "<entry id=\"next\" template=\"Media\"><name>n</name></entry>";
    for (const Texts& texts : tables) {
        server.setLanguageResources(texts);
        for (const auto& [entryName, entry] : entries()) {
            // Yields the parsed element and the text that goes with it. Below, both are stored and
            // held against the separate text of culturedDataXMLValue().
            std::optional<PluginChannelServer::CulturedEntry> cultured = server.culturedEntry(entry);
            if (!cultured) continue;  // not well-formed: stored as it is
            ASSERT_TRUE(cultured->element) << entryName;
            const std::optional<std::string> passText = server.culturedDataXMLValue(entry);
            ASSERT_TRUE(passText) << entryName;
            // Three equal documents, one for each route: the pass's text, the text that goes with
            // the element, and the element itself.
            std::optional<DataXmlDocument> fromText = DataXmlDocument::parse(DataXmlDocument::kNewFileText, nullptr);
            std::optional<DataXmlDocument> fromJournalText = fromText;
            std::optional<DataXmlDocument> fromElement = fromText;
            std::string error;
            ASSERT_TRUE(fromText->mergeEntry(*passText, &error)) << entryName << ": " << error;
            ASSERT_TRUE(fromJournalText->mergeEntry(cultured->text, &error)) << entryName << ": " << error;
            // The element is moved into acceptEntry() and from there into the merge, so it can be
            // stored only once. A null result means it was refused, with the reason in error, and
            // must not reach the merge.
            XmlNodePtr element = DataXmlDocument::acceptEntry(std::move(cultured->element), &error);
            ASSERT_TRUE(element) << entryName << ": " << error;
            ASSERT_TRUE(fromElement->mergeParsedEntry(std::move(element), &error)) << entryName << ": " << error;
            // The document built from the text may still hold blanks between elements, which the
            // element's document lacks. Writing it out and parsing it again removes that
            // difference, so the element is compared with the reread document and not with
            // fromText itself.
            const std::optional<DataXmlDocument> reread = DataXmlDocument::parse(fromText->toString(), &error);
            ASSERT_TRUE(reread) << entryName << ": " << error;
            EXPECT_EQ(fromElement->toString(), reread->toString()) << entryName;
            EXPECT_EQ(fromJournalText->toString(), fromElement->toString()) << entryName;
            // Goes over pointers so that the three documents themselves are changed and not copies
            // of them.
            for (auto* document : {&fromText, &fromJournalText, &fromElement})
                ASSERT_TRUE((*document)->mergeEntry(next, nullptr));
            // Now compared with fromText directly, without a reread: after the next entry is
            // merged, the blanks must no longer make a difference.
            EXPECT_EQ(fromElement->toString(), fromText->toString()) << entryName;
            EXPECT_EQ(fromJournalText->toString(), fromText->toString()) << entryName;
        }
    }
}

// Entries as the item templates write them, with values of every kind: the
// tidy reading takes most of them, and the rest go to the parser.
// The templates' own line writers.
struct Template : Kelvoda_Plugin_Core::Template {
    using Kelvoda_Plugin_Core::Template::elementLine;
    using Kelvoda_Plugin_Core::Template::openingLine;
    using Kelvoda_Plugin_Core::Template::Treatment;
};

// Builds 48 entries, 16 values times three ids, then adds one tidy entry by hand and a set of
// untidy ones. The start of each name matters: the test below recognises "template entry" and
// "untidy: " and expects different things of them.
std::vector<std::pair<std::string, std::string>> templateEntries() {
    // Mixes tokens with what makes reading by hand hard: markup characters, "]]" and "]]>" (which
    // cannot stand in one CDATA section), empty and blank texts, line ends and letters outside
    // ASCII.
    const std::vector<std::string> values = {"IMG_0001.JPG",
                                             kPhotos + "/" + kThumbnails + "/a.jpg",
                                             "MONTH_JAN 5, 2011",
                                             "Zürich 東京 😀",
                                             "Tom & Jerry",
                                             "<b>bold</b> \"q\" 'a'",
                                             "x]]",
                                             "a]]>b",
                                             "",
                                             "   ",
                                             "line\nbreak",
                                             "tab\there",
                                             "cr\r\nlf",
                                             "TOKEN_A",
                                             "AA_1 AA_12",
                                             "é" + kThumbnails + "é"};
    // Holds chosen elements, subject as one that is not chosen, and comments, which the yardstick
    // above picks in every entry.
    const std::vector<std::string> fields = {"physicalFileName", "name", "thumbnail", "date", "subject", "comments"};
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t v = 0; v < values.size(); ++v) {
        // The ids go into an attribute, where other rules hold than in the elements: a plain one,
        // one with a non-ASCII letter and one with a markup character.
        for (const std::string& id : {std::string("5738"), std::string("ü-") + std::to_string(v), std::string("a&b")}) {
            std::string entry = Template::openingLine(id, "GMailMessage");
            for (std::size_t f = 0; f < fields.size(); ++f) {
                // The start moves on with v and wraps around, so each value comes to stand in each
                // field. For v = 15 the six fields take the values 15, 0, 1, 2, 3 and 4.
                const std::string& value = values[(v + f) % values.size()];
                // Fields at odd places (name, date, comments) are written trimmed and the others
                // as they are, so both treatments meet every value.
                entry += Template::elementLine(fields[f], value,
                                               f % 2 ? Template::Treatment::Trimmed : Template::Treatment::None);
            }
            entry += "</entry>";
            out.emplace_back("template entry " + std::to_string(v) + " with id " + id, entry);
        }
    }
    // Carries neither of the two name prefixes, so the test does not demand that it is read by
    // hand. If it is, the result must match the parser's.
    out.emplace_back("hand-made tidy",
                     "  <entry id=\"1\" template=\"Media\">\n\t<name>plain</name> <date/>"
                     "<icon></icon>\n<name><![CDATA[" +
                         kPhotos + "]]></name></entry>");
    // Each departs from the tidy form in one way, such as a namespace, a repeated attribute,
    // single quotes, a nested element, a reference, blank text, a wrong end tag, text after the
    // entry or a cut-off UTF-8 sequence. Some are well-formed and some are not, but the reading by
    // hand has to decline them all.
    for (const char* untidy :
         {"<entry id=\"1\" xmlns=\"urn:d\"><name>x</name></entry>", "<entry id=\"1\" id=\"2\"><name>x</name></entry>",
          "<entry id='1'><name>x</name></entry>", "<entry id=\"1\"><name a=\"b\">x</name></entry>",
          "<entry id=\"1\"><name>x<b/></name></entry>", "<entry id=\"1\"><name>a&amp;b</name></entry>",
          "<entry id=\"1\"><name> </name></entry>", "<entry id=\"1\">\n</entry>",
          "<entry id=\"1\"><name>x</nam></entry>", "<entry id=\"1\"><name><![CDATA[]]></name></entry>",
          "<entry id=\"1\"><name>x</name></entry>trailing",
          "<?xml version=\"1.0\"?><entry id=\"1\"><name>x</name></entry>", "<entry id=\"1\"><name>\xC3</name></entry>"})
        out.emplace_back(std::string("untidy: ") + untidy, untidy);
    return out;
}

// The tidy reading does by hand what the parser's way does: for every table
// and every entry it takes, the catalogue stores its element, its text and
// the parser's element alike (and once settled by the next entry), and what
// it stores holds the tidy text as it is.
TEST(CulturedEntry, ATidyEntryReadByHandIsStoredAsThroughTheParser) {
    // The token "ame" lies inside the element names "name" and "physicalFileName", so replacing in
    // the text would alter tags as well as values.
    const std::vector<std::pair<std::string, Texts>> tables = {
        {"the shipped kind", shippedKind()},
        {"texts that cannot stand in place", {{kPhotos, "Beta & Co"}, {"TOKEN_A", "<b>bold</b>"}}},
        {"a token in an element's name", {{"ame", "X"}, {"MONTH_JAN", "janv."}}},
        {"no texts", {}},
    };
    std::vector<std::pair<std::string, std::string>> all = entries();
    for (auto& entry : templateEntries()) all.push_back(std::move(entry));
    PluginChannelServer server;
    const std::string next = "<entry id=\"next\" template=\"Media\"><name>n</name></entry>";
    int tidyInShippedKind = 0;
    for (const auto& [tableName, texts] : tables) {
        server.setLanguageResources(texts);
        for (const auto& [entryName, entry] : all) {
            SCOPED_TRACE(tableName + ", " + entryName);
            // Both readings get the same entry and table. An empty tidy result means the reading
            // by hand declined, which is allowed except where the checks below demand otherwise.
            std::optional<PluginChannelServer::CulturedEntry> tidy = server.culturedTidyEntry(entry);
            std::optional<PluginChannelServer::CulturedEntry> parsed = server.culturedParsedEntry(entry, true);
            // A prefix test on the name, since rfind() with position 0 looks only at the start.
            if (entryName.rfind("untidy: ", 0) == 0) {
                EXPECT_FALSE(tidy);
            }
            // A template's entry is read by hand unless it holds a carriage
            // return, an empty or split CDATA section or a reference.
            const bool plain = entry.find('\r') == std::string::npos && entry.find('&') == std::string::npos &&
                               entry.find("<![CDATA[]]>") == std::string::npos &&
                               entry.find("]]><![CDATA[") == std::string::npos;
            // Demanded only for the shipped table, because the texts or tokens of others may rule
            // out replacing in place. The search for '&' is wider than references: it also leaves
            // out entries with an ampersand inside CDATA, for which either outcome is accepted.
            if (entryName.rfind("template entry", 0) == 0 && plain && tableName == "the shipped kind") {
                EXPECT_TRUE(tidy);
                ++tidyInShippedKind;
            }
            // Nothing to compare when the reading by hand declined, as the entry then goes to the
            // parser.
            if (!tidy) continue;
            // The reading by hand must not accept an entry that the parser refuses.
            ASSERT_TRUE(parsed) << "a tidy entry parses";
            std::string error;
            std::optional<DataXmlDocument> fromParsed = DataXmlDocument::parse(DataXmlDocument::kNewFileText, nullptr);
            std::optional<DataXmlDocument> fromTidy = fromParsed;
            std::optional<DataXmlDocument> fromTidyText = fromParsed;
            // The elements are moved out of both results here and in the next merge, so afterwards
            // only their texts may be used. The two checks that follow read nothing but
            // tidy->text.
            ASSERT_TRUE(
                fromParsed->mergeParsedEntry(DataXmlDocument::acceptEntry(std::move(parsed->element), &error), &error))
                << error;
            ASSERT_TRUE(
                fromTidy->mergeParsedEntry(DataXmlDocument::acceptEntry(std::move(tidy->element), &error), &error))
                << error;
            ASSERT_TRUE(fromTidyText->mergeEntry(tidy->text, &error)) << error;
            EXPECT_EQ(fromTidy->toString(), fromParsed->toString());
            EXPECT_EQ(fromTidyText->toString(), fromParsed->toString());
            // The text that goes with the element has to appear in the stored document byte for
            // byte, not merely with the same meaning.
            EXPECT_NE(fromParsed->toString().find(tidy->text), std::string::npos) << tidy->text;
            // Another entry is merged into all three, so that differences which show only when a
            // document is changed again come out as well.
            for (auto* document : {&fromParsed, &fromTidy, &fromTidyText})
                ASSERT_TRUE((*document)->mergeEntry(next, nullptr));
            EXPECT_EQ(fromTidy->toString(), fromParsed->toString());
            EXPECT_EQ(fromTidyText->toString(), fromParsed->toString());
        }
    }
    // Keeps the test from passing emptily: if the filter let hardly any template entry through,
    // the demand above would seldom be made and nobody would notice.
    EXPECT_GE(tidyInShippedKind, 4) << "template entries without those";
}

}  // namespace
