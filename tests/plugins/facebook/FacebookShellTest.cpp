// The plug-in's shell: the entry functions, the core's walk over the data
// types and the facade's one report per run.
#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "common/ServiceSettings.h"
#include "FacebookTestSupport.h"
#include "platform/MainThread.h"
#include "PlatformSeams.h"
#include "PluginCoreSeams.h"
#include "plugins/facebook/core/FacebookEntry.h"
#include "plugins/facebook/facade/FacebookPlugin.h"
#include "TickingMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using namespace Kelvoda_Plugin_Facebook;
using facebook_test::Fixture;
using facebook_test::setting;

namespace {

// Keeps final reports and counts progress updates. finished has no lock, so the tests look at it
// after beginBackup has returned.
struct RecordingDelegate : BackupEventDelegate {
    std::vector<std::shared_ptr<BackupEventArgs>> finished;
    std::atomic<int> updates{0};
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override { finished.push_back(args); }
    void didBackupStateUpdate(double, double, std::shared_ptr<KTDeviceSettings>) override { ++updates; }
};

// The tables the run queried, in order, once each.
std::vector<std::string> tablesAsked(const FacebookStandIn& standIn) {
    std::vector<std::string> tables;
    for (const auto& request : standIn.requests()) {
        for (const std::string table : {"album", "video"}) {
            // Folds a table only into the entry right before it: album, album, video gives two
            // entries, but album, video, album gives three, so a walk that went back to a table
            // would show. The space after the name keeps a longer table name from matching.
            if (request.query.find("FROM " + table + " ") != std::string::npos &&
                (tables.empty() || tables.back() != table)) {
                tables.push_back(table);
            }
        }
    }
    return tables;
}

}  // namespace

TEST(FacebookCoreWalk, TypesRunOnceEachInTheirFixedOrder) {
    // The order of the list does not matter: "Videos;Images;" still asks for albums first. Images
    // and Photos both lead to the album table, which is walked once. A list that leads to neither
    // table is still a successful run with no query.
    const struct {
        const char* list;
        std::vector<std::string> tables;
    } cases[] = {
        {"Videos;Images;Friends;", {"album", "video"}},
        {"Images;Photos;", {"album"}},
        {"WallMessages", {}},
        {"Contacts;", {}},
        {"Videos;", {"video"}},
    };
    for (const auto& c : cases) {
        FacebookStandIn::Options options;
        options.albums = 1;
        options.photosPerAlbum = 1;
        options.videos = 1;
        Fixture f(options);
        EXPECT_EQ(f.run(c.list), 1) << c.list;
        EXPECT_EQ(tablesAsked(f.standIn), c.tables) << c.list;
        EXPECT_EQ(Fixture::recordedError().first, 0) << c.list;
    }
    const auto split = FacebookPluginCore::splitDataTypes("Images;Photos;Videos;Friends;tail");
    // Five pieces come back as a set of three. "tail", the one piece without a closing semicolon,
    // is not among them.
    EXPECT_EQ(split.size(), 3u);
    EXPECT_EQ(split.count("Photos"), 1u);
    EXPECT_EQ(split.count("tail"), 0u);
}

TEST(FacebookEntry, BuffersAreCutToFitAndNullHandlesAnswerErrors) {
    Fixture f;
    const std::string longValue(3000, 'v');
    // Replaces the fixture's configuration with one that holds just two settings: a legend too
    // long for the buffer, and no application id, for the absent-key check below.
    writeTextFile(f.config / "Facebook_plugin_config.xml",
                  "<configuration>\n" + setting("plugin.serviceName", "Facebook") +
                      setting("plugin.legend", longValue) + "</configuration>\n");
    std::vector<char> error(kFacebookBufferSize, '\0');
    const std::string folder = f.config.path().string() + "/";
    // The caller owns this handle and gives it back through deleteObject below.
    void* core = createObject(f.config.path().string().c_str(), folder.c_str(), error.data());
    ASSERT_NE(core, nullptr);
    // The 16 extra bytes are a guard: they start as 'x', and the first of them must still be 'x'
    // after the long legend is copied.
    std::vector<char> value(kFacebookBufferSize + 16, 'x');
    EXPECT_EQ(getLegend(core, value.data(), error.data()), 1);
    // One byte of the buffer is kept for the terminating zero, so the text is cut to one less than
    // its size.
    EXPECT_EQ(std::string(value.data()).size(), kFacebookBufferSize - 1);
    EXPECT_EQ(value[kFacebookBufferSize], 'x');  // nothing written past the buffer
    EXPECT_EQ(getName(core, value.data(), error.data()), 1);
    EXPECT_STREQ(value.data(), "Facebook");
    EXPECT_EQ(getApplicationID(core, value.data(), error.data()), 1);
    EXPECT_STREQ(value.data(), "");  // absent key: empty and 1

    // Started at -1 so that the zeros below can only have been written by getProgress.
    double items = -1, bytes = -1;
    EXPECT_EQ(getProgress(items, bytes, error.data()), 1);
    EXPECT_EQ(items, 0);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(stopBackup(core, error.data()), 1);
    // The stop travels through the shared parameter record, not through the return value, which
    // only says that the call went well.
    EXPECT_TRUE(Fixture::params().isBackupStopped());
    getKeywords(value.data());
    // rfind from position 0 is a prefix test; what follows these two keywords is left open.
    EXPECT_EQ(std::string(value.data()).rfind("TidestorageKey||FacebookKey||", 0), 0u);
    EXPECT_EQ(deleteObject(core, error.data()), 1);
    // Deleting a null handle counts as success, unlike getName on one just below.
    EXPECT_EQ(deleteObject(nullptr, error.data()), 1);

    EXPECT_NE(getName(nullptr, value.data(), error.data()), 1);
    EXPECT_EQ(createObject("/nonexistent", "/nonexistent/", error.data()), nullptr);
    EXPECT_FALSE(std::string(error.data()).empty());
}

namespace {

// Drives the facade from beginBackup to its report. SetUp puts the seams and the configuration in
// place before initialize, and detailOfRun makes one run and reduces its report to a short text.
class FacebookPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any run, so the progress timer lands on this main thread and the tests decide
        // when it fires by calling tick().
        m_mainThreadSeam.emplace(main);
        f.writeConfig("2");
        std::string text = readTextFile(f.config / "Facebook_plugin_config.xml");
        // The facade needs settings that writeConfig does not produce. They go in before the
        // closing tag to stay inside the root element.
        text.insert(text.find("</configuration>"), setting("plugin.PKEKSalt", "88897f4d-24cf-473f-a059-6fc82dd74a53") +
                                                       setting("plugin.defaultAccessToken", "DefaultToken") +
                                                       setting("plugin.applicationId", "VL56vmVA+6yEOc1/o2gz7Q=="));
        writeTextFile(f.config / "Facebook_plugin_config.xml", text);
        // Points the plug-in at the finished file, so it comes after the write and before
        // initialize.
        m_facebookConfigurationFolderSeam.emplace(f.config.path().string());
        plugin.setBackupEventDelegate(&events);
        plugin.initialize();
    }
    // Reset while the plug-in and the temp folder it was pointed at still exist.
    void TearDown() override { m_facebookConfigurationFolderSeam.reset(); }

    std::shared_ptr<KTServiceSettings> service(const std::vector<std::string>& types, const std::string& token,
                                               const std::string& mechanism = "OAuth") {
        auto s = std::make_shared<KTServiceSettings>();
        s->setServiceName(std::string("Facebook"));
        s->setDataTypes(types);
        s->setAuthMechanism(mechanism);
        s->setServiceOAuthToken(token);
        return s;
    }
    std::shared_ptr<KTDeviceSettings> device() {
        auto d = std::make_shared<KTDeviceSettings>();
        d->setMountPoint(f.drive.mount);
        d->setMode(true);
        return d;
    }
    // Gives the run's report as "status:detail": "2:110" is status 2 with detail 110, and "1:" is
    // status 1 with no detail. Every call also checks that there was exactly one report and that
    // neither a core nor a running backup is left behind.
    std::string detailOfRun(std::shared_ptr<KTServiceSettings> s) {
        events.finished.clear();
        // The path is relative to the mount and has to name the database the fixture copied,
        // because f.rows() reads that copy afterwards.
        plugin.beginBackup("Stratoharbor/Settings/FB-01.db", nullptr, s, device(), "akek");
        EXPECT_EQ(events.finished.size(), 1u);
        EXPECT_FALSE(FacebookPlugin::hasCore());
        EXPECT_FALSE(plugin.isBackupOn());
        // The count check above does not end the function, so an empty list has to be caught
        // before its first element is read.
        return events.finished.empty()
                   ? ""
                   : std::to_string(events.finished[0]->backupStatus()) + ":" + events.finished[0]->detail();
    }

    std::shared_ptr<TickingMainThread> main = std::make_shared<TickingMainThread>();
    Fixture f;
    RecordingDelegate events;
    // Holds the address of events, so it is declared after it and destroyed before it.
    FacebookPlugin plugin;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedMainThread> m_mainThreadSeam;
    std::optional<ScopedConfigurationFolder<FacebookPlugin>> m_facebookConfigurationFolderSeam;
};

}  // namespace

TEST_F(FacebookPluginTest, IdentityKeyAndDefaultsComeFromTheConfiguration) {
    EXPECT_EQ(plugin.getName(), "Facebook");
    EXPECT_EQ(plugin.getId(), "65EC33E2-40FF-4E28-9785-FD578B62AE89");
    EXPECT_EQ(plugin.getPKEKSaltValue(), "88897f4d-24cf-473f-a059-6fc82dd74a53");
    // The expected key is computed from the salt alone, with no key text. Should that give
    // nothing, "?" makes the comparison fail instead of throwing.
    EXPECT_EQ(plugin.getPKEK(),
              KTSecurity::sharedInstance()
                  .generateKeySaltEncryptionSize(std::nullopt, "88897f4d-24cf-473f-a059-6fc82dd74a53", 256)
                  .value_or("?"));
    // The configuration stores this id in another form, so the getter converts the text instead of
    // passing it on.
    EXPECT_EQ(plugin.getApplicationID(), "187263540912345");
    // The configured list is "Images;Videos;": its closing semicolon yields no empty third type,
    // and the joined text below goes without it.
    EXPECT_EQ(plugin.getSupportedDataType(), (std::vector<std::string>{"Images", "Videos"}));
    EXPECT_EQ(plugin.supportedDataTypes(), "Images;Videos");
    const auto values = plugin.getPluginSettings()->settings();
    EXPECT_EQ(std::get<std::string>(values.at("service.autheticationToken")), "DefaultToken");
    EXPECT_EQ(values.count("service.backupFrom"), 1u);
    EXPECT_EQ(plugin.authenticate(nullptr).statusCode(), 1);
    // Without a date the backup starts from this fixed day.
    EXPECT_EQ(FacebookPlugin::backupFromText(std::nullopt), "1/1/2001");
}

TEST_F(FacebookPluginTest, EveryRunSendsExactlyOneReport) {
    // No data types gives 500; an empty token, or a mechanism other than OAuth, gives 110. All
    // three runs end before a request is sent, as the empty request list below shows.
    EXPECT_EQ(detailOfRun(service({}, f.standIn.token())), "2:500");
    EXPECT_EQ(detailOfRun(service({"Images"}, "")), "2:110");
    EXPECT_EQ(detailOfRun(service({"Images"}, f.standIn.token(), "ClientLogin")), "2:110");
    EXPECT_TRUE(f.standIn.requests().empty());

    EXPECT_EQ(detailOfRun(service({"Images", "Videos"}, f.standIn.token())), "1:");
    EXPECT_FALSE(f.rows("FacebookPhotos").empty());

    f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::Status404);
    // The run before has already stored the photos. Changing one gives this run media to fetch,
    // and so a way to meet the 404.
    f.standIn.changePhoto(f.standIn.albums()[0].photos[0].pid);
    EXPECT_EQ(detailOfRun(service({"Images"}, f.standIn.token())), "2:511");

    // The media fault is cleared first, so that 503 can only come from the failing album query and
    // is not mixed up with the 511 of a failed download.
    f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::None);
    f.standIn.setFault(FacebookStandIn::Kind::Album, FacebookStandIn::Fault::ErrorResponse);
    EXPECT_EQ(detailOfRun(service({"Images"}, f.standIn.token())), "2:503");

    // A stop during the run: "501", whatever the core answered.
    f.standIn.setFault(FacebookStandIn::Kind::Album, FacebookStandIn::Fault::None);
    // Asks for a stop on each request, yet detailOfRun still accepts just one report. The hook is
    // removed afterwards so that it cannot stop anything later.
    f.standIn.setRequestHook([this](const FacebookStandIn::Request&) { plugin.stopBackup(); });
    EXPECT_EQ(detailOfRun(service({"Images"}, f.standIn.token())), "2:501");
    f.standIn.setRequestHook({});

    // A stop while no run and no core exist is answered at once.
    events.finished.clear();
    // With no run to end and report, stopBackup has to send the report itself.
    plugin.stopBackup();
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0]->detail(), "501");
}

TEST_F(FacebookPluginTest, ProgressTimerReportsWhileTheRunGoesAndStopsBeforeTheCoreEnds) {
    // Ticking on media requests puts the timer's firing inside the run without waiting for real
    // time.
    f.standIn.setRequestHook([this](const FacebookStandIn::Request& request) {
        if (request.path.rfind("/media/", 0) == 0) main->tick();
    });
    EXPECT_EQ(detailOfRun(service({"Images"}, f.standIn.token())), "1:");
    EXPECT_GT(events.updates.load(), 0);
    // The count is taken after the run; the extra tick must leave it as it is, or a timer would
    // have outlived its core.
    const int after = events.updates.load();
    main->tick();  // the timer is gone with the run
    EXPECT_EQ(events.updates.load(), after);
}

namespace {

// Lets the test hold a pause of its own while a run is under way.
class PausablePlugin : public FacebookPlugin {
public:
    // Raises the waiting flag itself and then blocks in waitInPause until the pause is released,
    // so it needs a thread of its own.
    void holdPause() {
        m_bIsWaiting = true;
        waitInPause();
    }
};

}  // namespace

// The pause already held belongs to a run that reports for the backup when
// it is released; the run that meets it sends nothing of its own.
TEST_F(FacebookPluginTest, RunMeetingAPauseAlreadyHeldLeavesTheReportToThatPause) {
    // A second plug-in with its own delegate; the fixture's plug-in stays idle and its events are
    // not looked at.
    PausablePlugin pausable;
    RecordingDelegate heard;
    pausable.setBackupEventDelegate(&heard);
    pausable.initialize();
    std::thread holder;
    std::atomic<bool> held{false};
    f.standIn.setRequestHook([&](const FacebookStandIn::Request& request) {
        // Only the first media request starts the pause. Other requests return before held is
        // touched, and exchange turns away later media requests.
        if (request.path.rfind("/media/", 0) != 0 || held.exchange(true)) return;
        holder = std::thread([&] { pausable.holdPause(); });
        // The politeness decision: this stop is a bandwidth pause.
        for (int i = 0; i < 200 && !pausable.pauseForBandwidth(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // holdPause raises the flag before it begins to wait; this gives the holder time to reach
        // the wait before the request is answered and the run goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    pausable.beginBackup("Stratoharbor/Settings/FB-01.db", nullptr, service({"Images"}, f.standIn.token()), device(),
                         "akek");
    // Without a media request holder was never started, and joining it would throw, so the test
    // must end here.
    ASSERT_TRUE(held.load());
    // beginBackup has returned while the pause is still held: no report was sent, yet the core is
    // already gone.
    EXPECT_TRUE(heard.finished.empty());
    EXPECT_FALSE(FacebookPlugin::hasCore());
    pausable.releaseBackupWaitConditionForResume(false);
    // Only after the join is it certain that the pause has ended, so the check below also covers
    // what its release might have sent. holdPause does nothing but wait, hence still no report.
    holder.join();
    EXPECT_TRUE(heard.finished.empty());
}
