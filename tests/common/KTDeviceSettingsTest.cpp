// The drive record: key-value conversions, the drive settings file text and
// the error list turned into localised texts.
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/StringsTable.h"
#include "SettingsXmlTestReader.h"
#include "TempDir.h"

#include "CommonSeams.h"
#include "PlatformSeams.h"
#include "ZoneGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using Text = std::optional<std::string>;

// Makes a value printable for traces and comparisons. Null gives "<null>", which keeps it apart
// from an empty text, and a number or a date gives "<not a text>".
std::string text(const SettingValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (std::holds_alternative<std::monostate>(v)) return "<null>";
    return "<not a text>";
}

// The keys of the drive settings file, in file order. Compared with copyKeys(), the password and
// the three space sizes are missing.
const std::vector<std::string> kFileKeys = {
    "device.version",      "device.lastBackupError",  "device.driveletter",
    "device.backupStatus", "device.isConfigured",     "device.lastSuccessfulBackupDate",
    "device.mode",         "device.backupInProgress", "device.lastStatusUpdateDateTime",
    "device.culture",      "Tidestorage_FolderName"};

// A resources folder of our own with an English table of error texts, made
// the application table for the test.
class KTDeviceSettingsLanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedAppDir = AppPaths::applicationDir();
        // The cases below depend on what this table lacks as much as on what it holds: there is no
        // "Error_999" and no "NO_SUCH_KEY". "Error_410" has {1} without {0}, and "DEVICE_ERROR" is
        // a key without the "Error_" prefix.
        writeTextFile(m_dir / "Resources/English.lproj/Localizable.strings",
                      "\"Error_153\" = \"The drive {0} was removed during the backup{1}.\";\n"
                      "\"Error_501\" = \"The backup of {0} was stopped.\";\n"
                      "\"Error_25x\" = \"Service {0} answered 25x.\";\n"
                      "\"Error_FAT16\" = \"FAT16 drives are not supported.\";\n"
                      "\"Error_AppAlreadyRunning\" = \"Already running.\";\n"
                      "\"Error_-1\" = \"Minus one.\";\n"
                      "\"DEVICE_ERROR\" = \"Drive error for {0}.\";\n"
                      "\"Error_410\" = \"Only {1} here.\";\n");
        m_applicationDirSeam.emplace(m_dir.path());
        // Tables and language state left by earlier tests are dropped after the folder is switched
        // and before the language is set, so that the next lookup reads the file written above.
        StringsTable::clearCache();
        KTLanguage::reset();
        m_applicationLanguageSeam.emplace(std::string("en-US"));
    }
    // The real folder is put back before the cache is cleared. No text from the temporary folder
    // may stay cached, since that folder is gone once the fixture ends.
    void TearDown() override {
        KTLanguage::reset();
        m_applicationDirSeam.reset();
        StringsTable::clearCache();
    }

    // Declared before the seams and therefore destroyed after them, so the folder still exists
    // while they are being put back.
    TempDir m_dir;
    std::filesystem::path m_savedAppDir;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationDir> m_applicationDirSeam;
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

}  // namespace

TEST(KTDeviceSettingsTest, NewRecordIsEmpty) {
    KTDeviceSettings d;
    EXPECT_FALSE(d.configured());
    EXPECT_FALSE(d.mode());
    EXPECT_FALSE(d.authenticated());
    EXPECT_FALSE(d.lastBackupWasInProgress());
    EXPECT_EQ(d.backupStatus(), 0);
    EXPECT_FALSE(d.lastSuccessfullBackupDate());
    EXPECT_FALSE(d.lastStatusUpdatedTime());
    EXPECT_FALSE(d.mountPoint());
    EXPECT_TRUE(d.configuredServices().empty());
    // Absent texts print as "(null)", and the parts are joined by "||".
    EXPECT_EQ(d.description(), "(null)||(null)||0");
}

// Each case stores a value in a new record and reads it back through the same key, so the expected
// column shows the effect of both conversions together.
TEST(KTDeviceSettingsTest, SetValueConvertsTexts) {
    struct Case {
        const char* key;
        SettingValue given;
        SettingValue expected;  // valueForKey afterwards
    };
    // The mode ignores case, and whatever is not "unlocked" counts as locked. The two flags are
    // strict in opposite ways: only the exact "false" makes isConfigured false, and only the exact
    // "true" makes backupInProgress true. The status is read like a C number: " 7 items" gives 7,
    // a text without digits gives 0, and 99999999999 is held at the largest int, 2147483647. An
    // empty password or error list becomes null, but an empty culture stays empty. The folder name
    // ignores what is stored, and unknown keys read as null.
    const std::vector<Case> cases = {
        {"device.mode", std::string("Unlocked"), std::string("unlocked")},
        {"device.mode", std::string("UNLOCKED"), std::string("unlocked")},
        {"device.mode", std::string("unlocked"), std::string("unlocked")},
        {"device.mode", std::string("locked"), std::string("locked")},
        {"device.mode", std::string(""), std::string("locked")},
        {"device.mode", std::string("open"), std::string("locked")},
        {"device.isConfigured", std::string("false"), std::string("false")},
        {"device.isConfigured", std::string("False"), std::string("true")},
        {"device.isConfigured", std::string("true"), std::string("true")},
        {"device.isConfigured", std::string(""), std::string("true")},
        {"device.backupStatus", std::string("2"), std::string("2")},
        {"device.backupStatus", std::string("abc"), std::string("0")},
        {"device.backupStatus", std::string(""), std::string("0")},
        {"device.backupStatus", std::string(" 7 items"), std::string("7")},
        {"device.backupStatus", std::string("-3"), std::string("-3")},
        {"device.backupStatus", std::string("99999999999"), std::string("2147483647")},
        {"device.backupInProgress", std::string("true"), std::string("true")},
        {"device.backupInProgress", std::string("TRUE"), std::string("false")},
        {"device.backupInProgress", std::string("1"), std::string("false")},
        {"device.password", std::string(""), SettingValue{}},
        {"device.password", std::string("pw"), std::string("pw")},
        {"device.lastBackupError", std::string(""), SettingValue{}},
        {"device.lastBackupError", std::string("501;picasa"), std::string("501;picasa")},
        {"device.culture", std::string(""), std::string("")},
        {"device.culture", std::string("fr-FR"), std::string("fr-FR")},
        {"device.version", std::string("1.2"), std::string("1.2")},
        {"device.driveletter", std::string("/media/u/MYDRIVE"), std::string("/media/u/MYDRIVE")},
        {"device.totalSpace", std::int64_t{16000000000}, std::int64_t{16000000000}},
        {"device.freeSpace", std::int64_t{0}, std::int64_t{0}},
        {"device.usedSpace", SettingValue{}, SettingValue{}},
        {"Tidestorage_FolderName", std::string("Other"), std::string("Stratoharbor")},
        {"", std::string("x"), SettingValue{}},
        {"device.unknown", std::string("x"), SettingValue{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + text(c.given));
        KTDeviceSettings d;
        d.setValue(c.given, c.key);
        EXPECT_EQ(d.valueForKey(c.key), c.expected);
    }
}

TEST(KTDeviceSettingsTest, DateKeys) {
    // Fixes the time zone, so parsing and formatting do not depend on the machine that runs the
    // test.
    ZoneGuard zone("GMT+01:00");
    struct Case {
        const char* key;
        const char* given;
        // Whether the text fits the format of its key. If not, the field stays null.
        bool stored;
    };
    // The backup date is read as month/day/year, so "31/01/2012" fails on month 31. The status key
    // needs the time as well: a date alone is refused, and so is hour 24, while 00:00:00 is
    // accepted.
    const std::vector<Case> cases = {
        {"device.lastSuccessfulBackupDate", "01/31/2012", true},
        {"device.lastSuccessfulBackupDate", "01/01/0001", true},
        {"device.lastSuccessfulBackupDate", "31/01/2012", false},
        {"device.lastSuccessfulBackupDate", "Jan 31, 2012", false},
        {"device.lastSuccessfulBackupDate", "", false},
        {"device.lastStatusUpdateDateTime", "01/31/2012 23:15:07", true},
        {"device.lastStatusUpdateDateTime", "01/31/2012 00:00:00", true},
        {"device.lastStatusUpdateDateTime", "01/31/2012", false},
        {"device.lastStatusUpdateDateTime", "01/31/2012 24:00:00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.given);
        KTDeviceSettings d;
        d.setValue(std::string(c.given), c.key);
        SettingValue v = d.valueForKey(c.key);
        if (!c.stored) {
            EXPECT_EQ(v, SettingValue{});
            continue;
        }
        if (std::string(c.key) == "device.lastSuccessfulBackupDate") {
            // Written back exactly, the "never" date of year 1 included.
            EXPECT_EQ(text(v), c.given);
        } else {
            // The status time is handed out as the date itself.
            ASSERT_TRUE(std::holds_alternative<SHDate>(v));
            // The variant holds a date here, so it is formatted with the pattern it was parsed
            // with. Both steps run in the zone set above, which is why the text must come back
            // unchanged.
            EXPECT_EQ(DateFormat::formatDate(std::get<SHDate>(v), "MM/dd/yyyy HH:mm:ss"), c.given);
        }
    }
}

TEST(KTDeviceSettingsTest, KeysAndDictionary) {
    const std::vector<std::string> expected = {"device.version",
                                               "device.lastBackupError",
                                               "device.driveletter",
                                               "device.backupStatus",
                                               "device.password",
                                               "device.isConfigured",
                                               "device.lastSuccessfulBackupDate",
                                               "device.mode",
                                               "device.totalSpace",
                                               "device.freeSpace",
                                               "device.usedSpace",
                                               "device.backupInProgress",
                                               "device.lastStatusUpdateDateTime",
                                               "device.culture",
                                               "Tidestorage_FolderName"};
    // Order matters here too, because the vectors are compared element by element.
    EXPECT_EQ(KTDeviceSettings::copyKeys(), expected);
    KTDeviceSettings d;
    auto dict = d.dictionaryRepresentation();
    // One entry for each key, set or not. In a new record the version is null, but the mode reads
    // "locked" and the folder name has its fixed text.
    EXPECT_EQ(dict.size(), 15u);
    EXPECT_EQ(dict.at("Tidestorage_FolderName"), SettingValue{std::string("Stratoharbor")});
    EXPECT_EQ(dict.at("device.version"), SettingValue{});
    EXPECT_EQ(dict.at("device.mode"), SettingValue{std::string("locked")});
}

TEST(KTDeviceSettingsTest, TraceLinesNeverShowThePassword) {
    std::vector<std::string> lines;
    KTDeviceSettings d;
    {
        // The sink lives only for this block, so the captured lines come from the three setValue
        // calls and from nothing after them.
        ScopedConsoleSink sink([&](const std::string& line) { lines.push_back(line); });
        // This call must write no line at all, not even a masked one: three values are set, but
        // only two lines are expected below.
        d.setValue(std::string("hunter2-secret"), kPasswordKey);
        d.setValue(std::string("2.0"), kVersionKey);
        d.setValue(SettingValue{}, kDeviceCultureKey);
    }
    EXPECT_EQ(d.password(), Text("hunter2-secret"));
    // Comes before the exact comparison, so that a leaked password is reported together with the
    // line that holds it.
    for (const auto& line : lines) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(lines, (std::vector<std::string>{"device.version :: 2.0", "device.culture :: (null)"}));
}

TEST(KTDeviceSettingsTest, DriveSettingsFileHoldsTheElevenKeysInOrder) {
    ZoneGuard zone("GMT+01:00");
    KTDeviceSettings d;
    d.setVersion("1.0.3");
    d.setLastBackupError("501;picasa|153;flickr");
    d.setMountPoint("/media/user/MY DRIVE");
    d.setBackupStatus(1);
    // The password and the three sizes set further down have no place in the file. They are filled
    // here so that their absence from the output means something.
    d.setPassword("never written");
    d.setConfigured(true);
    d.setLastSuccessfullBackupDate(DateFormat::parseDate("01/01/0001", "MM/dd/yyyy"));
    d.setMode(true);
    d.setTotalSpace(1000);
    d.setFreeSpace(10);
    d.setUsedSpace(990);
    d.setLastBackupWasInProgress(false);
    d.setLastStatusUpdatedTime(DateFormat::parseDate("02/29/2012 23:05:01", "MM/dd/yyyy HH:mm:ss"));
    d.setCulture("de-DE");

    auto xml = d.getDeviceSettingsXml();
    ASSERT_TRUE(xml);
    // The text must begin with this header, with no blanks between the opening tags.
    EXPECT_EQ(xml->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KtrvSettings><Configuration><appSettings>", 0),
              0u);
    EXPECT_EQ(xml->find("never written"), std::string::npos);
    auto read = readSettingsXml(*xml);
    ASSERT_TRUE(read);
    // The values below are matched by position, so values[i] belongs to kFileKeys[i]. A change in
    // the order of the file needs both lists changed.
    EXPECT_EQ(read->names(), kFileKeys);
    const std::vector<std::string> values = {"1.0.3",
                                             "501;picasa|153;flickr",
                                             "/media/user/MY DRIVE",
                                             "1",
                                             "true",
                                             "01/01/0001",
                                             "unlocked",
                                             "false",
                                             "02/29/2012 23:05:01",
                                             "de-DE",
                                             "Stratoharbor"};
    for (std::size_t i = 0; i < read->settings.size(); ++i) {
        SCOPED_TRACE(read->settings[i].name);
        EXPECT_EQ(read->settings[i].type, "string");
        // Comparing with a list of one element also checks that the setting has exactly one value.
        EXPECT_EQ(read->settings[i].values, std::vector<std::string>{values[i]});
    }
}

// Record a is written as XML, read back into a dictionary and loaded into the new record b.
// Whatever b holds afterwards must have travelled through the file.
TEST(KTDeviceSettingsTest, DriveSettingsFileRoundTrip) {
    ZoneGuard zone("America/New_York");
    struct Case {
        const char* name;
        // Fills the record to be written. The first case leaves it untouched, to see how absent
        // values come back.
        std::function<void(KTDeviceSettings&)> fill;
    };
    const std::vector<Case> cases = {
        {"empty record", [](KTDeviceSettings&) {}},
        {"new drive",
         [](KTDeviceSettings& d) {
             d.setMountPoint("/media/u/KT");
             d.setMode(true);
             d.setBackupStatus(4);
             d.setLastSuccessfullBackupDate(DateFormat::parseDate("01/01/0001", "MM/dd/yyyy"));
             d.setCulture("en-US");
         }},
        {"odd texts",
         [](KTDeviceSettings& d) {
             // Holds a two-byte UTF-8 letter and the five characters that XML can escape by name.
             // The hex escape \xA9 ends at the blank after it; a following hex digit would be
             // taken as part of it.
             d.setMountPoint("/media/u/caf\xC3\xA9 & <co> \"q\" 'a'");
             d.setVersion("1.0 <beta> & \"rc\"");
             d.setLastBackupError("DEVICE_ERROR;gmail|25x;picasa");
             d.setCulture("\xE6\x97\xA5\xE6\x9C\xAC");
             d.setLastBackupWasInProgress(true);
             d.setConfigured(true);
             d.setBackupStatus(2);
             // A winter date here and a summer date below, so both the standard and the daylight
             // saving offset of New York are used.
             d.setLastStatusUpdatedTime(DateFormat::parseDate("12/31/2011 13:59:59", "MM/dd/yyyy HH:mm:ss"));
             d.setLastSuccessfullBackupDate(DateFormat::parseDate("07/04/2011", "MM/dd/yyyy"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KTDeviceSettings a;
        c.fill(a);
        // An absent document is turned into an empty text, so the optional is not dereferenced
        // without a value.
        auto read = readSettingsXml(a.getDeviceSettingsXml().value_or(""));
        ASSERT_TRUE(read);
        KTDeviceSettings b;
        b.setValuesForKeysWithDictionary(read->toDictionary());
        // Compared without value_or, unlike the texts further down: an empty error list is read
        // back as null, so an absent one survives the trip. The same holds for the dates, since an
        // empty text does not parse and leaves them null.
        EXPECT_EQ(b.lastBackupError(), a.lastBackupError());
        EXPECT_EQ(b.backupStatus(), a.backupStatus());
        EXPECT_EQ(b.mode(), a.mode());
        EXPECT_EQ(b.lastBackupWasInProgress(), a.lastBackupWasInProgress());
        EXPECT_EQ(b.lastSuccessfullBackupDate(), a.lastSuccessfullBackupDate());
        EXPECT_EQ(b.lastStatusUpdatedTime(), a.lastStatusUpdatedTime());
        // An absent version, culture or mount point is written as an empty text.
        EXPECT_EQ(b.version().value_or(""), a.version().value_or(""));
        EXPECT_EQ(b.culture().value_or(""), a.culture().value_or(""));
        EXPECT_EQ(b.mountPoint().value_or(""), a.mountPoint().value_or(""));
        // The flag is written as "true"/"false" and only "false" reads false.
        EXPECT_EQ(b.configured(), a.configured());
        // The password is not part of the file, so b cannot have one.
        EXPECT_FALSE(b.password());
    }
}

// XML 1.0 does not allow the control character 1, not even as a character reference. The result is
// then no document at all, instead of one with the mount point dropped or changed.
TEST(KTDeviceSettingsTest, DriveSettingsFileFailsOnTextsXmlCannotCarry) {
    KTDeviceSettings d;
    d.setMountPoint(std::string("/media/u/bad\x01name"));
    EXPECT_FALSE(d.getDeviceSettingsXml().has_value());
}

// A text with {1} is about the drive: {0} becomes the last part of the mount path and {1}
// disappears. Without {1}, {0} stands for the service.
TEST(KTDeviceSettingsTest, CheckForVariablesInErrorString) {
    struct Case {
        Text mount;
        Text text;
        Text service;
        std::string expected;
    };
    // "{1}{0} and {0}" with "/media/user/MYDRIVE/" gives "MYDRIVE and MYDRIVE": each {0} is
    // replaced and the trailing slash does not count. A "/Volumes/" in the text itself is removed,
    // so "See /Volumes/{0}{1}" becomes "See X". An absent mount point or service leaves an empty
    // place. A text without {0} stays as it is, even if it has {1}, and an absent text gives an
    // empty one.
    const std::vector<Case> cases = {
        {"/Volumes/MYDRIVE", "Drive {0} gone{1}.", "Picasa", "Drive MYDRIVE gone."},
        {"/media/user/MYDRIVE", "Drive {0} gone{1}.", "Picasa", "Drive MYDRIVE gone."},
        {"/media/user/MYDRIVE/", "{1}{0} and {0}", std::nullopt, "MYDRIVE and MYDRIVE"},
        {"/media/user/X", "See /Volumes/{0}{1}", "S", "See X"},
        {std::nullopt, "Drive {0}{1}", "S", "Drive "},
        {"/media/user/X", "Backup of {0} failed, {0}!", "Gmail", "Backup of Gmail failed, Gmail!"},
        {"/media/user/X", "Service {0}", std::nullopt, "Service "},
        {"/media/user/X", "Only {1} here", "Gmail", "Only {1} here"},
        {"/media/user/X", "No placeholders", "Gmail", "No placeholders"},
        {"/media/user/X", std::nullopt, "Gmail", ""},
        {"/media/user/X", "", "Gmail", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        KTDeviceSettings d;
        d.setMountPoint(c.mount);
        EXPECT_EQ(d.checkForVariablesInErrorString(c.text, c.service), c.expected);
    }
}

TEST_F(KTDeviceSettingsLanguageTest, ValidateErrorCode) {
    KTDeviceSettings d;
    d.setMountPoint("/media/user/MYDRIVE");
    // The code "153" is looked up as "Error_153". That text has {1}, so {0} becomes the drive
    // name, while "Error_501" has none and receives the service name. An unknown number gives an
    // empty text, but an unknown key that is not in code form comes back unchanged.
    const std::vector<std::pair<Text, std::string>> cases = {
        {"153", "The drive MYDRIVE was removed during the backup."},
        {"501", "The backup of Picasa was stopped."},
        {"25x", "Service Picasa answered 25x."},
        {"FAT16", "FAT16 drives are not supported."},
        {"AppAlreadyRunning", "Already running."},
        {"-1", "Minus one."},
        {"DEVICE_ERROR", "Drive error for Picasa."},  // its own text is the key
        {"410", "Only {1} here."},
        {"999", ""},                                         // no text: the key comes back
        {"NO_SUCH_KEY", "NO_SUCH_KEY"},                      // its own key, not an "Error_" one
        {"Error_501", "The backup of Picasa was stopped."},  // not a code form: looked up as is
        {"", ""},
        {std::nullopt, ""},
    };
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(code.value_or("(none)"));
        EXPECT_EQ(d.validateErrorCode(code, std::string("Picasa")), expected);
    }
}

TEST_F(KTDeviceSettingsLanguageTest, ErrorListToLocalisedTexts) {
    struct Case {
        Text errors;
        // The id to search for in the list. It differs from the display name "Name", which is what
        // ends up in the text.
        Text service;
        Text expected;
    };
    // Entries are separated by "|", and code and service id by ";". For "501;picasa|153;flickr"
    // and "flickr" the second entry matches, and code 153 gives the drive text with KT. An entry
    // without ";" is passed over, and parts after the id are ignored. Null means that no entry
    // names the service; an empty text means that one does, but its code has no text.
    const std::vector<Case> cases = {
        {"501;picasa|153;flickr", "flickr", "The drive KT was removed during the backup."},
        {"501;picasa|153;flickr", "picasa", "The backup of Name was stopped."},
        {"501;picasa|153;flickr", "gmail", std::nullopt},
        {"501picasa|153;flickr", "flickr", "The drive KT was removed during the backup."},
        {"501picasa|501;picasa", "picasa", "The backup of Name was stopped."},
        {"999;picasa|501;picasa", "picasa", ""},  // the first entry decides
        {"501;picasa;extra", "picasa", "The backup of Name was stopped."},
        {"DEVICE_ERROR;gmail", "gmail", "Drive error for Name."},
        {"501;picasa", "Picasa", std::nullopt},  // ids compare exactly
        {"501;picasa", std::nullopt, std::nullopt},
        {"", "picasa", std::nullopt},
        {std::nullopt, "picasa", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errors.value_or("(none)") + " / " + c.service.value_or("(none)"));
        KTDeviceSettings d;
        d.setMountPoint("/media/user/KT");
        d.setLastBackupError(c.errors);
        EXPECT_EQ(d.getErrorCodeStringForService(c.service, std::string("Name")), c.expected);
    }
}

TEST_F(KTDeviceSettingsLanguageTest, DecideLastBackupStatus) {
    struct Case {
        bool inProgress;
        // Null stands for calling the method without an argument, which must act like an empty
        // list.
        std::optional<std::vector<std::string>> serviceIds;
        Text expectedError;
        int expectedStatus;
    };
    // The code form is stored; its text is looked up when it is shown.
    const std::vector<Case> cases = {
        {false, std::vector<std::string>{"picasa"}, "501;picasa", 1},
        {true, std::vector<std::string>{"picasa", "gmail", "picasa"}, "153;picasa|153;gmail", 2},
        {true, std::nullopt, "153;", 2},
        {true, std::vector<std::string>{}, "153;", 2},
    };
    for (const auto& c : cases) {
        KTDeviceSettings d;
        d.setMountPoint("/media/user/KT");
        // An older error and status are set first, so that keeping them and replacing them can be
        // told apart.
        d.setLastBackupError("501;picasa");
        d.setBackupStatus(1);
        d.setLastBackupWasInProgress(c.inProgress);
        if (c.serviceIds)
            d.decideLastBackupStatus(c.serviceIds);
        else
            d.decideLastBackupStatus();
        EXPECT_EQ(d.lastBackupError(), c.expectedError);
        EXPECT_EQ(d.backupStatus(), c.expectedStatus);
    }
}

// Runs without the fixture and its table. Code 153 then has no text, and the result is empty
// instead of the bare code.
TEST(KTDeviceSettingsTest, ErrorTextsWithoutATableAreEmpty) {
    KTLanguage::reset();
    KTDeviceSettings d;
    d.setLastBackupError("153;flickr");
    EXPECT_EQ(d.validateErrorCode(std::string("153"), std::string("Flickr")), "");
    // The list does name flickr, so the result is an empty text and not null.
    EXPECT_EQ(d.getErrorCodeStringForService(std::string("flickr"), std::string("Flickr")), Text(""));
}

TEST(KTDeviceSettingsTest, ConfiguredServicesAreShared) {
    auto service = std::make_shared<KTServiceSettings>();
    service->setServiceID("picasa");
    auto drive = std::make_shared<KTDeviceSettings>();
    drive->setConfiguredServices({service});
    // Changed only after the drive has received the list. The drive sees the new status because it
    // holds the same object and not a copy.
    service->setBackupStatus(3);
    ASSERT_EQ(drive->configuredServices().size(), 1u);
    EXPECT_EQ(drive->configuredServices()[0]->backupStatus(), 3);
    EXPECT_EQ(drive->configuredServices()[0]->description(), "picasa||(null)");
    std::shared_ptr<KTModelObject> payload = drive;
    // A drive handed around as its base class must lead back to the same object, which works only
    // while the base is polymorphic.
    EXPECT_EQ(std::dynamic_pointer_cast<KTDeviceSettings>(payload), drive);
}
