#include "common/BackupEventArgs.h"
#include "common/BackupParameters.h"
#include "common/DriveFileSystem.h"
#include "common/HostService.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "common/ServiceSettings.h"
#include "common/Settings.h"
#include "CommonSeams.h"
#include "exception/KTRVLogger.h"
#include "MountedFolder.h"
#include "PicasaStandIn.h"
#include "platform/AppPaths.h"
#include "PlatformSeams.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "plugins/picasa/facade/PicasaPlugin.h"
#include "TempDir.h"
#include "TestClock.h"
#include "TickingMainThread.h"
#include "utility/KTNotificationController.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Statement.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Picasa::PicasaPlugin;

namespace {

// Builds one setting element; the value is not escaped, so it must be valid XML text.
std::string setting(const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>\n";
}

// Collects the reports of finished runs. Read the vector after the run has returned or its thread
// was joined; while a run is still going on another thread, poll the atomic finishCount instead.
struct RecordingDelegate : BackupEventDelegate {
    std::vector<std::shared_ptr<BackupEventArgs>> finished;
    std::atomic<int> finishCount{0};
    std::function<void()> onFinish;
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override {
        finished.push_back(args);
        ++finishCount;
        if (onFinish) {
            // Called inside the report, on the thread that sends it, so the run cannot go on until
            // the callback returns.
            onFinish();
        }
    }
};

// Other applications' traffic in kilobits per second, one look at a time.
class ScriptedTraffic : public TrafficSampler {
public:
    // Atomic because the test sets the rate while the sampler may be read elsewhere.
    std::atomic<double> kbps{0};
    std::optional<TrafficSnapshot> sample() override {
        // Adds one second's worth of bytes per sample: 5000 kbps adds 625000 bytes, 100 kbps adds
        // 12500. The rate comes out right as long as one second of clock time passes between two
        // samples.
        m_received += static_cast<std::uint64_t>(kbps.load() * 1000 / 8);
        return TrafficSnapshot{{"wlan0", {m_received, 0}}};
    }

private:
    // A running total that never falls, like the byte counter of a network interface; the reader
    // works out the rate from the difference of two samples.
    std::uint64_t m_received = 0;
};

// The item database's schema and rows as text: its header counts the
// transactions that wrote it, which depends on where runs grouped their rows.
std::string databaseContent(const std::filesystem::path& file) {
    Poco::Data::SQLite::Connector::registerConnector();
    std::string text;
    {
        // The session lives in an inner block, so it and its statements are gone before the
        // connector is unregistered.
        Poco::Data::Session session("SQLite", file.string());
        // Both queries have a fixed order, so two databases with the same content give the same
        // text.
        for (const std::string sql : {"SELECT type, name, sql FROM sqlite_master ORDER BY name",
                                      "SELECT * FROM backupmetadata ORDER BY rowid"}) {
            Poco::Data::Statement select(session);
            select << sql, Poco::Data::Keywords::now;
            Poco::Data::RecordSet rows(select);
            for (std::size_t r = 0; r < rows.rowCount(); ++r) {
                for (std::size_t c = 0; c < rows.columnCount(); ++c) {
                    // NULL is written as a marker, so it stays different from an empty text.
                    text += (rows.value(c, r).isEmpty() ? "<null>" : rows.value(c, r).convert<std::string>()) + "|";
                }
                text += "\n";
            }
        }
    }
    Poco::Data::SQLite::Connector::unregisterConnector();
    return text;
}

// Every file below the folder with its bytes (an item database with its
// rows; the record of the state its kept copy was made from, which names
// this drive's inodes and times, only by its presence), by path relative to it.
std::map<std::string, std::string> contentOf(const std::filesystem::path& folder) {
    // A sorted map keyed by relative path, so neither the order of the directory walk nor the name
    // of the drive folder affects a comparison.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Folders are skipped, so an empty one doesn't show up as a difference.
        if (!entry.is_regular_file()) continue;
        const std::filesystem::path& path = entry.path();
        files[std::filesystem::relative(path, folder).string()] = path.extension() == ".db" ? databaseContent(path)
                                                                  : path.extension() == ".state"
                                                                      ? std::string("(state record)")
                                                                      : readTextFile(path);
    }
    return files;
}

// Gives each test a configuration in its own temporary folder, a network probe that answers true,
// and fresh service and device settings. The core is not reset between tests.
class PicasaPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_networkProbeSeam.emplace([] { return true; });
        writeConfig("Photos;Videos;");
    }
    void TearDown() override {
        m_picasaConfigurationFolderSeam.reset();
        m_networkProbeSeam.reset();
    }
    void writeConfig(const std::string& types) {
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
        // emplace() first puts back an earlier override and then installs this one, so a test may
        // write its configuration again.
        m_picasaConfigurationFolderSeam.emplace(m_dir.path().string());
    }
    // A new object per call: a test that wants to check what a run wrote into its settings has to
    // keep the pointer it passed.
    std::shared_ptr<KTServiceSettings> service() {
        auto settings = std::make_shared<KTServiceSettings>();
        settings->setServiceName(std::string("Picasa"));
        settings->setAuthID(std::string("user@example.com"));
        settings->setAuthPassword(std::string("secret"));
        return settings;
    }
    std::shared_ptr<KTDeviceSettings> device() {
        auto settings = std::make_shared<KTDeviceSettings>();
        settings->setMountPoint((m_dir / "drive").string());
        settings->setMode(true);
        return settings;
    }

    TempDir m_dir;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    std::optional<ScopedConfigurationFolder<PicasaPlugin>> m_picasaConfigurationFolderSeam;
};

}  // namespace

TEST_F(PicasaPluginTest, InitializeReadsIdentityAndDerivesTheKey) {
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
    // A 256-bit key is 32 bytes, and Base64 turns each started group of three bytes into four
    // characters: 11 groups give 44.
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key, KTSecurity::sharedInstance()
                       .generateKeySaltEncryptionSize(std::nullopt, "b7d20a93-5e8c-4f61-9b3a-0c2e7f4d8a15", 256)
                       .value_or(""));
    EXPECT_NE(key, KTSecurity::sharedInstance()
                       .generateKeySaltEncryptionSize(std::nullopt, "00000000-0000-0000-0000-000000000000", 256)
                       .value_or(""));
    plugin.stopBackup();  // ends nothing here: only raises the stop flag
}

TEST_F(PicasaPluginTest, SupportedDataTypesAndDefaultSettings) {
    PicasaPlugin plugin;
    plugin.initialize();
    EXPECT_EQ(plugin.supportedDataTypes(), "Photos;Videos;");
    // Reading the list also rewrites the stored text without its last separator, so the check on
    // "Photos;Videos;" has to come before this call.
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
    // Settings that have never been through a backup start with status 4, with no account and not
    // configured.
    EXPECT_EQ(v2->backupStatus(), 4);
    EXPECT_EQ(v2->dataTypes().value_or(std::vector<std::string>{}), (std::vector<std::string>{"Photos", "Videos"}));
    EXPECT_EQ(v2->pKEK().value_or(""), plugin.getPKEK());

    auto dotted = plugin.getPluginSettings();
    ASSERT_TRUE(dotted);
    const auto& values = dotted->settings();
    EXPECT_EQ(std::get<std::string>(values.at("service.enabled")), "true");
    // The dotted form keeps numbers as 64-bit integers; std::get with another integer type would
    // throw.
    EXPECT_EQ(std::get<std::int64_t>(values.at("service.backupState")), 4);
    EXPECT_EQ(values.count("service.userSelectedDataType"), 1u);
    EXPECT_EQ(values.count("service.backupFrom"), 0u);

    // Without data types the key is left out of the dotted settings, and the second form holds no
    // value instead of an empty list.
    plugin.setSupportedDataTypes("");
    EXPECT_TRUE(plugin.getSupportedDataType().empty());
    EXPECT_EQ(plugin.getPluginSettings()->settings().count("service.userSelectedDataType"), 0u);
    EXPECT_FALSE(plugin.getPluginSettingsV2()->dataTypes().has_value());
}

TEST_F(PicasaPluginTest, StopWithoutCoreReportsOnceWithKeptSettings) {
    PicasaPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    plugin.initialize();
    auto svc = service();
    // Kept by the plug-in for its reports; the test compares the pointer later, so the report must
    // carry this very object.
    plugin.setServiceSettings(svc);
    // Uses a separate settings object, which must not take the place of the one kept above.
    plugin.authenticate(service());  // a sign-in test ends the core
    ASSERT_FALSE(PicasaPlugin::hasCore());

    // With no core there is no run that could report the stop later, so stopBackup sends the
    // report itself: status 2, detail 501.
    plugin.stopBackup();
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 2);
    EXPECT_EQ(events.finished[0]->detail(), "501");
    EXPECT_EQ(events.finished[0]->serviceSettings(), svc);
    // The status is also written into the caller's settings object, not just into the report.
    EXPECT_EQ(svc->backupStatus(), 2);
}

TEST_F(PicasaPluginTest, StopBeforeSignInGivesOneReport501) {
    PicasaPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    plugin.initialize();
    plugin.stopBackup();  // a core exists: the stop flag rises, no report yet
    EXPECT_TRUE(events.finished.empty());

    BackupParameters parameters("Stratoharbor/Settings/db", "akek", service(), device(), nullptr);
    // The flag raised above is still up when this run starts, so it ends with the stop's code 501
    // and not with the code of a failed sign-in.
    plugin.processBackup(parameters);
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 2);
    EXPECT_EQ(events.finished[0]->detail(), "501");
    EXPECT_EQ(events.finished[0]->serviceName(), "Picasa");
    EXPECT_FALSE(PicasaPlugin::hasCore());
    EXPECT_FALSE(plugin.isBackupOn());
}

TEST_F(PicasaPluginTest, FailedSignInOfARunReportsTheCoreCodeAndEndsTheCore) {
    PicasaPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    auto polite = std::make_shared<Settings>();
    // Politeness is on, so the check on sampling below covers a run that was asked to watch the
    // bandwidth.
    polite->settings()["backup.politeness"] = std::string("true");
    plugin.beginBackup("Stratoharbor/Settings/db", polite, service(), device(), "akek");
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 2);
    EXPECT_NE(events.finished[0]->detail(), "");
    // Detail 501 stands for a stop, so a failed sign-in has to report a different code.
    EXPECT_NE(events.finished[0]->detail(), "501");
    EXPECT_FALSE(PicasaPlugin::hasCore());
    EXPECT_FALSE(plugin.isSamplingBandwidth()) << "a failed run stops sampling too";
    EXPECT_EQ(plugin.mountpoint(), (m_dir / "drive").string());
    EXPECT_EQ(plugin.baseBackupMetaDataConnectionString(), "Stratoharbor/Settings/db");
}

TEST_F(PicasaPluginTest, SignInTestCreatesCoreOnDemandAndEndsIt) {
    PicasaPlugin plugin;
    // hasCore() is static and a core outlives its plug-in object, so this holds only if the tests
    // that ran before have ended theirs.
    ASSERT_FALSE(PicasaPlugin::hasCore());
    KTResult result = plugin.authenticate(service());
    EXPECT_NE(result.statusCode(), 1);
    // The extra value must hold a std::string, even if empty; any_cast throws for any other type.
    EXPECT_EQ(std::any_cast<std::string>(result.extra()), "");
    EXPECT_EQ(plugin.getName(), "Picasa");  // initialize ran for it
    EXPECT_FALSE(PicasaPlugin::hasCore());
}

TEST_F(PicasaPluginTest, SignInTestDuringARunLeavesTheRunsCoreAndRecord) {
    PicasaPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    plugin.initialize();
    // Raises the stop flag in advance, so the run below ends quickly with a report and needs no
    // service.
    plugin.stopBackup();

    bool coreDuring = false;
    bool coreAfterTest = false;
    double totalAfterTest = -1;
    // The report is sent while the run still holds its core: a sign-in test
    // from another thread at that moment must not end it or reset its record.
    events.onFinish = [&] {
        coreDuring = PicasaPlugin::hasCore();
        // A mark in the shared record: if the sign-in test released it, the total read afterwards
        // would be 0 and not 42.
        HostServiceUsageParams::getInstance()->setTotalCount(42);
        std::thread test([&] { plugin.authenticate(service()); });
        // The run is waiting in this callback, so authenticate() must return without waiting for
        // the run to end; otherwise the join would never finish.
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
    EXPECT_FALSE(PicasaPlugin::hasCore());  // the run ended its own core
}

TEST_F(PicasaPluginTest, BandwidthPauseMidRunResumesAndEndsAsAnUnpausedRun) {
    using namespace std::chrono_literals;
    // Stands in for the main thread: its timers fire when the test calls tick(), so the test
    // decides when the bandwidth is looked at.
    auto main = std::make_shared<TickingMainThread>();
    ScopedMainThread mainScope(main);
    ScopedRecheckDelay noRecheckWait(0ms);
    // Earlier tests stopped runs: the per-backup record starts fresh, as after
    // a run's end.
    HostServiceUsageParams::release();
    _releasePluginChannel();
    PicasaStandIn::Options account;
    account.albums = 3;
    account.photosPerAlbum = 4;
    account.bodyBytes = 48 * 1024;
    PicasaStandIn standIn(account);
    standIn.start();
    // The plug-in keeps one TLS context per CA file path for the process, and
    // a later stand-in may reuse an earlier one's path: a path of this test's
    // own keeps its CA apart.
    const auto caFile = m_dir / "stand-in-ca.pem";
    std::filesystem::copy_file(standIn.caFile(), caFile);
    // Same folder as in SetUp, so the override installed there already points to this new file.
    writeTextFile(
        m_dir / "Picasa_plugin_config.xml",
        "<configuration>\n" + setting("plugin.serviceName", "Picasa") +
            setting("plugin.serviceId", "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35") +
            setting("plugin.pluginVersion", "1.0") + setting("plugin.targetAppVersion", "1.0") +
            setting("plugin.supportedDataTypes", "Photos;") + setting("plugin.autheticationMechanism", "ClientLogin") +
            setting("plugin.CEK", "CEK-1") + setting("plugin.legend", "Picasa Web Albums") +
            setting("plugin.autheticationUrl", standIn.authUrl()) + setting("plugin.dataUrl", standIn.dataUrl()) +
            setting("plugin.caFile", caFile.string()) + setting("plugin.retryAttempts", "3") + "</configuration>\n");

    // A core left by an earlier test holds that test's configuration; a
    // sign-in test ends it, so the runs below make one from this one.
    PicasaPlugin().authenticate(nullptr);
    ASSERT_FALSE(PicasaPlugin::hasCore());
    // Drops whatever was requested so far, so the sign-ins counted later belong to the runs alone.
    standIn.clearRequests();

    const std::string database = "Stratoharbor/Settings/Picasa_BackupMetaData.db";
    // Keeps the mounted folders alive until the test ends, as the drives' contents are compared
    // after both runs are over.
    std::vector<std::unique_ptr<MountedFolder>> mounted;
    // Makes a drive with its own copy of the empty item database, so the second run cannot profit
    // from what the first one stored.
    auto driveAt = [&](const std::string& name) {
        mounted.push_back(std::make_unique<MountedFolder>(m_dir / name));
        auto drive = std::make_shared<KTDeviceSettings>();
        drive->setMountPoint((m_dir / name).string());
        drive->setMode(true);
        drive->setCulture(std::string("en-US"));
        std::filesystem::create_directories(m_dir / name / "Stratoharbor/Settings");
        std::filesystem::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db",
                                   m_dir / name / database);
        return drive;
    };
    auto account_ = [&] {
        auto settings = std::make_shared<KTServiceSettings>();
        settings->setServiceName(std::string("Picasa"));
        settings->setAuthID(account.accountId);
        settings->setAuthPassword(account.password);
        return settings;
    };
    auto polite = [](bool on) {
        auto settings = std::make_shared<Settings>();
        settings->settings()["backup.politeness"] = std::string(on ? "true" : "false");
        // The limit between quiet and busy is 1000 kbps; the test uses 5000 for busy and 100 for
        // quiet.
        settings->settings()["backup.politenessThreshhold_kbps"] = std::string("1000");
        return settings;
    };

    // The run as it goes without politeness.
    {
        PicasaPlugin plugin;
        RecordingDelegate events;
        plugin.setBackupEventDelegate(&events);
        plugin.beginBackup(database, polite(false), account_(), driveAt("plain"), "akek");
        ASSERT_EQ(events.finished.size(), 1u);
        // The run without a pause is the yardstick for the second one, so a failure here ends the
        // test at once.
        ASSERT_EQ(events.finished[0]->backupStatus(), 1) << events.finished[0]->detail();
        _releasePluginChannel();
    }
    // The number of sign-in requests of one whole run, against which the resumed run is measured.
    const auto signInsPlain = standIn.requestsUnder(PicasaStandIn::kSignInPath).size();
    standIn.clearRequests();

    // The same run with heavy traffic beside it, then quiet.
    auto traffic = std::make_shared<ScriptedTraffic>();
    auto clock = std::make_shared<TestClock>();
    ScopedClock clockScope(clock);
    Kelvoda_Plugin_Core::PluginBase::BandwidthWatchSetup setup;
    // The watch gets the test's own sampler, so the rate it sees is the one the test sets.
    setup.makeSampler = [traffic] { return traffic; };
    ScopedBandwidthWatchSetup watch(setup);
    std::mutex noticesMutex;
    std::vector<std::string> notices;
    for (const std::string* name : {&kBackupStartWaitingNotification, &kBackupAwakeFromWaitingNotification}) {
        // Both names are registered under the address of notices, so one removeObserver call later
        // drops the two together.
        KTNotificationController::registerObserver(
            &notices,
            [&](const KTNotification& n) {
                // Notices can come from the run's thread as well as from this one, so each access
                // during the run takes the lock.
                std::lock_guard<std::mutex> lock(noticesMutex);
                notices.push_back(n.name() +
                                  (n.info().value("BANDWIDTH").text().value_or("").empty() ? "" : " BANDWIDTH"));
            },
            *name);
    }
    auto noticeCount = [&] {
        std::lock_guard<std::mutex> lock(noticesMutex);
        return notices.size();
    };
    // One look at the traffic. The rate is set and the clock moved on before the tick, so the
    // sample taken in the tick adds its bytes over exactly one second.
    auto look = [&](double kbps) {
        traffic->kbps = kbps;
        clock->advance(std::chrono::seconds(1));
        main->tick();
    };

    PicasaPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    // beginBackup returns when the run is over, so it gets a thread of its own while this one
    // plays the main thread and the traffic.
    std::thread run([&] { plugin.beginBackup(database, polite(true), account_(), driveAt("paused"), "akek"); });
    // Real time, not the test clock, which stands still between looks. It ends both waiting loops
    // if the run never gets there.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto inTime = [&] { return std::chrono::steady_clock::now() < deadline; };
    // Mid-run: once the first downloaded bytes are on the drive.
    while (inTime() && events.finishCount == 0 &&
           !(plugin.isSamplingBandwidth() && HostServiceUsageParams::getInstance()->getTotalSize() > 0)) {
        // The loop also ends when the run has already finished, so an early failure shows up in
        // the checks below and doesn't use up the full minute.
        std::this_thread::yield();
    }
    look(5000);
    look(5000);
    look(5000);
    // Read directly after the third tick, so the notice has to be sent within the tick itself.
    EXPECT_EQ(noticeCount(), 1u) << "three busy looks pause the run";
    // Quiet from now on: the run resumes once it waits in its pause.
    while (inTime() && noticeCount() < 2) {
        look(100);
        std::this_thread::yield();
    }
    // From here on the run's thread is gone, and events can be read without a race.
    run.join();
    // Removed before notices goes out of scope, as the observer holds a reference to it.
    KTNotificationController::removeObserver(&notices);
    _releasePluginChannel();

    EXPECT_EQ(notices, (std::vector<std::string>{"START_BACKUP_WAITING BANDWIDTH", "AWAKE_FROM_BACKUP_WAITING"}));
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 1) << events.finished[0]->detail();
    EXPECT_EQ(events.finished[0]->detail(), "");
    // The resumed run was a whole run of its own.
    EXPECT_EQ(standIn.requestsUnder(PicasaStandIn::kSignInPath).size(), 2 * signInsPlain);
    EXPECT_FALSE(plugin.isSamplingBandwidth());
    EXPECT_EQ(main->liveTimers(), 0u) << "no timer outlives the run";
    // File by file and row by row, the paused drive must match the plain one: nothing missing,
    // nothing stored twice, no partial file left.
    EXPECT_EQ(contentOf(m_dir / "paused"), contentOf(m_dir / "plain"));
}

// On a FAT32 drive (type injected: this machine mounts none) a photo that
// reaches 4 GiB fails alone, and at once (its download is not tried again,
// the photo would only reach the limit again): the error log names it with
// code 156, the run's
// report carries 156, whose text tells the user what to do, instead of the
// general 511, and the other photos are stored.
TEST_F(PicasaPluginTest, APhotoTooLargeForAFat32DriveFailsAloneWithItsOwnCode) {
    namespace fs = std::filesystem;
    ScopedRecheckDelay noRecheckWait(std::chrono::milliseconds(0));
    HostServiceUsageParams::release();
    _releasePluginChannel();
    PicasaStandIn::Options account;
    account.albums = 1;
    account.photosPerAlbum = 3;
    // Photos alone, so the album's items are exactly the three photos the test reasons about.
    account.withVideo = false;
    PicasaStandIn standIn(account);
    standIn.start();
    const auto caFile = m_dir / "fat-stand-in-ca.pem";
    fs::copy_file(standIn.caFile(), caFile);
    writeTextFile(
        m_dir / "Picasa_plugin_config.xml",
        "<configuration>\n" + setting("plugin.serviceName", "Picasa") +
            setting("plugin.serviceId", "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35") +
            setting("plugin.pluginVersion", "1.0") + setting("plugin.targetAppVersion", "1.0") +
            setting("plugin.supportedDataTypes", "Photos;") + setting("plugin.autheticationMechanism", "ClientLogin") +
            setting("plugin.CEK", "CEK-1") + setting("plugin.legend", "Picasa Web Albums") +
            setting("plugin.autheticationUrl", standIn.authUrl()) + setting("plugin.dataUrl", standIn.dataUrl()) +
            setting("plugin.caFile", caFile.string()) + setting("plugin.retryAttempts", "2") + "</configuration>\n");
    PicasaPlugin().authenticate(nullptr);
    ASSERT_FALSE(PicasaPlugin::hasCore());

    // Answers the FAT type for every path, which switches the file size limit on although the
    // folder lies on another file system.
    ScopedDriveTypeQuery fat32(
        [](const std::string&) { return std::optional<std::uint64_t>(DriveFileSystem::kMsdosSuperMagic); });
    const fs::path drive = m_dir / "fat";
    MountedFolder mounted(drive);
    const std::string database = "Stratoharbor/Settings/Picasa_BackupMetaData.db";
    fs::create_directories(drive / "Stratoharbor/Settings");
    fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", drive / database);
    auto device = std::make_shared<KTDeviceSettings>();
    device->setMountPoint(drive.string());
    device->setMode(true);
    device->setCulture(std::string("en-US"));

    const auto album = standIn.albums().front();
    // The middle one of three: a photo comes before it and another after it, so the test sees that
    // the run carries on past the failure.
    const auto large = album.items[1];
    // Compared without extension, so the match doesn't depend on the ending the file has while it
    // is being written.
    const std::string largeStem = fs::path(large.title).stem().string();
    // When the large photo's body is asked for, its file is open on the drive
    // and still empty: it is made 4 GiB less a few bytes (sparse, nothing is
    // written), as if that much had come already.
    const std::string largePath = std::string(PicasaStandIn::kMediaPrefix) + album.id + "/" + large.id + "/";
    // Counts how often the file was enlarged; atomic because the hook runs while the server
    // handles a request, outside this thread's control.
    std::atomic<int> grown{0};
    standIn.setRequestHook([&](const PicasaStandIn::Request& request) {
        // Searching at position 0 alone makes this a prefix test; requests for anything else are
        // answered without delay.
        if (request.path.rfind(largePath, 0) != 0) return;
        // A request read ahead comes while the photo before is still written:
        // the answer waits (a few seconds at most) until the file is open.
        for (int tries = 0; tries < 1000; ++tries) {
            // The variants with an error code are used throughout, because the run may rename or
            // delete files during the walk and an exception must not escape from the hook. With
            // 1000 tries of 5 ms the waiting adds up to about five seconds.
            std::error_code walkError;
            for (fs::recursive_directory_iterator entry(drive / "Stratoharbor", walkError), end;
                 !walkError && entry != end; entry.increment(walkError)) {
                std::error_code sizeError;
                if (entry->is_regular_file(sizeError) && entry->file_size(sizeError) == 0 && !sizeError &&
                    entry->path().stem() == largeStem) {
                    // A file on FAT32 can have at most 4294967295 bytes; this leaves 16 bytes of
                    // room, so a small body is enough to pass the limit.
                    fs::resize_file(entry->path(), 0xFFFFFFFFull - 16);
                    ++grown;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The error log is shared with earlier tests, so its present length is kept and cut off later,
    // leaving the lines this run added.
    const auto logBefore = fs::exists(KTRVLogger::errorLogPath()) ? readTextFile(KTRVLogger::errorLogPath()) : "";

    PicasaPlugin plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    auto settings = std::make_shared<KTServiceSettings>();
    settings->setServiceName(std::string("Picasa"));
    settings->setAuthID(account.accountId);
    settings->setAuthPassword(account.password);
    plugin.beginBackup(database, std::make_shared<Settings>(), settings, device, "akek");
    _releasePluginChannel();
    standIn.setRequestHook({});

    // The refused write ends the photo's download: it is not tried again.
    EXPECT_EQ(grown.load(), 1) << "the large photo's download was tried again";
    EXPECT_EQ(standIn.requestsUnder(largePath).size(), 1u);
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 2);
    EXPECT_EQ(events.finished[0]->detail(), "156");
    EXPECT_EQ(settings->backupStatus(), 2);
    // The language is switched to English just for this lookup, so the search for "FAT32" doesn't
    // depend on the language set elsewhere.
    const std::string userText = [&] {
        ScopedApplicationLanguage english(std::string("en-US"));
        return device->validateErrorCode(events.finished[0]->detail(), std::string("Picasa"));
    }();
    EXPECT_NE(userText.find("FAT32"), std::string::npos) << userText;

    const std::string log = readTextFile(KTRVLogger::errorLogPath()).substr(logBefore.size());
    EXPECT_NE(log.find("Backup Info 156 : The file is too large for the file system of the drive. " + album.title +
                       "/" + largeStem),
              std::string::npos)
        << log;

    // The other photos are stored; nothing of the large one stays.
    std::vector<std::string> stored;
    for (const auto& entry : fs::recursive_directory_iterator(drive / "Stratoharbor" / "Picasa")) {
        if (!entry.is_regular_file()) continue;
        // The enlarged file has nearly 4 GiB, so if it were left behind it would fail this limit
        // of 1 GiB.
        EXPECT_LT(entry.file_size(), 1u << 30) << entry.path();
        stored.push_back(readTextFile(entry.path()));
    }
    for (const auto& item : album.items) {
        SCOPED_TRACE(item.title);
        // Looks for the photo's bytes among all stored files, not for its name, so it holds
        // however the files were named.
        const bool found =
            std::find(stored.begin(), stored.end(), standIn.mediaBody(album.id, item.id)) != stored.end();
        // Works in both directions: each other photo must be there, and the large one must not.
        EXPECT_EQ(found, item.id != large.id);
    }
}

TEST(PicasaPluginDateTest, BackupFromIsMonthDayYearInLocalTime) {
    const char* previous = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    // The local zone is set to UTC, so 23:59:59 on 12/31/1999 stays on that day; in a zone east of
    // it the expected date would be 1/1/2000.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        std::string text;
        std::string expected;
    };
    // Month and day have no leading zero: 2012-03-05 becomes 3/5/2012.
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
    // A variable that was not set is removed again and not left as an empty one; tzset() then
    // makes the C library read the restored zone.
    if (previous) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
