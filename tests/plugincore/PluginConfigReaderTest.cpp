/*
 * Writes small XML files into a temporary directory, loads them with
 * PluginConfigReader::initialize and checks the resulting key-to-text map. Accepted documents are
 * compared through values() and getValue(). Refused ones must raise CSConfigException with code
 * 407 and leave the map empty. Each load uses a new reader, so no entry can carry over from one
 * case to the next.
 */
#include "plugincore/PluginConfigReader.h"

#include "plugincore/KTRVException.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;

namespace {

// The settings text goes in unescaped, so a caller can pass any markup but has to write a literal
// ampersand as an entity itself.
std::string configDocument(const std::string& settings) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration><appSettings>\n" + settings +
           "</appSettings></configuration>\n";
}

TEST(PluginConfigReaderTest, ReadsPlainAndListSettingsByTheirRules) {
    TempDir dir;
    const auto file = dir / "Picasa_plugin_config.xml";
    // Each element exercises one rule. The empty value between Photos and Videos must vanish
    // rather than leave a double semicolon, and the setting without attributes must produce no
    // entry at all.
    writeTextFile(file, configDocument(R"(
  <setting name="plugin.serviceName" type="string"><value>Picasa</value></setting>
  <setting name="plugin.serviceName" type="string"><value>Second</value></setting>
  <setting name="plugin.supportedDataTypes" type="list">
    <value>Photos</value><value></value><value>Videos</value>
  </setting>
  <setting name="emptyList" type="list"><value></value></setting>
  <setting name="capitalList" type="List"><value>first</value><value>second</value></setting>
  <setting><value>no attributes</value></setting>
  <setting type="string"><value>nameless</value></setting>
  <setting name="noValue" type="string"></setting>
  <setting name="richValue"><value>A &amp; B <b>bold</b> end</value></setting>
  <group><setting name="nested" type="string"><value>deep</value></setting></group>
  <setting name="plugin.retryAttempts" type="string"><value>3</value></setting>
)"));

    PluginConfigReader reader;
    reader.initialize(file.string());

    const std::map<std::string, std::string> expected = {
        {"plugin.serviceName", "Picasa"},  // the first of two with one key
        {"plugin.supportedDataTypes", "Photos;Videos;"},
        {"emptyList", ""},
        {"capitalList", "first"},  // "List" is not "list": plain setting
        {"", "nameless"},          // has an attribute, so it counts, under the empty key
        {"noValue", ""},
        {"richValue", "A & B bold end"},  // whole text content
        {"nested", "deep"},               // anywhere below the root
        {"plugin.retryAttempts", "3"},
    };
    // Comparing the whole map also catches entries that should not exist, such as one for "no
    // attributes" or a second plugin.serviceName.
    EXPECT_EQ(expected, reader.values());
    EXPECT_EQ("Picasa", reader.getValue("plugin.serviceName"));
    // An absent key reads as an empty string, just like noValue and emptyList, so getValue alone
    // cannot tell missing from empty.
    EXPECT_EQ("", reader.getValue("plugin.absent"));
}

TEST(PluginConfigReaderTest, UnreadableFilesRaiseConfigException407) {
    TempDir dir;
    struct Case {
        const char* label;
        const char* content;  // nullptr: no file at all
        const char* inMessage;
    };
    // The inMessage texts separate the reasons for refusal. An entity with a SYSTEM identifier is
    // reported as external, while internal entities and a bare DOCTYPE are reported by document
    // type. The expansion case is tiny, 6 times 10 characters, so it is refused for its
    // declaration and not for its size.
    const std::vector<Case> cases = {
        {"missing file", nullptr, "File not found"},
        {"malformed", "<configuration><setting name=\"a\"><value>x</value></configuration>",
         "Exception in parsing file: "},
        {"not XML", "plain text", "Exception in parsing file: "},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<c><setting name=\"a\"><value>&x;</value></setting></c>",
         "external entity"},
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
         "<c><setting name=\"a\"><value>&b;</value></setting></c>",
         "document type"},
        {"a document type without entities", "<!DOCTYPE c><c><setting name=\"a\"><value>x</value></setting></c>",
         "document type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto file = dir / (std::string(c.label) + ".xml");
        if (c.content != nullptr) {
            writeTextFile(file, c.content);
        }
        PluginConfigReader reader;
        try {
            reader.initialize(file.string());
            // This failure is non-fatal, so the map check below still runs and the remaining cases
            // are still tried.
            ADD_FAILURE() << "no exception";
        } catch (const CSConfigException& e) {
            EXPECT_EQ(407, e.code());
            // A result of 0 from rfind with start position 0 means the message begins with the
            // prefix, which has to hold even for the missing file.
            EXPECT_EQ(0u, e.message().rfind("Exception in parsing file: ", 0)) << e.message();
            EXPECT_NE(std::string::npos, e.message().find(c.inMessage)) << e.message();
        }
        EXPECT_TRUE(reader.values().empty());
    }
}

// The refusal rests on what the parser read, not on the bytes: a UTF-16
// file hides "<!DOCTYPE" from a byte search.
TEST(PluginConfigReaderTest, ADocumentTypeIsRefusedInEveryEncoding) {
    TempDir dir;
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE c [<!ENTITY e \"EXPANDED\">]>"
        "<c><setting name=\"a\"><value>&e;</value></setting></c>";
    struct Case {
        const char* label;
        // Neither mark contains a zero byte, so building the string from a plain literal keeps
        // both bytes.
        std::string bom;
        bool bigEndian;
    };
    const std::vector<Case> cases = {
        {"UTF-16LE with a byte order mark", "\xFF\xFE", false},
        {"UTF-16BE with a byte order mark", "\xFE\xFF", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = c.bom;
        for (char ch : document) {
            // Widening a character to two bytes by adding a zero is valid UTF-16 only for ASCII,
            // which the document is. For example, '<' becomes 3C 00 in little endian and 00 3C in
            // big endian.
            const std::string unit = c.bigEndian ? std::string{'\0', ch} : std::string{ch, '\0'};
            bytes += unit;
        }
        // Guards the premise of the test: with zero bytes between the letters, the plain byte
        // sequence must not occur, or the case would prove nothing about encodings.
        ASSERT_EQ(std::string::npos, bytes.find("<!DOCTYPE"));
        const auto file = dir / "utf16.xml";
        writeTextFile(file, bytes);
        PluginConfigReader reader;
        try {
            reader.initialize(file.string());
            // If the file were accepted, the printed value would show whether the entity had been
            // replaced by its text.
            ADD_FAILURE() << "read as a=" << reader.getValue("a");
        } catch (const CSConfigException& e) {
            EXPECT_EQ(407, e.code());
            EXPECT_NE(std::string::npos, e.message().find("document type")) << e.message();
        }
        EXPECT_TRUE(reader.values().empty());
    }
    // The same form without a document type is read: the refusal is about
    // the declaration, not the encoding.
    const std::string plain =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><c><setting name=\"a\"><value>v</value>"
        "</setting></c>";
    std::string bytes = "\xFF\xFE";
    for (char ch : plain) bytes += std::string{ch, '\0'};
    writeTextFile(dir / "plain16.xml", bytes);
    PluginConfigReader reader;
    reader.initialize((dir / "plain16.xml").string());
    EXPECT_EQ("v", reader.getValue("a"));
}

// Called on a reader that was never initialized: a null element gives an empty string and needs no
// loaded document.
TEST(PluginConfigReaderTest, ParseValueListOfNoElementIsEmpty) {
    PluginConfigReader reader;
    EXPECT_EQ("", reader.parseValueList(nullptr));
}

}  // namespace
