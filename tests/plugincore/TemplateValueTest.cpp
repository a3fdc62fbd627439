// How every kind writes its values: CDATA sections that no value can close
// early, attribute values, and characters an XML document cannot hold.
#include "plugincore/ContactTemplate.h"
#include "plugincore/MediaTemplate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;

namespace {

// A raw value and its written form, shared by the tests for CDATA, line breaks and attributes.
struct ValueCase {
    std::string name;
    std::string value;
    std::string written;  // what stands between <name> and </name>
};

// Gives back what stands inside the name element with its CDATA marks, so the splitting into
// sections can be compared too.
std::string nameElementOf(const std::string& value) {
    ContactTemplate t;
    t.setName(value);
    const std::string text = t.toString();
    const std::string open = "\n<name>";
    // The next tag belongs to the search text because a value may itself contain "</name>". With
    // the short form, the case "</name></entry>" would be cut too early.
    const std::string close = "</name>\n<thumbnail>";
    const auto from = text.find(open);
    const auto to = text.find(close);
    // Returns a telling text that matches no case, instead of calling substr with a position that
    // was not found.
    if (from == std::string::npos || to == std::string::npos) return "<no name element in " + text + ">";
    return text.substr(from + open.size(), to - from - open.size());
}

}  // namespace

// Inside a section only its end mark needs care. In "a]]>b" the "]]" stays in the first section
// and the ">" opens the next one, so a parser joins them back to the same text.
TEST(TemplateValues, ElementValuesStandInCdataSections) {
    // Bytes that are not valid UTF-8 are replaced one by one, so the two bytes C0 AF give two
    // U+FFFD. Control characters are dropped before trimming: "Ann \x07" first becomes "Ann " and
    // then "Ann". Some literals are split because a hex escape would swallow a following digit or
    // a letter from a to f.
    const std::vector<ValueCase> cases{
        {"plain", "Ann", "<![CDATA[Ann]]>"},
        {"empty", "", "<![CDATA[]]>"},
        {"blanks only stay", "   ", "<![CDATA[   ]]>"},
        {"blanks around go", "  Ann Lee  ", "<![CDATA[Ann Lee]]>"},
        {"tabs around stay", "\tAnn\t", "<![CDATA[\tAnn\t]]>"},
        {"markup characters unescaped", "<b>Tom & \"Jerry\"</b> 'x'", "<![CDATA[<b>Tom & \"Jerry\"</b> 'x']]>"},
        {"an entity text stays as text", "&amp; &#60;", "<![CDATA[&amp; &#60;]]>"},
        {"section end inside", "a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"section end alone", "]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
        {"section end twice", "x]]>y]]>z", "<![CDATA[x]]]]><![CDATA[>y]]]]><![CDATA[>z]]>"},
        {"section ends back to back", "]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {"three brackets", "]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
        {"brackets without the end", "]] > ]", "<![CDATA[]] > ]]]>"},
        {"a section start inside", "<![CDATA[x", "<![CDATA[<![CDATA[x]]>"},
        {"closing tags inside", "</name></entry>", "<![CDATA[</name></entry>]]>"},
        {"non-ASCII kept", "Zo\xC3\xAB \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\x89",
         "<![CDATA[Zo\xC3\xAB \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\x89]]>"},
        {"line breaks kept in a trimmed-only field", "a\r\nb\nc", "<![CDATA[a\r\nb\nc]]>"},
        {"control characters dropped",
         std::string("a\x01"
                     "b\x1F"
                     "c") +
             '\0' + "d",
         "<![CDATA[abcd]]>"},
        {"blank after a dropped control is trimmed", "Ann \x07", "<![CDATA[Ann]]>"},
        {"Latin-1 byte becomes U+FFFD", "caf\xE9", "<![CDATA[caf\xEF\xBF\xBD]]>"},
        {"overlong form becomes U+FFFD per byte", "\xC0\xAF", "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
        {"encoded surrogate becomes U+FFFD per byte", "\xED\xA0\x80",
         "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
        {"cut sequence at the end", "ok\xE6\x9D", "<![CDATA[ok\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
        {"U+FFFE and U+FFFF dropped",
         "a\xEF\xBF\xBE"
         "b\xEF\xBF\xBF",
         "<![CDATA[ab]]>"},
        {"largest code point kept", "\xF4\x8F\xBF\xBF", "<![CDATA[\xF4\x8F\xBF\xBF]]>"},
        {"beyond U+10FFFF becomes U+FFFD", "\xF4\x90\x80\x80",
         "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nameElementOf(c.value), c.written);
    }
}

TEST(TemplateValues, LineBreaksBecomeMarkersBeforeTrimming) {
    // CR LF is one break, but LF CR is two, and CR CR LF is a lone CR followed by a CR LF, so also
    // two. The marker at the end of " one\n" is text by then and is not trimmed.
    const std::vector<ValueCase> cases{
        {"CR LF", "one\r\ntwo", "<![CDATA[one~~two]]>"},
        {"LF", "one\ntwo", "<![CDATA[one~~two]]>"},
        {"CR", "one\rtwo", "<![CDATA[one~~two]]>"},
        {"LF CR gives two", "one\n\rtwo", "<![CDATA[one~~~~two]]>"},
        {"CR CR LF gives two", "one\r\r\ntwo", "<![CDATA[one~~~~two]]>"},
        {"break at the end stays as a marker", " one\n", "<![CDATA[one~~]]>"},
        {"markers and the section end", "a\n]]>", "<![CDATA[a~~]]]]><![CDATA[>]]>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaTemplate t;
        t.setDescription(c.value);
        const std::string text = t.toString();
        // The neighbouring tags and line breaks are part of the search, so an additional marker on
        // either side fails the case.
        EXPECT_NE(text.find("\n<caption>" + c.written + "</caption>\n"), std::string::npos) << text;
    }
}

TEST(TemplateValues, IdIsAnAttributeValue) {
    // "&", "<" and the double quote are escaped, while ">" and the apostrophe can stay in a value
    // held in double quotes. Tabs and line breaks become references because an XML parser would
    // turn the bare characters into blanks when it reads an attribute.
    const std::vector<ValueCase> cases{
        {"plain", "42", "42"},
        {"blanks around go", " 42 ", "42"},
        {"blanks only stay", "   ", "   "},
        {"ampersand", "a&b", "a&amp;b"},
        {"less-than", "<x>", "&lt;x>"},
        {"double quote", "say \"hi\"", "say &quot;hi&quot;"},
        {"apostrophe stays", "it's", "it's"},
        {"a closing tag cannot appear", "</entry>x", "&lt;/entry>x"},
        {"no CDATA in attributes", "]]>", "]]>"},
        {"tab and line breaks as references", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        {"non-ASCII kept", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {"control character dropped",
         "4\x02"
         "2",
         "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContactTemplate t;
        t.setID(c.value);
        const std::string text = t.toString();
        // Compares the first line with its line break. A break inside the id is written as a
        // reference, so the first real one ends the entry tag.
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), "<entry id=\"" + c.written + "\" template=\"Contact\">\n");
    }
}

// No trimming, escaping or CDATA is applied here: "a&b/<c>/" comes out unchanged. With an empty
// path the text ends at the closing tag.
TEST(TemplateValues, DataXmlPathIsWrittenExactlyAsSet) {
    // The path is not XML content: the channel takes it off before merging.
    for (const std::string path : {"", "GUID_Gmail/GUID_Contacts/", " spaced/ ", "a&b/<c>/"}) {
        SCOPED_TRACE(path);
        ContactTemplate t;
        t.setDataXMLPath(path);
        const std::string text = t.toString();
        const std::string tail = "</latestUpdatedDate>\n</entry>" + path;
        // Must hold before the subtraction below, which on unsigned sizes would wrap around for a
        // shorter text.
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
}
