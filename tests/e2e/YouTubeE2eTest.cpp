// Whole YouTube backups through the e2e program (the host engine, the real
// plug-in module, the Qt main loop and web view, offscreen) against the
// loopback stand-in on temp drives.
#include "YouTubeE2eSupport.h"

#include "common/KTSecurity.h"
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <set>

using namespace e2e;

namespace {

class IntegrationYouTubeE2e : public ::testing::Test {
protected:
    // The configuration must exist before pointYouTubeAt edits it; the fatal assertion ends the
    // set-up otherwise.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(youtubeConfig(app)));
        pointYouTubeAt(app, standIn);
        network.pointAt(app);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "180", 1);
        fs::create_directories(drive);
    }
    // Writes the services file anew for each run, so a device password holds only for the call
    // that passes it. The exit code is handed back rather than asserted, because several tests
    // expect a failing run. The output is read into the result at once, as the next run uses the
    // same out.txt.
    RunResult backup(const std::string& devicePassword = {}) {
        writeYouTubeServices(work.path() / "services.txt", standIn, devicePassword);
        RunResult result;
        result.exitCode =
            runProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), (work.path() / "services.txt").string()},
                       work.path() / "out.txt");
        result.output = readAll(work.path() / "out.txt");
        return result;
    }
    // Compares by bytes and not by name. A multiset keeps repeats, so a video stored twice gives
    // seven bodies against the six served and the comparison fails.
    std::multiset<std::string> storedVideos() {
        std::multiset<std::string> bodies;
        for (const auto& f : filesBelow(drive / "Stratoharbor/YouTube"))
            if (f.extension() == ".mp4") bodies.insert(readAll(f));
        return bodies;
    }
    std::multiset<std::string> servedVideos() {
        std::multiset<std::string> bodies;
        for (const auto& v : standIn.videos()) bodies.insert(standIn.videoBody(v.id));
        return bodies;
    }

    AppCopy app;
    NetworkCheckPage network;
    YouTubeStandIn standIn{youtubeAccount(6)};
    TempDir work;
    // Must stay declared after work: members are initialised in declaration order, and this one
    // reads work's path.
    fs::path drive = work.path() / "DRIVE";
};

TEST_F(IntegrationYouTubeE2e, AFirstRunStoresEveryVideoAndASecondFetchesNothing) {
    const RunResult first = backup();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("status=1"), std::string::npos) << first.output;
    EXPECT_EQ(storedVideos(), servedVideos());
    const auto outcome = youtubeOutcome(drive);
    int thumbnails = 0, entries = 0, rows = 0;
    for (const auto& [name, bytes] : outcome) {
        if (name.rfind("Thumbnails/", 0) == 0) ++thumbnails;
        if (name.rfind("entry ", 0) == 0) ++entries;
        // The closing semicolon is part of the match, so a row of type YoutubeVideoRestricted is
        // not counted.
        if (name.rfind("row ", 0) == 0 && bytes.find("|YoutubeVideo;") != std::string::npos) ++rows;
    }
    EXPECT_EQ(thumbnails, 6);
    EXPECT_EQ(entries, 6);
    EXPECT_EQ(rows, 6);
    EXPECT_TRUE(fs::exists(drive / "Stratoharbor/YouTube/stats.txt"));
    // Stored names stay distinct: one takes "(1)" before the extension. A title that already looks
    // like a file name, "SUNSET.MOV", still gets ".mp4" added.
    EXPECT_EQ(outcome.count("Holiday clip.mp4"), 1u);
    EXPECT_EQ(outcome.count("Holiday clip(1).mp4"), 1u);
    EXPECT_EQ(outcome.count("SUNSET.MOV.mp4"), 1u);

    // Forgets the first run's downloads, so the check below sees the second run's requests alone.
    standIn.clearRequests();
    const RunResult second = backup();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(standIn.requestsTo("/download_my_video").empty());
    // Equality covers file bytes, thumbnails, entry ids and rows together, so a needless rewrite
    // with other content or a duplicate row would show here.
    EXPECT_EQ(youtubeOutcome(drive), outcome);
}

// One update run meets four cases at once: a video renamed and dated an hour later, one dated
// later under its old name, a new one the site refuses, and a download limit on the way.
TEST_F(IntegrationYouTubeE2e, ChangedRenamedRestrictedAndTheDownloadLimit) {
    ASSERT_EQ(backup().exitCode, 0);
    auto videos = standIn.videos();
    standIn.touchVideo(videos[0].id, videos[0].updated + 3600, "Beach day");
    standIn.touchVideo(videos[1].id, videos[1].updated + 3600);
    YouTubeStandIn::Video extra = videos[2];
    extra.id = "Yt7-restricted";
    extra.title = "Not for you";
    extra.updated += 7200;
    // The list is read again because the copy taken earlier predates both touchVideo calls;
    // passing that one to setVideos would undo them.
    videos = standIn.videos();
    videos.push_back(extra);
    standIn.setVideos(videos);
    standIn.setRestricted(extra.id);
    standIn.setLimitAlerts(2);
    const RunResult second = backup();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    const auto outcome = youtubeOutcome(drive);
    EXPECT_EQ(outcome.at("Beach day.mp4"), standIn.videoBody(videos[0].id));
    // The rename must move the video, not add a copy: the file and the thumbnail under the old
    // title are both gone.
    EXPECT_EQ(outcome.count("Holiday clip.mp4"), 0u);
    EXPECT_EQ(outcome.at("SUNSET.MOV.mp4"), standIn.videoBody(videos[1].id));
    EXPECT_EQ(outcome.count("Thumbnails/Beach day.jpg"), 1u);
    EXPECT_EQ(outcome.count("Thumbnails/Holiday clip.jpg"), 0u);
    // A refused video still gets a row, marked by its type, but no file. at() throws when the row
    // is missing, which fails the test as well.
    EXPECT_NE(outcome.at("row Yt7-restricted").find("YoutubeVideoRestricted"), std::string::npos);
    EXPECT_EQ(outcome.count("Not for you.mp4"), 0u);
    // Waited out the limit and signed in to the site again.
    EXPECT_EQ(standIn.requestsTo("/ServiceLoginAuth").size(), 3u);
}

// A listing that cannot be finished (page 2 keeps answering 500, then a next
// link that is not followed) keeps the videos it listed and reports the
// failure; the next whole listing brings the rest.
TEST_F(IntegrationYouTubeE2e, AListingCutAtPageTwoKeepsWhatItListedAndSaysSo) {
    // A thousand failures far outlast the two retry attempts set in the configuration, so page 2
    // is not reached in this run.
    standIn.setFeed500(2, 1000);
    const RunResult cut = backup();
    EXPECT_NE(cut.exitCode, 0);
    EXPECT_NE(cut.output.find("status=2 detail=511"), std::string::npos) << cut.output;
    const auto firstPage = storedVideos();
    // Four is the whole first page; the two videos of page 2 were never listed.
    EXPECT_EQ(firstPage.size(), 4u);
    const auto served = servedVideos();
    // Each stored body must match one served video exactly, which rules out a file cut short.
    for (const auto& body : firstPage) EXPECT_EQ(served.count(body), 1u);

    standIn.setFeed500(2, 0);
    standIn.setNextLink(YouTubeStandIn::NextLink::Foreign);
    standIn.clearRequests();
    const RunResult foreign = backup();
    EXPECT_NE(foreign.exitCode, 0);
    EXPECT_NE(foreign.output.find("status=2 detail=511"), std::string::npos) << foreign.output;
    // Page 1 was listed again, but its four videos are already stored, so nothing is downloaded
    // although the run fails.
    EXPECT_TRUE(standIn.requestsTo("/download_my_video").empty());
    EXPECT_EQ(storedVideos(), firstPage);

    standIn.setNextLink(YouTubeStandIn::NextLink::Normal);
    standIn.clearRequests();
    const RunResult whole = backup();
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_NE(whole.output.find("status=1"), std::string::npos) << whole.output;
    // Six videos less the four kept from the cut runs leaves two downloads; more would mean that
    // stored videos were fetched again.
    EXPECT_EQ(standIn.requestsTo("/download_my_video").size(), 2u);
    EXPECT_EQ(storedVideos(), served);
}

// A thumbnail that keeps answering 404 costs its video nothing: the video is
// stored once with its entry and row, the runs after it ask for the
// thumbnail alone (and say it failed) until it comes.
TEST_F(IntegrationYouTubeE2e, AThumbnailThatKeepsFailingIsAskedForAloneAndTheVideoKept) {
    const std::string refused = standIn.videos()[0].id;
    const std::string thumbnailPath = "/vi/" + refused + "/default.jpg";
    standIn.setThumbnail404For(refused, true);
    const RunResult first = backup();
    EXPECT_NE(first.exitCode, 0);
    EXPECT_NE(first.output.find("status=2 detail=511"), std::string::npos) << first.output;
    EXPECT_EQ(storedVideos(), servedVideos());
    // Counts the outcome keys with the given prefix whose value contains holding. Left empty,
    // holding matches every value, since an empty string is found at position 0.
    auto count = [](const std::map<std::string, std::string>& outcome, const std::string& prefix,
                    const std::string& holding = {}) {
        int n = 0;
        for (const auto& [name, bytes] : outcome)
            n += name.rfind(prefix, 0) == 0 && bytes.find(holding) != std::string::npos ? 1 : 0;
        return n;
    };
    const auto withoutThumbnail = youtubeOutcome(drive);
    // Six videos less the refused thumbnail leaves five, while entries and rows stay at six.
    EXPECT_EQ(count(withoutThumbnail, "Thumbnails/"), 5);
    EXPECT_EQ(count(withoutThumbnail, "entry "), 6);
    EXPECT_EQ(count(withoutThumbnail, "row ", "|YoutubeVideo;"), 6);
    EXPECT_EQ(withoutThumbnail.count("row " + refused), 1u);

    // Two rounds, because a failed retry must itself leave the drive unchanged and the thumbnail
    // still due for the run after it.
    for (int run = 0; run < 2; ++run) {
        standIn.clearRequests();
        const RunResult again = backup();
        EXPECT_NE(again.exitCode, 0);
        EXPECT_NE(again.output.find("status=2 detail=511"), std::string::npos) << again.output;
        EXPECT_TRUE(standIn.requestsTo("/download_my_video").empty());
        EXPECT_FALSE(standIn.requestsTo(thumbnailPath).empty());
        EXPECT_EQ(youtubeOutcome(drive), withoutThumbnail);
    }

    standIn.setThumbnail404For(refused, false);
    standIn.clearRequests();
    const RunResult answered = backup();
    ASSERT_EQ(answered.exitCode, 0) << answered.output;
    EXPECT_NE(answered.output.find("status=1"), std::string::npos) << answered.output;
    EXPECT_TRUE(standIn.requestsTo("/download_my_video").empty());
    const auto outcome = youtubeOutcome(drive);
    EXPECT_EQ(count(outcome, "Thumbnails/"), 6);
    // Exactly one thumbnail holds the served bytes of the video that was refused before, so the
    // late picture is the right one and is stored once.
    EXPECT_EQ(count(outcome, "Thumbnails/", standIn.thumbnailBody(refused)), 1);
    EXPECT_EQ(storedVideos(), servedVideos());
}

// While the network check answers, a thumbnail on a host that does not
// resolve and one on a port that refuses are those thumbnails' failures:
// every video is stored, the run ends as an item failure naming the video and
// the host, and the next run asks for both again at the addresses the feed
// gives then.
TEST_F(IntegrationYouTubeE2e, ThumbnailsOnHostsThatAreGoneFailAloneAndComeWhenTheyAnswer) {
    const StateFolder state(work.path() / "state");
    const auto videos = standIn.videos();
    const YouTubeStandIn::Video lost = videos[0];
    const YouTubeStandIn::Video refused = videos[1];
    standIn.setDeadThumbnail(lost.id, DeadLink::Unresolvable);
    standIn.setDeadThumbnail(refused.id, DeadLink::Refused);
    const RunResult first = backup();
    EXPECT_NE(first.output.find("status=2 detail=511"), std::string::npos) << first.output;
    EXPECT_EQ(storedVideos(), servedVideos());
    int thumbnails = 0;
    for (const auto& [name, bytes] : youtubeOutcome(drive)) thumbnails += name.rfind("Thumbnails/", 0) == 0 ? 1 : 0;
    // Six videos less the two with dead hosts.
    EXPECT_EQ(thumbnails, 4);
    const std::string log = state.errorLog();
    EXPECT_EQ(log.find("Backup Info 357"), std::string::npos) << log;
    const bool namesLost = log.find("(video " + lost.id + ") from " + std::string(dead_links::kUnresolvableHost) +
                                    ": its host does not resolve") != std::string::npos;
    const bool namesRefused = log.find("(video " + refused.id + ") from " + dead_links::hostOf(DeadLink::Refused) +
                                       ": the connection was refused") != std::string::npos;
    // Either message is enough: the test does not fix which of the two failures the log names.
    EXPECT_TRUE(namesLost || namesRefused) << log;

    standIn.setDeadThumbnail(lost.id, DeadLink::None);
    standIn.setDeadThumbnail(refused.id, DeadLink::None);
    standIn.clearRequests();
    const RunResult second = backup();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(standIn.requestsTo("/download_my_video").empty());
    thumbnails = 0;
    for (const auto& [name, bytes] : youtubeOutcome(drive)) thumbnails += name.rfind("Thumbnails/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(thumbnails, 6);
    EXPECT_FALSE(standIn.requestsTo("/vi/" + lost.id + "/default.jpg").empty());
    EXPECT_FALSE(standIn.requestsTo("/vi/" + refused.id + "/default.jpg").empty());
}

TEST_F(IntegrationYouTubeE2e, AProtectedDriveHoldsEncodedNamesAndCipherText) {
    const RunResult run = backup("drive password");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto videos = standIn.videos();
    // Only the title is encoded; the ".mp4" is added after it in plain form.
    const std::string name = KTSecurity::sharedInstance().pathToBase64String("SUNSET.MOV").value() + ".mp4";
    const fs::path file = drive / "Stratoharbor/YouTube" / name;
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::string raw = readAll(file);
    EXPECT_NE(raw, standIn.videoBody(videos[1].id));
    // The key is read from this test's bundle copy, the same configuration the program ran with,
    // so the file can be decrypted here independently of the run.
    const std::string cek = pluginSetting(youtubeConfig(app), "plugin.CEK");
    auto plain = KTSecurity::sharedInstance().decryptedDataV2(Crypto::toBytes(raw), std::nullopt, cek, 128, 1);
    // Must be fatal, as the optional is dereferenced on the next line.
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(Crypto::toString(*plain), standIn.videoBody(videos[1].id));
    // The walk takes in the Thumbnails folder too, so a readable title on a picture fails the test
    // just as one on a video does.
    for (const auto& f : filesBelow(drive / "Stratoharbor/YouTube"))
        EXPECT_EQ(f.filename().string().find("Holiday"), std::string::npos) << f;
}

}  // namespace
