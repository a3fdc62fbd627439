// The backup run every facade shares, seen through each of the seven
// plug-ins: one report per backup, the run lock, the bandwidth pause's ends,
// the user's stop and the sign-in test's own core. Each case acts where the
// run has just made its core, before any request leaves. On the core's side,
// the frame every core's backup runs in: the run's channel open for every
// request of the run and closed at its end, and every request of the run on
// the plug-in's kept connections, however the run ends.
#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "FacebookStandIn.h"
#include "FlickrStandIn.h"
#include "LoopbackTls.h"
#include "MountedFolder.h"
#include "PicasaStandIn.h"
#include "platform/AppPaths.h"
#include "PlatformSeams.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/HttpConnections.h"
#include "plugincore/PauseCondition.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "plugins/facebook/core/FacebookEntry.h"
#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/facade/FacebookPlugin.h"
#include "plugins/flickr/core/FlickrEntry.h"
#include "plugins/flickr/core/FlickrHttp.h"
#include "plugins/flickr/facade/FlickrPlugin.h"
#include "plugins/gmail/core/ContactsHttp.h"
#include "plugins/gmail/core/GmailEntry.h"
#include "plugins/gmail/facade/GmailPlugin.h"
#include "plugins/googledocs/core/GdocsEntry.h"
#include "plugins/googledocs/core/GdocsHttp.h"
#include "plugins/googledocs/facade/GDocPlugin.h"
#include "plugins/picasa/core/PicasaEntry.h"
#include "plugins/picasa/core/PicasaHttp.h"
#include "plugins/picasa/facade/PicasaPlugin.h"
#include "plugins/twitter/core/TwitterEntry.h"
#include "plugins/twitter/core/TwitterHttp.h"
#include "plugins/twitter/facade/TwitterPlugin.h"
#include "plugins/youtube/core/YoutubeEntry.h"
#include "plugins/youtube/core/YoutubeHttp.h"
#include "plugins/youtube/facade/YoutubePlugin.h"
#include "ScopedSeam.h"
#include "TempDir.h"
#include "TickingMainThread.h"
#include "TwitterStandIn.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct RecordingDelegate : BackupEventDelegate {
    std::mutex mutex;
    std::vector<std::string> details;
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override {
        std::lock_guard<std::mutex> lock(mutex);
        details.push_back(args->detail());
    }
    void didBackupStateUpdate(double, double, std::shared_ptr<KTDeviceSettings>) override {}
    std::vector<std::string> reports() {
        std::lock_guard<std::mutex> lock(mutex);
        return details;
    }
};

// A plug-in whose first core creation hands control to the case.
template <class Plugin>
struct Probe : Plugin {
    std::function<void(Probe&)> onCoreMade;
    void initialize() override {
        Plugin::initialize();
        if (auto act = std::exchange(onCoreMade, {})) act(*this);
    }
    bool waiting() const { return this->m_bIsWaiting; }
    // Another run's pause wait, already on.
    void occupyPauseWait() {
        this->m_pPauseCondition.storeIfEmpty(std::make_shared<Kelvoda_Plugin_Core::PauseCondition>());
    }
    void clearPauseWait() { this->m_pPauseCondition.store(nullptr); }
    // Whether a thread other than the run's can take the run lock now.
    bool runLockFreeElsewhere() {
        return std::async(std::launch::async,
                          [this] {
                              std::unique_lock<std::recursive_mutex> lock(this->runMutex(), std::try_to_lock);
                              return lock.owns_lock();
                          })
            .get();
    }
};

// What a plug-in needs to make its core from a configuration in `folder`.
template <class Plugin>
struct Service;

// `ns`: the core's entry functions; `Http`: its kept connections;
// `coreDataType`: a data type whose backup starts with a request.
#define SH_SERVICE(PluginType, configFile, serviceName, mechanism, dataType, ns, Http, coreDataType)            \
    template <>                                                                                                 \
    struct Service<PluginType> {                                                                                \
        static constexpr const char* kConfigFile = configFile;                                                  \
        static constexpr const char* kName = serviceName;                                                       \
        static constexpr const char* kMechanism = mechanism;                                                    \
        static constexpr const char* kDataType = dataType;                                                      \
        static constexpr const char* kCoreDataType = coreDataType;                                              \
        static void useConfiguration(const std::string& folder) { PluginType::setConfigurationFolder(folder); } \
        static void* create(const std::string& folder, char* error) {                                           \
            return ns::createObject(folder.c_str(), folder.c_str(), error);                                     \
        }                                                                                                       \
        static int backup(void* core, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {                   \
            return ns::backup(core, run, error);                                                                \
        }                                                                                                       \
        static int destroy(void* core, char* error) { return ns::deleteObject(core, error); }                   \
        static Kelvoda_Plugin_Core::HttpConnections& connections() { return Http::connections(); }              \
    };

SH_SERVICE(Kelvoda_Plugin_Picasa::PicasaPlugin, "Picasa_plugin_config.xml", "Picasa", "ClientLogin", "Images",
           Kelvoda_Plugin_Picasa, Kelvoda_Plugin_Picasa::PicasaHttp, "Images;")
SH_SERVICE(Kelvoda_Plugin_Gmail::GmailPlugin, "Gmail_plugin_config.xml", "Gmail", "ClientLogin", "Messages",
           Kelvoda_Plugin_Gmail, Kelvoda_Plugin_Gmail::ContactsHttp, "Contacts;")
SH_SERVICE(Kelvoda_Plugin_Gdocs::GDocPlugin, "Gdocs_plugin_config.xml", "Google Docs", "ClientLogin", "Documents",
           Kelvoda_Plugin_Gdocs, Kelvoda_Plugin_Gdocs::GdocsHttp, "Documents;")
SH_SERVICE(Kelvoda_Plugin_Youtube::YoutubePlugin, "Youtube_plugin_config.xml", "YouTube", "ClientLogin", "Videos",
           Kelvoda_Plugin_Youtube, Kelvoda_Plugin_Youtube::YoutubeHttp, "Videos;")
SH_SERVICE(Kelvoda_Plugin_Flickr::FlickrPlugin, "Flickr_plugin_config.xml", "Flickr", "OAuth", "Images",
           Kelvoda_Plugin_Flickr, Kelvoda_Plugin_Flickr::FlickrHttp, "Images;")
SH_SERVICE(Kelvoda_Plugin_Twitter::TwitterPlugin, "Twitter_plugin_config.xml", "Twitter", "OAuth", "Tweets",
           Kelvoda_Plugin_Twitter, Kelvoda_Plugin_Twitter::TwitterHttp, "Tweets;")
SH_SERVICE(Kelvoda_Plugin_Facebook::FacebookPlugin, "Facebook_plugin_config.xml", "Facebook", "OAuth", "Photos",
           Kelvoda_Plugin_Facebook, Kelvoda_Plugin_Facebook::FacebookHttp, "Images;")

#undef SH_SERVICE

std::string setting(const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>\n";
}

// Where a case acts once the run has made its core.
enum class Act {
    UserStop,            // the user's stop
    PauseEndedByStop,    // a bandwidth pause, then the user's stop
    PauseReleased,       // a bandwidth pause released without a resume
    PauseResumed,        // a bandwidth pause ended by a resume
    PauseWhileOtherWait  // a bandwidth pause while another wait is on already
};

template <class Plugin>
class RunFrameTest : public ::testing::Test {
protected:
    using S = Service<Plugin>;

    void SetUp() override {
        m_mainThreadSeam.emplace(main);
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        _releasePluginChannel();
        // Every address is a closed loopback port: nothing may reach a service.
        const std::string closed = "https://127.0.0.1:1/";
        std::ofstream(m_dir / S::kConfigFile)
            << "<configuration>\n" + setting("plugin.serviceName", S::kName) +
                   setting("plugin.serviceId", "5B4F0C5E-0000-4000-8000-000000000001") +
                   setting("plugin.pluginVersion", "1.0") + setting("plugin.targetAppVersion", "1.0") +
                   setting("plugin.supportedDataTypes", std::string(S::kDataType) + ";") +
                   setting("plugin.autheticationMechanism", S::kMechanism) + setting("plugin.CEK", "CEK-R") +
                   setting("plugin.legend", S::kName) + setting("plugin.autheticationUrl", closed) +
                   setting("plugin.dataUrl", closed) + setting("plugin.retryAttempts", "1") + "</configuration>\n";
        S::useConfiguration(m_dir.path().string());
        drive = m_dir / "drive";
        std::filesystem::create_directories(drive / "Stratoharbor/Settings");
        mounted = std::make_unique<MountedFolder>(drive);
    }
    void TearDown() override {
        S::useConfiguration("");
        _releasePluginChannel();
        m_mainThreadSeam.reset();
    }
    std::shared_ptr<KTServiceSettings> service() const {
        auto settings = std::make_shared<KTServiceSettings>();
        settings->setServiceName(std::string(S::kName));
        settings->setAuthMechanism(std::string(S::kMechanism));
        settings->setDataTypes(KTServiceSettings::TextList({S::kDataType}));
        settings->setAuthID(std::string("someone@example.com"));
        settings->setAuthPassword(std::string("not-the-password"));
        settings->setServiceOAuthToken(std::string("1234-StandInAccessToken"));
        return settings;
    }
    std::shared_ptr<KTDeviceSettings> device() const {
        auto settings = std::make_shared<KTDeviceSettings>();
        settings->setMountPoint(drive.string());
        settings->setMode(true);
        settings->setCulture(std::string("en-US"));
        return settings;
    }

    std::shared_ptr<TickingMainThread> main = std::make_shared<TickingMainThread>();
    TempDir m_dir;
    std::filesystem::path drive;
    std::unique_ptr<MountedFolder> mounted;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedMainThread> m_mainThreadSeam;
};

using SevenPlugins = ::testing::Types<Kelvoda_Plugin_Picasa::PicasaPlugin, Kelvoda_Plugin_Gmail::GmailPlugin,
                                      Kelvoda_Plugin_Gdocs::GDocPlugin, Kelvoda_Plugin_Youtube::YoutubePlugin,
                                      Kelvoda_Plugin_Flickr::FlickrPlugin, Kelvoda_Plugin_Twitter::TwitterPlugin,
                                      Kelvoda_Plugin_Facebook::FacebookPlugin>;
TYPED_TEST_SUITE(RunFrameTest, SevenPlugins);

TYPED_TEST(RunFrameTest, OneReportPerRunUnderTheRunLockWhateverEndsIt) {
    const struct {
        Act act;
        std::size_t reports;  // "501" each, but for the resumed run's
    } cases[] = {
        {Act::UserStop, 1},
        {Act::PauseEndedByStop, 1},
        {Act::PauseReleased, 1},
        // The resumed run reports for the backup: it meets the closed port.
        {Act::PauseResumed, 1},
        // That other wait sends the backup's report, not this run.
        {Act::PauseWhileOtherWait, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.act));
        Probe<TypeParam> plugin;
        RecordingDelegate events;
        plugin.setBackupEventDelegate(&events);
        std::atomic<bool> acted{false};
        plugin.onCoreMade = [&](Probe<TypeParam>& run) {
            void* const core = run.liveCore();
            EXPECT_NE(core, nullptr);
            // The run holds its lock: a sign-in test meanwhile takes a core
            // of its own and leaves the run's alone.
            EXPECT_FALSE(run.runLockFreeElsewhere());
            std::async(std::launch::async, [&] { run.authenticate(this->service()); }).get();
            EXPECT_EQ(run.liveCore(), core);
            switch (c.act) {
                case Act::UserStop:
                    run.stopBackup();
                    break;
                case Act::PauseWhileOtherWait:
                    run.occupyPauseWait();
                    EXPECT_TRUE(run.pauseForBandwidth());
                    break;
                case Act::PauseEndedByStop:
                case Act::PauseReleased:
                case Act::PauseResumed:
                    EXPECT_TRUE(run.pauseForBandwidth());
                    break;
            }
            acted = true;
        };
        std::thread backup([&] {
            plugin.beginBackup("Stratoharbor/Settings/Run.db", nullptr, this->service(), this->device(), "akek");
        });
        if (c.act == Act::PauseEndedByStop || c.act == Act::PauseReleased || c.act == Act::PauseResumed) {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!plugin.waiting() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
            EXPECT_TRUE(plugin.waiting());
            EXPECT_TRUE(events.reports().empty()) << "a pause is no end of the backup";
            if (c.act == Act::PauseEndedByStop) {
                plugin.stopBackup();
            } else {
                plugin.releaseBackupWaitConditionForResume(c.act == Act::PauseResumed);
            }
        }
        backup.join();
        plugin.clearPauseWait();
        EXPECT_TRUE(acted.load());
        const std::vector<std::string> reports = events.reports();
        EXPECT_EQ(reports.size(), c.reports);
        for (const std::string& detail : reports) {
            if (c.act == Act::PauseResumed) {
                EXPECT_NE(detail, "501");
                EXPECT_NE(detail, "");
            } else {
                EXPECT_EQ(detail, "501");
            }
        }
        // The run ended its timer and its core, and let go of its lock.
        EXPECT_FALSE(plugin.coreExists());
        EXPECT_EQ(this->main->liveTimers(), 0u);
        EXPECT_TRUE(plugin.runLockFreeElsewhere());
        EXPECT_FALSE(plugin.shouldBackupPauseForBandwidth());
        _releasePluginChannel();
    }
}

TYPED_TEST(RunFrameTest, StopWithNoRunAndNoCoreIsAnsweredOnce) {
    TypeParam plugin;
    RecordingDelegate events;
    plugin.setBackupEventDelegate(&events);
    plugin.stopBackup();
    EXPECT_EQ(events.reports(), std::vector<std::string>{"501"});
}

// What a stand-in saw of one core run: the connection (the client's port)
// of each request, and the channel open while it was answered.
struct SeenRequests {
    std::mutex mutex;
    std::vector<Poco::UInt16> ports;
    // Not kept alive: the run's end must close it. Its weak reference keeps
    // the address from being given to a later channel.
    std::vector<const Kelvoda_Plugin_Core::PluginChannelServer*> channels;
    std::vector<std::weak_ptr<Kelvoda_Plugin_Core::PluginChannelServer>> held;
};

// A whole run of the service's core against its stand-in: the settings
// that point the core at it, the run's grant, and whether an item reached
// the service folder. Not given for a service whose run has none yet here.
template <class Plugin>
struct WholeRun {
    static constexpr bool kGiven = false;
};
// The data types a whole run backs up, unless its service names others.
template <class Whole>
std::string wholeRunTypes(const std::string& otherwise) {
    if constexpr (requires { Whole::kDataTypes; })
        return Whole::kDataTypes;
    else
        return otherwise;
}

template <>
struct WholeRun<Kelvoda_Plugin_Picasa::PicasaPlugin> {
    static constexpr bool kGiven = true;
    // Two albums: what each album does with the channel shows in the run.
    WholeRun() {
        PicasaStandIn::Options options;
        options.albums = 2;
        options.photosPerAlbum = 1;
        options.withVideo = false;
        token = options.token;
        standIn.emplace(options);
        standIn->start();
    }
    std::string settings() const {
        return setting("plugin.dataUrl", standIn->dataUrl()) + setting("plugin.caFile", standIn->caFile().string());
    }
    void grant(Kelvoda_Plugin_Core::CoreRun& run) const { run.token = token; }
    bool stored(const std::filesystem::path& root) const {
        for (const auto& album : standIn->albums())
            for (const auto& item : album.items)
                if (std::filesystem::exists(root / album.title / item.title)) return true;
        return false;
    }
    std::string token;
    std::optional<PicasaStandIn> standIn;
};

template <>
struct WholeRun<Kelvoda_Plugin_Twitter::TwitterPlugin> {
    static constexpr bool kGiven = true;
    // Both timelines: each page is stored by a processor of its own.
    std::string settings() const {
        return setting("plugin.apiHost", standIn.options().apiHost) +
               setting("plugin.caFile", standIn.caFile().string()) +
               setting("plugin.userTimelineURL", standIn.userTimelineURL()) +
               setting("plugin.mentionsTimelineURL", standIn.mentionsTimelineURL());
    }
    void grant(Kelvoda_Plugin_Core::CoreRun& run) const {
        const auto& o = standIn.options();
        run.token = o.token;
        run.tokenSecret = o.tokenSecret;
        run.consumerKey = o.consumerKey;
        run.consumerSecret = o.consumerSecret;
        run.verifier = o.verifier;
    }
    bool stored(const std::filesystem::path& root) const {
        for (auto timeline : {TwitterStandIn::Timeline::User, TwitterStandIn::Timeline::Mentions})
            for (const auto& status : standIn.statuses(timeline))
                if (std::filesystem::exists(root / (status.id + ".xml"))) return true;
        return false;
    }
    TwitterStandIn standIn;
};

template <>
struct WholeRun<Kelvoda_Plugin_Flickr::FlickrPlugin> {
    static constexpr bool kGiven = true;
    WholeRun() {
        FlickrStandIn::Options options;
        options.sets = 2;
        options.itemsPerSet = 2;
        options.looseItems = 1;
        standIn.emplace(options);
        standIn->start();
    }
    std::string settings() const {
        return setting("plugin.dataUrl", standIn->dataUrl()) + setting("plugin.caFile", standIn->caFile().string());
    }
    void grant(Kelvoda_Plugin_Core::CoreRun& run) const {
        const auto& o = standIn->options();
        run.token = o.token;
        run.apiKey = o.apiKey;
        run.apiSecret = o.apiSecret;
    }
    bool stored(const std::filesystem::path& root) const {
        for (const auto& set : standIn->sets())
            for (const auto& item : set.items)
                if (std::filesystem::exists(root / set.title / item.storedName())) return true;
        return false;
    }
    std::optional<FlickrStandIn> standIn;
};

template <>
struct WholeRun<Kelvoda_Plugin_Facebook::FacebookPlugin> {
    static constexpr bool kGiven = true;
    // Photos, videos and a wall whose posts show them.
    static constexpr const char* kDataTypes = "Images;Videos;WallMessages;";
    WholeRun() {
        FacebookStandIn::Options options;
        options.albums = 2;
        options.photosPerAlbum = 1;
        options.videos = 1;
        options.wall = true;
        standIn.emplace(options);
        standIn->start();
    }
    std::string settings() const {
        return setting("plugin.dataURL", standIn->dataUrl()) + setting("plugin.caFile", standIn->caFile().string());
    }
    void grant(Kelvoda_Plugin_Core::CoreRun& run) const { run.token = standIn->token(); }
    bool stored(const std::filesystem::path& root) const {
        for (const auto& album : standIn->albums())
            for (const auto& photo : album.photos)
                if (std::filesystem::exists(root / "Photos" / album.name / (photo.pid + "." + photo.ext))) return true;
        return false;
    }
    std::optional<FacebookStandIn> standIn;
};

// Each channel of a run takes the service folder's writer lock and lets it
// go when it closes: the lock file's opens and closes, as the kernel tells
// them, count the channel's opens and closes.
class ChannelCount {
public:
    ChannelCount(const std::filesystem::path& product, std::string folder)
        : m_name(".lock-" + std::move(folder)), m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, product.c_str(), IN_OPEN | IN_CLOSE), 0);
    }
    ~ChannelCount() { ::close(m_fd); }
    ChannelCount(const ChannelCount&) = delete;
    ChannelCount& operator=(const ChannelCount&) = delete;

    // The events since the last call.
    void read() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) return;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                EXPECT_EQ(event->mask & IN_Q_OVERFLOW, 0u) << "events were lost";
                if (event->len > 0 && m_name == event->name) {
                    if (event->mask & IN_OPEN) ++opens;
                    if (event->mask & IN_CLOSE) ++closes;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    int opens = 0;
    int closes = 0;

private:
    std::string m_name;
    int m_fd;
};

TYPED_TEST(RunFrameTest, CoreRunHoldsOneChannelAndItsConnectionsForEveryRequest) {
    using S = typename TestFixture::S;
    using Kelvoda_Plugin_Core::HostServiceUsageParams;
    TempDir certificates;
    makeTestCertificates(certificates.path(), "Run Frame Test CA");
    // A failure is the service's, never a network down that waits for the network.
    const ScopedNetworkProbe networkUp([] { return true; });
    const std::filesystem::path database = this->drive / "Stratoharbor/Settings/Run.db";
    std::filesystem::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", database);
    const struct {
        const char* name;
        bool stopAtFirstRequest;
        bool whole;  // against the service's stand-in, to its end
    } cases[] = {
        {"every list unreadable", false, false},
        {"the user stops at the first request", true, false},
        {"a whole run stores its items", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<WholeRun<TypeParam>> whole;
        if (c.whole) {
            if constexpr (!WholeRun<TypeParam>::kGiven) {
                continue;
            } else {
                whole.emplace();
            }
        }
        SeenRequests seen;
        const auto answer = [&](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
            {
                std::lock_guard<std::mutex> lock(seen.mutex);
                seen.ports.push_back(request.clientAddress().port());
                const auto channel = g_pChannelServer.load();
                seen.channels.push_back(channel.get());
                seen.held.push_back(channel);
            }
            if (c.stopAtFirstRequest) HostServiceUsageParams::getInstance()->setBackupState(true);
            // An answer without a body: a list the run cannot read, on a
            // connection fit to be used again.
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
            response.setContentLength(0);
            response.send();
        };
        LoopbackHttpsServer server(certificates.path() / "server.key", certificates.path() / "server.pem", answer);
        const std::string origin = "https://127.0.0.1:" + std::to_string(server.port());
        // Twitter's API host is named without its scheme, Facebook's with it.
        const std::string apiHost = std::string(S::kName) == "Twitter" ? origin.substr(8) : origin;
        std::ofstream(this->m_dir / S::kConfigFile)
            << "<configuration>\n" + setting("plugin.serviceName", S::kName) +
                   setting("plugin.serviceId", "5B4F0C5E-0000-4000-8000-000000000001") +
                   setting("plugin.supportedDataTypes", std::string(S::kDataType) + ";") +
                   setting("plugin.autheticationMechanism", S::kMechanism) + setting("plugin.CEK", "CEK-R") +
                   setting("plugin.caFile", (certificates.path() / "ca.pem").string()) +
                   setting("plugin.dataUrl", origin + "/feed") + setting("plugin.dataURL", origin + "/query") +
                   setting("plugin.labelDataUrl", origin + "/labels") +
                   setting("plugin.userTimelineURL", origin + "/user_timeline.xml") +
                   setting("plugin.mentionsTimelineURL", origin + "/mentions.xml") +
                   setting("plugin.apiHost", apiHost) + setting("plugin.queryPauseMs", "0") +
                   setting("plugin.retryAttempts", "2") + "</configuration>\n";
        if constexpr (WholeRun<TypeParam>::kGiven) {
            if (whole)
                std::ofstream(this->m_dir / S::kConfigFile)
                    << "<configuration>\n" + setting("plugin.serviceName", S::kName) +
                           setting("plugin.serviceId", "5B4F0C5E-0000-4000-8000-000000000001") +
                           setting("plugin.supportedDataTypes", std::string(S::kDataType) + ";") +
                           setting("plugin.autheticationMechanism", S::kMechanism) + setting("plugin.CEK", "CEK-R") +
                           whole->settings() + setting("plugin.queryPauseMs", "0") +
                           setting("plugin.retryAttempts", "2") + "</configuration>\n";
        }
        HostServiceUsageParams::release();
        Kelvoda_Plugin_Core::EntryBuffer error;
        void* core = S::create(this->m_dir.path().string() + "/", error.data());
        ASSERT_NE(core, nullptr) << error.text();
        Kelvoda_Plugin_Core::CoreRun run;
        run.metadataPath = database.string();
        run.token = "1234-StandInAccessToken";
        run.tokenSecret = "secret";
        run.consumerKey = "consumer";
        run.consumerSecret = "consumer-secret";
        run.apiKey = "api-key";
        run.apiSecret = "api-secret";
        run.from = "1/1/2001";
        run.root = (this->drive / "Stratoharbor" / S::kName).string();
        run.mount = this->drive.string();
        run.culture = "en-US";
        run.dataTypes = S::kCoreDataType;
        if constexpr (WholeRun<TypeParam>::kGiven) {
            if (whole) {
                whole->grant(run);
                run.dataTypes = wholeRunTypes<WholeRun<TypeParam>>(run.dataTypes);
            }
        }
        std::filesystem::create_directories(run.root);
        ChannelCount channels(this->drive / "Stratoharbor", S::kName);
        // Whatever each core answers, in its own words: the run ends either way.
        const int ended = S::backup(core, run, error.data());
        EXPECT_NE(ended, 0) << error.text();
        EXPECT_EQ(g_pChannelServer.load(), nullptr) << "the run's channel outlived it";
        EXPECT_EQ(S::connections().idleConnections(), 0u) << "the run's connections outlived it";
        S::destroy(core, error.data());
        // The run's channel opens once and closes once, whatever it stored.
        channels.read();
        EXPECT_EQ(channels.opens, 1);
        EXPECT_EQ(channels.closes, 1);
        if constexpr (WholeRun<TypeParam>::kGiven) {
            if (whole) {
                EXPECT_EQ(ended, 1) << error.text();
                EXPECT_TRUE(whole->stored(run.root)) << "no item reached the drive";
                // Its stand-in answered it: nothing of the requests below.
                continue;
            }
        }
        std::lock_guard<std::mutex> lock(seen.mutex);
        ASSERT_FALSE(seen.ports.empty()) << "the run asked nothing";
        // The requests went out on kept connections: fewer than one each
        // (a plug-in that asks two lists at once has two).
        const std::size_t connections = std::set<Poco::UInt16>(seen.ports.begin(), seen.ports.end()).size();
        if (seen.ports.size() > 1)
            EXPECT_LT(connections, seen.ports.size()) << seen.ports.size() << " requests";
        else
            EXPECT_EQ(connections, 1u);
        // One channel, open from before the first request to after the last.
        // After a stop, a request already sent that the run no longer waits
        // for (a list asked beside the first) may be answered once the run
        // has ended: it finds no channel, never another one.
        ASSERT_NE(seen.channels.front(), nullptr);
        for (const auto& channel : seen.channels) {
            if (c.stopAtFirstRequest && channel == nullptr) continue;
            EXPECT_NE(channel, nullptr);
            EXPECT_EQ(channel, seen.channels.front());
        }
    }
}

}  // namespace
