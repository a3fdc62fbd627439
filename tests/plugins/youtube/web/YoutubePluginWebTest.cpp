// The YouTube plug-in object's whole backup: sign-in and listing on a worker
// thread, the videos fetched through the site's pages in the real web engine
// on the main thread, against the loopback stand-in, onto a temp drive.
#include "YoutubeTestFixture.h"

#include "plugins/youtube/facade/YoutubePlugin.h"

#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "common/Settings.h"
#include "PlatformSeams.h"
#include "PluginCoreSeams.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace youtube_test {
namespace {

using Kelvoda_Plugin_Youtube::YoutubePlugin;

// Records what the plug-in reports. The calls may arrive on another thread than the one the test
// reads from, so the list is guarded by the mutex and the counters are atomic. In the tests below
// a good run finishes with status 1, and a stopped or failed one with status 2 and a code as its
// detail.
struct Events : BackupEventDelegate {
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back({args->backupStatus(), args->detail()});
    }
    void didBackupStartWaitingOnDevice(std::shared_ptr<KTDeviceSettings>, std::shared_ptr<KTServiceSettings>) override {
        ++waiting;
    }
    void didBackupAwakeFromWaitingOnDevice(std::shared_ptr<KTDeviceSettings>,
                                           std::shared_ptr<KTServiceSettings>) override {
        ++awake;
    }
    // Only the latest byte count is kept. Tests poll it from the main loop to choose the moment
    // for a stop or a network loss.
    void didBackupStateUpdate(double, double bytes, std::shared_ptr<KTDeviceSettings>) override { lastBytes = bytes; }
    // Returns a copy taken under the lock, so a caller can index it while later events are still
    // being added.
    std::vector<std::pair<int, std::string>> finishes() {
        std::lock_guard<std::mutex> lock(mutex);
        return finished;
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> finished;
    std::atomic<int> waiting{0};
    std::atomic<int> awake{0};
    std::atomic<double> lastBytes{0};
};

class YoutubePluginWebTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pins local time to UTC, so that times converted on the way do not depend on the
        // machine's zone. tzset() makes the C library read the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        // The probe always answers yes, so a run does not depend on the machine having a network.
        m_networkProbeSeam.emplace([] { return true; });
        writeConfiguration(config.path(), standIn);
        m_youtubeConfigurationFolderSeam.emplace(config.path().string());
        // A core left by an earlier test holds its configuration: end it.
        YoutubePlugin().authenticate(nullptr);
        fs::create_directories(drive.product + "/Settings");
        // The backup is given this database by its path below the mount point, so the empty copy
        // has to be in place before the first run. The folder is made first because copy_file does
        // not create one.
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", drive.mount + "/" + database);
        root = drive.product + "/YouTube";
    }
    // The seams are put back in the reverse order of SetUp.
    void TearDown() override {
        m_youtubeConfigurationFolderSeam.reset();
        m_networkProbeSeam.reset();
    }

    std::shared_ptr<KTServiceSettings> service() {
        auto s = std::make_shared<KTServiceSettings>();
        s->setServiceName(std::string("YouTube"));
        s->setServiceID(std::string("9F63CA5D-6563-4729-A2E2-11CAE52CA9EB"));
        s->setAuthID(standIn.options().account);
        s->setAuthPassword(standIn.options().password);
        if (locked) s->setCEK(channel_test::kCEK);
        return s;
    }
    // The mode is true for an open drive and false for a protected one, the opposite of locked. It
    // has to agree with service(), which hands over the key in the same case.
    std::shared_ptr<KTDeviceSettings> device() {
        auto d = std::make_shared<KTDeviceSettings>();
        d->setMountPoint(drive.mount);
        d->setMode(!locked);
        d->setCulture(std::string("en-US"));
        return d;
    }

    // One backup on a worker thread while the main loop runs; at most 60 s.
    void run(YoutubePlugin& plugin, Events& events, const std::function<void()>& whileRunning = {}) {
        // The plug-in gets a plain pointer, so events has to outlive whatever can still report to
        // it. A second run on the same plug-in redirects the reports to its own Events.
        plugin.setBackupEventDelegate(&events);
        std::atomic<bool> done{false};
        auto app = std::make_shared<Settings>();
        app->settings()["backup.politeness"] = std::string("false");
        // beginBackup returns only when the backup is over, while the web pages need the main
        // thread's event loop. Called on the main thread it would block the very loop it waits
        // for. done is set after the return and tells that loop to end.
        std::thread worker([&] {
            plugin.beginBackup(database, app, service(), device(), "akek");
            done = true;
        });
        // SH_YT_WAIT replaces the 60 seconds with another whole number of seconds, for instance
        // 300 on a slow machine.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::seconds(std::getenv("SH_YT_WAIT") ? std::atoi(std::getenv("SH_YT_WAIT")) : 60);
        // Each turn handles events for up to 20 ms and then calls whileRunning on the main thread,
        // so the callback may run many times and needs its own flag to act once.
        while (!done && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (whileRunning) whileRunning();
        }
        // A run that hangs fails with the requests the service saw, the last one showing where it
        // stuck. After the stop the loop goes on handling events, because the worker may still
        // need the main thread in order to end.
        if (!done) {
            for (const auto& r : standIn.requests())
                ADD_FAILURE() << "stuck after " << r.method << " " << r.host << r.path << "?" << r.query;
            plugin.stopBackup();
        }
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The worker uses done and app from this frame, so it has to be joined before they go.
        worker.join();
    }

    // Only the lower-case ending counts; a file ending in ".MP4" is not listed.
    std::vector<std::string> mp4s() {
        std::vector<std::string> out;
        for (const std::string& f : files(root))
            if (f.size() > 4 && f.substr(f.size() - 4) == ".mp4") out.push_back(f);
        return out;
    }
    // Reads one column of an item's rows through a session of its own; an empty result means the
    // item has no row. A column name cannot be a bound parameter, so it is joined into the text,
    // while the id is bound. The copy is there because use() binds a variable by reference.
    std::vector<std::string> column(const std::string& name, const std::string& id) {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", drive.mount + "/" + database);
        std::vector<std::string> values;
        std::string bound = id;
        session << "SELECT " + name + " FROM backupmetadata WHERE ItemID = ?", Poco::Data::Keywords::into(values),
            Poco::Data::Keywords::use(bound), Poco::Data::Keywords::now;
        return values;
    }

    YouTubeStandIn standIn;
    channel_test::TestDrive drive;
    TempDir config;
    // Relative to the mount point, as beginBackup receives it; code that opens the file itself
    // puts drive.mount in front.
    const std::string database = "Stratoharbor/Settings/9F63CA5D-6563-4729-A2E2-11CAE52CA9EB.db";
    std::string root;
    // Set this before run(), which builds the service and device settings from it.
    bool locked = false;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    // Members are destroyed in reverse order, so the seams declared here go before config, the
    // folder this one points to.
    std::optional<ScopedConfigurationFolder<YoutubePlugin>> m_youtubeConfigurationFolderSeam;
};

// The second run uses the same plug-in and drive, so whatever it does not fetch was recognised
// from what the first one stored.
TEST_F(YoutubePluginWebTest, FirstRunStoresEveryVideoAndASecondFetchesNothing) {
    YoutubePlugin plugin;
    plugin.initialize();
    Events first;
    run(plugin, first);
    ASSERT_EQ(first.finishes().size(), 1u);
    EXPECT_EQ(first.finishes()[0].first, 1) << first.finishes()[0].second;
    const auto videos = standIn.videos();
    ASSERT_EQ(mp4s(), (std::vector<std::string>{"Clip 1.mp4", "Clip 2.mp4", "Clip 3.mp4"}));
    for (std::size_t i = 0; i < videos.size(); ++i) {
        EXPECT_EQ(readFile(fs::path(root) / ("Clip " + std::to_string(i + 1) + ".mp4")),
                  standIn.videoBody(videos[i].id));
        EXPECT_EQ(column("ItemType", videos[i].id), std::vector<std::string>{"YoutubeVideo"});
    }
    EXPECT_EQ(files(fs::path(root) / "Thumbnails").size(), 3u);
    const std::string stats = readFile(fs::path(root) / "stats.txt");
    EXPECT_NE(stats.find("VIDEOS.COUNT"), std::string::npos) << stats;
    // The download went with the site's session cookie only.
    const auto downloads = standIn.requestsTo("/download_my_video");
    ASSERT_EQ(downloads.size(), 3u);
    // rfind with position 0 matches only at the very start, so the cookie header has to begin with
    // this session cookie.
    for (const auto& d : downloads) EXPECT_EQ(d.cookie.rfind("LOGIN_INFO=S", 0), 0u) << d.cookie;

    // Empties the log so that the checks below see the second run's requests alone.
    standIn.clearRequests();
    Events second;
    run(plugin, second);
    ASSERT_EQ(second.finishes().size(), 1u);
    EXPECT_EQ(second.finishes()[0].first, 1);
    EXPECT_TRUE(standIn.requestsTo("/download_my_video").empty());
    // With nothing to download, the run does not even open the web sign-in.
    EXPECT_TRUE(standIn.requestsTo("/ServiceLogin").empty());
}

// The update time decides whether a stored video is fetched again, and the id ties the new copy to
// the old one. A renamed video must therefore not leave its former file or thumbnail behind.
TEST_F(YoutubePluginWebTest, AVideoChangedOrRenamedAtTheServiceReplacesItsFileAndThumbnail) {
    YoutubePlugin plugin;
    Events first;
    run(plugin, first);
    ASSERT_EQ(mp4s().size(), 3u);
    const auto videos = standIn.videos();
    // The first video gets a later time and a new title, the second only a later time. One file
    // has to change its name, the other has to be replaced under the same name, and the third
    // stays as it is.
    standIn.touchVideo(videos[0].id, videos[0].updated + 3600, "Beach day");
    standIn.touchVideo(videos[1].id, videos[1].updated + 3600);
    Events second;
    run(plugin, second);
    ASSERT_EQ(second.finishes().size(), 1u);
    EXPECT_EQ(second.finishes()[0].first, 1) << second.finishes()[0].second;
    EXPECT_EQ(mp4s(), (std::vector<std::string>{"Beach day.mp4", "Clip 2.mp4", "Clip 3.mp4"}));
    EXPECT_EQ(readFile(fs::path(root) / "Beach day.mp4"), standIn.videoBody(videos[0].id));
    EXPECT_EQ(readFile(fs::path(root) / "Clip 2.mp4"), standIn.videoBody(videos[1].id));
    EXPECT_EQ(files(fs::path(root) / "Thumbnails"),
              (std::vector<std::string>{"Beach day.jpg", "Clip 2.jpg", "Clip 3.jpg"}));
    // No temporary file is left beside them.
    for (const std::string& f : files(root)) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

// A restricted video is not a failure: the run still ends with status 1. It leaves no file, but
// its row carries a type of its own.
TEST_F(YoutubePluginWebTest, ARestrictedVideoIsRecordedAndSkipped) {
    const auto videos = standIn.videos();
    standIn.setRestricted(videos[1].id);
    YoutubePlugin plugin;
    Events events;
    run(plugin, events);
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0].first, 1) << events.finishes()[0].second;
    EXPECT_EQ(mp4s(), (std::vector<std::string>{"Clip 1.mp4", "Clip 3.mp4"}));
    EXPECT_EQ(column("ItemType", videos[1].id), std::vector<std::string>{"YoutubeVideoRestricted"});
}

// With no link on the page, the plug-in has to build the download address itself.
TEST_F(YoutubePluginWebTest, WithoutTheLinkElementsTheDownloadAddressIsTheFallback) {
    standIn.setLinkElements(false);
    YoutubePlugin plugin;
    Events events;
    run(plugin, events);
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0].first, 1);
    EXPECT_EQ(mp4s().size(), 3u);
}

// One limit means one wait, one awakening and two sign-ins, the first of the run and the one after
// the wait. An ASSERT ends only this helper, so the checks after the call still run in the test.
void expectWaitAndResume(YouTubeStandIn& standIn, Events& events) {
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0].first, 1) << events.finishes()[0].second;
    EXPECT_EQ(events.waiting.load(), 1);
    EXPECT_EQ(events.awake.load(), 1);
    // Signed in again after the wait.
    EXPECT_EQ(standIn.requestsTo("/ServiceLoginAuth").size(), 2u);
}

// The alert on the page is read only when the page offers no download link, so the links are
// turned off. The single alert is used up by the first attempt, and the one after the wait
// succeeds.
TEST_F(YoutubePluginWebTest, TheLimitAlertOnThePageMakesTheServiceWaitAndResume) {
    standIn.setLinkElements(false);
    standIn.setLimitAlerts(1);
    YoutubePlugin plugin;
    Events events;
    run(plugin, events);
    expectWaitAndResume(standIn, events);
    EXPECT_EQ(mp4s().size(), 3u);
}

TEST_F(YoutubePluginWebTest, TheLimitPageAsTheDownloadsReplyMakesTheServiceWaitAndResume) {
    // The first alert is on the page beside a download link (not looked at),
    // the second is the download's reply.
    standIn.setLimitAlerts(2);
    YoutubePlugin plugin;
    Events events;
    run(plugin, events);
    expectWaitAndResume(standIn, events);
    EXPECT_EQ(mp4s().size(), 3u);
}

// The first video is complete before the stop and has to survive it. The interrupted one must
// leave no .mp4 file, since the rerun would otherwise find a partial file under the final name.
TEST_F(YoutubePluginWebTest, AStopMidDownloadEndsWith501OnceAndARerunCompletes) {
    auto videos = standIn.videos();
    // The second video grows to 2 * 1024 * 1024 = 2097152 bytes and is sent with delays, so
    // passing 3000 bytes leaves plenty of the download for the stop to land in.
    videos[1].size = 2 * 1024 * 1024;
    standIn.setVideos(videos);
    standIn.setDownloadDelay(100);
    YoutubePlugin plugin;
    Events events;
    bool stopped = false;
    run(plugin, events, [&] {
        // The callback runs on every turn of the loop; the flag keeps it to a single stop.
        if (!stopped && events.lastBytes.load() > 3000) {
            stopped = true;
            plugin.stopBackup();
        }
    });
    // If the download had ended before the threshold was seen, the checks below would say nothing
    // about a stop.
    ASSERT_TRUE(stopped);
    // Let anything late arrive before counting.
    QEventLoop wait;
    QTimer::singleShot(500, &wait, &QEventLoop::quit);
    wait.exec();
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0], std::make_pair(2, std::string("501")));
    EXPECT_EQ(mp4s(), std::vector<std::string>{"Clip 1.mp4"});

    standIn.setDownloadDelay(0);
    Events rerun;
    // The same plug-in object runs again, so a stop must not stick to it.
    run(plugin, rerun);
    ASSERT_EQ(rerun.finishes().size(), 1u);
    EXPECT_EQ(rerun.finishes()[0].first, 1);
    EXPECT_EQ(mp4s().size(), 3u);
    EXPECT_EQ(readFile(fs::path(root) / "Clip 2.mp4"), standIn.videoBody(videos[1].id));
}

TEST_F(YoutubePluginWebTest, AProtectedDriveHoldsEncodedNamesAndCipherText) {
    // Has to be set before run(), where both the key and the device mode are taken from it.
    locked = true;
    YoutubePlugin plugin;
    Events events;
    run(plugin, events);
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0].first, 1) << events.finishes()[0].second;
    const auto videos = standIn.videos();
    // Only the stem is encoded; ".mp4" stays readable, the rule driveFileName follows.
    const std::string file = root + "/" + channel_test::encoded("Clip 1") + ".mp4";
    ASSERT_TRUE(fs::exists(file)) << file;
    // The content is compared after decryption. A failed decryption would give an empty optional,
    // which never equals the expected body.
    EXPECT_EQ(channel_test::decryptContent(file), std::optional<std::string>(standIn.videoBody(videos[0].id)));
}

}  // namespace
}  // namespace youtube_test

namespace youtube_test {
namespace {

// The stop comes from inside the first listing request, before any web page is needed. Both the
// listing and the stop could report the end, and just one report may reach the delegate.
TEST_F(YoutubePluginWebTest, AStopDuringTheListingSendsOneFinishEvent) {
    YoutubePlugin plugin;
    plugin.initialize();
    std::atomic<bool> stopAsked{false};
    standIn.setRequestHook([&](const YouTubeStandIn::Request& r) {
        // exchange returns the old value, so only the first listing request asks for the stop,
        // even if requests overlap.
        if (r.path == "/feeds/api/users/default/uploads" && !stopAsked.exchange(true)) plugin.stopBackup();
    });
    Events events;
    run(plugin, events);
    standIn.setRequestHook({});
    QEventLoop wait;
    QTimer::singleShot(300, &wait, &QEventLoop::quit);
    wait.exec();
    ASSERT_TRUE(stopAsked.load());
    // Comparing the whole list checks the number of finish events together with their content.
    EXPECT_EQ(events.finishes(), (std::vector<std::pair<int, std::string>>{{2, "501"}}));
    EXPECT_TRUE(standIn.requestsTo("/ServiceLogin").empty());
}

// authenticate() runs in the middle of the backup's listing, on the same plug-in object. The
// backup must then go on as if nothing had happened, and the sign-in test must still get its own
// answer.
TEST_F(YoutubePluginWebTest, ASignInTestDuringABackupLeavesTheBackupsRecordAlone) {
    YoutubePlugin plugin;
    KTResult signIn;
    std::atomic<bool> tested{false};
    standIn.setRequestHook([&](const YouTubeStandIn::Request& r) {
        if (r.path == "/feeds/api/users/default/uploads" && !tested.exchange(true)) {
            // The join holds the listing request until the sign-in test is over, so the two
            // certainly overlap. It also makes signIn readable later without a lock.
            std::thread([&] { signIn = plugin.authenticate(service()); }).join();
        }
    });
    Events events;
    run(plugin, events);
    standIn.setRequestHook({});
    ASSERT_TRUE(tested.load());
    EXPECT_EQ(signIn.statusCode(), 1);
    // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
    // type fails here, before the next line reads through it.
    ASSERT_TRUE(std::any_cast<std::string>(&signIn.extra()) != nullptr);
    EXPECT_EQ(*std::any_cast<std::string>(&signIn.extra()), standIn.options().token);
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0].first, 1) << events.finishes()[0].second;
    // The backup's retry count and folders survived the test's core.
    EXPECT_EQ(mp4s().size(), 3u);
    // The three videos are listed on two pages, which makes two requests. A third would mean that
    // the listing started over or that the sign-in test listed too.
    EXPECT_EQ(standIn.requestsTo("/feeds/api/users/default/uploads").size(), 2u);
}

// A network whose connection-required state the test sets.
class SwitchedNetwork : public Reachability {
public:
    // Both answers come from one flag, so a reader never sees a network that is reachable and
    // still requires a connection. The flag is atomic because the main thread sets it while a
    // backup is running.
    int currentReachabilityStatus() const override { return down ? NotReachable : ReachableViaWiFi; }
    bool isConnectionRequired() const override { return down; }
    std::atomic<bool> down{false};
};

// The network goes in the middle of the second, enlarged download. The run has to end by itself
// with its own code, 304, and not the 501 of a requested stop.
TEST_F(YoutubePluginWebTest, ALostNetworkEndsTheRunWith304AndLaterChangesReachNoOne) {
    auto network = std::make_shared<SwitchedNetwork>();
    // Declared before the plug-in, so the replaced network is still there when the plug-in is
    // destroyed.
    ScopedReachability reachability(network);
    auto videos = standIn.videos();
    videos[1].size = 2 * 1024 * 1024;
    standIn.setVideos(videos);
    standIn.setDownloadDelay(100);
    YoutubePlugin plugin;
    Events events;
    bool lost = false;
    run(plugin, events, [&] {
        if (!lost && events.lastBytes.load() > 3000) {
            lost = true;
            // The state changes before the notice, because a listener that asks for the status on
            // being told has to find the new one.
            network->down = true;
            network->notifyChanged();
        }
    });
    ASSERT_TRUE(lost);
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0], std::make_pair(2, std::string("304")));
    // The run has ended and unsubscribed: another change sends nothing.
    network->notifyChanged();
    QEventLoop wait;
    QTimer::singleShot(300, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_EQ(events.finishes().size(), 1u);
}

}  // namespace
}  // namespace youtube_test

namespace youtube_test {
namespace {

// All three videos still have to arrive, so a foreign link leads to the site's own address instead
// of costing the video.
TEST_F(YoutubePluginWebTest, ADownloadLinkToAnotherHostIsNotFollowed) {
    // The page's links name the account host: the download stays on the site.
    standIn.setDownloadLinkOrigin(standIn.accountOrigin());
    YoutubePlugin plugin;
    Events events;
    run(plugin, events);
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0].first, 1) << events.finishes()[0].second;
    EXPECT_EQ(mp4s().size(), 3u);
    const auto downloads = standIn.requestsTo("/download_my_video");
    ASSERT_EQ(downloads.size(), 3u);
    for (const auto& d : downloads) EXPECT_EQ(d.host.rfind("127.0.0.1:", 0), 0u) << d.host;
}

// Put into a query unescaped, "v=Yt&x=1+z" would be read as v=Yt and a separate x, with "+" as a
// blank. The links are off, so the plug-in builds this address and has to do the escaping.
TEST_F(YoutubePluginWebTest, AVideoIdWithReservedCharactersReachesTheSiteWhole) {
    auto videos = standIn.videos();
    videos[0].id = "Yt&x=1+z";
    standIn.setVideos(videos);
    standIn.setLinkElements(false);
    YoutubePlugin plugin;
    Events events;
    run(plugin, events);
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0].first, 1) << events.finishes()[0].second;
    EXPECT_EQ(readFile(fs::path(root) / "Clip 1.mp4"), standIn.videoBody(videos[0].id));
}

}  // namespace
}  // namespace youtube_test

namespace youtube_test {
namespace {

// In both cases the web session gets no further, so the test stops the run itself after six
// seconds and then looks at which hosts were asked. The finish code 501 shows that the stop ended
// the run.
TEST_F(YoutubePluginWebTest, TheWebSessionStaysOnTheConfiguredHosts) {
    const struct {
        const char* name;
        bool signInPageElsewhere;
        bool continueElsewhere;
    } cases[] = {
        // The form is filled in only on a page of the configured sign-in origin.
        {"sign-in page on another host", true, false},
        // A "?continue=" to another host is not followed.
        {"continue to another host", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied and both switches are set in each round, so nothing of the case
        // before remains.
        standIn.clearRequests();
        standIn.setSignInPageOnOtherHost(c.signInPageElsewhere);
        standIn.setContinueToOtherHost(c.continueElsewhere);
        YoutubePlugin plugin;
        Events events;
        bool stopped = false;
        const auto started = std::chrono::steady_clock::now();
        run(plugin, events, [&] {
            if (!stopped && std::chrono::steady_clock::now() - started > std::chrono::seconds(6)) {
                stopped = true;
                plugin.stopBackup();
            }
        });
        ASSERT_EQ(events.finishes().size(), 1u);
        EXPECT_EQ(events.finishes()[0], std::make_pair(2, std::string("501")));
        EXPECT_TRUE(mp4s().empty());
        const auto requests = standIn.requests();
        if (c.signInPageElsewhere) {
            // The other host's page was shown, but got no password.
            EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.host.rfind("evil.localhost", 0) == 0; }));
            EXPECT_TRUE(standIn.requestsTo("/ServiceLoginAuth").empty());
        } else {
            // Here the sign-in page is the right one, so the password is sent once, to the
            // configured host. Only the redirect after it is refused, and the other host sees no
            // request at all.
            EXPECT_EQ(standIn.requestsTo("/ServiceLoginAuth").size(), 1u);
            for (const auto& r : requests) EXPECT_NE(r.host.rfind("evil.localhost", 0), 0u) << r.path;
        }
    }
}

}  // namespace
}  // namespace youtube_test

namespace youtube_test {
namespace {

// A reply with an error status still has a body, which must not be stored as the video. The run
// goes on with the others and ends with status 2 and code 511, which reports that something was
// left out.
TEST_F(YoutubePluginWebTest, AnErrorReplyIsNoVideoAndTheOthersGoOn) {
    const auto videos = standIn.videos();
    for (const int status : {404, 503}) {
        SCOPED_TRACE(status);
        // A short text body with its length, as a refusing server sends it.
        standIn.setDownloadStatus(status, videos[1].id);
        YoutubePlugin plugin;
        Events events;
        run(plugin, events);
        ASSERT_EQ(events.finishes().size(), 1u);
        EXPECT_EQ(events.finishes()[0], std::make_pair(2, std::string("511")));
        EXPECT_EQ(mp4s(), (std::vector<std::string>{"Clip 1.mp4", "Clip 3.mp4"}));
        // Without a row the video still counts as missing, and that is what makes the next run ask
        // for it again.
        EXPECT_TRUE(column("ItemType", videos[1].id).empty());
    }
    // Served again: the next run fetches only that video.
    standIn.setDownloadStatus(0);
    standIn.clearRequests();
    YoutubePlugin plugin;
    Events events;
    run(plugin, events);
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0].first, 1) << events.finishes()[0].second;
    // One request proves both things: the failed video is asked for, and the two stored ones are
    // not.
    EXPECT_EQ(standIn.requestsTo("/download_my_video").size(), 1u);
    EXPECT_EQ(readFile(fs::path(root) / "Clip 2.mp4"), standIn.videoBody(videos[1].id));
}

// A listing that could not be finished (page 2 keeps failing, or its next
// link is not followed) keeps what it listed: those videos are stored and
// the run reports the failure; a whole listing later brings the rest.
TEST_F(YoutubePluginWebTest, AListingCutAtPageTwoStoresWhatItListedAndReportsTheCut) {
    // Each case cuts the listing after its first page, once by an error and once by a link the
    // plug-in refuses to follow. Both must end alike.
    const struct {
        const char* what;
        bool failing;
        YouTubeStandIn::NextLink link;
    } cases[] = {{"page 2 answers 500", true, YouTubeStandIn::NextLink::Normal},
                 {"a next link to another host", false, YouTubeStandIn::NextLink::Foreign}};
    const auto videos = standIn.videos();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 1000 failing answers are more than the retries use up; 0 lets page 2 answer normally.
        standIn.setFeed500(2, c.failing ? 1000 : 0);
        standIn.setNextLink(c.link);
        standIn.clearRequests();
        YoutubePlugin plugin;
        Events cut;
        run(plugin, cut);
        ASSERT_EQ(cut.finishes().size(), 1u);
        EXPECT_EQ(cut.finishes()[0], std::make_pair(2, std::string("511")));
        // Clip 3 stands on the second page, so it is the only video missing.
        EXPECT_EQ(mp4s(), (std::vector<std::string>{"Clip 1.mp4", "Clip 2.mp4"}));
        EXPECT_EQ(readFile(fs::path(root) / "Clip 2.mp4"), standIn.videoBody(videos[1].id));
        EXPECT_EQ(column("ItemType", videos[0].id), std::vector<std::string>{"YoutubeVideo"});

        standIn.setFeed500(2, 0);
        standIn.setNextLink(YouTubeStandIn::NextLink::Normal);
        standIn.clearRequests();
        Events whole;
        run(plugin, whole);
        ASSERT_EQ(whole.finishes().size(), 1u);
        EXPECT_EQ(whole.finishes()[0].first, 1) << whole.finishes()[0].second;
        // The same plug-in now lists everything and downloads Clip 3 alone; the rows stored by the
        // cut run spare the other two.
        EXPECT_EQ(standIn.requestsTo("/download_my_video").size(), 1u);
        EXPECT_EQ(mp4s(), (std::vector<std::string>{"Clip 1.mp4", "Clip 2.mp4", "Clip 3.mp4"}));

        // The next case starts from an empty drive.
        fs::remove_all(root);
        // The database goes together with the files, or its rows would make the next case skip the
        // downloads. It has to be removed first, because copy_file throws when the target exists.
        fs::remove(drive.mount + "/" + database);
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", drive.mount + "/" + database);
    }
}

// A thumbnail that fails is the thumbnail's failure only: its video is kept
// with its entry and row, the run reports the failure, and later runs ask
// for the thumbnail alone, never the video again.
TEST_F(YoutubePluginWebTest, AFailingThumbnailFailsOnlyItselfAndLaterRunsAskForItAlone) {
    const auto videos = standIn.videos();
    // The 404 concerns one video's thumbnail only; the video itself is served normally.
    standIn.setThumbnail404For(videos[1].id, true);
    YoutubePlugin plugin;
    Events first;
    run(plugin, first);
    ASSERT_EQ(first.finishes().size(), 1u);
    EXPECT_EQ(first.finishes()[0], std::make_pair(2, std::string("511")));
    EXPECT_EQ(mp4s(), (std::vector<std::string>{"Clip 1.mp4", "Clip 2.mp4", "Clip 3.mp4"}));
    EXPECT_EQ(readFile(fs::path(root) / "Clip 2.mp4"), standIn.videoBody(videos[1].id));
    EXPECT_EQ(files(fs::path(root) / "Thumbnails"), (std::vector<std::string>{"Clip 1.jpg", "Clip 3.jpg"}));
    EXPECT_EQ(column("ItemType", videos[1].id), std::vector<std::string>{"YoutubeVideo"});
    EXPECT_NE(readFile(fs::path(root) / "Data.xml").find(videos[1].id), std::string::npos);

    // A renamed video whose new thumbnail fails is kept under its new name
    // (its older copy and the older thumbnail go); the lasting 404 costs
    // the other video nothing more than a request for its thumbnail.
    standIn.touchVideo(videos[0].id, videos[0].updated + 3600, "Beach day");
    standIn.setThumbnail404For(videos[0].id, true);
    standIn.clearRequests();
    Events second;
    run(plugin, second);
    ASSERT_EQ(second.finishes().size(), 1u);
    EXPECT_EQ(second.finishes()[0], std::make_pair(2, std::string("511")));
    // The single download is the renamed video. The other one lacks only its thumbnail, whose
    // address is asked for again in the next check.
    EXPECT_EQ(standIn.requestsTo("/download_my_video").size(), 1u);
    EXPECT_FALSE(standIn.requestsTo("/vi/" + videos[1].id + "/default.jpg").empty());
    EXPECT_EQ(mp4s(), (std::vector<std::string>{"Beach day.mp4", "Clip 2.mp4", "Clip 3.mp4"}));
    // Clip 1.jpg belonged to the name the video no longer has, and neither failing thumbnail
    // produced a file, so one is left.
    EXPECT_EQ(files(fs::path(root) / "Thumbnails"), std::vector<std::string>{"Clip 3.jpg"});
    EXPECT_EQ(column("DerivedItemName", videos[0].id), std::vector<std::string>{"Beach day.mp4"});
    EXPECT_NE(readFile(fs::path(root) / "Data.xml").find("Beach day.mp4"), std::string::npos);

    // Both thumbnails are served again, so the third run has two pictures to fetch and no video.
    standIn.setThumbnail404For(videos[0].id, false);
    standIn.setThumbnail404For(videos[1].id, false);
    standIn.clearRequests();
    Events third;
    run(plugin, third);
    ASSERT_EQ(third.finishes().size(), 1u);
    EXPECT_EQ(third.finishes()[0].first, 1) << third.finishes()[0].second;
    EXPECT_TRUE(standIn.requestsTo("/download_my_video").empty());
    EXPECT_EQ(mp4s(), (std::vector<std::string>{"Beach day.mp4", "Clip 2.mp4", "Clip 3.mp4"}));
    EXPECT_EQ(files(fs::path(root) / "Thumbnails"),
              (std::vector<std::string>{"Beach day.jpg", "Clip 2.jpg", "Clip 3.jpg"}));
}

// A downloaded video is stored while the next one is fetched: the first
// video's thumbnail (part of its store) gets no answer until the second
// video's download has been asked for. Without the overlap that request
// never comes while the store waits (the stand-in answers after its bound).
TEST_F(YoutubePluginWebTest, TheNextVideoIsFetchedWhileTheOneBeforeIsStored) {
    const auto videos = standIn.videos();
    ASSERT_EQ(videos.size(), 3u);
    // The first thumbnail gets no answer from here on, which holds up the store of the first
    // video.
    standIn.setSilentPath("/vi/" + videos[0].id + "/default.jpg");
    std::atomic<bool> overlapped{false};
    standIn.setRequestHook([&](const YouTubeStandIn::Request& r) {
        // The query is compared whole, so only the second video's download lifts the silence.
        // exchange makes sure this happens once.
        if (r.path == "/download_my_video" && r.query == "v=" + videos[1].id && !overlapped.exchange(true))
            standIn.setSilentPath("");
    });
    YoutubePlugin plugin;
    Events events;
    run(plugin, events);
    standIn.setRequestHook({});
    EXPECT_TRUE(overlapped);
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0].first, 1) << events.finishes()[0].second;
    EXPECT_EQ(mp4s(), (std::vector<std::string>{"Clip 1.mp4", "Clip 2.mp4", "Clip 3.mp4"}));
    for (std::size_t n = 0; n < videos.size(); ++n) {
        const std::string name = "Clip " + std::to_string(n + 1);
        EXPECT_EQ(readFile(fs::path(root) / (name + ".mp4")), standIn.videoBody(videos[n].id)) << name;
        // The thumbnails are compared by content as well, since two videos handled at the same
        // time could have had their pictures mixed up.
        EXPECT_EQ(readFile(fs::path(root) / "Thumbnails" / (name + ".jpg")), standIn.thumbnailBody(videos[n].id))
            << name;
        EXPECT_EQ(column("ItemType", videos[n].id), std::vector<std::string>{"YoutubeVideo"}) << name;
    }
}

// Two videos share the title "clip.MP4", so one of them needs another name. Whatever name is
// chosen, the row, the entry in Data.xml and the file on the drive have to agree on it.
TEST_F(YoutubePluginWebTest, UpperCaseExtensionsAndDuplicatesGiveEntryRowAndFileOneName) {
    auto videos = standIn.videos();
    videos[0].title = "clip.MP4";
    videos[1].title = "clip.MP4";
    standIn.setVideos(videos);
    YoutubePlugin plugin;
    Events events;
    run(plugin, events);
    ASSERT_EQ(events.finishes().size(), 1u);
    EXPECT_EQ(events.finishes()[0].first, 1) << events.finishes()[0].second;
    const std::string dataXml = readFile(fs::path(root) / "Data.xml");
    std::vector<std::string> derived;
    for (const auto& v : videos) {
        const auto names = column("DerivedItemName", v.id);
        ASSERT_EQ(names.size(), 1u) << v.id;
        derived.push_back(names[0]);
        // Reading each file through the name in its own row shows that neither video overwrote the
        // other.
        EXPECT_EQ(readFile(fs::path(root) / names[0]), standIn.videoBody(v.id)) << names[0];
        EXPECT_NE(dataXml.find(names[0]), std::string::npos) << names[0];
    }
    EXPECT_NE(derived[0], derived[1]);
    EXPECT_EQ(derived[0].substr(derived[0].size() - 4), ".MP4");
    EXPECT_EQ(derived[1].substr(derived[1].size() - 4), ".MP4");
    // Nothing on the drive under any other name.
    std::vector<std::string> onDrive;
    // These three files are written by the run itself and stand for no video.
    for (const std::string& f : files(root))
        if (f != "Data.xml" && f != "stats.txt" && f != "index.htm") onDrive.push_back(f);
    // derived is in the order of the videos; it is sorted so that the comparison does not depend
    // on which of the two got the altered name.
    std::sort(derived.begin(), derived.end());
    EXPECT_EQ(onDrive, derived);
}

// One case cannot reach the sign-in host at all, the other signs in and then gets no answer from
// the videos page. Neither may hold up the backup for long, and both end with code 307.
TEST_F(YoutubePluginWebTest, AWebSessionWhosePagesDoNotComeEndsAsFailedInTime) {
    const struct {
        const char* name;
        std::string signInOrigin;
        std::string silentPath;
    } cases[] = {
        {"no name resolution", "https://no-such-host.invalid", ""},
        {"a page that never answers", standIn.accountOrigin(), "/my_videos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the case's plug-in exists, so that it starts with these values. The page
        // wait of 2 seconds keeps the test short, and the sign-in origin is replaced in both
        // cases.
        writeConfiguration(config.path(), standIn,
                           {{"plugin.webPageWaitSeconds", "2"}, {"plugin.webSignInOrigin", c.signInOrigin}});
        standIn.setSilentPath(c.silentPath);
        YoutubePlugin plugin;
        Events events;
        const auto started = std::chrono::steady_clock::now();
        run(plugin, events);
        standIn.setSilentPath("");
        ASSERT_EQ(events.finishes().size(), 1u);
        EXPECT_EQ(events.finishes()[0], std::make_pair(2, std::string("307")));
        // The bound is half of the 60 seconds run() allows by default, so a run that ended only
        // through that limit fails here too.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_TRUE(mp4s().empty());
    }
}

TEST_F(YoutubePluginWebTest, AServiceFolderThatCannotBeMadeIsReported) {
    // Nothing to fetch: before, the empty list ended the run as a success.
    standIn.setVideos({});
    fs::create_directories(fs::path(root).parent_path());
    // A regular file now has the folder's name, so the folder cannot be created. The unnamed
    // stream closes at the end of this statement, which puts the file on the drive before the run.
    std::ofstream(root) << "a file where the service folder belongs";
    YoutubePlugin plugin;
    Events events;
    run(plugin, events);
    EXPECT_EQ(events.finishes(), (std::vector<std::pair<int, std::string>>{{2, "500"}}));
    // The folder is checked before the listing, so the service is not asked for anything.
    EXPECT_TRUE(standIn.requestsTo("/feeds/api/users/default/uploads").empty());
}

}  // namespace
}  // namespace youtube_test
