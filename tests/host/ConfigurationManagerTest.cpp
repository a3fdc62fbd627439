/*
 * Checks how application settings, link files and the settings files on a drive are read from and
 * written to disk. The settings have a shipped copy and a live copy: the first read seeds the live
 * one from the shipped one, and later writes change only the live one. Most tests use short-lived
 * managers, because the state that matters is in the files, and the fixture removes the live copy
 * around each test. Failures are seen as a null or false result, as text added to the error log
 * since a snapshot, or as recorded alerts.
 */
#include "host/ConfigurationManager.h"

#include "ServiceFacadeTestSupport.h"

#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "device/DeviceManager.h"
#include "platform/StringsTable.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace sfsupport;

namespace {

// Gives no value both when the key is absent and when it holds something other than a
// ConfigSetting, such as the plain-text "app.Version" of a fresh ApplicationSettings. The result
// is a copy, so it stays valid when the settings passed in are a temporary.
std::optional<ConfigSetting> entry(const ApplicationSettings& settings, const std::string& key) {
    auto found = settings.settings().find(key);
    if (found == settings.settings().end()) return std::nullopt;
    if (const auto* setting = std::get_if<ConfigSetting>(&found->second)) return *setting;
    return std::nullopt;
}

// Empty in three cases: the key is absent, it holds another kind of value, or the setting has no
// value. A setting with empty text is different and gives an engaged optional holding "".
std::optional<std::string> valueOf(const ApplicationSettings& settings, const std::string& key) {
    auto setting = entry(settings, key);
    return setting ? setting->value() : std::nullopt;
}

// The live copy is shared by all tests in this program, so it is removed on both sides: before, so
// that a test starts from the first-read state, and after, so that its changes do not leak into
// the next one.
class ConfigurationManagerTest : public ::testing::Test {
protected:
    void SetUp() override { LiveConfig::remove(); }
    void TearDown() override { LiveConfig::remove(); }
};

TEST_F(ConfigurationManagerTest, FirstReadSeedsTheLiveCopyFromTheShippedOne) {
    // Without this precondition the test could pass on a live copy left behind earlier, and would
    // say nothing about seeding.
    ASSERT_FALSE(fs::exists(LiveConfig::path()));
    auto settings = ConfigurationManager().getApplicationConfiguration();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(fs::exists(LiveConfig::path()));
    EXPECT_EQ(readTextFile(LiveConfig::path()),
              readTextFile(ConfigurationManager::shippedApplicationConfigurationPath()));
    EXPECT_TRUE(LiveConfig::path().string().starts_with(AppPaths::configDir().string()));
}

// Pins the shipped defaults that the rest of the program starts from. A key added to or removed
// from the shipped file has to be matched in the table below.
TEST_F(ConfigurationManagerTest, ShippedConfigurationHoldsEveryKeyWithUsableDefaults) {
    auto settings = ConfigurationManager().getApplicationConfiguration();
    ASSERT_NE(settings, nullptr);
    struct Expect {
        const char* key;
        std::optional<std::string> value;  // nothing: any text
    };
    const std::vector<Expect> expected = {
        {"METADATAFILEPATH", "Stratoharbor/Settings/"},
        {"app.culture", ""},
        {"app.launchAtStartup", "false"},
        {"app.Version", std::nullopt},
        {"app.ReleaseDate", std::nullopt},
        {"appUpdate.checkUpdate", "false"},
        {"appUpdate.timeOfDay", ""},
        {"backup.backupFrequency", ""},
        {"backup.weeklyBackupDay", ""},
        {"backup.dayTime", ""},
        {"backup.politeness", "false"},
        {"backup.lastBackupDate", "01/01/0001"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        auto setting = entry(*settings, e.key);
        // The assertions come before the dereferences, here and for the value, because reading an
        // empty optional is undefined.
        ASSERT_TRUE(setting.has_value());
        EXPECT_EQ(setting->type(), "string");
        ASSERT_TRUE(setting->value().has_value());
        if (e.value) {
            EXPECT_EQ(*setting->value(), *e.value);
        }
    }
    // Only the shape is checked, two digits, two digits and four digits with slashes, so a new
    // release date passes. The loop above has already shown that the value exists.
    EXPECT_TRUE(std::regex_match(*valueOf(*settings, "app.ReleaseDate"), std::regex(R"(\d\d/\d\d/\d\d\d\d)")));

    auto list = entry(*settings, "ServiceList");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->type(), "list");
    EXPECT_EQ(list->values().size(), 7u);
    // Checks only the length of the ids, not their characters.
    for (const auto& id : list->values()) EXPECT_EQ(id.size(), 36u) << id;
    // The 12 keys of the table plus ServiceList make 13, so an extra, unlisted key in the shipped
    // file fails here.
    EXPECT_EQ(settings->settings().size(), expected.size() + 1);
}

// A read hands out a separate object, and changes to it stay private until they are passed to
// setApplicationConfiguration().
TEST_F(ConfigurationManagerTest, ReadsAreIndependentUntilAChangeIsWrittenBack) {
    ConfigurationManager manager;
    auto first = manager.getApplicationConfiguration();
    auto second = manager.getApplicationConfiguration();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());

    // Changed in memory only: neither the second object nor a new read from the same manager may
    // show fr-FR yet.
    first->settings()["app.culture"] = ConfigSetting("string", std::string("fr-FR"));
    EXPECT_EQ(valueOf(*second, "app.culture"), std::optional<std::string>(""));
    EXPECT_EQ(valueOf(*manager.getApplicationConfiguration(), "app.culture"), std::optional<std::string>(""));

    const std::string shippedBefore = readTextFile(ConfigurationManager::shippedApplicationConfigurationPath());
    manager.setApplicationConfiguration(*first);
    // A new manager is used, so the value has to come from the file and not from anything the
    // first manager might hold.
    auto third = ConfigurationManager().getApplicationConfiguration();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(valueOf(*third, "app.culture"), std::optional<std::string>("fr-FR"));
    // Everything else survives the round trip, the list included.
    EXPECT_EQ(third->settings().size(), first->settings().size());
    EXPECT_EQ(entry(*third, "ServiceList"), entry(*first, "ServiceList"));
    EXPECT_EQ(valueOf(*third, "backup.lastBackupDate"), valueOf(*first, "backup.lastBackupDate"));
    // The shipped copy is never written.
    EXPECT_EQ(readTextFile(ConfigurationManager::shippedApplicationConfigurationPath()), shippedBefore);
    // No temporary file is left beside the live copy.
    for (const auto& file : fs::directory_iterator(LiveConfig::path().parent_path()))
        EXPECT_FALSE(file.path().filename().string().starts_with("ApplicationConfig.xml.")) << file.path();
}

// With neither a shipped nor a live copy there is nothing to update, so the write is dropped
// quietly and does not create a file.
TEST_F(ConfigurationManagerTest, WritingWithoutAnyConfigurationFileWritesAndReportsNothing) {
    // Declared before the override, so that the folder is destroyed after the override has been
    // lifted.
    TempDir emptyApp;
    ApplicationDirOverride app(emptyApp.path());
    const std::string logBefore = errorLog();
    ApplicationSettings settings;
    // Fresh settings hold a plain-text "app.Version" that cannot be written and would be logged as
    // an error. Clearing them keeps that failure out of this test.
    settings.settings().clear();
    settings.settings()["app.culture"] = ConfigSetting("string", std::string("de-DE"));
    ConfigurationManager().setApplicationConfiguration(settings);
    EXPECT_FALSE(fs::exists(LiveConfig::path()));
    EXPECT_EQ(errorLogSince(logBefore), "");
    // A read then finds no values, and no failure either.
    auto read = ConfigurationManager().getApplicationConfiguration();
    // Missing files give an empty record, while a broken file gives null. Callers can tell the two
    // apart.
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->settings().empty());
}

// Null plus a log entry is the answer to a live copy that cannot be used. The file is not reseeded
// from the shipped copy, which would destroy whatever the user could still recover from it.
TEST_F(ConfigurationManagerTest, ABrokenLiveCopyIsReportedAndLeftForTheUser) {
    RecordingAlerts::Scope alerts;  // the reader itself may publish a malformed document
    // The cases run from plain text to well-formed XML. Even a complete document with an empty
    // appSettings counts as broken, unlike having no file at all.
    const std::vector<std::pair<const char*, std::string>> broken = {
        {"not XML", "this is not a settings file"},
        {"empty file", ""},
        {"XML without Configuration", "<?xml version=\"1.0\"?><KtrvSettings/>"},
        {"no settings at all",
         "<?xml version=\"1.0\"?><KtrvSettings><Configuration><appSettings></appSettings></Configuration>"
         "</KtrvSettings>"},
        {"cut off mid-way", readTextFile(ConfigurationManager::shippedApplicationConfigurationPath()).substr(0, 300)},
    };
    for (const auto& [what, text] : broken) {
        SCOPED_TRACE(what);
        LiveConfig::write(text);
        // Taken anew for each case, so that an entry logged for an earlier one cannot satisfy the
        // check.
        const std::string logBefore = errorLog();
        EXPECT_EQ(ConfigurationManager().getApplicationConfiguration(), nullptr);
        EXPECT_NE(errorLogSince(logBefore).find("Error while loading application configurations"), std::string::npos);
        EXPECT_EQ(readTextFile(LiveConfig::path()), text);
    }
}

TEST_F(ConfigurationManagerTest, AnUnreadableLiveCopyIsReportedAndNotReplaced) {
    // The path exists but cannot be read as a file, which forces a read error without relying on
    // file permissions.
    fs::create_directories(LiveConfig::path());  // a folder where the file belongs
    const std::string logBefore = errorLog();
    EXPECT_EQ(ConfigurationManager().getApplicationConfiguration(), nullptr);
    EXPECT_NE(errorLogSince(logBefore).find("Error while loading application configurations"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(LiveConfig::path()));
    // Removes the folder again so that a later test can have a file at this path.
    fs::remove_all(LiveConfig::path());
}

// One entry that cannot be written makes the whole save fail. The good "app.culture" entry must
// not reach the file either.
TEST_F(ConfigurationManagerTest, SettingsThatCannotBeWrittenAreReportedAndTheFileKept) {
    LiveConfig live({"a", "b"});
    const std::string before = readTextFile(LiveConfig::path());
    ApplicationSettings settings;  // holds a plain-text "app.Version", not a configuration entry
    settings.settings()["app.culture"] = ConfigSetting("string", std::string("it-IT"));
    const std::string logBefore = errorLog();
    ConfigurationManager().setApplicationConfiguration(settings);
    EXPECT_NE(errorLogSince(logBefore).find("Error while setting application configurations"), std::string::npos);
    // The old text is intact, so a failed save leaves no partly written file behind.
    EXPECT_EQ(readTextFile(LiveConfig::path()), before);
}

// Eight threads race to seed a live copy that does not exist yet. Whichever one does it, the
// others must not see a missing or half-copied file.
TEST_F(ConfigurationManagerTest, ConcurrentFirstReadsAllSeeTheShippedConfiguration) {
    // Sized before the threads start, and each thread writes only its own slot, so the results
    // need no lock. They are read after the joins.
    std::vector<std::shared_ptr<ApplicationSettings>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = ConfigurationManager().getApplicationConfiguration(); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(valueOf(*r, "METADATAFILEPATH"), std::optional<std::string>("Stratoharbor/Settings/"));
    }
    EXPECT_EQ(readTextFile(LiveConfig::path()),
              readTextFile(ConfigurationManager::shippedApplicationConfigurationPath()));
}

// Overwrites the file 200 times while another thread keeps reading it. The reads must find either
// the old or the new content in full.
TEST_F(ConfigurationManagerTest, AReaderOnAnotherThreadNeverSeesAHalfWrittenFile) {
    // Also seeds the live copy before the reader starts, so this test is about replacing a file
    // and not about creating it.
    auto settings = ConfigurationManager().getApplicationConfiguration();
    ASSERT_NE(settings, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            auto read = ConfigurationManager().getApplicationConfiguration();
            // A torn file would show up as a null result, a missing list or a list without its
            // seven ids. Failures are counted here and judged on the test thread after the join.
            if (!read || !entry(*read, "ServiceList") || entry(*read, "ServiceList")->values().size() != 7) ++bad;
            ++reads;
        }
    });
    const int writes = 200;
    for (int i = 0; i < writes; ++i) {
        // The hour runs from 1 to 12 and starts over: i = 0 gives "1:00 PM", i = 11 gives "12:00
        // PM" and i = 12 gives "1:00 PM" again. The changing length varies the size of the file as
        // well.
        settings->settings()["backup.dayTime"] = ConfigSetting("string", std::to_string(i % 12 + 1) + ":00 PM");
        ConfigurationManager().setApplicationConfiguration(*settings);
    }
    // Let the reader overlap at least a few writes' worth of reads.
    while (reads.load() < 20) std::this_thread::yield();
    // Has to be set before the join, since the reader loops until it sees it.
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // The last write has i = 199, and 199 % 12 + 1 is 8, so the file must end with "8:00 PM".
    EXPECT_EQ(valueOf(*ConfigurationManager().getApplicationConfiguration(), "backup.dayTime"),
              std::optional<std::string>(std::to_string((writes - 1) % 12 + 1) + ":00 PM"));
}

// ---- links ----

class ConfigurationManagerLinksTest : public ConfigurationManagerTest {
protected:
    // An application folder whose link files say which file they are.
    void SetUp() override {
        // Overriding SetUp() replaces the base version, so the removal of the live copy has to be
        // called explicitly.
        ConfigurationManagerTest::SetUp();
        // The language code is built into both addresses, so a test can tell from a link which
        // file it was read from. The "not.a.link" entry is a setting that is not a link at all.
        for (const char* lang : {"en", "es", "fr", "ja", "zh", "de", "it"})
            writeTextFile(m_app / ("Resources/KTH/ApplicationLinks_" + std::string(lang) + ".xml"),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>"
                          "<setting name=\"app.shHomePageURL\" type=\"string\"><value>https://" +
                              std::string(lang) +
                              ".example/</value></setting>"
                              "<setting name=\"app.shUpdateURL\" type=\"string\"><value>https://updates.example/" +
                              lang +
                              ".xml</value></setting>"
                              "<setting name=\"not.a.link\" type=\"string\"><value>x</value></setting>"
                              "</appSettings></Configuration></KtrvSettings>");
    }
    // Holds only the link files and no shipped application configuration, so tests that switch to
    // this folder write their own live copy first.
    TempDir m_app;
};

// The whole culture string has to match. "de-DE" selects the German file, while "de" and "DE-DE"
// fall back to the English one.
TEST_F(ConfigurationManagerLinksTest, TheCultureChoosesTheLinkFileExactly) {
    ApplicationDirOverride app(m_app.path());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"en-US", "en"},
        {"es-ES", "es"},
        {"fr-FR", "fr"},
        {"ja-JP", "ja"},
        {"zh-CHS", "zh"},
        {"de-DE", "de"},
        {"it-IT", "it"},
        // Not one of the seven (case counts): the English links.
        {"zh-chs", "en"},
        {"en-us", "en"},
        {"DE-DE", "en"},
        {"de", "en"},
        {"", "en"},
    };
    for (const auto& [culture, lang] : cases) {
        SCOPED_TRACE("culture \"" + culture + "\"");
        // The culture reaches the manager through the live copy, so a new one is written for each
        // case before the links are read.
        LiveConfig live({"a"}, culture);
        auto links = ConfigurationManager().getApplicationLinks();
        ASSERT_NE(links, nullptr);
        EXPECT_EQ(links->homePageURL(), std::optional<std::string>("https://" + lang + ".example/"));
        EXPECT_EQ(links->updateURL(), std::optional<std::string>("https://updates.example/" + lang + ".xml"));
        // The test files contain no such link, so it must stay empty and not be filled from
        // elsewhere.
        EXPECT_FALSE(links->eulaURL().has_value());
    }
}

// The culture is a known one but its file is gone. The English file is still there and is not used
// instead: the result is a record in which every link is empty, and not null.
TEST_F(ConfigurationManagerLinksTest, AMissingLinkFileGivesARecordWithoutValues) {
    fs::remove(m_app / "Resources/KTH/ApplicationLinks_fr.xml");
    ApplicationDirOverride app(m_app.path());
    LiveConfig live({"a"}, "fr-FR");
    auto links = ConfigurationManager().getApplicationLinks();
    ASSERT_NE(links, nullptr);
    for (const auto& [key, value] : links->dictionaryRepresentation()) EXPECT_FALSE(value.has_value()) << key;
}

// Runs without an application folder override, so it reads the real link files. A link left out of
// one language fails here under the name of its culture.
TEST_F(ConfigurationManagerTest, TheShippedLinkFilesFillEveryLink) {
    for (const char* culture : {"en-US", "es-ES", "fr-FR", "ja-JP", "zh-CHS", "de-DE", "it-IT"}) {
        SCOPED_TRACE(culture);
        LiveConfig live({"a"}, culture);
        auto links = ConfigurationManager().getApplicationLinks();
        ASSERT_NE(links, nullptr);
        for (const auto& [key, value] : links->dictionaryRepresentation()) {
            ASSERT_TRUE(value.has_value()) << key;
            EXPECT_TRUE(value->starts_with("https://")) << key << " = " << *value;
        }
    }
}

// ---- drive and service settings files ----

TEST_F(ConfigurationManagerTest, DriveSettingsAreWrittenOnlyToAnExistingMountPoint) {
    Drive drive;
    ASSERT_TRUE(ConfigurationManager().setDeviceConfiguration(drive.device));
    fs::path file = drive.dir / "Stratoharbor/Settings/Device_config.xml";
    ASSERT_TRUE(fs::is_regular_file(file));
    // Read back through the device manager, to show that the file can be used and does not merely
    // exist.
    auto readBack = DeviceManager::sharedManager()->getDeviceSettingsWithKey(drive.mountPoint(), std::nullopt);
    ASSERT_NE(readBack, nullptr);
    EXPECT_EQ(readBack->mountPoint(), drive.device->mountPoint());

    TempDir parent;
    auto gone = std::make_shared<KTDeviceSettings>();
    // The parent exists but the mount point does not, as after unplugging. Creating the folder
    // would put the settings on the local disk instead of on the drive, so the save has to refuse
    // and leave nothing behind.
    gone->setMountPoint((parent / "unplugged").string());
    EXPECT_FALSE(ConfigurationManager().setDeviceConfiguration(gone));
    EXPECT_FALSE(fs::exists(parent / "unplugged"));

    // A null drive is answered with false, like an absent one.
    EXPECT_FALSE(ConfigurationManager().setDeviceConfiguration(nullptr));
}

// Writes one service to a password-protected drive, then reads it back with the right password and
// salt, with a wrong password and with a wrong salt.
TEST_F(ConfigurationManagerTest, ServiceSettingsAreEncipheredWithThePluginSaltAndTheDrivePassword) {
    TestPlugins plugins({{"svc-picasa", "Picasa"}});
    Drive drive(std::string("drive password"));
    ASSERT_TRUE(ConfigurationManager().setDeviceConfiguration(drive.device));  // a prepared drive
    auto service = serviceRecord("svc-picasa", "Picasa", 1);
    ConfigurationManager().setServiceConfigurationV2(service, drive.device);

    fs::path file = drive.serviceFile("svc-picasa");
    ASSERT_TRUE(fs::is_regular_file(file));
    const std::string raw = readTextFile(file);
    // Searches the raw file, because a reader that deciphers would hide credentials stored in
    // plain text.
    EXPECT_EQ(raw.find("secret-of-svc-picasa"), std::string::npos);
    EXPECT_EQ(raw.find("user-of-svc-picasa"), std::string::npos);

    auto* manager = DeviceManager::sharedManager();
    auto right = manager->getServiceSettings("svc-picasa", drive.mountPoint(), kTestSalt, "drive password");
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->serviceName(), std::optional<std::string>("Picasa"));
    EXPECT_EQ(right->authID(), std::optional<std::string>("user-of-svc-picasa"));
    EXPECT_EQ(right->authPassword(), std::optional<std::string>("secret-of-svc-picasa"));
    EXPECT_EQ(right->backupStatus(), 1);

    // A wrong password still yields a record, only without the real secret in it, so a result that
    // is not null does not prove that the password was right.
    auto wrongPassword = manager->getServiceSettings("svc-picasa", drive.mountPoint(), kTestSalt, "other");
    ASSERT_NE(wrongPassword, nullptr);
    EXPECT_NE(wrongPassword->authPassword(), std::optional<std::string>("secret-of-svc-picasa"));

    // A wrong salt, by contrast, yields no record at all, even with the right password.
    EXPECT_EQ(manager->getServiceSettings("svc-picasa", drive.mountPoint(), "11111111-2222-3333-4444-555555555555",
                                          "drive password"),
              nullptr);
}

// The service id matches none of the registered plug-ins. The settings are then not written, and
// the user is told by one alert while the log gets its own entry.
TEST_F(ConfigurationManagerTest, AServiceWithoutAPluginIsReportedWithCode4AndNotWritten) {
    TestPlugins plugins({{"svc-picasa", "Picasa"}});
    RecordingAlerts::Scope alerts;
    Drive drive;
    const std::string logBefore = errorLog();
    ConfigurationManager().setServiceConfigurationV2(serviceRecord("svc-unknown", "Flickr"), drive.device);

    EXPECT_FALSE(fs::exists(drive.serviceFile("svc-unknown")));
    auto shown = alerts.recorder->alerts();
    // The count is asserted first because shown[0] is read next.
    ASSERT_EQ(shown.size(), 1u);
    // The expected text is taken from the strings table, so the test does not depend on its
    // wording or language.
    EXPECT_EQ(shown[0].informativeText, StringsTable::localizedString("UNABLE_TO_LOAD_PLUGIN", "Localizable"));
    // The log names the service by its display name, "Flickr", and not by the id "svc-unknown".
    EXPECT_NE(errorLogSince(logBefore).find("Unable to load plugin Flickr while reading service configurations"),
              std::string::npos);
}

}  // namespace
