// Kill and rerun: the e2e program is killed (SIGKILL) at fixed requests of a
// slowed first YouTube backup against the stand-in, and of an update run
// (new, changed and renamed videos). The saves commit their rows in groups
// of about a second, so a kill loses at most the open group: every row a
// killed first run committed names a video file on the drive, and the
// videos of the lost group have none and are fetched again. A plain rerun
// must then leave every video once, under the name its row and entry give,
// with the served bytes, every thumbnail, and no temporary file: what one
// uninterrupted run leaves.
#include "KillSupport.h"
#include "YouTubeE2eSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

using namespace e2e;

namespace {

class IntegrationYouTubeKill : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(youtubeConfig(app)));
        pointYouTubeAt(app, standIn);
        writeYouTubeServices(work.path() / "services.txt", standIn);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "180", 1);
    }
    std::vector<std::string> args(const fs::path& drive) const {
        return {SH_E2E_PROGRAM, app.path().string(), drive.string(), (work.path() / "services.txt").string()};
    }
    // Kills the program at the stand-in's killAt-th request, reruns it plainly
    // and checks the drive against what one uninterrupted run left.
    // With everyRowHasItsFile, the killed run must have committed no video
    // row whose file is not on the drive (a first run: each row follows its
    // file). An update run deletes a renamed video's older copy just before
    // its row names the new one, so there a cut may leave the old row on a
    // file gone; that row is out of date, and the rerun fetches the video again.
    void killThenRerun(const fs::path& drive, int killAt, const std::map<std::string, std::string>& expected,
                       bool everyRowHasItsFile) {
        EXPECT_EQ(runKilledAtRequest(standIn, killAt, args(drive), work.path() / "killed.txt"), -SIGKILL)
            << readAll(work.path() / "killed.txt");
        if (everyRowHasItsFile) {
            EXPECT_EQ(videoRowsWithoutTheirFile(drive), "");
        }
        ASSERT_EQ(runProgram(args(drive), work.path() / "rerun.txt"), 0) << readAll(work.path() / "rerun.txt");
        EXPECT_EQ(youtubeOutcome(drive), expected);
        for (const auto& f : filesBelow(drive / "Stratoharbor")) {
            const std::string name = f.filename().string();
            EXPECT_FALSE(name.size() > 4 && name.substr(name.size() - 4) == ".tmp") << f;
        }
    }

    // The drive names of the committed video rows whose file is not in the
    // service folder.
    static std::string videoRowsWithoutTheirFile(const fs::path& drive) {
        std::string missing;
        for (const auto& [key, value] : youtubeOutcome(drive)) {
            if (key.rfind("row ", 0) != 0) continue;
            // "name|derived|type;" per row.
            const std::size_t first = value.find('|');
            const std::size_t second = value.find('|', first + 1);
            if (value.substr(second + 1) != "YoutubeVideo;") continue;
            const std::string derived = value.substr(first + 1, second - first - 1);
            if (!fs::exists(drive / "Stratoharbor" / "YouTube" / derived)) missing += derived + ";";
        }
        return missing;
    }

    AppCopy app;
    YouTubeStandIn standIn{youtubeAccount(6)};
    TempDir work;
};

TEST_F(IntegrationYouTubeKill, EveryVideoOnceAfterAKillAndARerun) {
    const fs::path reference = work.path() / "REFERENCE";
    fs::create_directories(reference);
    ASSERT_EQ(runProgram(args(reference), work.path() / "reference.txt"), 0) << readAll(work.path() / "reference.txt");
    const auto expected = youtubeOutcome(reference);
    int videos = 0;
    for (const auto& [name, bytes] : expected) videos += name.size() > 4 && name.substr(name.size() - 4) == ".mp4";
    ASSERT_EQ(videos, 6);

    // Requests of the first run at which it is killed: the sign-in, the feed,
    // the site's sign-in, its "my_videos" page, the first video's download,
    // the next video's thumbnail (asked for while the first is saved), and
    // later videos' downloads and thumbnails (the web engine's own requests
    // vary in number, so none near the end).
    for (const int killAt : {1, 3, 6, 9, 11, 14, 15, 18, 21}) {
        SCOPED_TRACE("killed at request " + std::to_string(killAt));
        const fs::path drive = work.path() / ("KILL" + std::to_string(killAt));
        fs::create_directories(drive);
        killThenRerun(drive, killAt, expected, true);
    }
}

TEST_F(IntegrationYouTubeKill, AKilledUpdateRunLeavesAfterARerunWhatOneUpdateRunLeaves) {
    const std::vector<YouTubeStandIn::Video> before = standIn.videos();
    std::vector<YouTubeStandIn::Video> after = before;
    // Renamed and changed, changed under its name, and two new ones.
    after[0].title = "Beach day";
    after[1].seed += "+";
    after[0].seed += "+";
    after[0].updated += 3600;
    after[1].updated += 3600;
    for (const char* id : {"Yt7-new", "Yt8-new"}) {
        YouTubeStandIn::Video added = before[2];
        added.id = id;
        added.title = "New clip";
        added.seed = std::string(id) + "-1";
        added.updated += 7200;
        after.push_back(added);
    }
    auto firstRun = [&](const fs::path& drive) {
        fs::create_directories(drive);
        standIn.setVideos(before);
        return runProgram(args(drive), work.path() / "first.txt");
    };

    const fs::path reference = work.path() / "UPDATED";
    ASSERT_EQ(firstRun(reference), 0) << readAll(work.path() / "first.txt");
    standIn.setVideos(after);
    ASSERT_EQ(runProgram(args(reference), work.path() / "reference.txt"), 0) << readAll(work.path() / "reference.txt");
    const auto expected = youtubeOutcome(reference);
    ASSERT_EQ(expected.count("Beach day.mp4"), 1u);
    ASSERT_EQ(expected.count("New clip.mp4"), 1u);

    // Requests of the update run at which it is killed: the renamed video's
    // download; the changed video's thumbnail, asked for while the renamed
    // one is saved (its new file written, not yet recorded); the changed
    // video's download; the new videos' thumbnails, asked for while the video
    // before each is saved.
    for (const int killAt : {14, 15, 16, 17, 19}) {
        SCOPED_TRACE("update run killed at request " + std::to_string(killAt));
        const fs::path drive = work.path() / ("UPDATE" + std::to_string(killAt));
        ASSERT_EQ(firstRun(drive), 0) << readAll(work.path() / "first.txt");
        standIn.setVideos(after);
        killThenRerun(drive, killAt, expected, false);
    }
}

}  // namespace
