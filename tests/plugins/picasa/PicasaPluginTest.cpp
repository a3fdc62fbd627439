#include "BackupEventArgs.h"
#include "BackupParameters.h"
#include "ExceptionHandlerMac.h"
#include "HostServiceUsageParams.h"
#include "KTDeviceSettings.h"
#include "KTSecurity.h"
#include "KTServiceSettings.h"
#include "PicasaPlugin.h"
#include "ServiceSettings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Picasa::PicasaPlugin;

namespace {

std::string setting(const std::string& name, const std::string& value)
{
    return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>\n";
}

struct RecordingDelegate : BackupEventDelegate {
    std::vector<std::shared_ptr<BackupEventArgs>> finished;
    std::function<void()> onFinish;
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override
    {
        finished.push_back(args);
        if (onFinish) {
            onFinish();
        }
    }
};

class PicasaPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ExceptionHandlerMac::setNetworkProbe([] { return true; });
        writeConfig("Photos;Videos;");
    }
    void TearDown() override
    {
        PicasaPlugin::setConfigurationFolder("");
        ExceptionHandlerMac::setNetworkProbe({});
    }
    void writeConfig(const std::string& types)
    {
        writeTextFile(m_dir / "Picasa_plugin_config.xml",
                      "<configuration>\n" + setting("plugin.serviceName", "Picasa") +
                          setting("plugin.serviceId", "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35") +
                          setting("plugin.pluginVersion", "1.0") + setting("plugin.targetAppVersion", "1.0") +
                          setting("plugin.supportedDataTypes", types) +
                          setting("plugin.autheticationMechanism", "ClientLogin") + setting("plugin.CEK", "CEK-1") +
                          setting("plugin.legend", "Picasa Web Albums") +
                          // Nothing listens on port 1: every sign-in fails fast.
                          setting("plugin.autheticationUrl", "https://127.0.0.1:1/accounts/ClientLogin") +
                          setting("plugin.retryAttempts", "1") + "</configuration>\n");
        PicasaPlugin::setConfigurationFolder(m_dir.path().string());
    }
    std::shared_ptr<KTServiceSettings> service()
    {
        auto settings = std::make_shared<KTServiceSettings>();
        settings->setServiceName(std::string("Picasa"));
        settings->setAuthID(std::string("user@example.com"));
        settings->setAuthPassword(std::string("secret"));
        return settings;
    }
    std::shared_ptr<KTDeviceSettings> device()
    {
        auto settings = std::make_shared<KTDeviceSettings>();
        settings->setMountPoint((m_dir / "drive").string());
        settings->setMode(true);
        return settings;
    }

    TempDir m_dir;
};

} // namespace

TEST_F(PicasaPluginTest, InitializeReadsIdentityAndDerivesTheKey)
{
    PicasaPlugin plugin;
    plugin.initialize();
    EXPECT_TRUE(PicasaPlugin::hasCore());
    EXPECT_EQ(plugin.getId(), "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35");
    EXPECT_EQ(plugin.getName(), "Picasa");
    EXPECT_EQ(plugin.getServiceCEK(), "CEK-1");
    EXPECT_EQ(plugin.getLegend(), "Picasa Web Albums");
    EXPECT_EQ(plugin.getAutheticationMechanism(), "ClientLogin");
    EXPECT_EQ(plugin.getPKEKSaltValue(), "b7d20a93-5e8c-4f61-9b3a-0c2e7f4d8a15");

    // The key is the default pass phrase derived with the plug-in's own salt:
    // the same on every computer, different from another salt's.
    const std::string key = plugin.getPKEK();
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key, KTSecurity::sharedInstance()
                       .generateKeySaltEncryptionSize(std::nullopt, "b7d20a93-5e8c-4f61-9b3a-0c2e7f4d8a15", 256)
                       .value_or(""));
    EXPECT_NE(key, KTSecurity::sharedInstance()
                       .generateKeySaltEncryptionSize(std::nullopt, "00000000-0000-0000-0000-000000000000", 256)
                       .value_or(""));
    plugin.stopBackup(); // ends nothing here: only raises the stop flag
}

TEST_F(PicasaPluginTest, SupportedDataTypesAndDefaultSettings)
{
    PicasaPlugin plugin;
    plugin.initialize();
    EXPECT_EQ(plugin.supportedDataTypes(), "Photos;Videos;");
    EXPECT_EQ(plugin.getSupportedDataType(), (std::vector<std::string>{"Photos", "Videos"}));
    EXPECT_EQ(plugin.supportedDataTypes(), "Photos;Videos");

    auto v2 = plugin.getPluginSettingsV2();
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->serviceID().value_or(""), "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35");
    EXPECT_EQ(v2->serviceName().value_or(""), "Picasa");
    EXPECT_EQ(v2->cEK().value_or(""), "CEK-1");
    EXPECT_TRUE(v2->enabled());
    EXPECT_FALSE(v2->configured());
    EXPECT_FALSE(v2->authID().has_value());
    EXPECT_EQ(v2->backupStatus(), 4);
    EXPECT_EQ(v2->dataTypes().value_or(std::vector<std::string>{}), (std::vector<std::string>{"Photos", "Videos"}));
    EXPECT_EQ(v2->pKEK().value_or(""), plugin.getPKEK());

    auto dotted = plugin.getPluginSettings();
    ASSERT_TRUE(dotted);
    const auto& values = dotted->settings();
    EXPECT_EQ(std::get<std::string>(values.at("service.enabled")), "true");
    EXPECT_EQ(std::get<std::int64_t>(values.at("service.backupState")), 4);
    EXPECT_EQ(values.count("service.userSelectedDataType"), 1u);
    EXPECT_EQ(values.count("service.backupFrom"), 0u);

    plugin.setSupportedDataTypes("");
    EXPECT_TRUE(plugin.getSupportedDataType().empty());
    EXPECT_EQ(plugin.getPluginSettings()->settings().count("service.userSelectedDataType"), 0u);
    EXPECT_FALSE(plugin.getPluginSettingsV2()->dataTypes().has_value());
}

TEST_F(PicasaPluginTest, StopWithoutCoreReportsOnceWithKeptSettings)
{
    PicasaPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    plugin.initialize();
    auto svc = service();
    plugin.setServiceSettings(svc);
    plugin.authenticate(service()); // a sign-in test ends the core
    ASSERT_FALSE(PicasaPlugin::hasCore());

    plugin.stopBackup();
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 2);
    EXPECT_EQ(events.finished[0]->detail(), "501");
    EXPECT_EQ(events.finished[0]->serviceSettings(), svc);
    EXPECT_EQ(svc->backupStatus(), 2);
}

TEST_F(PicasaPluginTest, StopBeforeSignInGivesOneReport501)
{
    PicasaPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    plugin.initialize();
    plugin.stopBackup(); // a core exists: the stop flag rises, no report yet
    EXPECT_TRUE(events.finished.empty());

    BackupParameters parameters("Stratoharbor/Settings/db", "akek", service(), device(), nullptr);
    plugin.processBackup(parameters);
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 2);
    EXPECT_EQ(events.finished[0]->detail(), "501");
    EXPECT_EQ(events.finished[0]->serviceName(), "Picasa");
    EXPECT_FALSE(PicasaPlugin::hasCore());
    EXPECT_FALSE(plugin.isBackupOn());
}

TEST_F(PicasaPluginTest, FailedSignInOfARunReportsTheCoreCodeAndEndsTheCore)
{
    PicasaPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    plugin.beginBackup("Stratoharbor/Settings/db", nullptr, service(), device(), "akek");
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 2);
    EXPECT_NE(events.finished[0]->detail(), "");
    EXPECT_NE(events.finished[0]->detail(), "501");
    EXPECT_FALSE(PicasaPlugin::hasCore());
    EXPECT_EQ(plugin.mountpoint(), (m_dir / "drive").string());
    EXPECT_EQ(plugin.baseBackupMetaDataConnectionString(), "Stratoharbor/Settings/db");
}

TEST_F(PicasaPluginTest, SignInTestCreatesCoreOnDemandAndEndsIt)
{
    PicasaPlugin plugin;
    ASSERT_FALSE(PicasaPlugin::hasCore());
    KTResult result = plugin.authenticate(service());
    EXPECT_NE(result.statusCode(), 1);
    EXPECT_EQ(std::any_cast<std::string>(result.extra()), "");
    EXPECT_EQ(plugin.getName(), "Picasa"); // initialize ran for it
    EXPECT_FALSE(PicasaPlugin::hasCore());
}

TEST_F(PicasaPluginTest, SignInTestDuringARunLeavesTheRunsCoreAndRecord)
{
    PicasaPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    plugin.initialize();
    plugin.stopBackup();

    bool coreDuring = false;
    bool coreAfterTest = false;
    double totalAfterTest = -1;
    // The report is sent while the run still holds its core: a sign-in test
    // from another thread at that moment must not end it or reset its record.
    events.onFinish = [&] {
        coreDuring = PicasaPlugin::hasCore();
        HostServiceUsageParams::getInstance()->setTotalCount(42);
        std::thread test([&] { plugin.authenticate(service()); });
        test.join();
        coreAfterTest = PicasaPlugin::hasCore();
        totalAfterTest = HostServiceUsageParams::getInstance()->getTotalCount();
    };
    BackupParameters parameters("db", "akek", service(), device(), nullptr);
    plugin.processBackup(parameters);
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_TRUE(coreDuring);
    EXPECT_TRUE(coreAfterTest);
    EXPECT_EQ(totalAfterTest, 42);
    EXPECT_FALSE(PicasaPlugin::hasCore()); // the run ended its own core
}

TEST(PicasaPluginDateTest, BackupFromIsMonthDayYearInLocalTime)
{
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"2011-06-01 10:00:00", "6/1/2011"},
        {"2012-03-05 00:00:00", "3/5/2012"},
        {"1999-12-31 23:59:59", "12/31/1999"},
    };
    for (const Case& c : cases) {
        auto date = DateFormat::parseDate(c.text + " +0000", "yyyy-MM-dd HH:mm:ss Z");
        ASSERT_TRUE(date.has_value()) << c.text;
        EXPECT_EQ(PicasaPlugin::backupFromText(date), c.expected);
    }
    if (previous) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
