// Kill and rerun: the e2e program is killed (SIGKILL) at fixed points of a
// slowed first backup against the Picasa stand-in, whose first album carries
// untidy titles (in a media answer, or as a catalogue rewrite of Data.xml or
// a page begins); a plain rerun must then leave the drive exactly as one
// uninterrupted run does: the same files with the same bytes, the same rows,
// no temporary file and no leftover.
#include "KillSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace e2e;

namespace {

PicasaStandIn::Options untidyAccount() {
    PicasaStandIn::Options o;
    o.albums = 2;
    o.photosPerAlbum = 6;
    o.pageSize = 4;
    o.untidyTitles = true;
    o.bodyBytes = 20000;  // five pieces of 4 KiB
    o.mediaPause = std::chrono::milliseconds(3);
    return o;
}

// Where a first run is killed: before a piece of a media answer (the answer
// and the share of its body), or as the n-th rewrite of a catalogue file
// (Data.xml or a page, plain or encoded) below the drive begins.
struct KillPoint {
    int answer = 0;
    double fraction = 0;
    int rewrite = 0;  // 1 for the first rewrite; 0 for a media point

    static KillPoint media(int answer, double fraction) { return {answer, fraction, 0}; }
    static KillPoint catalogueRewrite(int n) { return {0, 0, n}; }
    std::string describe() const {
        if (rewrite > 0) return "killed as catalogue rewrite " + std::to_string(rewrite) + " began";
        return "killed at media answer " + std::to_string(answer) + ", " +
               std::to_string(static_cast<int>(fraction * 100)) + "% of its body";
    }
};

// A catalogue rewrite writes its file under a temporary name in the same
// folder (".<name>.<12 hex>.tmp") before it is renamed into place.
bool isCatalogueTemporary(const std::string& name) {
    return name.size() > 4 && name.front() == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
           (name.find(".xml.") != std::string::npos || name.find(".htm.") != std::string::npos);
}

class IntegrationPicasaKill : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.hasPicasa()) << "the Picasa bundle is not in the built application folder";
        std::signal(SIGPIPE, SIG_IGN);  // the killed program's connections go away mid-body
        standIn = std::make_unique<PicasaStandIn>(account);
        standIn->start();
        app.pointAt(*standIn);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "60", 1);
    }

    fs::path servicesFile(const std::string& devicePassword) {
        const fs::path services = work / "services.txt";
        std::string text;
        if (!devicePassword.empty()) text += "protected\t" + devicePassword + "\n";
        text += "service\tPicasa\t" + account.accountId + "\t" + account.password + "\n";
        writeAll(services, text);
        return services;
    }

    // One run on the drive; with killAt, SIGKILL when the stand-in is about
    // to send piece `sent >= size * fraction` of media answer killAt.answer,
    // or when the killAt.rewrite-th catalogue rewrite begins.
    int runOn(const fs::path& drive, const std::string& devicePassword,
              std::optional<KillPoint> killAt = std::nullopt) {
        fs::create_directories(drive);
        // Shared with the stand-in's threads, which may still hold the hook
        // after this run is over.
        auto kill = std::make_shared<KillSwitch>();
        std::unique_ptr<CreationWatcher> watcher;
        if (killAt && killAt->rewrite > 0) {
            watcher = std::make_unique<CreationWatcher>(drive, killAt->rewrite, isCatalogueTemporary,
                                                        [kill] { kill->now(); });
        }
        if (killAt && killAt->rewrite == 0) {
            standIn->setMediaProgress([kill, point = *killAt](int answer, std::size_t sent, std::size_t size) {
                // Before the piece that holds that share of the body (the
                // first and only piece of a small thumbnail or cover).
                if (answer == point.answer && sent + 4096 > static_cast<std::size_t>(size * point.fraction))
                    kill->now();
            });
        } else {
            standIn->setMediaProgress({});
        }
        const pid_t child =
            startProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), servicesFile(devicePassword).string()},
                         work / "e2e-output.txt");
        kill->child = child;
        const int code = waitFor(child);
        watcher.reset();
        standIn->setMediaProgress({});
        lastOutput = readAll(work / "e2e-output.txt");
        if (killAt && !kill->done)
            ADD_FAILURE() << "the run ended before it was " << killAt->describe() << ":\n" << lastOutput;
        return code;
    }

    // Kills a first run at each point, reruns plainly and compares the drive
    // with one uninterrupted run.
    void killAndRerun(const std::vector<KillPoint>& points, const std::string& devicePassword) {
        const fs::path reference = work / "reference";
        ASSERT_EQ(runOn(reference, devicePassword), 0) << lastOutput;
        const DriveState expected = stateOf(reference);
        ASSERT_FALSE(expected.files.empty());
        ASSERT_FALSE(expected.rows.empty());
        ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
        // Untidy titles: every entry names its file as it was written.
        if (devicePassword.empty()) {
            EXPECT_EQ(entriesWithoutTheirFile(reference / "Stratoharbor"), "");
        }
        int n = 0;
        for (const auto& point : points) {
            SCOPED_TRACE(point.describe());
            const fs::path drive = work / ("drive" + std::to_string(++n));
            EXPECT_EQ(runOn(drive, devicePassword, point), -SIGKILL) << lastOutput;
            const int rerun = runOn(drive, devicePassword);
            EXPECT_EQ(rerun, 0) << lastOutput;
            EXPECT_EQ(differences(expected, stateOf(drive)), "");
            fs::remove_all(drive);
        }
    }

    // The same for an update run: after a first run, a photo of the first
    // album changes and the second album gains one; the update run is killed
    // and rerun on copies of the first run's drive.
    void killUpdateAndRerun(const std::vector<KillPoint>& points) {
        const fs::path first = work / "first";
        ASSERT_EQ(runOn(first, ""), 0) << lastOutput;
        const auto albums = standIn->albums();
        standIn->changeItem(albums[0].id, albums[0].items[1].id);
        PicasaStandIn::Item added = albums[1].items[0];
        added.id += "9";
        added.title = "added later.JPG";
        standIn->addItem(albums[1].id, added);

        const fs::path reference = work / "reference";
        fs::copy(first, reference, fs::copy_options::recursive);
        ASSERT_EQ(runOn(reference, ""), 0) << lastOutput;
        const DriveState expected = stateOf(reference);
        ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
        ASSERT_NE(differences(stateOf(first), expected), "") << "the update run changed nothing";
        int n = 0;
        for (const auto& point : points) {
            SCOPED_TRACE("update " + point.describe());
            const fs::path drive = work / ("update" + std::to_string(++n));
            fs::copy(first, drive, fs::copy_options::recursive);
            EXPECT_EQ(runOn(drive, "", point), -SIGKILL) << lastOutput;
            EXPECT_EQ(runOn(drive, ""), 0) << lastOutput;
            EXPECT_EQ(differences(expected, stateOf(drive)), "");
            fs::remove_all(drive);
        }
    }

    // After a first run the first album is renamed at the service and gains
    // a photo; the update run is killed as the album's folder rename returns,
    // before the rows follow it, and rerun on a copy of the first run's drive.
    void killRenameAndRerun(const std::string& devicePassword) {
        const fs::path first = work / "first";
        ASSERT_EQ(runOn(first, devicePassword), 0) << lastOutput;
        const auto albums = standIn->albums();
        standIn->renameAlbum(albums[0].id, "Renamed album");
        PicasaStandIn::Item added = albums[0].items[0];
        added.id += "9";
        added.title = "added after the rename.jpg";
        standIn->addItem(albums[0].id, added);

        const fs::path reference = work / "reference";
        fs::copy(first, reference, fs::copy_options::recursive);
        ASSERT_EQ(runOn(reference, devicePassword), 0) << lastOutput;
        const DriveState expected = stateOf(reference);
        ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
        ASSERT_NE(differences(stateOf(first), expected), "") << "the update run changed nothing";

        const fs::path drive = work / "renamed";
        fs::copy(first, drive, fs::copy_options::recursive);
        {
            const KillAfterFolderRename kill(1);
            EXPECT_EQ(runOn(drive, devicePassword), -SIGKILL) << lastOutput;
        }
        if (devicePassword.empty()) {
            // Killed where it was meant to be: the folder moved, its rows not.
            const fs::path service = drive / "Stratoharbor" / "Picasa";
            EXPECT_TRUE(fs::is_directory(service / "Renamed album"));
            EXPECT_FALSE(fs::exists(service / albums[0].title));
            EXPECT_EQ(rowsNaming(drive, "Renamed album"), 0);
        }
        EXPECT_EQ(runOn(drive, devicePassword), 0) << lastOutput;
        EXPECT_EQ(differences(expected, stateOf(drive)), "");
    }

    // Rows of the drive's item databases holding the text in a column.
    static int rowsNaming(const fs::path& drive, const std::string& text) {
        int n = 0;
        for (const auto& row : stateOf(drive).rows) n += row.find("|" + text + "|") != std::string::npos ? 1 : 0;
        return n;
    }

    PicasaStandIn::Options account = untidyAccount();
    AppCopy app;
    TempDir work;
    std::unique_ptr<PicasaStandIn> standIn;
    std::string lastOutput;
};

// Points in the first album (untidy titles: without an extension, upper-case
// extension, names differing only in case, non-ASCII, over-long) and in the
// second: at the start of a body, half-way through a photo, and in a
// thumbnail. Odd answers after the cover are photos, even ones thumbnails.
TEST_F(IntegrationPicasaKill, RerunAfterAKillLeavesTheDriveAsOneUninterruptedRun) {
    killAndRerun(
        {KillPoint::media(2, 0.5), KillPoint::media(3, 0.0), KillPoint::media(4, 0.5), KillPoint::media(6, 0.5),
         KillPoint::media(10, 0.5), KillPoint::media(12, 0.0), KillPoint::media(15, 0.5)},
        "");
}

TEST_F(IntegrationPicasaKill, RerunAfterAKillOnAProtectedDrive) {
    killAndRerun({KillPoint::media(2, 0.5), KillPoint::media(6, 0.5), KillPoint::media(11, 0.0)}, "drive password 1");
}

// Kills as a rewrite of Data.xml or a page begins (an uninterrupted run of
// this account makes at least 8: the folders due are written out together,
// once a second and at the end): the first (the first album's catalogue,
// mid-run), the next file of that batch, and the rewrites at the end of the
// run, the last one included.
TEST_F(IntegrationPicasaKill, RerunAfterAKillDuringACatalogueRewrite) {
    killAndRerun({KillPoint::catalogueRewrite(1), KillPoint::catalogueRewrite(2), KillPoint::catalogueRewrite(4),
                  KillPoint::catalogueRewrite(6), KillPoint::catalogueRewrite(7), KillPoint::catalogueRewrite(8)},
                 "");
}

TEST_F(IntegrationPicasaKill, RerunAfterAKillDuringACatalogueRewriteOnAProtectedDrive) {
    killAndRerun({KillPoint::catalogueRewrite(1), KillPoint::catalogueRewrite(3), KillPoint::catalogueRewrite(8)},
                 "drive password 1");
}

// Answers of the update run: each album's cover, then the changed photo of
// the first album and the added one of the second, each with its thumbnail.
TEST_F(IntegrationPicasaKill, RerunAfterAKilledUpdateLeavesTheDriveAsOneUninterruptedUpdate) {
    killUpdateAndRerun({KillPoint::media(2, 0.5), KillPoint::media(3, 0.0), KillPoint::media(5, 0.5)});
}

// Killed between an album's folder rename and its rows (the album renamed
// at the service, a photo added to it): the rerun finishes the rename, and
// the drive ends as after one uninterrupted update.
TEST_F(IntegrationPicasaKill, RerunAfterAKillBetweenAnAlbumsFolderRenameAndItsRows) { killRenameAndRerun(""); }

TEST_F(IntegrationPicasaKill, RerunAfterAKillBetweenAnAlbumsFolderRenameAndItsRowsOnAProtectedDrive) {
    killRenameAndRerun("drive password 1");
}

}  // namespace
