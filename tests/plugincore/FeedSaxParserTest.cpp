// The feed page reader's libxml2 and expat paths, and a page recorded ahead
// of its reader, against Poco's SAXParser with the same features: a reader
// must see the very same elements, attributes and text, and a page must fail
// with the very same exception.
#include "HeapGrowth.h"

#include "plugincore/FeedSaxParser.h"
#include "plugincore/SaxHandlerBase.h"

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/SAXParser.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Kelvoda_Plugin_Core::parseFeedPage;
using Kelvoda_Plugin_Core::parseSoundFeedPage;
using Kelvoda_Plugin_Core::RecordedFeedPage;
using Kelvoda_Plugin_Core::recordFeedPage;
using Kelvoda_Plugin_Core::SaxHandlerBase;

namespace {

// Every event as a line; adjacent text comes as one line, however the
// parser cut it.
class Recorder : public SaxHandlerBase {
public:
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override {
        if (held) return;
        std::string line = "start " + uri + "|" + localName + "|" + qname;
        for (int i = 0; i < attributes.getLength(); ++i) {
            line += " [" + attributes.getURI(i) + "|" + attributes.getLocalName(i) + "|" + attributes.getQName(i) +
                    "=" + attributes.getValue(i) + " " + attributes.getType(i) + "]";
            // Looked up by name, an attribute is the one at its index.
            if (attributes.getIndex(attributes.getQName(i)) != i) line += " (qname lookup differs)";
            if (attributes.getValue(attributes.getURI(i), attributes.getLocalName(i)) != attributes.getValue(i))
                line += " (name lookup differs)";
        }
        line += " missing='" + attributes.getValue("no-such") + "'";
        events.push_back(line);
        if (throwAt != localName) return;
        const Poco::DataFormatException refused("refused by the reader");
        // Held, the reader's exception does not pass through expat.
        if (!holdFailure) throw refused;
        held = std::make_exception_ptr(refused);
    }
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override {
        if (held) return;
        events.push_back("end " + uri + "|" + localName + "|" + qname);
    }
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
        if (held) return;
        const std::string text(ch + start, static_cast<std::size_t>(length));
        if (!events.empty() && events.back().rfind("text ", 0) == 0)
            events.back() += text;
        else
            events.push_back("text " + text);
    }

    std::vector<std::string> events;
    std::string throwAt;
    // The exception is kept here, and no event taken after it.
    bool holdFailure = false;
    std::exception_ptr held;
};

struct Outcome {
    std::vector<std::string> events;
    std::string thrown;  // class and display text
};

template <typename Parse>
Outcome read(const std::string& page, const std::string& throwAt, Parse parse) {
    Recorder recorder;
    recorder.throwAt = throwAt;
    Outcome outcome;
    try {
        parse(page, recorder);
    } catch (const Poco::Exception& e) {
        outcome.thrown = std::string(e.className()) + ": " + e.displayText();
    }
    outcome.events = recorder.events;
    return outcome;
}

// Poco's SAXParser itself, what the readers must match. The reader's
// exception is held and thrown after the parse, as SAXParser would have
// thrown it, without leaving the parser's memory behind.
Outcome withSaxParser(const std::string& page, const std::string& throwAt = {}) {
    return read(page, throwAt, [](const std::string& text, Recorder& recorder) {
        recorder.holdFailure = true;
        Poco::XML::SAXParser parser;
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        parser.setContentHandler(&recorder);
        parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                           static_cast<Poco::XML::LexicalHandler*>(&recorder));
        try {
            parser.parseString(text);
        } catch (...) {
            if (recorder.held) std::rethrow_exception(recorder.held);
            throw;
        }
        if (recorder.held) std::rethrow_exception(recorder.held);
    });
}

Outcome withFeedReader(const std::string& page, const std::string& throwAt = {}) {
    return read(page, throwAt, [](const std::string& text, Recorder& recorder) { parseFeedPage(text, recorder); });
}

// The libxml2 path alone; taken says whether it kept the page.
Outcome withSoundPath(const std::string& page, const std::string& throwAt, bool& taken) {
    // A reader's exception comes through only from a page the path kept.
    taken = true;
    return read(page, throwAt,
                [&taken](const std::string& text, Recorder& recorder) { taken = parseSoundFeedPage(text, recorder); });
}

const char* const kFeed =
    "<?xml version='1.0' encoding='UTF-8'?>"
    "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:gphoto='http://schemas.google.com/photos/2007'"
    " xmlns:media='http://search.yahoo.com/mrss/' xmlns:gd='http://schemas.google.com/g/2005'>"
    "<link rel='next' type='application/atom+xml' href='https://x.example/feed?start-index=3&amp;max=2'/>"
    "<entry gd:etag='\"p1.0\"'><title>Caf\xC3\xA9 &amp; &#x41;&#66; &lt;b&gt;</title>"
    "<gphoto:id>6000</gphoto:id><summary><![CDATA[<not> & markup]]></summary>"
    "<!-- a comment --><?pi data?>"
    "<media:group><media:content url='https://y.example/a.JPG' type='image/jpeg' medium='image'/>"
    "<media:thumbnail url='https://y.example/t.jpg' height='72'/></media:group>"
    "<plain xmlns=''>unbound <inner attr='v'/> tail</plain>\n  "
    "</entry></feed>";

}  // namespace

TEST(FeedSaxParser, AReaderSeesWhatSaxParserHandsIt) {
    struct Case {
        const char* what;
        std::string page;
        std::string throwAt;
        // Whether the libxml2 path keeps the page (otherwise expat reads it).
        bool sound;
    };
    std::string longText;
    for (int i = 0; i < 400; ++i) longText += "line " + std::to_string(i) + " &amp; &#x263A;\r\n";
    const std::vector<Case> cases = {
        {"a feed page with namespaces, prefixes, entities, CDATA, comments", kFeed, "", true},
        {"no declaration, no namespaces", "<a x='1' y=\"2\"><b>t</b>text<c/></a>", "", true},
        {"an internal entity of the page's own DTD", "<!DOCTYPE a [<!ENTITY e 'expanded'>]><a>&e;</a>", "", false},
        {"an external entity is not read",
         "<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><a>before&x;after</a>", "", false},
        {"a declared ISO-8859-1 page", "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xE9</a>", "", false},
        {"a declared utf-8 page in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", "", true},
        {"a byte order mark", "\xEF\xBB\xBF<a>t</a>", "", true},
        {"text longer than the parsers' pieces, with line ends", "<a>" + longText + "</a>", "", true},
        {"attribute values with references, tabs and line breaks",
         "<a x='1&amp;2&#38;3&#10;4\n5\t6' y=\"&lt;&quot;&apos;\"/>", "", true},
        {"whitespace between elements", "<a>\n  <b/>\n  <c> </c>\n</a>\n", "", true},
        {"tag mismatch", "<feed><entry></feed>", "", false},
        {"undefined entity", "<a>&bogus;</a>", "", false},
        {"cut in the middle", std::string(kFeed).substr(0, 700), "", false},
        {"an unbound prefix", "<a><p:b/></a>", "", false},
        {"one attribute twice through two prefixes", "<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", "", false},
        {"a prefix bound to nothing", "<a xmlns:p=''/>", "", false},
        {"a second root element", "<a/><b/>", "", false},
        {"empty page", "", "", false},
        {"not XML", "{\"feed\": []}", "", false},
        {"bytes that are not UTF-8", "<a>\xFF\xFE</a>", "", false},
        {"the reader refuses an element", kFeed, "content", true},
    };
    const std::shared_ptr<const RecordedFeedPage> otherPage = recordFeedPage("<a>another page</a>");
    ASSERT_NE(otherPage, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome expected = withSaxParser(c.page, c.throwAt);
        const Outcome got = withFeedReader(c.page, c.throwAt);
        EXPECT_EQ(got.thrown, expected.thrown);
        EXPECT_EQ(got.events, expected.events);
        // The readable cases did reach the reader.
        if (expected.thrown.empty()) {
            EXPECT_FALSE(got.events.empty());
        }
        // The libxml2 path serves a page whole or leaves it untouched.
        bool taken = false;
        const Outcome quick = withSoundPath(c.page, c.throwAt, taken);
        EXPECT_EQ(taken, c.sound);
        if (taken) {
            EXPECT_EQ(quick.thrown, expected.thrown);
            EXPECT_EQ(quick.events, expected.events);
        } else {
            EXPECT_TRUE(quick.thrown.empty()) << quick.thrown;
            EXPECT_TRUE(quick.events.empty());
        }
        // Recorded on another thread ahead of the reader: the same events,
        // or nothing recorded for a page left to the other way. A recording
        // of another page is not used.
        std::shared_ptr<const RecordedFeedPage> recorded;
        std::thread([&] { recorded = recordFeedPage(c.page); }).join();
        EXPECT_EQ(recorded != nullptr, c.sound);
        for (const RecordedFeedPage* used : {recorded.get(), otherPage.get()}) {
            const Outcome served = read(c.page, c.throwAt, [used](const std::string& text, Recorder& recorder) {
                parseFeedPage(text, recorder, used);
            });
            EXPECT_EQ(served.thrown, expected.thrown);
            EXPECT_EQ(served.events, expected.events);
        }
    }
}

// A reader's exception is thrown once the parse has ended, with the events
// before it as SAXParser hands them; thrown through expat, it would leave the
// parser's memory behind on every refused page.
TEST(FeedSaxParser, AReadersExceptionWaitsForTheParseAndLeavesNothingBehind) {
    using Kelvoda_Plugin_Core::parseWithSaxParser;
    struct Case {
        const char* what;
        std::string page;
        std::string throwAt;
        std::function<void(const std::string&, Recorder&)> parse;
    };
    const std::vector<Case> cases = {
        {"SAXParser's reading", kFeed, "entry",
         [](const std::string& text, Recorder& recorder) { parseWithSaxParser(text, &recorder, &recorder); }},
        {"a page declaring another encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><a><b>caf\xE9</b><c/></a>",
         "b", [](const std::string& text, Recorder& recorder) { parseFeedPage(text, recorder); }},
        {"a page refused after the reader's exception", "<a><b>t</b><c></a>", "b",
         [](const std::string& text, Recorder& recorder) { parseWithSaxParser(text, &recorder, &recorder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome expected = withSaxParser(c.page, c.throwAt);
        ASSERT_NE(expected.thrown, "");
        const Outcome got = read(c.page, c.throwAt, c.parse);
        EXPECT_EQ(got.thrown, expected.thrown);
        EXPECT_EQ(got.events, expected.events);
        // Some 10 KB each if the parser were lost: 2 MB over 200 pages.
        const long long grown = heapGrowth(200, [&] { read(c.page, c.throwAt, c.parse); });
        EXPECT_LT(grown, 200 * 1024) << grown << " bytes left behind by 200 refused pages";
    }
}

// The next link as the page's head writes it; empty where the scan cannot
// be sure of it, so that no wrong page is asked for ahead.
TEST(FeedSaxParser, TheNextLinkIsReadFromThePagesHead) {
    const std::string entry = "<entry><link rel='next' href='https://h/inside-entry'/></entry>";
    const std::string feed = "<feed xmlns='http://www.w3.org/2005/Atom'>";
    struct Case {
        const char* what;
        std::string page;
        std::string hint;
    };
    const std::vector<Case> cases = {
        {"as the service writes it",
         feed + "<link rel='self' href='https://h/f?start-index=1'/>\n" +
             "<link rel='next' type='application/atom+xml' href='https://h/f?a=1&amp;start-index=101'/>" + entry +
             "</feed>",
         "https://h/f?a=1&start-index=101"},
        {"double quotes, href first, spaces around =",
         feed + "<link href = \"https://h/n?x=&#38;&#x26;&lt;\" rel = \"next\" />" + entry, "https://h/n?x=&&<"},
        {"only a previous link", feed + "<link rel='previous' href='https://h/p'/>" + entry, ""},
        {"a next link inside an entry only", feed + entry + "<link rel='next' href='https://h/late'/>", ""},
        {"no entries at all", feed + "<link rel='next' href='https://h/n'/></feed>", "https://h/n"},
        {"a longer element name is no link", feed + "<linked rel='next' href='https://h/n'/>" + entry, ""},
        {"an entity declared elsewhere", feed + "<link rel='next' href='https://h/&e;'/>" + entry, ""},
        {"a character beyond ASCII", feed + "<link rel='next' href='https://h/&#x263A;'/>" + entry, ""},
        {"a reference left open", feed + "<link rel='next' href='https://h/&amp'/>" + entry, ""},
        {"a value left open", feed + "<link rel='next' href='https://h/n", ""},
        {"an empty page", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Kelvoda_Plugin_Core::peekNextLink(c.page), c.hint);
    }
}
