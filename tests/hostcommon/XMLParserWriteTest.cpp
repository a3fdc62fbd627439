/*
 * Checks how settings files are written and changed, by writing real files into a drive folder and
 * reading them back. The first group of tests fills an XML template from a dictionary and stores
 * it as encrypted Base64 text. The second group starts from such a file and changes one setting at
 * a time, in encrypted and in plain files. Service files are decrypted with the cipher directly
 * and then parsed by XMLParser, so a value counts as stored when the reader finds it. The failure
 * tests look at the folder, the old content, the error log and the alerts.
 */
#include "hostcommon/XMLParser.h"
#include "XMLParserTestFixture.h"

#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "platform/AppPaths.h"
#include "platform/Crypto.h"
#include "platform/DateFormat.h"
#include "platform/StringsTable.h"

#include <string>
#include <vector>

namespace {

// Files are read back with this same salt and no password; with a different salt the decryption
// fails, which the wrong-key checks build on.
const std::string kSalt = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
// Protects the credentials inside the file, which are still enciphered after the file itself has
// been decrypted with kSalt.
const std::string kDevicePassword = "drive pass";

// The XML declaration is exactly 38 characters long, and FailuresWriteNoFile cuts it off with
// substr(38) to put a DOCTYPE in front. Whoever changes the declaration has to change that number
// too.
std::string settingsXml(const std::string& settings) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings name=\"T\">" +
           settings + "</appSettings></Configuration></KtrvSettings>";
}

// Name and value go in without escaping, which lets a test pass an entity reference through. A
// literal < or & must be escaped by the caller.
std::string scalar(const std::string& name, const std::string& value, const std::string& type = "string") {
    return "<setting name=\"" + name + "\" type=\"" + type + "\"><value>" + value + "</value></setting>";
}

std::string listSetting(const std::string& name, const std::vector<std::string>& values) {
    std::string out = "<setting name=\"" + name + "\" type=\"list\">";
    for (const auto& v : values) out += "<value>" + v + "</value>";
    return out + "</setting>";
}

// Reads a service settings file back with the cipher directly, not through
// the class under test.
std::optional<std::string> decryptFile(const std::filesystem::path& file, const std::string& salt) {
    std::string text = readTextFile(file);
    auto plain =
        KTSecurity::sharedInstance().decryptedDataV2(Crypto::base64DecodeLenient(text), std::nullopt, salt, 256, 2);
    // A wrong salt ends here as nullopt, so a caller can tell a failed decryption from an empty
    // document.
    if (!plain) return std::nullopt;
    return Crypto::toString(*plain);
}

// A file that does not decrypt gives empty settings, so the comparison in the test fails with a
// readable "missing" marker.
XMLParser::ConfigSettings readServiceFile(const std::filesystem::path& file, const std::string& salt) {
    auto xml = decryptFile(file, salt);
    if (!xml) return {};
    return XMLParser().parse(*xml);
}

// Keeps three results apart: "missing" when the reader found no such setting, "none" when the
// setting has no single value, as with a list, and an empty string when the value is there but
// empty.
std::string valueOf(const XMLParser::ConfigSettings& settings, const std::string& name) {
    auto it = settings.find(name);
    return it == settings.end() ? std::string("<missing>") : it->second.value().value_or("<none>");
}

SHDate localDate(const std::string& text) { return *DateFormat::parseDate(text, "MM/dd/yyyy HH:mm:ss"); }

class XMLParserWriteTest : public XMLParserTestFixture {
protected:
    // Each create call writes to this one path, so a second call in a test replaces the file of
    // the first.
    std::filesystem::path target() const { return m_home / "drive/S1_service_config.xml"; }
    void SetUp() override {
        XMLParserTestFixture::SetUp();
        // The folder starts out empty, which lets the tests compare its whole content and so
        // notice a leftover temporary file.
        std::filesystem::create_directories(m_home / "drive");
    }
    bool create(const std::string& templateXml, const SettingsDictionary& values) {
        return XMLParser().createServiceConfigurationFile(target(), templateXml, values, kDevicePassword, kSalt);
    }
    static std::string gdocsTemplate() {
        return readTextFile(AppPaths::resourcesDir() / "Plugins/gdocs_service_config.xml");
    }
};

TEST_F(XMLParserWriteTest, AServiceRecordRoundTripsThroughItsTemplate) {
    KTServiceSettings service;
    service.setServiceID("S1");
    service.setServiceName("Google Docs");
    service.setCEK("CEK-1");
    service.setEnabled(true);
    service.setBackupFrom(localDate("06/01/2011 23:30:00"));
    service.setAuthID("user@example.com");
    // The two escaped bytes form one UTF-8 letter, so the password also shows that non-ASCII text
    // survives enciphering and deciphering.
    service.setAuthPassword("p\xC3\xA4ssword");
    service.setDataTypes(std::vector<std::string>{"Documents", "Videos"});
    service.setBackupStatus(1);

    // The template comes from the program's resources, so a setting that the record has and the
    // template lacks would show up below as missing.
    const std::string templateXml = gdocsTemplate();
    ASSERT_FALSE(templateXml.empty());
    ASSERT_TRUE(create(templateXml, service.dictionaryRepresentation()));

    // The file: Base64 in lines of 64 characters joined by CR LF.
    const std::string text = readTextFile(target());
    // Has to come before the next check: on an empty text size() - 2 would wrap around and substr
    // would throw.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");
    std::size_t start = 0;
    // Cuts the text at each CR LF. A line followed by a break must have exactly 64 characters,
    // while the last may be shorter: 150 characters come as 64, 64 and 22. Looking for LF inside
    // each piece catches a break that lacks its CR.
    for (;;) {
        std::size_t end = text.find("\r\n", start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        if (end == std::string::npos) {
            EXPECT_LE(line.size(), 64u);
            break;
        }
        EXPECT_EQ(line.size(), 64u);
        start = end + 2;
    }
    EXPECT_FALSE(decryptFile(target(), "another salt").has_value());

    auto read = readServiceFile(target(), kSalt);
    EXPECT_EQ(valueOf(read, "service.serviceId"), "S1");
    EXPECT_EQ(valueOf(read, "service.name"), "Google Docs");
    EXPECT_EQ(valueOf(read, "service.enabled"), "true");
    // Late in the evening: still the same calendar day in the user's zone.
    EXPECT_EQ(valueOf(read, "service.backupFrom"), "06/01/2011");
    EXPECT_EQ(valueOf(read, "service.backupState"), "SUCCESS");
    EXPECT_EQ(read["service.userSelectedDataType"].values(), (std::vector<std::string>{"Documents", "Videos"}));

    // Credentials are stored enciphered under the device password.
    const std::string storedId = valueOf(read, "service.autheticationId");
    EXPECT_EQ(storedId.find("user@example.com"), std::string::npos);
    EXPECT_EQ(KTSecurity::sharedInstance().decryptedCredential(storedId, kDevicePassword), "user@example.com");
    EXPECT_EQ(
        KTSecurity::sharedInstance().decryptedCredential(valueOf(read, "service.authenticationPwd"), kDevicePassword),
        "p\xC3\xA4ssword");
    // Holds whether the wrong password yields nothing or yields garbage, since both differ from
    // the real text.
    EXPECT_NE(KTSecurity::sharedInstance().decryptedCredential(storedId, std::string("wrong")), "user@example.com");
    // A credential the record does not have stays empty.
    EXPECT_EQ(valueOf(read, "service.autheticationToken"), "");
    EXPECT_EQ(readTextFile(target()).find("user@example.com"), std::string::npos);
    EXPECT_EQ(entriesOf(m_home / "drive"), std::vector<std::string>{"S1_service_config.xml"});
    EXPECT_TRUE(alerts().empty());
}

// The dictionary has no entry for the authentication id, so the template's text comes back as it
// stood, not enciphered. The token secret has an entry and is stored enciphered under the device
// password, while the name is stored as given.
TEST_F(XMLParserWriteTest, ACredentialWithoutAnEntryKeepsTheTemplatesText) {
    const std::string templateXml =
        settingsXml(scalar("service.autheticationId", "TEMPLATE-ID") +
                    scalar("service.tokenSecret", "TEMPLATE-SECRET") + scalar("service.name", "old"));
    ASSERT_TRUE(
        create(templateXml, {{"service.name", std::string("new")}, {"service.tokenSecret", std::string("s3cr3t")}}));
    auto read = readServiceFile(target(), kSalt);
    EXPECT_EQ(valueOf(read, "service.autheticationId"), "TEMPLATE-ID");
    EXPECT_EQ(KTSecurity::sharedInstance().decryptedCredential(valueOf(read, "service.tokenSecret"), kDevicePassword),
              "s3cr3t");
    EXPECT_EQ(valueOf(read, "service.name"), "new");
}

// The template's settings are found as the file is read back: by element
// name, whatever comes before them, and every setting of a name.
TEST_F(XMLParserWriteTest, TheTemplateIsFilledWhereTheSettingsAreRead) {
    const std::string templateXml = "<R><Configuration>stray<other/><appSettings>" + scalar("service.name", "old") +
                                    scalar("service.name", "older") + "</appSettings></Configuration></R>";
    ASSERT_TRUE(create(templateXml, {{"service.name", std::string("new")}}));
    const auto xml = decryptFile(target(), kSalt);
    ASSERT_TRUE(xml.has_value());
    EXPECT_EQ(valueOf(XMLParser().parse(*xml), "service.name"), "new");
    // The parsed settings show one value per name and could hide a duplicate that was left alone,
    // so the raw XML is searched. "old" also matches the start of "older", which covers both
    // settings.
    EXPECT_EQ(xml->find("old"), std::string::npos) << *xml;
}

// The template limits how many values a list can hold: surplus texts are dropped, surplus children
// are removed and none are added. Three texts on two children give a and b, one text on three
// children gives x alone. An empty list clears the element, whereas no value leaves the template's
// texts in place.
TEST_F(XMLParserWriteTest, ListsFillTheTemplatesValueChildren) {
    struct Case {
        std::string label;
        std::vector<std::string> templateValues;
        SettingValue given;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"more texts than children keeps the first ones",
         {"t1", "t2"},
         std::vector<std::string>{"a", "b", "c"},
         {"a", "b"}},
        {"fewer texts than children drops children", {"t1", "t2", "t3"}, std::vector<std::string>{"x"}, {"x"}},
        {"an empty list empties the element", {"t1", "t2"}, std::vector<std::string>{}, {}},
        {"no value leaves the template's list", {"t1", "t2"}, std::monostate{}, {"t1", "t2"}},
        {"a template without children keeps none", {}, std::vector<std::string>{"a"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(create(settingsXml(listSetting("service.userSelectedDataType", c.templateValues)),
                           {{"service.userSelectedDataType", c.given}}));
        auto read = readServiceFile(target(), kSalt);
        EXPECT_EQ(read["service.userSelectedDataType"].values(), c.expected);
    }
}

TEST_F(XMLParserWriteTest, TheBackupFromDateIsStoredAsItsCalendarDay) {
    struct Case {
        std::string label;
        SettingValue given;
        std::string expected;
    };
    // The template holds 01/01/1999, so a date that was not replaced would be noticed. 23:30 at
    // -0400 is 03:30 on June 2 in UTC, so formatting the day in UTC would give 06/02/2011. Unlike
    // a list, a date without a value does not keep the template's text but becomes empty, as does
    // a text that is no date.
    const std::vector<Case> cases = {
        {"the record's 24-hour text", std::string("2011-06-01 15:30:00 -0400"), "06/01/2011"},
        {"late evening in the user's zone", std::string("2011-06-01 23:30:00 -0400"), "06/01/2011"},
        {"a 12-hour text", std::string("2011-06-01 03:30:00 -0400"), "06/01/2011"},
        {"a date value", localDate("01/01/2001 00:00:00"), "01/01/2001"},
        {"no value", std::monostate{}, ""},
        {"a text that is no date", std::string("soon"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(create(settingsXml(scalar("service.backupFrom", "01/01/1999", "DateTime")),
                           {{"service.backupFrom", c.given}}));
        EXPECT_EQ(valueOf(readServiceFile(target(), kSalt), "service.backupFrom"), c.expected);
    }
}

TEST_F(XMLParserWriteTest, TheBackupStateIsStoredAsItsStatusText) {
    // The status code may come as text or as an integer: the integer 3 gives ONGOING just as the
    // text 1 gives SUCCESS. An empty text ends as NOT_YET_BACKEDUP, the same name that 7 gets.
    const std::vector<std::pair<SettingValue, std::string>> cases = {
        {std::string("1"), "SUCCESS"},  {std::string("2"), "FAILURE"},          {std::int64_t{3}, "ONGOING"},
        {std::string("6"), "DISABLED"}, {std::string("7"), "NOT_YET_BACKEDUP"}, {std::string(""), "NOT_YET_BACKEDUP"},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(expected);
        ASSERT_TRUE(create(settingsXml(scalar("service.backupState", "x") + scalar("service.backupError", "y")),
                           {{"service.backupState", given}, {"service.backupError", std::string("a<&>b")}}));
        auto read = readServiceFile(target(), kSalt);
        EXPECT_EQ(valueOf(read, "service.backupState"), expected);
        // These characters must be escaped on writing and turned back on reading; stored raw, the
        // < and & would break the XML.
        EXPECT_EQ(valueOf(read, "service.backupError"), "a<&>b");
    }
}

// The first two cases fail on the template and raise no alert, the third fails on a value and
// raises one. No target exists beforehand, so a file found afterwards could only come from the
// failed call.
TEST_F(XMLParserWriteTest, FailuresWriteNoFile) {
    writeTextFile(m_home / "secret.txt", "TOP-SECRET-CONTENT");
    struct Case {
        std::string label;
        std::string templateXml;
        SettingsDictionary values;
        bool reported;
    };
    // A DOCTYPE must stand between the XML declaration and the root, hence the cut-off second
    // declaration. That case sets service.legend, which its template lacks, so the entity
    // reference in service.name is not overwritten. The character U+0001 is not allowed in XML 1.0
    // even as a character reference, so escaping cannot help the third case.
    const std::vector<Case> cases = {
        {"a template that is not XML", "<KtrvSettings>", {{"service.name", std::string("x")}}, false},
        {"a template with an external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE KtrvSettings [<!ENTITY xxe SYSTEM \"file://" +
             (m_home / "secret.txt").string() + "\">]>" + settingsXml(scalar("service.name", "&xxe;")).substr(38),
         {{"service.legend", std::string("x")}},
         false},
        {"a value XML cannot carry",
         settingsXml(scalar("service.name", "old")),
         {{"service.name", std::string("bad\x01text")}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Alerts add up over the cases, so each case is measured against the count just before it.
        std::size_t alertsBefore = alerts().size();
        EXPECT_FALSE(create(c.templateXml, c.values));
        EXPECT_FALSE(std::filesystem::exists(target()));
        EXPECT_TRUE(entriesOf(m_home / "drive").empty());
        EXPECT_EQ(alerts().size(), alertsBefore + (c.reported ? 1 : 0));
    }
    EXPECT_NE(errorLog().find("Error while setting service settings"), std::string::npos);
    // back() finds the right alert because the reported case is the one that stands last in the
    // table.
    EXPECT_EQ(alerts().back().informativeText, StringsTable::localizedString("SETTINGS_EXCEPTION"));
}

TEST_F(XMLParserWriteTest, ANewFileReplacesTheOldOneAndAFailedWriteKeepsIt) {
    const std::string templateXml = settingsXml(scalar("service.legend", ""));
    ASSERT_TRUE(create(templateXml, {{"service.legend", std::string("first")}}));
    ASSERT_TRUE(create(templateXml, {{"service.legend", std::string("second")}}));
    EXPECT_EQ(valueOf(readServiceFile(target(), kSalt), "service.legend"), "second");
    // Keeps the stored text, not the decrypted value, so that a rewrite with other bytes would be
    // noticed too.
    const std::string saved = readTextFile(target());
    {
        // Creating or renaming an entry needs write permission on the folder, so this stops a
        // replacement that goes through a temporary file.
        ReadOnlyFolder readOnly(m_home / "drive");
        SKIP_UNLESS_READ_ONLY(readOnly);
        EXPECT_FALSE(create(templateXml, {{"service.legend", std::string("third")}}));
    }
    EXPECT_EQ(readTextFile(target()), saved);
    EXPECT_EQ(entriesOf(m_home / "drive"), std::vector<std::string>{"S1_service_config.xml"});
}

// ---- changing one setting ----

class XMLParserUpdateTest : public XMLParserWriteTest {
protected:
    // The base SetUp must run first, since it creates the folder this file goes into. If the
    // ASSERT fails, the test body does not run. With the empty dictionary no setting is given a
    // value.
    void SetUp() override {
        XMLParserWriteTest::SetUp();
        ASSERT_TRUE(
            create(settingsXml(scalar("service.backupState", "NOT_YET_BACKEDUP") + scalar("service.backupError", "") +
                               listSetting("service.userSelectedDataType", {"A", "B"}) +
                               scalar("service.backupFrom", "", "DateTime")),
                   {}));
    }
    // Plain counterpart of target(). SetUp does not create it, so a test that uses it writes its
    // own content first.
    std::filesystem::path plainFile() const { return m_home / "drive/Device_config.xml"; }
};

TEST_F(XMLParserUpdateTest, AServiceFileGetsTheNewValueReEncrypted) {
    struct Case {
        std::string key;
        std::string value;
        std::string expected;
    };
    // The status code is translated as on creation: 1 gives SUCCESS and the unknown 9 falls back
    // to NOT_YET_BACKEDUP. The date is not shortened: an update stores the full text, where
    // creating a file from such a text stores only the day.
    const std::vector<Case> cases = {
        {"service.backupState", "1", "SUCCESS"},
        {"service.backupState", "9", "NOT_YET_BACKEDUP"},
        {"service.backupError", "500", "500"},
        {"service.backupFrom", "2012-07-04 10:00:00 -0400", "2012-07-04 10:00:00 -0400"},
    };
    // Each update works on the file the previous one wrote, so the cases also show that a
    // re-encrypted file opens again with the same salt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value);
        EXPECT_TRUE(XMLParser().updateSettingsFile(target(), c.key, c.value, true, kSalt));
        EXPECT_EQ(valueOf(readServiceFile(target(), kSalt), c.key), c.expected);
    }
    // A list setting takes the text in its first child only.
    EXPECT_TRUE(XMLParser().updateSettingsFile(target(), "service.userSelectedDataType", "Z", true, kSalt));
    EXPECT_EQ(readServiceFile(target(), kSalt)["service.userSelectedDataType"].values(),
              (std::vector<std::string>{"Z", "B"}));
    EXPECT_EQ(entriesOf(m_home / "drive"), std::vector<std::string>{"S1_service_config.xml"});
    EXPECT_EQ(errorLog(), "");
}

TEST_F(XMLParserUpdateTest, AKeyTheFileDoesNotHaveRewritesTheSameSettings) {
    const auto before = decryptFile(target(), kSalt);
    // Without this, two failed decryptions would compare equal as nullopt and the last check would
    // prove nothing.
    ASSERT_TRUE(before.has_value());
    EXPECT_TRUE(XMLParser().updateSettingsFile(target(), "service.unknown", "x", true, kSalt));
    EXPECT_EQ(decryptFile(target(), kSalt), before);
}

// Without the service flag the file is read and written as plain XML and the status code is not
// translated: 1 stays 1, where a service file would hold SUCCESS. The second call changes what the
// first one wrote, so both values must be there at the end.
TEST_F(XMLParserUpdateTest, APlainFileStoresTheValueAsGiven) {
    writeTextFile(plainFile(), settingsXml(scalar("device.backupStatus", "4") + scalar("service.backupState", "4") +
                                           scalar("service.backupState", "second")));
    EXPECT_TRUE(XMLParser().updateSettingsFile(plainFile(), "service.backupState", "1", false, std::nullopt));
    EXPECT_TRUE(XMLParser().updateSettingsFile(plainFile(), "device.backupStatus", "2", false, std::nullopt));
    const std::string text = readTextFile(plainFile());
    // Both settings of the name change: the reader keeps the later one, and
    // no stale duplicate is left for a reader that keeps the first.
    EXPECT_EQ(text.find("<value>second</value>"), std::string::npos) << text;
    EXPECT_EQ(XMLParser().parse(text)["service.backupState"].value(), "1");
    EXPECT_EQ(XMLParser().parse(text)["device.backupStatus"].value(), "2");
}

// Update and read find a setting by one rule: whatever the update reports
// as done is what the settings read back.
TEST_F(XMLParserUpdateTest, AnUpdateReadsBackOrFails) {
    auto wrap = [](const std::string& appSettings) {
        return "<R><Configuration>" + appSettings + "</Configuration></R>";
    };
    const std::string a1 = scalar("a", "1");
    struct Case {
        std::string label;
        std::string xml;
        bool updated;          // the answer of the update
        std::string readBack;  // the value of "a" read afterwards
    };
    const std::vector<Case> cases = {
        {"stray text before appSettings", wrap("x<appSettings>" + a1 + "</appSettings>"), true, "NEW"},
        {"an element before appSettings", wrap("<other/><appSettings>" + a1 + "</appSettings>"), true, "NEW"},
        {"a comment before the settings", wrap("<appSettings><!-- c -->" + a1 + "</appSettings>"), true, "NEW"},
        {"two settings of one name", wrap("<appSettings>" + a1 + scalar("a", "2") + "</appSettings>"), true, "NEW"},
        {"a second appSettings is never read",
         wrap("<appSettings>" + a1 + "</appSettings><appSettings>" + scalar("a", "2") + "</appSettings>"), true, "NEW"},
        // The reader stops at the nameless setting, so "a" cannot be changed
        // readably: refused, file unchanged.
        {"a setting after a nameless one",
         wrap("<appSettings><setting type=\"string\"><value>0</value></setting>" + a1 + "</appSettings>"), false,
         "<missing>"},
        // A list reads only its value children: a first child of another
        // name would take the text and nobody would see it.
        {"a list whose first child is not a value",
         wrap("<appSettings><setting name=\"a\" type=\"list\"><x>0</x><value>1</value></setting>"
              "</appSettings>"),
         false, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeTextFile(plainFile(), c.xml);
        EXPECT_EQ(XMLParser().updateSettingsFile(plainFile(), "a", "NEW", false, std::nullopt), c.updated);
        const std::string after = readTextFile(plainFile());
        // Reading back would not reveal a change in a part the reader skips, so a refused update
        // is checked against the full original text.
        if (!c.updated) {
            EXPECT_EQ(after, c.xml);
        }
        EXPECT_EQ(valueOf(XMLParser().parse(after), "a"), c.readBack);
    }
}

TEST_F(XMLParserUpdateTest, AFileThatCannotBeReadOrWrittenStaysAsItWas) {
    writeTextFile(m_home / "secret.txt", "TOP-SECRET-CONTENT");
    struct Case {
        std::string label;
        std::filesystem::path file;
        std::optional<std::string> content;  // written first; none: no file
        bool isService;
        std::string salt;
        bool readOnly;
    };
    const std::string hostile = "<?xml version=\"1.0\"?><!DOCTYPE KtrvSettings [<!ENTITY xxe SYSTEM \"file://" +
                                (m_home / "secret.txt").string() +
                                "\">]><KtrvSettings><Configuration><appSettings><setting name=\"k\" "
                                "type=\"string\"><value>&xxe;</value></setting></appSettings></Configuration>"
                                "</KtrvSettings>";
    // The service file has no setting k, yet the read-only case still gets as far as writing,
    // because an unknown key rewrites the file. The hostile file does have k, so there would be
    // something to change if the document were accepted.
    const std::vector<Case> cases = {
        {"a wrong key", target(), std::nullopt, true, "wrong salt", false},
        {"a missing file", m_home / "drive/none_service_config.xml", std::nullopt, true, kSalt, false},
        {"a file that is not Base64 cipher text", m_home / "drive/corrupt_service_config.xml",
         std::string("!!! not a settings file !!!"), true, kSalt, false},
        {"a plain file that is not XML", plainFile(), std::string("<KtrvSettings><oops>"), false, "", false},
        {"a plain file with an external entity", plainFile(), hostile, false, "", false},
        {"a read-only drive", target(), std::nullopt, true, kSalt, true},
    };
    // The log is not cleared between cases, so the number of entries must grow by exactly one for
    // each case that runs.
    std::size_t entries = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.content) writeTextFile(c.file, *c.content);
        const bool existed = std::filesystem::exists(c.file);
        const std::string before = readTextFile(c.file);
        {
            // The guard is constructed in every case; the cases that do not need it point it at
            // another path, so that the drive stays writable.
            ReadOnlyFolder readOnly(m_home / (c.readOnly ? "drive" : "unused"));
            // Where the restriction has no effect the write could succeed. Leaving before entries
            // is raised keeps the expected count right for later cases.
            if (c.readOnly && !readOnly.effective()) continue;
            EXPECT_FALSE(XMLParser().updateSettingsFile(c.file, "k", "new", c.isService, c.salt));
        }
        // A string has no separate value for a missing file, so existence is compared on its own.
        EXPECT_EQ(std::filesystem::exists(c.file), existed);
        EXPECT_EQ(readTextFile(c.file), before);
        std::string log = errorLog();
        std::size_t count = 0;
        for (std::size_t at = log.find("Can not write data to device while updating device"); at != std::string::npos;
             at = log.find("Can not write data to device while updating device", at + 1))
            ++count;
        EXPECT_EQ(count, ++entries);
    }
    EXPECT_EQ(errorLog().find("TOP-SECRET"), std::string::npos);
    for (const auto& name : entriesOf(m_home / "drive")) EXPECT_EQ(name.find(".sh-tmp-"), std::string::npos) << name;
    EXPECT_TRUE(alerts().empty());
}

// The entry joins the system's text for the error code, an inner message made from the action and
// the path, and a fixed published message. The action "write" turns into "Could not write"
// followed by the path.
TEST_F(XMLParserWriteTest, AWriteErrorGoesToTheErrorLogOnly) {
    DeviceWriteError error = DeviceWriteError::fromErrorCode(std::make_error_code(std::errc::read_only_file_system),
                                                             "write", "/media/x/Stratoharbor/Settings/a.xml");
    XMLParser().displayDeviceWriteErrorMessage(&error);
    const std::string log = errorLog();
    EXPECT_NE(log.find("Exception Message " + std::make_error_code(std::errc::read_only_file_system).message()),
              std::string::npos);
    EXPECT_NE(log.find("Exception Inner Message Could not write /media/x/Stratoharbor/Settings/a.xml"),
              std::string::npos);
    EXPECT_NE(log.find("Published Message Can not write data to device while updating device"), std::string::npos);
    // A null error is accepted and still logged. The first entry cannot satisfy the check that
    // follows, since its message is the system's text.
    XMLParser().displayDeviceWriteErrorMessage(nullptr);
    EXPECT_NE(errorLog().find("Exception Message (null)"), std::string::npos);
    EXPECT_TRUE(alerts().empty());
}

}  // namespace
