// The facade and the backup entry: identity, deciphered API credentials,
// default settings, the finish report of every way a backup ends, and whole
// runs against the loopback stand-in.
#include "FlickrTestFixture.h"

#include "common/BackupEventArgs.h"
#include "common/BackupParameters.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "common/ServiceSettings.h"
#include "common/Settings.h"
#include "MountedFolder.h"
#include "platform/Crypto.h"
#include "plugincore/DevLogger.h"
#include "PluginCoreSeams.h"
#include "plugins/flickr/core/FlickrBackupRun.h"
#include "plugins/flickr/core/FlickrEntry.h"
#include "plugins/flickr/core/FlickrPluginCore.h"
#include "plugins/flickr/facade/FlickrPlugin.h"
#include "TempDir.h"

#include <ctime>
#include <optional>

using namespace Kelvoda_Plugin_Flickr;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
namespace fs = std::filesystem;

namespace {

// Must equal the salt the plug-in uses, which getPKEKSaltValue() confirms; otherwise the
// credentials written to the test configuration could not be deciphered.
const std::string kSalt = "2d93c0f6-7a48-4e61-b8c2-5f0a9e3d6b17";

// The value goes into the XML without escaping, so it must not contain characters such as an
// ampersand or an opening angle bracket. Base64 text has neither.
std::string setting(const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>\n";
}

// The configured form of an API credential: the V2 cipher under the plug-in
// salt and the default pass phrase, in Base64.
std::string enciphered(const std::string& plain) {
    auto cipher = KTSecurity::sharedInstance().encryptedDataV2(Crypto::toBytes(plain), std::nullopt, kSalt, 256, 2);
    return Crypto::base64Encode(*cipher);
}

// Keeps every finish event, so a test can check both how many were sent and what they say. The
// shared pointers hold the events beyond the life of the plug-in that sent them.
struct RecordingDelegate : BackupEventDelegate {
    std::vector<std::shared_ptr<BackupEventArgs>> finished;
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override { finished.push_back(args); }
};

class FlickrPluginTest : public flickr_test::FlickrDriveTest {
protected:
    void SetUp() override {
        FlickrDriveTest::SetUp();
        writeConfig(std::optional<std::string>("3"));
    }
    // Undoes the setup in reverse order: the configuration folder is put back before the base
    // fixture ends.
    void TearDown() override {
        m_flickrConfigurationFolderSeam.reset();
        FlickrDriveTest::TearDown();
    }
    void writeConfig(const std::optional<std::string>& retryAttempts, const std::string& dataUrl = "") {
        writeTextFile(configDir.path() / "Flickr_plugin_config.xml",
                      "<configuration>\n" + setting("plugin.serviceName", "Flickr") +
                          setting("plugin.serviceId", "3FE69A98-1196-42ED-90B1-078D5C6F9F0B") +
                          setting("plugin.pluginVersion", "1.0") + setting("plugin.targetAppVersion", "1.0") +
                          setting("plugin.supportedDataTypes", "Images;Videos;") +
                          setting("plugin.autheticationMechanism", "OAuth") + setting("plugin.CEK", "CEK-F") +
                          setting("plugin.legend", "Flickr") + setting("plugin.apiKey", enciphered(key())) +
                          setting("plugin.apiSecret", enciphered(secret())) +
                          setting("plugin.defaultToken", "38406193517284056-b2e4a81c06d3f5e7") +
                          setting("plugin.dataUrl", dataUrl.empty() ? standIn().dataUrl() : dataUrl) +
                          setting("plugin.caFile", standIn().caFile().string()) +
                          (retryAttempts ? setting("plugin.retryAttempts", *retryAttempts) : std::string()) +
                          "</configuration>\n");
        // emplace() destroys the previous seam before it builds the new one, so the file can be
        // rewritten several times in a test without nesting the overrides.
        m_flickrConfigurationFolderSeam.emplace(configDir.path().string());
    }
    // The default token is empty, which is a failure case in itself: a backup with these defaults
    // ends with 110. Tests that need a real run pass token().
    std::shared_ptr<KTServiceSettings> service(const std::string& mechanism = "OAuth",
                                               const std::string& tokenText = "",
                                               std::vector<std::string> types = {"Images", "Videos"}) {
        auto settings = std::make_shared<KTServiceSettings>();
        settings->setServiceName(std::string("Flickr"));
        settings->setAuthMechanism(mechanism);
        settings->setServiceOAuthToken(tokenText);
        settings->setServiceAPIKey(key());
        settings->setServiceAPISecret(secret());
        settings->setDataTypes(types);
        return settings;
    }
    std::shared_ptr<KTDeviceSettings> device() {
        auto settings = std::make_shared<KTDeviceSettings>();
        settings->setMountPoint(drive.mount);
        settings->setMode(true);
        settings->setCulture(std::string("en-US"));
        return settings;
    }
    // One backup through the facade; the finish events it sent.
    std::vector<std::shared_ptr<BackupEventArgs>> backupWith(std::shared_ptr<KTServiceSettings> settings) {
        FlickrPlugin plugin;
        RecordingDelegate events;
        plugin.setBackupEventDelegate(&events);
        // The check on the next line and the events returned below rely on this call coming back
        // only when the backup has ended.
        plugin.beginBackup("Stratoharbor/Settings/Flickr_BackupMetaData.db", std::make_shared<Settings>(), settings,
                           device(), "akek");
        EXPECT_FALSE(FlickrPlugin::hasCore()) << "every backup ends its core";
        _releasePluginChannel();
        return events.finished;
    }

    TempDir configDir;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConfigurationFolder<FlickrPlugin>> m_flickrConfigurationFolderSeam;
};

TEST_F(FlickrPluginTest, InitializeReadsIdentityAndDeciphersTheApiCredentials) {
    FlickrPlugin plugin;
    plugin.initialize();
    EXPECT_EQ(plugin.getId(), "3FE69A98-1196-42ED-90B1-078D5C6F9F0B");
    EXPECT_EQ(plugin.getName(), "Flickr");
    EXPECT_EQ(plugin.getAutheticationMechanism(), "OAuth");
    EXPECT_EQ(plugin.getPKEKSaltValue(), kSalt);
    // The fallback text makes a failed key derivation show up as a mismatch instead of as an
    // access to an empty optional.
    EXPECT_EQ(plugin.getPKEK(),
              KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, kSalt, 256).value_or("-"));
    // The file holds both credentials enciphered, so getting the plain text back shows that the
    // salt and the pass phrase agree on both sides.
    EXPECT_EQ(plugin.apiKey(), key());
    EXPECT_EQ(plugin.apiSecret(), secret());
    // The configured list ends in a semicolon, and that must not add an empty third type.
    EXPECT_EQ(plugin.getSupportedDataType(), (std::vector<std::string>{"Images", "Videos"}));

    const auto dotted = plugin.getPluginSettings()->settings();
    EXPECT_EQ(std::get<std::string>(dotted.at("service.autheticationToken")), "38406193517284056-b2e4a81c06d3f5e7");
    EXPECT_EQ(std::get<std::string>(dotted.at("service.apiKey")), key());
    EXPECT_EQ(std::get<std::string>(dotted.at("service.tokenFrob")), "");
    EXPECT_EQ(std::get<std::string>(dotted.at("service.regionalName")), "Flickr");
    // The default start date is midnight on 1 January 2001 in local time, so it is broken down
    // with localtime_r; a UTC reading would be off wherever the local offset is not zero. tm_year
    // counts from 1900 and tm_yday from 0, hence the 2001 after the addition and the 0 for the
    // first day of the year.
    const std::time_t from = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::seconds>(std::get<SHDate>(dotted.at("service.backupFrom"))));
    std::tm local{};
    localtime_r(&from, &local);
    EXPECT_EQ(local.tm_year + 1900, 2001);
    EXPECT_EQ(local.tm_yday, 0);
    EXPECT_EQ(local.tm_hour, 0);
    const auto v2 = plugin.getPluginSettingsV2();
    EXPECT_EQ(v2->serviceAPISecret().value_or(""), secret());
    EXPECT_EQ(v2->dataTypes().value_or(std::vector<std::string>{}), (std::vector<std::string>{"Images", "Videos"}));
    EXPECT_TRUE(plugin.authenticate(nullptr).statusCode() == 1);
    plugin.stopBackup();
}

TEST_F(FlickrPluginTest, ShippedConfigurationHoldsPlaceholdersThatDecipher) {
    // Replaces the folder chosen in SetUp with the bundle that ships with the application, so this
    // test reads the real configuration instead of the generated one.
    m_flickrConfigurationFolderSeam.emplace((AppPaths::plugInsDir() / "Flickr.bundle").string());
    FlickrPlugin plugin;
    plugin.initialize();
    EXPECT_EQ(plugin.getId(), "3FE69A98-1196-42ED-90B1-078D5C6F9F0B");
    EXPECT_FALSE(plugin.apiKey().empty());
    EXPECT_FALSE(plugin.apiSecret().empty());
    {
        std::vector<char> value(kFlickrBufferSize, '\0'), error(kFlickrBufferSize, '\0');
        // The core comes back as an untyped pointer that the caller has to give to deleteObject().
        // Values and error texts are written into buffers the caller provides, all of
        // kFlickrBufferSize.
        void* core = createObject((AppPaths::plugInsDir() / "Flickr.bundle/").string().c_str(),
                                  (AppPaths::plugInsDir() / "Flickr.bundle/").string().c_str(), error.data());
        ASSERT_NE(core, nullptr) << error.data();
        EXPECT_EQ(getApiKey(core, value.data(), error.data()), 1);
        // The core hands out the configured text as it stands, while the facade hands out the
        // deciphered key; equal texts would mean the key is shipped in the clear.
        EXPECT_NE(std::string(value.data()), plugin.apiKey()) << "the configuration holds it enciphered only";
        deleteObject(core, error.data());
    }
    plugin.stopBackup();
}

TEST_F(FlickrPluginTest, BackupsThatCannotRunReportWhy) {
    // Each entry spoils one thing. Without a data type the code is 500 even though the token is
    // present. A missing token and a mechanism spelled in lower case both give 110, so the
    // mechanism is compared with regard to case.
    const struct {
        const char* name;
        std::shared_ptr<KTServiceSettings> settings;
        const char* detail;
    } cases[] = {
        {"no data type", service("OAuth", token(), {}), "500"},
        {"no token", service("OAuth", ""), "110"},
        {"not OAuth", service("oauth", token()), "110"},
    };
    for (const auto& c : cases) {
        const auto events = backupWith(c.settings);
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0]->backupStatus(), 2) << c.name;
        EXPECT_EQ(events[0]->detail(), c.detail) << c.name;
        // The outcome is also written back into the settings object the caller passed in, not only
        // into the event.
        EXPECT_EQ(c.settings->backupStatus(), 2) << c.name;
    }
    // All three backups are turned away before the service is contacted and before Data.xml is
    // written.
    EXPECT_TRUE(standIn().requests().empty());
    EXPECT_FALSE(fs::exists(root + "/Data.xml"));
}

TEST_F(FlickrPluginTest, WholeBackupSucceedsAndASecondFetchesNoMedia) {
    // The developer log starts anew at this test's configuration folder.
    Kelvoda_Plugin_Core::DevLogger::resetForTesting();
    auto first = backupWith(service("OAuth", token()));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]->backupStatus(), 1) << first[0]->detail();
    // An item of a set is stored in a folder named after the set; the file of the same name one
    // level up is a separate item that lies in no set folder.
    EXPECT_TRUE(fs::exists(at("Set 1/Photo 1.jpg")));
    EXPECT_TRUE(fs::exists(at("Photo 1.jpg")));
    EXPECT_TRUE(fs::exists(at("stats.txt")));
    EXPECT_TRUE(fs::exists(at("index.htm")));
    EXPECT_EQ(standIn().badSignatures(), 0);

    // Clears what the first run asked for, so that the media count below covers the second run
    // alone. That run still ends with status 1 but finds its files already stored.
    standIn().clearRequests();
    auto second = backupWith(service("OAuth", token()));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->backupStatus(), 1) << second[0]->detail();
    EXPECT_EQ(standIn().mediaRequests(), 0u);

    // A refused set list stops the backup with the service's error code.
    standIn().setListStatus(401);
    auto refused = backupWith(service("OAuth", token()));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]->detail(), "503");

    // The developer log holds no secret of the account or the application.
    const std::string log = readTextFile(Kelvoda_Plugin_Core::DevLogger::logFilePath());
    // Shows that the log was really written and read. On an empty file the searches for the
    // credentials below would pass without proving anything.
    EXPECT_NE(log.find("Flickr Backup Started."), std::string::npos);
    for (const std::string& secretText : {secret(), token(), key()})
        EXPECT_EQ(log.find(secretText), std::string::npos) << secretText;
}

TEST_F(FlickrPluginTest, ItemWhoseSizesFailEndsTheRunAs511WithTheOthersStored) {
    const auto sets = standIn().sets();
    // Only the sizes request of the first item fails. The second item of the same set and the
    // items of the next set must still be stored, while the run as a whole ends with status 2 and
    // code 511.
    standIn().setSizesStatus(sets[0].items[0].id, 404);
    auto events = backupWith(service("OAuth", token()));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->backupStatus(), 2);
    EXPECT_EQ(events[0]->detail(), "511");
    EXPECT_FALSE(fs::exists(at(sets[0].title + "/Photo 1.jpg")));
    EXPECT_TRUE(fs::exists(at(sets[0].title + "/Photo 2.png")));
    EXPECT_TRUE(fs::exists(at(sets[1].title + "/Photo 1.jpg")));

    // Once the service answers, a rerun completes the set.
    standIn().setSizesStatus(sets[0].items[0].id, 200);
    // The failed item must not be remembered as done by the first run, or this one would skip it
    // and Photo 1.jpg would stay missing.
    events = backupWith(service("OAuth", token()));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->backupStatus(), 1) << events[0]->detail();
    EXPECT_TRUE(fs::exists(at(sets[0].title + "/Photo 1.jpg")));
}

// A stop takes one of two paths. While a core exists it only raises the flag, and the run that
// follows reports 501 and ends the core. Without a core nobody is left to report, so stopBackup()
// sends the event itself.
TEST_F(FlickrPluginTest, StopsBeforeAndAfterARunReportOnce501) {
    FlickrPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    plugin.initialize();
    plugin.stopBackup();  // a core exists: the flag rises, the run reports
    EXPECT_TRUE(events.finished.empty());
    auto settings = service("OAuth", token());
    plugin.processBackup(
        BackupParameters("Stratoharbor/Settings/Flickr_BackupMetaData.db", "akek", settings, device(), nullptr));
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->detail(), "501");
    EXPECT_TRUE(standIn().requests().empty()) << "the stopped backup asked nothing";
    EXPECT_FALSE(FlickrPlugin::hasCore());

    // No core and no run: the stop is answered at once for the last settings.
    plugin.stopBackup();
    ASSERT_EQ(events.finished.size(), 2u);
    EXPECT_EQ(events.finished[1]->detail(), "501");
    // The same settings object as in the run before: the plug-in holds on to it so that a later
    // stop has something to report on.
    EXPECT_EQ(events.finished[1]->serviceSettings(), settings);
    EXPECT_EQ(settings->backupStatus(), 2);
}

TEST_F(FlickrPluginTest, UnusableRetrySettingIsAConfigurationErrorAndSendsNothing) {
    // A missing value, zero, a negative number and a word: each must be refused by name in the
    // error text, with no fallback to a default.
    const std::optional<std::string> cases[] = {std::nullopt, std::string("0"), std::string("-2"),
                                                std::string("three")};
    for (const auto& retry : cases) {
        writeConfig(retry);
        // Drops the shared parameters, so that no retry count or stop flag from the previous case
        // influences this one.
        HostServiceUsageParams::release();
        std::vector<char> error(kFlickrBufferSize, '\0');
        const std::string folder = configDir.path().string() + "/";
        void* core = createObject(folder.c_str(), folder.c_str(), error.data());
        ASSERT_NE(core, nullptr);
        Kelvoda_Plugin_Core::CoreRun run;
        // The run is filled in by hand because this test calls FlickrBackupRun directly, without
        // the facade. Everything but the retry setting is usable, so the failure can only come
        // from there.
        run.metadataPath = dbPath;
        run.token = token();
        run.from = "1/1/2001";
        run.apiKey = key();
        run.apiSecret = secret();
        run.dataTypes = "Images;";
        run.root = root;
        run.mount = drive.mount;
        run.culture = "en-US";
        // The cast is valid only as long as createObject() returns a FlickrPluginCore. A result of
        // 1 stands for success.
        const int result = FlickrBackupRun::run(*static_cast<FlickrPluginCore*>(core), run, error.data());
        EXPECT_NE(result, 1) << retry.value_or("(none)");
        EXPECT_NE(std::string(error.data()).find("plugin.retryAttempts"), std::string::npos) << error.data();
        // Each pass creates its own core and has to delete it, whatever the run returned.
        deleteObject(core, error.data());
    }
    EXPECT_TRUE(standIn().requests().empty());
}

TEST_F(FlickrPluginTest, ProgressAndDeleteWithoutACore) {
    // Starting at -1 makes it visible that getProgress() writes both values: with the parameters
    // released it reports 0 and 0 and still returns 1.
    double items = -1;
    double bytes = -1;
    std::vector<char> error(kFlickrBufferSize, '\0');
    HostServiceUsageParams::release();
    EXPECT_EQ(getProgress(items, bytes, error.data()), 1);
    EXPECT_EQ(items, 0);
    EXPECT_EQ(bytes, 0);
    // Deleting a null core counts as success, so a caller may clean up even when no core was ever
    // created.
    EXPECT_EQ(deleteObject(nullptr, error.data()), 1);
    std::vector<char> value(kFlickrBufferSize, '\0');
    const std::string folder = configDir.path().string() + "/";
    void* core = createObject(folder.c_str(), folder.c_str(), error.data());
    EXPECT_EQ(getName(core, value.data(), error.data()), 1);
    EXPECT_STREQ(value.data(), "Flickr");
    deleteObject(core, error.data());
}

}  // namespace
