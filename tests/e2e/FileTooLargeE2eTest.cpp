// An item too large for a FAT32 drive (the drive's file system read as FAT:
// this machine mounts no FAT32 in its kernel), with the e2e program and the
// real plug-in modules: the stand-in declares an item of 4 GiB and 1 MiB. The
// run refuses it on its declared length, before its body: it is asked for
// once, not tried again, and its connection is dropped, so no more of the
// body goes out than the connection holds; the other items are stored and the
// run reports 156, that item's failure. A rerun asks for it once more and
// refuses it the same way, before its body, and fetches nothing else. A
// YouTube video, which the plug-in downloads apart from the other items, is
// held to the same rule.
#include "E2eSupport.h"
#include "FacebookStandIn.h"
#include "FlickrE2eSupport.h"
#include "GoogleDocsE2eSupport.h"
#include "NetworkCheckPage.h"
#include "OversizedBody.h"
#include "TwitterE2eSupport.h"
#include "YouTubeE2eSupport.h"

#include "common/KTSecurity.h"
#include "platform/Crypto.h"

#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using namespace e2e;

namespace {

constexpr std::uint64_t kOver4GiB = (4ull << 30) + (1ull << 20);

// Requests of a stand-in whose path starts with the prefix.
template <typename StandIn>
std::size_t requestsUnder(const StandIn& standIn, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& r : standIn.requests()) n += r.path.rfind(prefix, 0) == 0;
    return n;
}

// Runs the e2e program over the drive with the services file's text.
RunResult runWith(const AppCopy& app, const fs::path& drive, const fs::path& work, const std::string& services) {
    writeAll(work / "services.txt", services);
    RunResult result;
    result.exitCode = runProgram(
        {SH_E2E_PROGRAM, app.path().string(), drive.string(), (work / "services.txt").string()}, work / "out.txt");
    result.output = readAll(work / "out.txt");
    return result;
}

class IntegrationFileTooLargeE2e : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        setenv("STRATOHARBOR_E2E_FILE_SYSTEM", "fat32", 1);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
        fs::create_directories(drive);
    }
    void TearDown() override { unsetenv("STRATOHARBOR_E2E_FILE_SYSTEM"); }

    // No file on the drive holds a share of the large item.
    void expectNoLargeFile() {
        for (const auto& file : filesBelow(drive / "Stratoharbor"))
            EXPECT_LT(fs::file_size(file), OversizedBodies::kCap / 2) << file;
    }

    // Points the channel's network check at the loopback page.
    void networkIsUp() { networkCheck.pointAt(app); }

    // How a stand-in is watched: its request log emptied, how often the large
    // item was asked for since, how often the run may need it since (once, or
    // once for each step of the run that may need it), and the body bytes its
    // answers got out so far.
    struct Watch {
        std::function<void()> clearRequests;
        std::function<std::size_t()> asked;
        std::function<std::uint64_t()> bodyBytesSent;
        std::function<std::size_t()> needed = [] { return std::size_t{1}; };
    };

    // Two runs; on each the item is asked for, at most as often as the run
    // needs it and never again for a retry, refused before its body, and the
    // run reports the failure (`report` in its line). check looks at the rest
    // after each run.
    void expectRefusedOnEveryRun(const std::function<RunResult()>& run, const Watch& watch,
                                 const std::function<void()>& check, const std::string& report = "detail=156") {
        for (int n = 1; n <= 2; ++n) {
            SCOPED_TRACE(n == 1 ? "first run" : "rerun");
            watch.clearRequests();
            const std::uint64_t sentBefore = watch.bodyBytesSent();
            const RunResult result = run();
            EXPECT_NE(result.output.find("status=2 " + report), std::string::npos) << result.output;
            EXPECT_GE(watch.asked(), 1u);
            EXPECT_LE(watch.asked(), watch.needed()) << "the large item was tried again";
            EXPECT_LT(watch.bodyBytesSent() - sentBefore, OversizedBodies::kCap) << "its body was read";
            check();
            expectNoLargeFile();
        }
    }

    AppCopy app;
    NetworkCheckPage networkCheck;
    TempDir work;
    fs::path drive = work / "drive";
};

TEST_F(IntegrationFileTooLargeE2e, APicasaPhotoOver4GiBIsRefusedBeforeItsBodyOnEveryRun) {
    ASSERT_TRUE(app.hasPicasa()) << "the Picasa bundle is not in the built application folder";
    PicasaStandIn::Options account;
    account.albums = 1;
    account.photosPerAlbum = 3;
    account.withVideo = false;
    PicasaStandIn standIn(account);
    standIn.start();
    app.pointAt(standIn, 3);
    networkIsUp();
    const auto album = standIn.albums().front();
    const auto large = album.items[1];
    standIn.setDeclaredLength(large.id, kOver4GiB);
    const std::string largePath = std::string(PicasaStandIn::kMediaPrefix) + album.id + "/" + large.id + "/";

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "first run" : "rerun");
        standIn.clearRequests();
        const std::uint64_t sentBefore = standIn.bodyBytesSent(large.id);
        const RunResult result = runBackup(app, drive, account, {}, work.path());
        EXPECT_NE(result.output.find("status=2 detail=156"), std::string::npos) << result.output;
        EXPECT_EQ(standIn.requestsUnder(largePath).size(), 1u) << "the large photo was tried again";
        EXPECT_LT(standIn.bodyBytesSent(large.id) - sentBefore, OversizedBodies::kCap) << "its body was read";
        // The other photos: fetched and stored once, not fetched again.
        EXPECT_EQ(standIn.requestsUnder(PicasaStandIn::kMediaPrefix).size(), run == 1 ? 3u : 1u);
        for (const auto& item : album.items) {
            if (item.id == large.id) continue;
            bool stored = false;
            for (const auto& file : filesBelow(drive / "Stratoharbor"))
                stored = stored || readAll(file) == standIn.mediaBody(album.id, item.id);
            EXPECT_TRUE(stored) << item.title;
        }
        expectNoLargeFile();
    }
}

TEST_F(IntegrationFileTooLargeE2e, AGoogleDocsFileOver4GiBIsRefusedBeforeItsBodyOnEveryRun) {
    ASSERT_TRUE(hasGoogleDocs(app)) << "the Google Docs bundle is not in the built application folder";
    GoogleDocsStandIn standIn;
    standIn.start();
    pointGoogleDocsAt(app, standIn, 3);
    networkIsUp();
    const std::string large = "dScan";
    standIn.setDeclaredLength(large, kOver4GiB);
    const auto exportsOf = [&](const std::string& id) {
        std::size_t n = 0;
        for (const auto& r : standIn.requestsUnder(GoogleDocsStandIn::kExportPath)) n += r.param("id") == id;
        return n;
    };

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "first run" : "rerun");
        standIn.clearRequests();
        const std::uint64_t sentBefore = standIn.bodyBytesSent(large);
        const RunResult result =
            runGoogleDocsBackup(app, drive, "docs.user@example.com", "p&ss=w+rd%1", {}, work.path());
        EXPECT_NE(result.output.find("status=2 detail=156"), std::string::npos) << result.output;
        EXPECT_EQ(exportsOf(large), 1u) << "the large file was tried again";
        EXPECT_LT(standIn.bodyBytesSent(large) - sentBefore, OversizedBodies::kCap) << "its body was read";
        const std::size_t others = standIn.documents().size() - 1;
        EXPECT_EQ(standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size(), run == 1 ? others + 1 : 1u);
        for (const auto& d : standIn.documents()) {
            if (d.id == large) continue;
            bool stored = false;
            for (const auto& file : filesBelow(drive / "Stratoharbor"))
                stored = stored || readAll(file) == standIn.exportBody(d.id);
            EXPECT_TRUE(stored) << d.title;
        }
        expectNoLargeFile();
    }
}

// Whether a file below the drive holds exactly these bytes.
bool stored(const fs::path& drive, const std::string& bytes) {
    for (const auto& file : filesBelow(drive / "Stratoharbor"))
        if (readAll(file) == bytes) return true;
    return false;
}

TEST_F(IntegrationFileTooLargeE2e, AFacebookPhotoOver4GiBIsRefusedBeforeItsBodyOnEveryRun) {
    const fs::path config = app.path() / "PlugIns/Facebook.bundle/Facebook_plugin_config.xml";
    ASSERT_TRUE(fs::exists(config)) << "the Facebook bundle is not in the built application folder";
    FacebookStandIn::Options options;
    options.albums = 1;
    options.photosPerAlbum = 3;
    options.videos = 0;
    FacebookStandIn standIn(options);
    standIn.start();
    setPluginSetting(config, "plugin.dataURL", standIn.dataUrl());
    setPluginSetting(config, "plugin.caFile", standIn.caFile().string());
    setPluginSetting(config, "plugin.retryAttempts", "3");
    setPluginSetting(config, "plugin.queryPauseMs", "10");
    networkIsUp();
    const auto photos = standIn.albums().front().photos;
    const std::string large = photos.at(1).pid;
    standIn.setDeclaredLength(large, kOver4GiB);
    const std::string services = "service\tFacebook\tfb-user\tunused\t" + standIn.token() + "\n";
    expectRefusedOnEveryRun(
        [&] { return runWith(app, drive, work.path(), services); },
        {[&] { standIn.clearRequests(); }, [&] { return requestsUnder(standIn, "/media/photo/" + large); },
         [&] { return standIn.bodyBytesSent(large); }},
        [&] {
            for (const auto& photo : photos) {
                if (photo.pid != large) {
                    EXPECT_TRUE(stored(drive, standIn.photoBody(photo.pid))) << photo.pid;
                }
            }
        });
}

TEST_F(IntegrationFileTooLargeE2e, AFlickrPhotoOver4GiBIsRefusedBeforeItsBodyOnEveryRun) {
    ASSERT_TRUE(hasFlickr(app)) << "the Flickr bundle is not in the built application folder";
    FlickrStandIn::Options options;
    options.sets = 1;
    options.itemsPerSet = 3;
    options.looseItems = 0;
    FlickrStandIn standIn(options);
    standIn.start();
    pointFlickrAt(app, standIn, 3);
    networkIsUp();
    const auto set = standIn.sets().front();
    const std::string large = set.items.at(0).id;
    standIn.setDeclaredLength(large, kOver4GiB);
    expectRefusedOnEveryRun([&] { return runFlickrBackup(app, drive, standIn, {}, work.path()); },
                            {[&] { standIn.clearRequests(); },
                             [&] { return requestsUnder(standIn, "/media/" + set.id + "/" + large + "/"); },
                             [&] { return standIn.bodyBytesSent(large); }},
                            [&] {
                                for (const auto& item : set.items) {
                                    if (item.id != large) {
                                        EXPECT_TRUE(stored(drive, standIn.mediaBody(set.id, item.id))) << item.id;
                                    }
                                }
                            });
}

TEST_F(IntegrationFileTooLargeE2e, AYouTubeThumbnailOver4GiBIsRefusedBeforeItsBodyOnEveryRun) {
    ASSERT_TRUE(fs::exists(youtubeConfig(app))) << "the YouTube bundle is not in the built application folder";
    YouTubeStandIn standIn{youtubeAccount(3)};
    pointYouTubeAt(app, standIn);
    setPluginSetting(youtubeConfig(app), "plugin.retryAttempts", "3");
    networkIsUp();
    const auto videos = standIn.videos();
    const std::string large = videos.at(1).id;
    standIn.setDeclaredThumbnailLength(large, kOver4GiB);
    // The video is stored without its thumbnail; the run reports the
    // thumbnail's refusal as the other plug-ins report theirs.
    expectRefusedOnEveryRun(
        [&] {
            writeYouTubeServices(work / "youtube-services.txt", standIn);
            return runWith(app, drive, work.path(), readAll(work / "youtube-services.txt"));
        },
        {[&] { standIn.clearRequests(); }, [&] { return requestsUnder(standIn, "/vi/" + large + "/"); },
         [&] { return standIn.thumbnailBytesSent(large); }},
        [&] {
            for (const auto& video : videos) {
                if (video.id != large) {
                    EXPECT_TRUE(stored(drive, standIn.thumbnailBody(video.id))) << video.id;
                }
            }
        });
}

TEST_F(IntegrationFileTooLargeE2e, AYouTubeVideoOver4GiBIsRefusedBeforeItsBodyOnEveryRun) {
    ASSERT_TRUE(fs::exists(youtubeConfig(app))) << "the YouTube bundle is not in the built application folder";
    YouTubeStandIn standIn{youtubeAccount(3)};
    pointYouTubeAt(app, standIn);
    setPluginSetting(youtubeConfig(app), "plugin.retryAttempts", "3");
    networkIsUp();
    const auto videos = standIn.videos();
    const std::string large = videos.at(1).id;
    standIn.setDeclaredVideoLength(large, kOver4GiB);
    // Its downloads, by the plug-in or by the web view.
    const auto downloadsOf = [&](const std::string& id) {
        std::size_t n = 0;
        for (const auto& r : standIn.requestsTo("/download_my_video")) n += r.query == "v=" + id;
        return n;
    };
    // The error log names the refused video once per run, as the channel
    // names the items it refuses.
    struct StateFolder {
        std::optional<std::string> was;
        explicit StateFolder(const fs::path& folder) {
            if (const char* value = std::getenv("XDG_STATE_HOME")) was = value;
            setenv("XDG_STATE_HOME", folder.c_str(), 1);
        }
        ~StateFolder() {
            if (was)
                setenv("XDG_STATE_HOME", was->c_str(), 1);
            else
                unsetenv("XDG_STATE_HOME");
        }
    } state(work / "state");
    const std::string logLine =
        "Backup Info 156 : The file is too large for the file system of the drive. " + videos.at(1).title + ".mp4";
    // The other videos are stored with their entries and rows, and not
    // fetched again; the large one stays without a row, so that a later run
    // asks for it again.
    int runs = 0;
    expectRefusedOnEveryRun(
        [&] {
            writeYouTubeServices(work / "youtube-services.txt", standIn);
            return runWith(app, drive, work.path(), readAll(work / "youtube-services.txt"));
        },
        {[&] { standIn.clearRequests(); }, [&] { return downloadsOf(large); },
         [&] { return standIn.videoBytesSent(large); }},
        [&] {
            ++runs;
            const std::string log = readAll(work / "state" / "Stratoharbor" / "KTRVException.log");
            int logged = 0;
            for (auto at = log.find(logLine); at != std::string::npos; at = log.find(logLine, at + 1)) ++logged;
            EXPECT_EQ(logged, runs) << log;
            const auto outcome = youtubeOutcome(drive);
            std::size_t entries = 0;
            for (const auto& [name, bytes] : outcome) entries += name.rfind("entry ", 0) == 0;
            EXPECT_EQ(entries, videos.size() - 1);
            for (const auto& video : videos) {
                if (video.id == large) {
                    EXPECT_EQ(outcome.count("row " + video.id), 0u);
                    continue;
                }
                EXPECT_TRUE(stored(drive, standIn.videoBody(video.id))) << video.id;
                EXPECT_EQ(downloadsOf(video.id), runs == 1 ? 1u : 0u) << video.id;
                ASSERT_EQ(outcome.count("row " + video.id), 1u) << video.id;
                EXPECT_NE(outcome.at("row " + video.id).find("|YoutubeVideo;"), std::string::npos) << video.id;
            }
        });
}

TEST_F(IntegrationFileTooLargeE2e, ATwitterPictureOver4GiBIsRefusedBeforeItsBodyOnEveryRun) {
    ASSERT_TRUE(fs::exists(twitterConfig(app))) << "the Twitter bundle is not in the built application folder";
    TwitterStandIn standIn{twitterAccount(4, 0)};
    pointTwitterAt(app, standIn);
    setPluginSetting(twitterConfig(app), "plugin.retryAttempts", "3");
    networkIsUp();
    const std::string large = standIn.statuses(TwitterStandIn::Timeline::User).front().userId;
    standIn.setDeclaredPictureLength(large, kOver4GiB);
    const auto& o = standIn.options();
    const std::string services = "service\tTwitter\t\t\t" + o.token + "\t" + o.tokenSecret + "\t" + o.verifier + "\n";
    // The user's picture is wanted by each timeline page that lists the
    // user, until it is stored: asked at most once for each, never for a
    // retry.
    const std::string timeline = Poco::URI(standIn.userTimelineURL()).getPath();
    expectRefusedOnEveryRun(
        [&] { return runWith(app, drive, work.path(), services); },
        {[&] { standIn.clearRequests(); }, [&] { return requestsUnder(standIn, "/pic/" + large); },
         [&] { return standIn.pictureBytesSent(large); }, [&] { return requestsUnder(standIn, timeline); }},
        [&] {
            for (const auto& status : standIn.statuses(TwitterStandIn::Timeline::User))
                EXPECT_TRUE(fs::exists(drive / "Stratoharbor/Twitter" / (status.id + ".xml"))) << status.id;
        });
}

}  // namespace
