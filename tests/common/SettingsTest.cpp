// The generic settings object and the three forms of the settings XML.
#include "common/ApplicationSettings.h"
#include "common/DeviceSettings.h"
#include "common/ServiceSettings.h"
#include "common/Settings.h"
#include "exception/KTRVLogger.h"
#include "SettingsXmlTestReader.h"

#include "ZoneGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

// The second argument asks for the device form and the third for the application form. A missing
// document becomes "<null>", an unclosed tag that readSettingsXml rejects, so a failed write also
// fails the ASSERT_TRUE on the read result.
std::string device(const Settings& s) { return s.getSettingsXml(std::nullopt, true, false).value_or("<null>"); }

// The text is read as local time, so a test that expects a fixed offset must create its ZoneGuard
// before calling this.
SHDate localDate(const std::string& text) {
    auto d = DateFormat::parseDate(text, "yyyy-MM-dd HH:mm:ss");
    EXPECT_TRUE(d.has_value()) << text;
    // The failed expectation above does not end the test. The default date only keeps the function
    // from reading an empty optional.
    return d.value_or(SHDate{});
}

// Texts that XML must escape or that are not ASCII, and what must come back.
const std::vector<std::string> kOddTexts = {
    "plain",
    "a<b>c",
    "Tom & Jerry &amp; co",
    "\"double\" and 'single' quotes",
    "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",  // café 日本 😀
    "]]> <!-- not a comment --> <![CDATA[x]]>",
    "line one\nline two\r\nline three\ttab",
    "  leading and trailing blanks  ",
    "&#65; &lt; stays literal",
    "<!DOCTYPE x [<!ENTITY e \"boom\">]>&e;",
};

}  // namespace

TEST(SettingsTest, EveryKindStartsWithTheVersionEntryAndTagZero) {
    // Factories rather than finished objects let one loop cover all four classes through the base
    // class pointer, with a new object made for each round.
    std::vector<std::pair<const char*, std::function<std::unique_ptr<Settings>()>>> kinds = {
        {"Settings", [] { return std::make_unique<Settings>(); }},
        {"ApplicationSettings", [] { return std::make_unique<ApplicationSettings>(); }},
        {"ServiceSettings", [] { return std::make_unique<ServiceSettings>(); }},
        {"DeviceSettings", [] { return std::make_unique<DeviceSettings>(); }},
    };
    for (const auto& [name, make] : kinds) {
        SCOPED_TRACE(name);
        auto s = make();
        ASSERT_EQ(s->settings().size(), 1u);
        auto it = s->settings().find("app.Version");
        // This must be an ASSERT, since the next line dereferences the iterator.
        ASSERT_NE(it, s->settings().end());
        // std::get throws if the variant holds another type, so this also proves that the entry is
        // a plain string, even in ApplicationSettings. The application form cannot write such an
        // entry, which is why later tests replace it with a ConfigSetting first.
        EXPECT_EQ(std::get<std::string>(it->second), "1.0");
        EXPECT_EQ(s->tag(), 0);
        EXPECT_FALSE(s->getSettingHash().has_value());
    }
    DeviceSettings d;
    EXPECT_TRUE(d.configuredServices().empty());
}

TEST(SettingsTest, SetSettingsReplacesTheDictionaryAndTagIsFree) {
    Settings s;
    // The new dictionary replaces the old one instead of being merged into it, so the default
    // "app.Version" entry is gone afterwards.
    s.setSettings({{"a", std::string("1")}});
    EXPECT_EQ(s.settings().count("app.Version"), 0u);
    // settings() hands out the object's own map, so a write through it stays in the object: "a"
    // from the call above plus "b" makes two entries.
    s.settings()["b"] = std::string("2");
    EXPECT_EQ(s.settings().size(), 2u);
    s.setTag(-7);
    EXPECT_EQ(s.tag(), -7);
    // Neither new settings nor a new tag makes a hash appear.
    EXPECT_FALSE(s.getSettingHash().has_value());
}

TEST(SettingsTest, DeviceFormHasTheExactLayout) {
    Settings s;
    // The value mixes characters that text content must escape with quotes that it need not. The
    // expected text has &lt;, &amp; and &gt; but keeps both quote marks as they are.
    s.settings()["device.mode"] = std::string("x<y&z\"'>");
    // The text is compared byte for byte, so the order of the entries, the line break after the
    // declaration, the one at the end and the lack of any indentation between the elements are all
    // fixed here.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<KtrvSettings><Configuration><appSettings>"
        "<setting name=\"app.Version\" type=\"string\"><value>1.0</value></setting>"
        "<setting name=\"device.mode\" type=\"string\"><value>x&lt;y&amp;z\"'&gt;</value></setting>"
        "</appSettings></Configuration></KtrvSettings>\n";
    EXPECT_EQ(device(s), expected);
}

TEST(SettingsTest, DeviceFormLeavesOutThePasswordAndTotalBackupKeys) {
    Settings s;
    // Six entries go in, counting the default "app.Version", and three come out: the password and
    // the two total backup keys are dropped without making the write fail.
    s.settings()["device.password"] = std::string("secret");
    s.settings()["device.totalBackupSize"] = std::string("12");
    s.settings()["totalBackupItems"] = std::string("3");
    s.settings()["device.culture"] = std::string("fr-FR");
    s.settings()["device.empty"] = SettingValue{};
    auto text = device(s);
    // The search runs over the raw text, so the password would be found wherever in the document
    // it had ended up.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    auto read = readSettingsXml(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->names(), (std::vector<std::string>{"app.Version", "device.culture", "device.empty"}));
    for (const auto& setting : read->settings) {
        EXPECT_EQ(setting.type, "string");
        EXPECT_EQ(setting.values.size(), 1u);
    }
    // An entry without a value is still written, with one empty value element, so it reads back as
    // {""} and not as an empty vector.
    EXPECT_EQ(read->find("device.empty")->values, std::vector<std::string>{""});
    // The device form writes appSettings without a name attribute, unlike the service form.
    EXPECT_FALSE(read->appSettingsName.has_value());
}

TEST(SettingsTest, DeviceFormFailsOnAListValue) {
    Settings s;
    s.settings()["device.list"] = std::vector<std::string>{"a"};
    // One entry that the form cannot express makes the whole call return nothing, rather than a
    // document with that entry left out.
    EXPECT_FALSE(s.getSettingsXml(std::nullopt, true, false).has_value());
}

TEST(SettingsTest, OddTextsRoundTripInAllThreeForms) {
    for (const auto& text : kOddTexts) {
        SCOPED_TRACE(text);
        // Device form: a plain text value, and a key with odd characters.
        Settings d;
        d.settings()["device.value"] = text;
        // The key ends up in the name attribute, where the rules are stricter than in text. A
        // parser turns a raw tab or line break in an attribute into a blank, so these must be
        // written as character references for the lookup below to find the same key.
        d.settings()["key " + text] = std::string("k");
        auto dr = readSettingsXml(device(d));
        ASSERT_TRUE(dr);
        // A parser also turns a raw CR LF in text into a lone LF, so "line two\r\nline three"
        // comes back unchanged only if the CR was written as a reference.
        EXPECT_EQ(dr->find("device.value")->values, std::vector<std::string>{text});
        EXPECT_NE(dr->find("key " + text), nullptr);

        // Application form: a scalar entry and the service list.
        ApplicationSettings a;
        // The application form takes ConfigSetting entries only, so the plain text default must be
        // replaced or there would be no document at all.
        a.settings()["app.Version"] = ConfigSetting("string", "1.0");
        a.settings()["app.culture"] = ConfigSetting("string", text);
        // The odd text stands between two ordinary names, so a text that spilled over into a
        // neighbour or changed the order would show.
        a.settings()["ServiceList"] = ConfigSetting("list", std::nullopt, {"picasa", text, "gmail"});
        // A failed write becomes an empty string, which readSettingsXml refuses, so it stops at
        // the ASSERT below.
        auto ar = readSettingsXml(a.getSettingsXml(std::nullopt, false, true).value_or(""));
        ASSERT_TRUE(ar);
        EXPECT_EQ(ar->find("app.culture")->values, std::vector<std::string>{text});
        EXPECT_EQ(ar->find("ServiceList")->values, (std::vector<std::string>{"picasa", text, "gmail"}));

        // Service form: the name attribute, a text, a credential and the list.
        ServiceSettings s;
        // The service name is written twice, as the name attribute of appSettings and as a setting
        // of its own, so this one entry tests both kinds of escaping.
        s.settings()["service.name"] = text;
        s.settings()["service.autheticationId"] = text;
        s.settings()["service.userSelectedDataType"] = std::vector<std::string>{text, "Photos"};
        auto sr = readSettingsXml(s.getSettingsXml(std::nullopt, false, false).value_or(""));
        ASSERT_TRUE(sr);
        EXPECT_EQ(sr->appSettingsName, text);
        EXPECT_EQ(sr->find("service.name")->values, std::vector<std::string>{text});
        EXPECT_EQ(sr->find("service.autheticationId")->values, std::vector<std::string>{text});
        EXPECT_EQ(sr->find("service.userSelectedDataType")->values, (std::vector<std::string>{text, "Photos"}));
    }
}

TEST(SettingsTest, TextsXmlCannotCarryGiveNoDocument) {
    // The first text needs its explicit length, 3 + 1 + 6 = 10 bytes, or the string would end at
    // the NUL. XML 1.0 allows neither NUL nor the bell character, not even as a reference. The
    // other three are invalid UTF-8: a lead byte followed by a blank, a two-byte form of "/", and
    // an encoded surrogate.
    const std::vector<std::string> bad = {
        std::string("nul\0inside", 10), "bell\x07", "broken \xC3 utf-8", "overlong \xC0\xAF", "surrogate \xED\xA0\x80",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        Settings s;
        s.settings()["device.value"] = text;
        EXPECT_FALSE(s.getSettingsXml(std::nullopt, true, false).has_value());
        Settings k;
        // The same texts are tried as keys, this time in the service form, so names are checked as
        // strictly as values.
        k.settings()[text] = std::string("v");
        EXPECT_FALSE(k.getSettingsXml(std::nullopt, false, false).has_value());
    }
}

TEST(SettingsTest, ApplicationFormWritesServiceListAsTheOnlyList) {
    ApplicationSettings a;
    a.settings()["app.Version"] = ConfigSetting("string", "2.1");
    a.settings()["ServiceList"] = ConfigSetting("list", std::nullopt, {"facebook", "picasa"});
    // A list entry under another key is written as a string with its value.
    a.settings()["other.list"] = ConfigSetting("list", std::nullopt, {"x", "y"});
    a.settings()["backup.dayTime"] = ConfigSetting("string", "10 AM");
    auto read = readSettingsXml(a.getSettingsXml(std::nullopt, false, true).value_or(""));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rootName, "KtrvSettings");
    EXPECT_FALSE(read->appSettingsName.has_value());
    for (const auto& setting : read->settings) {
        SCOPED_TRACE(setting.name);
        // "other.list" was created with type "list" and must still come back as "string".
        EXPECT_EQ(setting.type, setting.name == "ServiceList" ? "list" : "string");
    }
    EXPECT_EQ(read->find("ServiceList")->values, (std::vector<std::string>{"facebook", "picasa"}));
    // The entry has no single value, so one empty value is written, and its list items "x" and "y"
    // do not appear.
    EXPECT_EQ(read->find("other.list")->values, std::vector<std::string>{""});
    EXPECT_EQ(read->find("app.Version")->values, std::vector<std::string>{"2.1"});
    EXPECT_EQ(read->find("backup.dayTime")->values, std::vector<std::string>{"10 AM"});
}

TEST(SettingsTest, ApplicationFormWritesAnEmptyServiceListWithoutValues) {
    ApplicationSettings a;
    a.settings()["app.Version"] = ConfigSetting("string", "1.0");
    a.settings()["ServiceList"] = ConfigSetting("list", std::nullopt, {});
    auto text = a.getSettingsXml(std::nullopt, false, true);
    ASSERT_TRUE(text);
    // The element must have no value child at all. An empty value element would read back as a
    // list with one empty name instead of an empty list.
    EXPECT_NE(text->find("<setting name=\"ServiceList\" type=\"list\"/>"), std::string::npos);
    auto read = readSettingsXml(*text);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->find("ServiceList")->values.empty());
}

TEST(SettingsTest, ApplicationFormFailsOnAPlainTextEntryWithoutWritingTheErrorLog) {
    std::error_code ec;
    // A log left by an earlier test would make the last check fail. The overload with an error
    // code does not throw if the file cannot be removed.
    std::filesystem::remove(KTRVLogger::errorLogPath(), ec);
    ApplicationSettings a;  // its "app.Version" is a plain text
    EXPECT_FALSE(a.getSettingsXml(std::nullopt, false, true).has_value());
    // With the offending entry replaced, the same object writes its document, so a failed call
    // leaves nothing behind that blocks the next one.
    a.settings()["app.Version"] = ConfigSetting("string", "1.0");
    EXPECT_TRUE(a.getSettingsXml(std::nullopt, false, true).has_value());
    // The failure's call stack goes to a logger without a file.
    EXPECT_FALSE(std::filesystem::exists(KTRVLogger::errorLogPath()));
}

TEST(SettingsTest, FlagCombinationsSelectTheForm) {
    ServiceSettings s;
    s.settings()["service.userSelectedDataType"] = std::vector<std::string>{"Photos"};
    struct Case {
        bool isDevice;
        bool isApplication;
        bool serviceForm;
    };
    // The device and application forms each need their own flag set and the other one clear. Both
    // flags clear and both flags set give the service form.
    for (const auto& c : std::vector<Case>{{false, false, true}, {true, true, true}, {true, false, false}}) {
        SCOPED_TRACE(std::to_string(c.isDevice) + "/" + std::to_string(c.isApplication));
        // The list entry tells the forms apart: the service form writes it as a list, while the
        // device form returns nothing.
        auto text = s.getSettingsXml(std::nullopt, c.isDevice, c.isApplication);
        if (!c.serviceForm) {
            // The device form cannot write a list.
            EXPECT_FALSE(text.has_value());
            continue;
        }
        auto read = readSettingsXml(text.value_or(""));
        ASSERT_TRUE(read);
        // No "service.name": the attribute is there, empty.
        EXPECT_EQ(read->appSettingsName, std::optional<std::string>(""));
        EXPECT_EQ(read->find("service.userSelectedDataType")->type, "list");
    }
    // The application form cannot take these plain values.
    EXPECT_FALSE(s.getSettingsXml(std::nullopt, false, true).has_value());
}

TEST(SettingsTest, ServiceFormTypesAndSameTextWithAndWithoutAKEK) {
    // The zone must be set before localDate reads the text and must stay set until the XML is
    // written, because both the hour and the "+0100" depend on it.
    ZoneGuard zone("GMT+01:00");
    ServiceSettings s;
    s.settings()["service.name"] = std::string("Picasa");
    s.settings()["service.serviceId"] = std::string("picasa");
    s.settings()["service.backupFrom"] = localDate("2012-01-31 00:00:00");
    s.settings()["service.userSelectedDataType"] = std::vector<std::string>{"Photos", "Videos"};
    // A number is written as its decimal text under type "string", so 4 reads back as "4".
    s.settings()["service.backupState"] = std::int64_t{4};
    // The CR LF inside the text must survive the round trip, as the expected table below shows.
    s.settings()["service.authenticationPwd"] = std::string("c2VjcmV0\r\nbW9yZQ==");
    s.settings()["service.tokenFrob"] = SettingValue{};
    auto plain = s.getSettingsXml(std::nullopt, false, false);
    auto keyed = s.getSettingsXml(std::string("device password"), false, false);
    ASSERT_TRUE(plain);
    // The first argument has no effect on this form: with or without a key the credential is
    // written as the same text. Two missing documents would also compare equal, hence the ASSERT
    // before.
    EXPECT_EQ(plain, keyed);
    auto read = readSettingsXml(*plain);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->appSettingsName, std::optional<std::string>("Picasa"));
    struct Expect {
        const char* name;
        const char* type;
        std::vector<std::string> values;
    };
    const std::vector<Expect> expected = {
        {"app.Version", "string", {"1.0"}},
        {"service.name", "string", {"Picasa"}},
        {"service.serviceId", "string", {"picasa"}},
        {"service.backupFrom", "DateTime", {"2012-01-31 12:00:00 +0100"}},
        {"service.userSelectedDataType", "list", {"Photos", "Videos"}},
        {"service.backupState", "string", {"4"}},
        {"service.authenticationPwd", "string", {"c2VjcmV0\r\nbW9yZQ=="}},
        {"service.tokenFrob", "string", {""}},
    };
    // Eight settings are expected, the default version entry and the seven set above. Together
    // with the lookup of each name this rules out extra entries, while their order is left open.
    EXPECT_EQ(read->settings.size(), expected.size());
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const auto* setting = read->find(e.name);
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(setting->type, e.type);
        EXPECT_EQ(setting->values, e.values);
    }
}

TEST(SettingsTest, ServiceFormWritesBackupFromOnTheTwelveHourClock) {
    ZoneGuard zone("GMT+01:00");
    struct Case {
        const char* local;
        const char* written;
    };
    // Hours 0 and 12 are both written as 12, and later hours lose 12: 13:05:09 becomes 01:05:09
    // and 23:59:59 becomes 11:59:59. The date and the offset do not change.
    const std::vector<Case> cases = {
        {"2001-01-01 00:00:00", "2001-01-01 12:00:00 +0100"},  // midnight is hour 12
        {"2001-01-01 12:30:00", "2001-01-01 12:30:00 +0100"},
        {"2001-01-01 13:05:09", "2001-01-01 01:05:09 +0100"},  // no AM/PM marker
        {"2011-07-04 23:59:59", "2011-07-04 11:59:59 +0100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        ServiceSettings s;
        s.settings()["service.backupFrom"] = localDate(c.local);
        auto read = readSettingsXml(s.getSettingsXml(std::nullopt, false, false).value_or(""));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->find("service.backupFrom")->values, std::vector<std::string>{c.written});
    }
}

TEST(SettingsTest, ServiceFormFailsOnValuesOfTheWrongKind) {
    // Each key asks for its own kind of value: a text is refused where a list or a date belongs,
    // even if it looks like a date, and a list is refused under an ordinary key.
    const std::vector<std::pair<const char*, SettingValue>> cases = {
        {"service.userSelectedDataType", std::string("Photos")},
        {"service.backupFrom", std::string("01/31/2012")},
        {"service.legend", std::vector<std::string>{"a"}},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key);
        ServiceSettings s;
        s.settings()[key] = value;
        EXPECT_FALSE(s.getSettingsXml(std::nullopt, false, false).has_value());
    }
    // Absent list and date are written as empty.
    ServiceSettings empty;
    // Having no value is not the same as having a wrong one. The list is then written without
    // value children, the date with one empty value.
    empty.settings()["service.userSelectedDataType"] = SettingValue{};
    empty.settings()["service.backupFrom"] = SettingValue{};
    auto read = readSettingsXml(empty.getSettingsXml(std::nullopt, false, false).value_or(""));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->find("service.userSelectedDataType")->values.empty());
    EXPECT_EQ(read->find("service.backupFrom")->values, std::vector<std::string>{""});
}

TEST(SettingsTest, ConfigSettingDescription) {
    // A missing value is shown as "(null)", while an empty list is shown as a bare pair of
    // brackets.
    EXPECT_EQ(ConfigSetting("list", std::nullopt, {"a", "b"}).description(),
              "type : list || value : (null) || values : (a, b)");
    EXPECT_EQ(ConfigSetting("string", "x").description(), "type : string || value : x || values : ()");
    // A default object has an empty type but no value at all, which is not the same as an empty
    // value.
    ConfigSetting c;
    EXPECT_EQ(c.type(), "");
    EXPECT_FALSE(c.value().has_value());
    EXPECT_TRUE(c.values().empty());
}
