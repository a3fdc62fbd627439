// The entry of a stored message, character for character.
#include "plugincore/ItemDataManager.h"
#include "plugincore/MessageTemplate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;

namespace {

// A case starts from the full Gmail message, and fill changes just the fields it is about; what
// fill leaves alone must appear in the expected text with the Gmail values.
struct MessageCase {
    std::string name;
    std::function<void(MessageTemplate&)> fill;
    std::string expected;
};

// The common starting point, with all the fields set to values that need neither trimming nor
// escaping, so a difference in a case's output comes from its own fill.
MessageTemplate gmailMessage() {
    MessageTemplate t;
    t.setID("1337");
    t.setTemplateType("GMailMessage");
    t.setPhysicalFileName("1337.eml");
    // The path is no element of the entry: it is written directly behind the closing tag, as the
    // first expected text shows.
    t.setDataXMLPath("GUID_Gmail/GUID_Messages/");
    t.setTo("Ann <ann@example.org>, Bo <bo@example.org>");
    t.setFrom("Cy <cy@example.org>");
    t.setSubject("Re: lunch");
    t.setHasAttachment("1");
    t.setMessageDate("GUID_Mon, 03/04/2010 10:15 GUID_AM");
    t.setMessageType("Inbox;Work");
    t.setLatestUpdatedDate("03/04/2010");
    t.setSortKeyValue("1267697700");
    return t;
}

// The subject line of a rendered message.
std::string subjectLine(const std::string& subject) { return "\n<subject><![CDATA[" + subject + "]]></subject>\n"; }

}  // namespace

// Compares whole texts, so element order, line breaks and the missing line break after the closing
// tag are all part of what is fixed here.
TEST(MessageTemplate, EntryTexts) {
    const std::vector<MessageCase> cases{
        {"a Gmail message with every field", [](MessageTemplate&) {},
         "<entry id=\"1337\" template=\"GMailMessage\">\n"
         "<physicalFileName><![CDATA[1337.eml]]></physicalFileName>\n"
         "<type><![CDATA[Inbox;Work]]></type>\n"
         "<to><![CDATA[Ann <ann@example.org>, Bo <bo@example.org>]]></to>\n"
         "<from><![CDATA[Cy <cy@example.org>]]></from>\n"
         "<subject><![CDATA[Re: lunch]]></subject>\n"
         "<hasAttachment><![CDATA[1]]></hasAttachment>\n"
         "<date><![CDATA[GUID_Mon, 03/04/2010 10:15 GUID_AM]]></date>\n"
         "<latestUpdatedDate><![CDATA[03/04/2010]]></latestUpdatedDate>\n"
         "<sortKey><![CDATA[1267697700]]></sortKey>\n"
         "</entry>GUID_Gmail/GUID_Messages/"},
        {"a Facebook outbox message, folder-level (no path), values trimmed",
         [](MessageTemplate& t) {
             // The id goes into an attribute, and the spaces around it are dropped.
             t.setID(" m_9 ");
             t.setTemplateType(" Message ");
             t.setPhysicalFileName(" m_9.eml ");
             // With an empty path the text ends at the closing tag.
             t.setDataXMLPath("");
             t.setTo("  Dee ");
             // Trimming takes spaces but not tabs, so this sender keeps both of its tabs while the
             // recipient above loses its spaces.
             t.setFrom("\tEd\t");
             // Outer spaces go and the CRLF inside becomes two tildes, giving "Line one~~line
             // two".
             t.setSubject(" Line one\r\nline two ");
             t.setHasAttachment(" 0 ");
             // A line break in the type is kept as it is; folding belongs to the subject.
             t.setMessageType("Outbox\nDrafts");
             // The sort key is not trimmed, so three spaces stay three spaces.
             t.setSortKeyValue("   ");
         },
         "<entry id=\"m_9\" template=\"Message\">\n"
         "<physicalFileName><![CDATA[m_9.eml]]></physicalFileName>\n"
         "<type><![CDATA[Outbox\nDrafts]]></type>\n"
         "<to><![CDATA[Dee]]></to>\n"
         "<from><![CDATA[\tEd\t]]></from>\n"
         "<subject><![CDATA[Line one~~line two]]></subject>\n"
         "<hasAttachment><![CDATA[0]]></hasAttachment>\n"
         "<date><![CDATA[GUID_Mon, 03/04/2010 10:15 GUID_AM]]></date>\n"
         "<latestUpdatedDate><![CDATA[03/04/2010]]></latestUpdatedDate>\n"
         "<sortKey><![CDATA[   ]]></sortKey>\n"
         "</entry>"},
        {"markup, section ends and non-ASCII in the header fields",
         [](MessageTemplate& t) {
             // Inside the attribute the quote and the ampersand become entities. The elements use
             // CDATA sections instead, so the same characters stay plain there.
             t.setID("a\"b&c");
             t.setTo("\"Zo\xC3\xAB\" <z@example.org>");
             // The sequence that would end a CDATA section is split over two sections: the first
             // closes after the two brackets and the second opens with the greater-than sign, so a
             // parser reads the original text again.
             t.setFrom("x]]>y");
             t.setSubject("\xE6\x97\xA5\xE6\x9C\xAC & <b>]]></b>");
         },
         "<entry id=\"a&quot;b&amp;c\" template=\"GMailMessage\">\n"
         "<physicalFileName><![CDATA[1337.eml]]></physicalFileName>\n"
         "<type><![CDATA[Inbox;Work]]></type>\n"
         "<to><![CDATA[\"Zo\xC3\xAB\" <z@example.org>]]></to>\n"
         "<from><![CDATA[x]]]]><![CDATA[>y]]></from>\n"
         "<subject><![CDATA[\xE6\x97\xA5\xE6\x9C\xAC & <b>]]]]><![CDATA[></b>]]></subject>\n"
         "<hasAttachment><![CDATA[1]]></hasAttachment>\n"
         "<date><![CDATA[GUID_Mon, 03/04/2010 10:15 GUID_AM]]></date>\n"
         "<latestUpdatedDate><![CDATA[03/04/2010]]></latestUpdatedDate>\n"
         "<sortKey><![CDATA[1267697700]]></sortKey>\n"
         "</entry>GUID_Gmail/GUID_Messages/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageTemplate t = gmailMessage();
        c.fill(t);
        EXPECT_EQ(t.toString(), c.expected);
        // Saving through the manager must return the same text as rendering the template directly.
        EXPECT_EQ(ItemDataManager().saveItemData(&t), c.expected);
    }
}

// Unset fields still produce their elements, so the entry has the same shape whatever is filled
// in.
TEST(MessageTemplate, NothingSetGivesNineEmptyElements) {
    EXPECT_EQ(MessageTemplate().toString(),
              "<entry id=\"\" template=\"\">\n"
              "<physicalFileName><![CDATA[]]></physicalFileName>\n"
              "<type><![CDATA[]]></type>\n"
              "<to><![CDATA[]]></to>\n"
              "<from><![CDATA[]]></from>\n"
              "<subject><![CDATA[]]></subject>\n"
              "<hasAttachment><![CDATA[]]></hasAttachment>\n"
              "<date><![CDATA[]]></date>\n"
              "<latestUpdatedDate><![CDATA[]]></latestUpdatedDate>\n"
              "<sortKey><![CDATA[]]></sortKey>\n"
              "</entry>");
}

TEST(MessageTemplate, OnlyTheSubjectFoldsLineBreaks) {
    // CRLF counts as one break and a lone CR or LF as one as well. In "a\r\r\nb" the first CR
    // gives two tildes and the CRLF after it two more, four in all.
    const std::vector<std::pair<std::string, std::string>> subjects{
        {"a\r\nb", "a~~b"}, {"a\rb", "a~~b"}, {"a\nb", "a~~b"}, {"a\r\r\nb", "a~~~~b"}, {"\r\n", "~~"},
    };
    for (const auto& [subject, written] : subjects) {
        SCOPED_TRACE(written);
        MessageTemplate t;
        t.setSubject(subject);
        // The same text goes into the other fields to show that their line breaks survive
        // unchanged.
        t.setTo(subject);
        t.setFrom(subject);
        t.setMessageDate(subject);
        const std::string text = t.toString();
        EXPECT_NE(text.find(subjectLine(written)), std::string::npos) << text;
        EXPECT_NE(text.find("<to><![CDATA[" + subject + "]]></to>"), std::string::npos) << text;
        EXPECT_NE(text.find("<from><![CDATA[" + subject + "]]></from>"), std::string::npos) << text;
        EXPECT_NE(text.find("<date><![CDATA[" + subject + "]]></date>"), std::string::npos) << text;
    }
}

// The getters return exactly what was set.
TEST(MessageTemplate, AccessorsAndRepeatedRendering) {
    MessageTemplate t = gmailMessage();
    EXPECT_EQ(t.getTo(), "Ann <ann@example.org>, Bo <bo@example.org>");
    EXPECT_EQ(t.getFrom(), "Cy <cy@example.org>");
    EXPECT_EQ(t.getSubject(), "Re: lunch");
    EXPECT_EQ(t.getHasAttachment(), "1");
    EXPECT_EQ(t.getMessageDate(), "GUID_Mon, 03/04/2010 10:15 GUID_AM");
    EXPECT_EQ(t.getMessageType(), "Inbox;Work");
    EXPECT_EQ(t.getLatestUpdatedDate(), "03/04/2010");
    EXPECT_EQ(t.getSortKeyValue(), "1267697700");
    EXPECT_EQ(t.getTemplateType(), "GMailMessage");
    // Trimming happens while rendering and must not touch the stored value, so a second rendering
    // equals the first and the getter still returns the padding.
    t.setSubject("  padded  ");
    const std::string first = t.toString();
    EXPECT_EQ(t.toString(), first);
    EXPECT_EQ(t.getSubject(), "  padded  ");
}
