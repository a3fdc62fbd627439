// The facade with the real PluginBase and the plain main-thread backend, run
// against the stand-in on a temp drive.
#include "GdocsTestSupport.h"
#include "plugins/googledocs/facade/GDocPlugin.h"

#include "common/BackupEventArgs.h"
#include "common/BackupParameters.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "common/ServiceSettings.h"
#include "common/Settings.h"
#include "platform/DateFormat.h"
#include "PlatformSeams.h"
#include "PluginCoreSeams.h"
#include "TickingMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace gdocs_test;
using namespace std::chrono_literals;
using Kelvoda_Plugin_Gdocs::GDocPlugin;

// Keeps the finish reports in the order they arrive. A run may report from another thread, so the
// list is guarded by the mutex. Tests read the list directly only once the run has returned or its
// thread is joined; until then they go through count().
struct RecordingDelegate : BackupEventDelegate {
    std::mutex mutex;
    std::vector<std::shared_ptr<BackupEventArgs>> finished;
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(std::move(args));
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return finished.size();
    }
};

// The facade the host loads, with one more thing a test can see: whether
// its run waits in a pause now.
class WatchedGDocPlugin : public GDocPlugin {
public:
    // Reads the pointer with a single load, so a test thread can poll it while the run goes on in
    // another thread.
    bool waitsInPause() const { return m_pPauseCondition.load() != nullptr; }
};

class IntegrationGDocPluginTest : public GdocsDriveTest {
protected:
    // Each export takes at least 20 ms, which stretches the download phase so that a pause, a stop
    // or a sign-in test can arrive while documents are still being fetched.
    static GoogleDocsStandIn::Options slowExports() {
        GoogleDocsStandIn::Options options;
        options.bodyBytes = 16 * 1024;
        options.exportPause = 20ms;
        return options;
    }
    explicit IntegrationGDocPluginTest(GoogleDocsStandIn::Options options = {}) : GdocsDriveTest(std::move(options)) {}

    void SetUp() override {
        GdocsDriveTest::SetUp();
        // The "2" is the configured retry count.
        writeConfig(configDir.path(), standIn, "2");
        m_gDocConfigurationFolderSeam.emplace(configDir.path().string());
        // The run's database, where the engine would have put it.
        fs::copy_file(dbPath, drive.product + "/Settings/run.db");
        _releasePluginChannel();
        // The totals and the stop flag are reached through one shared instance, so without this
        // release they would carry over from an earlier test in the same process.
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        plugin.setBackupEventDelegate(&events);
    }
    // Undoes SetUp in reverse: the configuration folder is put back before the base fixture takes
    // down what it set up.
    void TearDown() override {
        m_gDocConfigurationFolderSeam.reset();
        GdocsDriveTest::TearDown();
    }

    // The default password holds &, =, + and %, which all have a meaning in form-encoded text, so
    // a sign-in with it also depends on correct escaping. Pass another password to be refused.
    std::shared_ptr<KTServiceSettings> service(const std::string& password = "p&ss=w+rd%1") {
        auto settings = std::make_shared<KTServiceSettings>();
        settings->setServiceName(std::string("Google Docs"));
        settings->setAuthID(std::string("docs.user@example.com"));
        settings->setAuthPassword(password);
        settings->setDataTypes(std::vector<std::string>{"Documents", "Images", "Videos", "Others"});
        return settings;
    }
    std::shared_ptr<KTDeviceSettings> device() {
        auto settings = std::make_shared<KTDeviceSettings>();
        settings->setMountPoint(drive.mount);
        settings->setMode(true);
        settings->setCulture(std::string("en-US"));
        return settings;
    }
    // The run happens inside this call: tests read the report as soon as it returns, and call it
    // on a thread of their own when they have to act during the run. The database path is given
    // without the mount point, which travels in the device settings.
    void begin(std::shared_ptr<KTServiceSettings> s = nullptr) {
        plugin.beginBackup("Stratoharbor/Settings/run.db", nullptr, s ? s : service(), device(), "akek");
    }
    fs::path serviceFolder() const {
        const std::string name =
            KTLanguage::localizedServiceFolderName("Google Docs", std::string("en-US"), false).value_or("Google Docs");
        return fs::path(drive.product) / name;
    }
    // Rows of the run's item database.
    int runRows() {
        // Poco can open an "SQLite" session only after this connector is registered. The session
        // then reads the copy SetUp placed on the drive, not the one at dbPath.
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", drive.product + "/Settings/run.db");
        int count = 0;
        // The closing now executes the statement on the spot; without it, count would stay 0.
        session << "SELECT COUNT(*) FROM backupmetadata", Poco::Data::Keywords::into(count), Poco::Data::Keywords::now;
        return count;
    }
    // Counts requests since the last clearRequests(), so a test that checks a second run on its
    // own has to clear them first.
    std::size_t exports() const { return standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size(); }
    std::size_t signIns() const { return standIn.requestsUnder(GoogleDocsStandIn::kSignInPath).size(); }
    // Waits (bounded) until the run has begun its downloads.
    void waitForExports() {
        eventually([this] { return exports() > 0; });
        ASSERT_GT(exports(), 0u);
    }
    // Polls (bounded) until the condition holds; answers whether it did.
    static bool eventually(const std::function<bool()>& holds) {
        // Up to 1000 polls 10 ms apart give about ten seconds. The condition is evaluated once
        // more for the answer, so it should be one that stays true once reached.
        for (int i = 0; i < 1000 && !holds(); ++i) std::this_thread::sleep_for(10ms);
        return holds();
    }

    TempDir configDir;
    WatchedGDocPlugin plugin;
    RecordingDelegate events;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConfigurationFolder<GDocPlugin>> m_gDocConfigurationFolderSeam;
};

// The same fixture with slow exports. It opens a few protected helpers to the public because
// pauseThenResume is a free function and could not call them otherwise.
class IntegrationGDocPluginSlowTest : public IntegrationGDocPluginTest {
public:
    IntegrationGDocPluginSlowTest() : IntegrationGDocPluginTest(slowExports()) {}
    void beginForTest() { begin(); }
    using IntegrationGDocPluginTest::eventually;
    using IntegrationGDocPluginTest::waitForExports;
};

TEST_F(IntegrationGDocPluginTest, IdentityDefaultsAndKeyComeFromTheConfiguration) {
    plugin.initialize();
    EXPECT_EQ(plugin.getName(), "Google Docs");
    EXPECT_EQ(plugin.getId(), "3A815768-35D9-4199-90FB-9C0B9867347F");
    EXPECT_EQ(plugin.getPKEKSaltValue(), "f6a2d018-93e7-4c5b-a71d-2e8c4b90d3a6");
    EXPECT_FALSE(plugin.getPKEK().empty());
    EXPECT_EQ(plugin.getSupportedDataType(), (std::vector<std::string>{"Documents", "Images", "Videos", "Others"}));
    // The joined text has no semicolon at the end, unlike dataTypesText, which puts one after each
    // type.
    EXPECT_EQ(plugin.supportedDataTypes(), "Documents;Images;Videos;Others");
    auto defaults = plugin.getPluginSettings();
    EXPECT_EQ(std::get<SHDate>(defaults->settings().at("service.backupFrom")), GDocPlugin::defaultBackupFrom());
    EXPECT_EQ(std::get<std::int64_t>(defaults->settings().at("service.backupState")), 4);
    auto v2 = plugin.getPluginSettingsV2();
    EXPECT_EQ(v2->pKEK().value_or(""), plugin.getPKEK());
}

TEST(GDocPluginDateTest, BackupFromIsMonthDayYearInLocalTime) {
    const char* previous = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv
    // changes the variable.
    const std::string saved = previous ? previous : "";
    setenv("TZ", "America/New_York", 1);
    // Makes the C library take up the new TZ before any date is converted.
    tzset();
    auto date = DateFormat::parseDate("2011-03-05 02:00:00 +0000", "yyyy-MM-dd HH:mm:ss Z");
    ASSERT_TRUE(date.has_value());
    // 2 a.m. UTC is still the 4th in New York.
    EXPECT_EQ(GDocPlugin::backupFromText(date), "3/4/2011");
    // Without a date the text falls back to the same day as the default start date.
    EXPECT_EQ(GDocPlugin::backupFromText(std::nullopt), "1/1/2001");
    EXPECT_EQ(GDocPlugin::backupFromText(GDocPlugin::defaultBackupFrom()), "1/1/2001");
    auto two = std::make_shared<KTServiceSettings>();
    two->setDataTypes(std::vector<std::string>{"Documents", "Images"});
    EXPECT_EQ(GDocPlugin::dataTypesText(two), "Documents;Images;");
    EXPECT_EQ(GDocPlugin::dataTypesText(std::make_shared<KTServiceSettings>()), "");
    if (previous) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        // A variable that was not set has to be removed, not set to "", since an empty TZ selects
        // UTC instead of the system's zone.
        unsetenv("TZ");
    }
    tzset();
}

// The first stop sends no report of its own. The run that follows finds it before signing in and
// sends the single 501.
TEST_F(IntegrationGDocPluginTest, StopBeforeSignInReports501WithoutSigningIn) {
    plugin.initialize();
    plugin.stopBackup();
    EXPECT_EQ(events.count(), 0u);
    BackupParameters parameters(drive.product + "/Settings/run.db", "akek", service(), device(), nullptr);
    plugin.processBackup(parameters);
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 2);
    EXPECT_EQ(events.finished[0]->detail(), "501");
    EXPECT_EQ(signIns(), 0u);
    EXPECT_FALSE(GDocPlugin::hasCore());
    // No run, no core: a stop is answered at once.
    plugin.stopBackup();
    ASSERT_EQ(events.count(), 2u);
    EXPECT_EQ(events.finished[1]->detail(), "501");
}

// The refusal ends the run before either feed is read, and the report still carries the service
// and device settings the run was given.
TEST_F(IntegrationGDocPluginTest, RefusedSignInReports110WithTheRunsSettings) {
    begin(service("wrong"));
    ASSERT_EQ(events.count(), 1u);
    const auto& event = events.finished[0];
    EXPECT_EQ(event->backupStatus(), 2);
    EXPECT_EQ(event->detail(), "110");
    ASSERT_NE(event->serviceSettings(), nullptr);
    EXPECT_EQ(event->serviceSettings()->serviceName().value_or(""), "Google Docs");
    ASSERT_NE(event->deviceSettings(), nullptr);
    EXPECT_EQ(event->deviceSettings()->mountPoint().value_or(""), drive.mount);
    EXPECT_TRUE(standIn.requestsUnder("/feeds/").empty());
    EXPECT_FALSE(GDocPlugin::hasCore());
}

TEST_F(IntegrationGDocPluginTest, RunBacksUpEveryDocumentAndTheSecondRunFetchesNothing) {
    begin();
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 1) << events.finished[0]->detail();
    EXPECT_EQ(exports(), standIn.documents().size());
    EXPECT_TRUE(fs::exists(serviceFolder() / "Minutes.doc"));
    EXPECT_EQ(readFile(serviceFolder() / "Minutes.doc"), standIn.exportBody("dMinutes"));
    EXPECT_FALSE(GDocPlugin::hasCore());
    EXPECT_FALSE(plugin.isBackupOn());

    // Cleared so that the count below covers the second run alone.
    standIn.clearRequests();
    begin();
    ASSERT_EQ(events.count(), 2u);
    EXPECT_EQ(events.finished[1]->backupStatus(), 1);
    EXPECT_EQ(exports(), 0u);
}

TEST_F(IntegrationGDocPluginSlowTest, SignInTestDuringABackupLeavesItsOutcomeAndCounters) {
    std::thread run([this] { begin(); });
    waitForExports();
    // Taken while the run is downloading. The total may grow before it is read again, so the later
    // check is "not less": a sign-in that reset the totals would make it drop.
    const double before = Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getTotalSize();
    KTResult result = plugin.authenticate(service());
    EXPECT_EQ(result.statusCode(), 1);
    EXPECT_EQ(std::any_cast<std::string>(result.extra()), "DQAAAGdocsWritelyToken0123456789");
    // The run's core and totals are still there.
    EXPECT_TRUE(GDocPlugin::hasCore());
    EXPECT_GE(Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getTotalSize(), before);
    EXPECT_FALSE(Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->isBackupStopped());
    run.join();
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 1) << events.finished[0]->detail();
    EXPECT_EQ(exports(), standIn.documents().size());
    EXPECT_EQ(runRows(), static_cast<int>(standIn.documents().size()));
}

TEST_F(IntegrationGDocPluginSlowTest, BandwidthPauseEndedByStopReports501Once) {
    std::thread run([this] { begin(); });
    waitForExports();
    EXPECT_TRUE(plugin.pauseForBandwidth());
    // The run reaches its pause without a report.
    EXPECT_TRUE(eventually([this] { return plugin.waitsInPause(); }));
    EXPECT_EQ(events.count(), 0u);
    // The paused run is waiting, so the stop has to wake it; otherwise the join below would never
    // return.
    plugin.stopBackup();
    run.join();
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 2);
    EXPECT_EQ(events.finished[0]->detail(), "501");
    EXPECT_FALSE(GDocPlugin::hasCore());
}

TEST_F(IntegrationGDocPluginSlowTest, ProgressTicksReportTotalsAndEndWithTheRun) {
    struct ProgressDelegate : RecordingDelegate {
        // Atomic because the ticking thread writes these while the test thread reads them. Only
        // one thread ticks at a time, so comparing and then storing cannot lose a larger value.
        std::atomic<double> mostItems{0};
        std::atomic<double> mostBytes{0};
        std::atomic<int> updates{0};
        void didBackupStateUpdate(double items, double bytes, std::shared_ptr<KTDeviceSettings>) override {
            ++updates;
            if (items > mostItems) mostItems = items;
            if (bytes > mostBytes) mostBytes = bytes;
        }
    } progress;
    // Takes the place of the fixture's events, so this test reads its finish report from progress.
    plugin.setBackupEventDelegate(&progress);
    auto main = std::make_shared<TickingMainThread>();
    int updatesAtEnd = 0;
    {
        ScopedMainThread scope(main);
        std::atomic<bool> running{true};
        // The main thread ticks all along, also while the run ends and
        // releases its core and totals.
        std::thread ticker([&] {
            while (running) {
                main->tick();
                std::this_thread::sleep_for(1ms);
            }
        });
        begin();
        running = false;
        ticker.join();
        // Read only after the ticker is joined, so no update can slip in between. The five further
        // ticks must leave this number unchanged.
        updatesAtEnd = progress.updates;
        for (int i = 0; i < 5; ++i) main->tick();
    }

    ASSERT_EQ(progress.count(), 1u);
    EXPECT_EQ(progress.finished[0]->backupStatus(), 1) << progress.finished[0]->detail();
    EXPECT_GT(updatesAtEnd, 0);
    EXPECT_GT(progress.mostItems.load(), 0);
    EXPECT_GT(progress.mostBytes.load(), 0);
    // No timer outlives the run: later ticks report nothing.
    EXPECT_EQ(main->liveTimers(), 0u);
    EXPECT_EQ(progress.updates.load(), updatesAtEnd);
}

// A paused run that is resumed runs the whole backup again and sends the one
// report; the resumed run finds what the paused one stored.
void pauseThenResume(IntegrationGDocPluginSlowTest& test, WatchedGDocPlugin& plugin, bool waitFirst) {
    std::thread run([&test] { test.beginForTest(); });
    test.waitForExports();
    EXPECT_TRUE(plugin.pauseForBandwidth());
    if (waitFirst) {
        EXPECT_TRUE(IntegrationGDocPluginSlowTest::eventually([&] { return plugin.waitsInPause(); }));
        plugin.unholdWaitingCondition();
    } else {
        // Sent straight after the pause request, so it can arrive before the run has begun to
        // wait.
        plugin.releaseBackupWaitConditionForResume(true);
    }
    // Joined before returning, so callers can read the recorded reports without the lock.
    run.join();
}

// Two sign-ins are expected, one for the paused run and one for the run after the resume. The row
// count equals the number of documents, so what the first pass stored is not added twice.
TEST_F(IntegrationGDocPluginSlowTest, BandwidthPauseEndedByResumeRunsAgainAndReportsOnce) {
    pauseThenResume(*this, plugin, true);
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 1) << events.finished[0]->detail();
    EXPECT_EQ(signIns(), 2u);
    EXPECT_EQ(runRows(), static_cast<int>(standIn.documents().size()));
}

// A resume that was forgotten would leave the run waiting and the join in pauseThenResume blocked.
// The outcome must match that of a resume sent during the wait.
TEST_F(IntegrationGDocPluginSlowTest, ResumeArrivingBeforeTheWaitIsNotLost) {
    pauseThenResume(*this, plugin, false);
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.finished[0]->backupStatus(), 1) << events.finished[0]->detail();
    EXPECT_EQ(signIns(), 2u);
    EXPECT_EQ(runRows(), static_cast<int>(standIn.documents().size()));
}

}  // namespace
