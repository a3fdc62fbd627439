// The Twitter facade with the plug-in core's PluginBase, the entry functions
// and the loopback stand-in: identity, defaults, the credentials, the finish
// report of every kind of run, stop and bandwidth pauses.
#include "TwitterStandIn.h"

#include "common/BackupEventArgs.h"
#include "common/BackupParameters.h"
#include "common/HostService.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "common/ServiceSettings.h"
#include "common/Settings.h"
#include "CommonSeams.h"
#include "MountedFolder.h"
#include "platform/AppPaths.h"
#include "platform/Crypto.h"
#include "PlatformSeams.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "plugins/twitter/core/TwitterEntry.h"
#include "plugins/twitter/core/TwitterHttp.h"
#include "plugins/twitter/facade/TwitterPlugin.h"
#include "TempDir.h"
#include "TestClock.h"
#include "TickingMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Twitter::TwitterPlugin;
using namespace std::chrono_literals;

namespace {

// Used both to encipher the consumer credentials and as plugin.PKEKSalt in the written
// configuration. The two must agree, or the plugin could not decipher what enciphered() produced.
const char* const kSalt = "e3b8c6f0-97d2-4a5e-b1c4-5d0f2a7e9c63";

// Name and value go into the XML unescaped, so callers must pass text without markup characters.
// Base64 output meets this.
std::string setting(const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>\n";
}

// Enciphers as the configuration expects its consumer key and secret: no password, kSalt and size
// 256, the same inputs from which the identity test derives the expected key. Base64 turns the
// cipher bytes into text that fits an XML value.
std::string enciphered(const std::string& text) {
    auto cipher = KTSecurity::sharedInstance().encryptedDataV2(Crypto::toBytes(text), std::nullopt, kSalt, 256, 2);
    return Crypto::base64Encode(*cipher);
}

// Collects what a run reports. Both callbacks lock, because a run may report from a thread other
// than the test's, as in the bandwidth test.
struct RecordingDelegate : BackupEventDelegate {
    std::mutex mutex;
    std::vector<std::shared_ptr<BackupEventArgs>> finished;
    std::vector<double> progress;
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(args);
    }
    // Keeps only the first figure; tests ask whether progress was reported at all.
    void didBackupStateUpdate(double items, double, std::shared_ptr<KTDeviceSettings>) override {
        std::lock_guard<std::mutex> lock(mutex);
        progress.push_back(items);
    }
};

// Exposes the halt flags the facade shares with its base.
struct ProbedPlugin : TwitterPlugin {
    // Lets the bandwidth test wait until the run is really parked instead of guessing with a fixed
    // sleep.
    bool waiting() const { return m_bIsWaiting; }
};

class TwitterPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_networkProbeSeam.emplace([] { return true; });
        m_mainThreadSeam.emplace(main);
        m_recheckDelaySeam.emplace(0ms);
        // The usage record and the plugin channel outlive a single test, so both are dropped here
        // to keep an earlier stop or pause from leaking into this one.
        HostServiceUsageParams::release();
        _releasePluginChannel();
        // Must be set before writeConfig(), which writes this path into the configuration.
        caFile = m_dir / "stand-in-ca.pem";
        std::filesystem::copy_file(server.caFile(), caFile);
        writeConfig("1");
        drivePath = m_dir / "drive";
        mounted = std::make_unique<MountedFolder>(drivePath);
        std::filesystem::create_directories(drivePath / "Stratoharbor/Settings");
        // The empty database resource is stored under the name that tests hand to beginBackup(),
        // relative to the mount point given by device().
        std::filesystem::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", drivePath / kDatabase);
    }
    void TearDown() override {
        // The hook goes first because it may hold references to locals of a test body that has
        // already ended.
        server.setRequestHook({});
        m_twitterConfigurationFolderSeam.reset();
        m_twitterHttpSettingsSeam.reset();
        m_networkProbeSeam.reset();
        _releasePluginChannel();
        m_mainThreadSeam.reset();
    }
    // Writes the whole configuration with a chosen retry count, and may be called again within a
    // test to replace it. Only the consumer key and secret are enciphered; the other values stay
    // readable.
    void writeConfig(const std::string& retries) {
        writeTextFile(m_dir / "Twitter_plugin_config.xml",
                      "<configuration>\n" + setting("plugin.serviceName", "Twitter") +
                          setting("plugin.serviceId", "19DDD688-4255-4218-946A-DF2C5B253133") +
                          setting("plugin.pluginVersion", "1.0") + setting("plugin.targetAppVersion", "1.0") +
                          setting("plugin.supportedDataTypes", "Tweets;") +
                          setting("plugin.autheticationMechanism", "OAuth") + setting("plugin.CEK", "CEK-T") +
                          setting("plugin.legend", "Twitter") + setting("plugin.PKEKSalt", kSalt) +
                          setting("plugin.consumerKey", enciphered(server.options().consumerKey)) +
                          setting("plugin.consumerSecret", enciphered(server.options().consumerSecret)) +
                          setting("plugin.apiHost", server.options().apiHost) +
                          setting("plugin.caFile", caFile.string()) +
                          setting("plugin.userTimelineURL", server.userTimelineURL()) +
                          setting("plugin.mentionsTimelineURL", server.mentionsTimelineURL()) +
                          setting("plugin.retryAttempts", retries) + "</configuration>\n");
        // emplace ends any earlier folder seam before making the new one, so repeated calls don't
        // stack seams.
        m_twitterConfigurationFolderSeam.emplace(m_dir.path().string());
    }
    // The defaults describe an account that can run. Tests pass an empty token or another
    // mechanism to get one that must be refused before the core starts.
    std::shared_ptr<KTServiceSettings> service(const std::string& token = "1234-StandInAccessToken",
                                               const std::string& mechanism = "OAuth") {
        const auto& o = server.options();
        auto settings = std::make_shared<KTServiceSettings>();
        settings->setServiceName(std::string("Twitter"));
        settings->setAuthMechanism(mechanism);
        settings->setServiceOAuthToken(token);
        settings->setServiceTokenSecret(o.tokenSecret);
        settings->setServiceTokenVerifier(o.verifier);
        settings->setServiceConsumerKey(o.consumerKey);
        settings->setServiceConsumerSecret(o.consumerSecret);
        return settings;
    }
    std::shared_ptr<KTDeviceSettings> device() {
        auto settings = std::make_shared<KTDeviceSettings>();
        settings->setMountPoint(drivePath.string());
        settings->setMode(true);
        settings->setCulture(std::string("en-US"));
        return settings;
    }
    // Sums both timelines, so 0 proves that a run ended before asking for any page.
    std::size_t timelineRequests() {
        return server.timelineRequests(TwitterStandIn::Timeline::User).size() +
               server.timelineRequests(TwitterStandIn::Timeline::Mentions).size();
    }
    // Developer log (beside the configuration), error log and console
    // captures under the state folder: none holds a credential or signature.
    void expectNoSecretsLogged() {
        // The secret values are searched for as they are. The signature differs from request to
        // request, so its OAuth parameter name is searched for instead, which also catches a
        // logged authorization header.
        const auto& o = server.options();
        const std::vector<std::string> secrets = {o.token, o.tokenSecret, o.consumerSecret, o.verifier,
                                                  "oauth_signature"};
        // Counts the files read, so that the check can't pass merely because nothing was logged.
        int scanned = 0;
        for (const auto& folder : {m_dir.path(), AppPaths::stateDir()}) {
            // The state folder may not exist yet, and the iterator would throw on a missing path.
            if (!std::filesystem::exists(folder)) continue;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
                const auto ext = entry.path().extension().string();
                // Restricts the scan to log and text files; the configuration and the stored items
                // are not logs.
                if (!entry.is_regular_file() || (ext != ".log" && ext != ".txt")) continue;
                const std::string text = readTextFile(entry.path());
                ++scanned;
                for (const auto& secret : secrets)
                    EXPECT_EQ(text.find(secret), std::string::npos) << entry.path() << " holds " << secret;
            }
        }
        EXPECT_GT(scanned, 0) << "no log was written to look at";
    }
    std::filesystem::path twitterFolder() const { return drivePath / "Stratoharbor" / "Twitter"; }

    // Relative to the mount point. processBackup() is given the full path instead.
    static constexpr const char* kDatabase = "Stratoharbor/Settings/Twitter_BackupMetaData.db";
    // Stands in for the main thread. Tests tick it by hand and check through liveTimers() that a
    // finished run leaves no timer behind.
    std::shared_ptr<TickingMainThread> main = std::make_shared<TickingMainThread>();
    // Pauses between attempts and the drive checks' second look return at once.
    ScopedClock clockScope{std::make_shared<RecordingClock>()};
    // Members are destroyed in reverse order, so the seams end first, then the mount and the
    // server, and the folder they use goes last.
    TempDir m_dir;
    TwitterStandIn server;
    std::filesystem::path caFile;
    std::filesystem::path drivePath;
    std::unique_ptr<MountedFolder> mounted;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedMainThread> m_mainThreadSeam;
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
    std::optional<ScopedConfigurationFolder<TwitterPlugin>> m_twitterConfigurationFolderSeam;
    std::optional<ScopedHttpSettings<Kelvoda_Plugin_Twitter::TwitterHttp>> m_twitterHttpSettingsSeam;
};

TEST_F(TwitterPluginTest, InitializeReadsIdentityDeciphersTheCredentialsAndDerivesTheKey) {
    TwitterPlugin plugin;
    plugin.initialize();
    EXPECT_EQ(plugin.getId(), "19DDD688-4255-4218-946A-DF2C5B253133");
    EXPECT_EQ(plugin.getName(), "Twitter");
    EXPECT_EQ(plugin.getAutheticationMechanism(), "OAuth");
    EXPECT_EQ(plugin.getPKEKSaltValue(), kSalt);
    // The configuration holds this value enciphered, so a match with the plain text proves that
    // initialize() deciphered it.
    EXPECT_EQ(plugin.consumerKey(), server.options().consumerKey);
    EXPECT_EQ(plugin.consumerSecret(), server.options().consumerSecret);
    // The fallback "-" keeps a failed derivation from matching an empty key.
    EXPECT_EQ(plugin.getPKEK(),
              KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, kSalt, 256).value_or("-"));
    // The configured text is "Tweets;", and the trailing separator must not yield a second, empty
    // type.
    EXPECT_EQ(plugin.getSupportedDataType(), std::vector<std::string>{"Tweets"});
    EXPECT_TRUE(plugin.authenticate(nullptr).statusCode() == 1);

    auto v2 = plugin.getPluginSettingsV2();
    EXPECT_EQ(v2->serviceConsumerKey().value_or(""), server.options().consumerKey);
    // With "-" as fallback this tells a token that is present but empty from one that is absent.
    EXPECT_EQ(v2->serviceOAuthToken().value_or("-"), "");
    // The two forms of the settings differ here: this one leaves the start date unset, while the
    // dotted one below carries 1/1/2001.
    EXPECT_FALSE(v2->backupFrom().has_value());
    EXPECT_EQ(v2->backupStatus(), 4);
    auto dotted = plugin.getPluginSettings()->settings();
    EXPECT_EQ(std::get<std::string>(dotted.at("service.consumerSecret")), server.options().consumerSecret);
    const SHDate from = std::get<SHDate>(dotted.at("service.backupFrom"));
    EXPECT_EQ(TwitterPlugin::backupFromText(from), "1/1/2001");
    plugin.stopBackup();
}

TEST_F(TwitterPluginTest, NoUsableTokenEndsAt110WithoutTheCore) {
    // One case has the right mechanism but no token, the other a token under a mechanism that is
    // not OAuth. Either alone must end the run.
    const struct {
        const char* token;
        const char* mechanism;
    } cases[] = {{"", "OAuth"}, {"1234-StandInAccessToken", "ClientLogin"}};
    for (const auto& c : cases) {
        TwitterPlugin plugin;
        RecordingDelegate events;
        plugin.setBackupEventDelegate(&events);
        plugin.beginBackup(kDatabase, nullptr, service(c.token, c.mechanism), device(), "akek");
        ASSERT_EQ(events.finished.size(), 1u);
        EXPECT_EQ(events.finished[0]->backupStatus(), 2);
        EXPECT_EQ(events.finished[0]->detail(), "110");
        EXPECT_EQ(main->liveTimers(), 0u);
    }
    EXPECT_EQ(timelineRequests(), 0u);
    // The Twitter folder is missing, so the run ended before storing anything.
    EXPECT_FALSE(std::filesystem::exists(twitterFolder()));
}

TEST_F(TwitterPluginTest, StopBeforeTheRunGivesOne501AndNoRequest) {
    TwitterPlugin plugin;
    // Without a running monitor a stop is never a bandwidth pause.
    EXPECT_FALSE(plugin.shouldBackupPauseForBandwidth());
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    plugin.initialize();
    plugin.stopBackup();
    // With no run under way yet, the stop is only remembered. processBackup() below turns it into
    // the single 501.
    EXPECT_TRUE(events.finished.empty());
    // The run is entered through processBackup(), so the test calls initialize() itself and builds
    // the parameters by hand.
    BackupParameters parameters((drivePath / kDatabase).string(), "akek", service(), device(), nullptr);
    plugin.processBackup(parameters);
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->detail(), "501");
    EXPECT_EQ(timelineRequests(), 0u);
    EXPECT_FALSE(TwitterPlugin::hasCore());
    // After the run the core is gone: a stop answers for itself, once.
    plugin.stopBackup();
    EXPECT_EQ(events.finished.size(), 2u);
    // The base never takes a user's stop for a bandwidth pause.
    EXPECT_FALSE(plugin.shouldBackupPauseForBandwidth());
}

TEST_F(TwitterPluginTest, WholeRunReportsSuccessProgressAndEndsItsTimerAndCore) {
    TwitterPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    // Ticks the main thread while a picture is being requested, so the run's timer can report
    // progress before beginBackup() returns. The rfind from position 0 is a prefix test.
    server.setRequestHook([this](const TwitterStandIn::Request& r) {
        if (r.path.rfind("/pic/", 0) == 0) main->tick();
    });
    plugin.beginBackup(kDatabase, nullptr, service(), device(), "akek");
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 1) << events.finished[0]->detail();
    EXPECT_FALSE(events.progress.empty());
    EXPECT_EQ(main->liveTimers(), 0u);
    EXPECT_FALSE(TwitterPlugin::hasCore());
    for (const auto& s : server.statuses(TwitterStandIn::Timeline::User))
        EXPECT_TRUE(std::filesystem::exists(twitterFolder() / (s.id + ".xml"))) << s.id;
    // The credentials reached the service signed, and no log saw them.
    for (const auto& r : server.timelineRequests(TwitterStandIn::Timeline::User)) EXPECT_TRUE(r.signatureValid);
    expectNoSecretsLogged();
}

TEST_F(TwitterPluginTest, RejectedTokenIsReportedAs511) {
    server.setFail401(1);
    TwitterPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    plugin.beginBackup(kDatabase, nullptr, service(), device(), "akek");
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 2);
    EXPECT_EQ(events.finished[0]->detail(), "511");
    // A rejected user timeline ends the run; the mentions timeline is not tried with the same
    // token.
    EXPECT_TRUE(server.timelineRequests(TwitterStandIn::Timeline::Mentions).empty());
    expectNoSecretsLogged();
}

TEST_F(TwitterPluginTest, RetryCountThatIsNoNumberIsAConfigurationErrorBeforeAnyRequest) {
    // Covers text that is no number, a number that allows no attempt, and an empty value.
    for (const char* retries : {"abc", "0", ""}) {
        SCOPED_TRACE(retries);
        // Rewritten before the plugin is made, so each case reads its own retry count.
        writeConfig(retries);
        TwitterPlugin plugin;
        RecordingDelegate events;
        plugin.setBackupEventDelegate(&events);
        plugin.beginBackup(kDatabase, nullptr, service(), device(), "akek");
        ASSERT_EQ(events.finished.size(), 1u);
        EXPECT_EQ(events.finished[0]->backupStatus(), 2);
        // The exact code is left open, but the failure must not look like a success or a user's
        // stop.
        EXPECT_NE(events.finished[0]->detail(), "1");
        EXPECT_NE(events.finished[0]->detail(), "501");
    }
    // Checked after the loop, so it covers all three cases together.
    EXPECT_EQ(timelineRequests(), 0u);
}

TEST_F(TwitterPluginTest, BandwidthPauseEndedByStopOrByResume) {
    // The same pause is ended once by a stop and once by a resume, each with a fresh plugin and
    // delegate.
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume);
        server.clearRequests();
        ProbedPlugin plugin;
        RecordingDelegate events;
        plugin.setBackupEventDelegate(&events);
        // exchange(true) returns the previous value, so only the first status request sees false
        // and pauses. Later pages pass, otherwise a resumed run would pause again. Atomic because
        // requests may be served on another thread.
        std::atomic<bool> paused{false};
        // The first page request is where the politeness watch decides to pause.
        server.setRequestHook([&](const TwitterStandIn::Request& r) {
            if (r.path.find("/statuses/") != std::string::npos && !paused.exchange(true)) plugin.pauseForBandwidth();
        });
        // beginBackup() blocks for as long as the run is paused, so it needs its own thread while
        // this one ends the pause.
        std::thread run([&] { plugin.beginBackup(kDatabase, nullptr, service(), device(), "akek"); });
        // Bounds the wait, so a pause that never comes fails the test instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!plugin.waiting() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        // An EXPECT on purpose: an ASSERT would return with the thread still joinable, and
        // destroying it then terminates the process.
        EXPECT_TRUE(plugin.waiting());
        // A pause is not an end, so nothing may be reported while the run waits.
        EXPECT_TRUE(events.finished.empty());
        if (resume) {
            plugin.unholdWaitingCondition();
        } else {
            plugin.stopBackup();
        }
        // Joined before the final checks, so the finish report is complete when it is read.
        run.join();
        // The hook refers to this iteration's plugin and flag, so it must be gone before they are.
        server.setRequestHook({});
        ASSERT_EQ(events.finished.size(), 1u);
        // A resumed run ends as a normal success with status 1 and no detail; a stopped one gives
        // 501 with status 2, just like a stop without a pause.
        EXPECT_EQ(events.finished[0]->detail(), resume ? "" : "501");
        EXPECT_EQ(events.finished[0]->backupStatus(), resume ? 1 : 2);
        EXPECT_FALSE(TwitterPlugin::hasCore());
        EXPECT_FALSE(plugin.shouldBackupPauseForBandwidth());
        // SetUp runs once per test, not per pass, so the channel is released here for the second
        // pass.
        _releasePluginChannel();
    }
}

TEST(TwitterPluginDateTest, BackupFromIsMonthDayYearInLocalTime) {
    // tzset() makes the changed zone take effect for local time conversions in this process.
    setenv("TZ", "UTC", 1);
    tzset();
    // 1299024000 is 15035 whole days after the epoch, midnight UTC on 2 March 2011. Any zone west
    // of UTC would give 3/1/2011, which is why the zone is fixed first.
    EXPECT_EQ(TwitterPlugin::backupFromText(SHDate(std::chrono::seconds(1299024000))), "3/2/2011");
    // A missing date falls back to the epoch, not to the 1/1/2001 that the plugin's default
    // settings carry.
    EXPECT_EQ(TwitterPlugin::backupFromText(std::nullopt), "1/1/1970");
}

}  // namespace
