/*
 * Feeds XML to XMLParser and checks the settings that come back, looked up by name. Many inputs
 * come from settingsXml, which puts setting elements inside a root, Configuration and appSettings,
 * the path the parser walks; tables of labelled cases then run through a fresh parser each time.
 * Beside the result, the tests read alerts() and errorLog() from the fixture, because failures
 * differ: text that is not XML raises no alert, while a gap in the path raises one. Files that a
 * test needs are written under m_home.
 */
#include "hostcommon/XMLParser.h"
#include "XMLParserTestFixture.h"

#include "platform/StringsTable.h"

#include <string>
#include <vector>

namespace {

// The settings go in as they are, so callers must escape the text themselves. The root can be
// changed because the parser is expected to accept one of any name.
std::string settingsXml(const std::string& settings, const std::string& root = "KtrvSettings") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root + "><Configuration><appSettings>" + settings +
           "</appSettings></Configuration></" + root + ">";
}

// A list leaves value at nullopt and fills values; a scalar does the reverse. For a scalar,
// nullopt means it had no content at all, which differs from the empty text of an empty value
// element.
struct ExpectedSetting {
    std::string name;
    std::string type;
    std::optional<std::string> value;
    std::vector<std::string> values;
};

// expected needs one entry per distinct name, because its size is compared with the size of the
// result.
struct ParseCase {
    std::string label;
    std::string xml;
    std::vector<ExpectedSetting> expected;
};

class XMLParserParseTest : public XMLParserTestFixture {};

TEST_F(XMLParserParseTest, ReadsSettingsByTheirNames) {
    // The type has to be exactly "list" to gather several values: "List" is read as a scalar with
    // the value x. A scalar takes its first child element whatever its name, so a text element
    // ahead of value gives abc and not def.
    const std::vector<ParseCase> cases = {
        {"the form the settings writer makes",
         settingsXml("<setting name=\"app.culture\" type=\"string\"><value>fr-FR</value></setting>"
                     "<setting name=\"ServiceList\" type=\"list\"><value>a</value><value>b</value></setting>"),
         {{"app.culture", "string", "fr-FR", {}}, {"ServiceList", "list", std::nullopt, {"a", "b"}}}},
        {"a root of any name",
         settingsXml("<setting name=\"k\" type=\"string\"><value>v</value></setting>", "Whatever"),
         {{"k", "string", "v", {}}}},
        {"a list without value children",
         settingsXml("<setting name=\"l\" type=\"list\"></setting>"),
         {{"l", "list", std::nullopt, {}}}},
        {"a list keeps only its value children, in order",
         settingsXml("<setting name=\"l\" type=\"list\"><value>1</value><other>x</other><value>2</value></setting>"),
         {{"l", "list", std::nullopt, {"1", "2"}}}},
        {"a scalar whose first child is not named value",
         settingsXml("<setting name=\"s\" type=\"string\"><text>abc</text><value>def</value></setting>"),
         {{"s", "string", "abc", {}}}},
        {"a scalar holding bare text",
         settingsXml("<setting name=\"s\" type=\"string\">plain</setting>"),
         {{"s", "string", "plain", {}}}},
        {"a scalar without children has no value",
         settingsXml("<setting name=\"s\" type=\"string\"/>"),
         {{"s", "string", std::nullopt, {}}}},
        {"an empty value element is an empty text",
         settingsXml("<setting name=\"s\" type=\"string\"><value/></setting>"),
         {{"s", "string", "", {}}}},
        {"the later of two settings of one name wins",
         settingsXml("<setting name=\"d\" type=\"string\"><value>first</value></setting>"
                     "<setting name=\"d\" type=\"DateTime\"><value>second</value></setting>"),
         {{"d", "DateTime", "second", {}}}},
        {"a type that is not list is stored as read, also without one",
         settingsXml("<setting name=\"t\" type=\"List\"><value>x</value></setting>"
                     "<setting name=\"u\"><value>y</value></setting>"),
         {{"t", "List", "x", {}}, {"u", "", "y", {}}}},
        {"escapes, CDATA and non-ASCII text",
         settingsXml("<setting name=\"e\" type=\"string\"><value>a&amp;b&lt;c</value></setting>"
                     "<setting name=\"c\" type=\"string\"><value><![CDATA[<b>&]]>y</value></setting>"
                     "<setting name=\"n\" type=\"string\"><value>Gr\xC3\xBC\xC3\x9F"
                     "e</value></setting>"),
         {{"e", "string", "a&b<c", {}},
          {"c", "string", "<b>&y", {}},
          {"n",
           "string",
           "Gr\xC3\xBC\xC3\x9F"
           "e",
           {}}}},
        {"white space between elements is not content",
         "<?xml version=\"1.0\"?>\n<KtrvSettings>\n  <Configuration>\n    <appSettings>\n"
         "      <setting name=\"p\" type=\"string\">\n        <value>v</value>\n      </setting>\n"
         "      <setting name=\"q\" type=\"list\">\n        <value>1</value>\n        <value>2</value>\n"
         "      </setting>\n    </appSettings>\n  </Configuration>\n</KtrvSettings>\n",
         {{"p", "string", "v", {}}, {"q", "list", std::nullopt, {"1", "2"}}}},
        {"elements that are not settings are passed over",
         settingsXml("<note>x</note><setting name=\"k\" type=\"string\"><value>v</value></setting>"),
         {{"k", "string", "v", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = XMLParser().parse(c.xml);
        // The loop below looks up expected names only, so this count is what catches a setting too
        // many.
        ASSERT_EQ(result.size(), c.expected.size());
        for (const auto& e : c.expected) {
            auto it = result.find(e.name);
            ASSERT_NE(it, result.end()) << e.name;
            EXPECT_EQ(it->second.type(), e.type);
            EXPECT_EQ(it->second.value(), e.value);
            EXPECT_EQ(it->second.values(), e.values);
        }
    }
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(errorLog(), "");
}

TEST_F(XMLParserParseTest, TextThatIsNotXmlGivesNothingAndReportsNothing) {
    // Each input breaks in its own way: no content, no markup, unclosed tags, crossed tags, an
    // entity that was not declared, and the bytes FF FE, which are not valid UTF-8.
    const std::vector<std::string> inputs = {
        "",
        "hello",
        "<KtrvSettings><Configuration><appSettings>",
        "<a><b></a></b>",
        settingsXml("<setting name=\"k\" type=\"string\"><value>&undeclared;</value></setting>"),
        std::string("<a>\xFF\xFE</a>"),
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input);
        EXPECT_TRUE(XMLParser().parse(input).empty());
    }
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(errorLog(), "");
}

TEST_F(XMLParserParseTest, AMissingPartOfThePathEndsTheWalkWithError9) {
    struct Case {
        std::string label;
        std::string xml;
        std::vector<std::string> keptNames;
    };
    // Settings read before the gap are kept: in the last case a stays, the nameless second one
    // ends the walk, and c is not reached.
    const std::vector<Case> cases = {
        {"no Configuration", "<KtrvSettings><appSettings/></KtrvSettings>", {}},
        {"no appSettings", "<KtrvSettings><Configuration><other/></Configuration></KtrvSettings>", {}},
        {"a setting without a name",
         settingsXml("<setting name=\"a\" type=\"string\"><value>1</value></setting>"
                     "<setting type=\"string\"><value>2</value></setting>"
                     "<setting name=\"c\" type=\"string\"><value>3</value></setting>"),
         {"a"}},
    };
    const std::string alertText = StringsTable::localizedString("SETTINGS_EXCEPTION");
    // Alerts pile up over the cases, so the expected count is 1, 2 and 3 in turn; each case must
    // add exactly one.
    std::size_t reports = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = XMLParser().parse(c.xml);
        std::vector<std::string> names;
        for (const auto& [name, setting] : result) names.push_back(name);
        EXPECT_EQ(names, c.keptNames);
        auto shown = alerts();
        ASSERT_EQ(shown.size(), ++reports);
        EXPECT_EQ(shown.back().informativeText, alertText);
    }
    EXPECT_NE(errorLog().find("Published Message Error while getting settings"), std::string::npos);
}

TEST_F(XMLParserParseTest, HostileDocumentsAreRefused) {
    writeTextFile(m_home / "secret.txt", "TOP-SECRET-CONTENT");
    // This DTD declares an entity that stands for the secret file. The parameter entity case loads
    // it through p and then reaches the secret through xxe, which refers to leak.
    writeTextFile(m_home / "evil.dtd", "<!ENTITY leak SYSTEM \"file://" + (m_home / "secret.txt").string() + "\">");
    const std::string secretUrl = "file://" + (m_home / "secret.txt").string();
    // The setting b is an ordinary one, so an empty result shows that the whole document is
    // refused, not just the setting with the entity.
    const std::string body =
        "<KtrvSettings><Configuration><appSettings><setting name=\"a\" type=\"string\"><value>&xxe;</value></setting>"
        "<setting name=\"b\" "
        "type=\"string\"><value>plain</value></setting></appSettings></Configuration></KtrvSettings>";
    // In the last case a is 10 characters and each further entity repeats the one before ten
    // times: b is 100, g is 10 million, and xxe would expand to 100 million characters from a
    // document of a few hundred bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"an external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE KtrvSettings [<!ENTITY xxe SYSTEM \"" + secretUrl + "\">]>" + body},
        {"an external DTD", "<?xml version=\"1.0\"?><!DOCTYPE KtrvSettings SYSTEM \"file://" +
                                (m_home / "evil.dtd").string() + "\">" + body},
        {"a parameter entity", "<?xml version=\"1.0\"?><!DOCTYPE KtrvSettings [<!ENTITY % p SYSTEM \"file://" +
                                   (m_home / "evil.dtd").string() + "\"> %p; <!ENTITY xxe \"&leak;\">]>" + body},
        {"an internal entity bomb",
         "<?xml version=\"1.0\"?><!DOCTYPE KtrvSettings [<!ENTITY a \"aaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
         "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
         "<!ENTITY xxe \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>" +
             body},
    };
    for (const auto& [label, xml] : cases) {
        SCOPED_TRACE(label);
        auto result = XMLParser().parse(xml);
        EXPECT_TRUE(result.empty());
        // Has entries to look at only if the check above failed, and then shows whether the secret
        // text came through.
        for (const auto& [name, setting] : result)
            EXPECT_EQ(setting.value().value_or("").find("TOP-SECRET"), std::string::npos);
    }
    EXPECT_TRUE(alerts().empty());
}

TEST_F(XMLParserParseTest, DocumentsAboveTheSizeCapAreNotRead) {
    auto withValueOf = [](std::size_t n) {
        return settingsXml("<setting name=\"big\" type=\"string\"><value>" + std::string(n, 'x') +
                           "</value></setting>");
    };
    // The markup around an empty value is measured first, so that a value of the cap minus this
    // overhead makes a document of exactly kMaxXmlBytes. That one must be read, and one byte more
    // must give nothing.
    const std::size_t overhead = withValueOf(0).size();
    auto atCap = XMLParser().parse(withValueOf(XMLParser::kMaxXmlBytes - overhead));
    // Has to end the test on a miss: operator[] would otherwise insert an empty setting, and the
    // next line would read a value that is not there.
    ASSERT_EQ(atCap.count("big"), 1u);
    EXPECT_EQ(atCap["big"].value()->size(), XMLParser::kMaxXmlBytes - overhead);
    EXPECT_TRUE(XMLParser().parse(withValueOf(XMLParser::kMaxXmlBytes - overhead + 1)).empty());
}

TEST_F(XMLParserParseTest, PendingBackupsAreNeverRead) {
    // The file is well formed and holds a setting, yet the answer must be nullopt, the same as for
    // a file that does not exist.
    writeTextFile(m_home / "PendingBackups_config.xml",
                  settingsXml("<setting name=\"x\" type=\"string\"><value>1</value></setting>"));
    EXPECT_FALSE(XMLParser().parsePendingBackups(m_home / "PendingBackups_config.xml").has_value());
    EXPECT_FALSE(XMLParser().parsePendingBackups(m_home / "missing.xml").has_value());
}

}  // namespace
