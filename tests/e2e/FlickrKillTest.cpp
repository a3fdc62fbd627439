// Kill and rerun: the e2e program is killed (SIGKILL) at fixed points of a
// slowed first Flickr backup whose first set carries untidy titles and whose
// second set is titled ".."; a plain rerun must leave the drive as one
// uninterrupted run does: every item once, under the name its row and entry
// give, with the served bytes, the same rows, and no temporary file.
#include "FlickrE2eSupport.h"
#include "KillSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace e2e;

namespace {

// A set's row records when it was made: that time differs between runs.
bool runTime(const Poco::Data::RecordSet& set, std::size_t row, const std::string& column) {
    return set.value("ItemType", row).convert<std::string>() == "FlickrFolder" &&
           (column == "ItemCreatedOn" || column == "ItemUpdatedOn");
}

class IntegrationFlickrKill : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hasFlickr(app)) << "the Flickr bundle is not in the built application folder";
        std::signal(SIGPIPE, SIG_IGN);
        FlickrStandIn::Options options;
        options.sets = 2;
        options.itemsPerSet = 7;
        options.untidyTitles = true;
        options.looseItems = 3;
        options.loosePageSize = 2;
        options.bodyBytes = 20000;  // five pieces of 4 KiB
        options.mediaPause = std::chrono::milliseconds(3);
        standIn = std::make_unique<FlickrStandIn>(options);
        standIn->start();
        pointFlickrAt(app, *standIn);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "60", 1);
    }

    // One run; with a kill point (media answer, share of its body), SIGKILL
    // before the piece of that answer that holds the share.
    int runOn(const fs::path& drive, const std::string& devicePassword, int killAnswer = 0, double fraction = 0) {
        fs::create_directories(drive);
        auto kill = std::make_shared<KillSwitch>();
        standIn->setStopAfterMediaRequests(-1);  // counts answers from 1 again
        if (killAnswer > 0) {
            standIn->setMediaProgress([kill, killAnswer, fraction](int answer, std::size_t sent, std::size_t size) {
                if (answer == killAnswer && sent + 4096 > static_cast<std::size_t>(size * fraction)) kill->now();
            });
        } else {
            standIn->setMediaProgress({});
        }
        const fs::path services = work.path() / "services.txt";
        std::string text;
        if (!devicePassword.empty()) text += "protected\t" + devicePassword + "\n";
        text += "service\tFlickr\tstand.in.user\t" + standIn->options().token + "\tOAuth\n";
        writeAll(services, text);
        const pid_t child = startProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()},
                                         work.path() / "e2e-output.txt");
        kill->child = child;
        const int code = waitFor(child);
        standIn->setMediaProgress({});
        lastOutput = readAll(work.path() / "e2e-output.txt");
        if (killAnswer > 0 && !kill->done) ADD_FAILURE() << "the run ended before its kill point:\n" << lastOutput;
        return code;
    }

    void killAndRerun(const std::vector<std::pair<int, double>>& points, const std::string& devicePassword) {
        const fs::path reference = work.path() / "reference";
        ASSERT_EQ(runOn(reference, devicePassword), 0) << lastOutput;
        const DriveState expected = stateOf(reference, runTime);
        ASSERT_FALSE(expected.files.empty());
        ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
        // Untidy titles: every entry names its file as it was written, and
        // no title names a hidden file.
        if (devicePassword.empty()) {
            EXPECT_EQ(entriesWithoutTheirFile(reference / "Stratoharbor"), "");
            EXPECT_EQ(hiddenNamesBelow(reference / "Stratoharbor"), "");
        }
        int n = 0;
        for (const auto& [answer, fraction] : points) {
            SCOPED_TRACE("killed at media answer " + std::to_string(answer) + ", " +
                         std::to_string(static_cast<int>(fraction * 100)) + "%");
            const fs::path drive = work.path() / ("drive" + std::to_string(++n));
            EXPECT_EQ(runOn(drive, devicePassword, answer, fraction), -SIGKILL) << lastOutput;
            EXPECT_EQ(runOn(drive, devicePassword), 0) << lastOutput;
            EXPECT_EQ(differences(expected, stateOf(drive, runTime)), "");
            fs::remove_all(drive);
        }
    }

    // The same for an update run: after a first run, an item of each set and
    // one in no set change (one of them to another type) and the second set
    // gains an item; the update run is killed and rerun on copies of the
    // first run's drive.
    void killUpdateAndRerun(const std::vector<std::pair<int, double>>& points) {
        const fs::path first = work.path() / "first";
        ASSERT_EQ(runOn(first, ""), 0) << lastOutput;
        auto sets = standIn->sets();
        FlickrStandIn::Item added = sets[1].items[0];
        added.id += "9";
        added.title = "added later";
        added.uploaded = added.updated = added.updated + 7200;
        sets[1].items.push_back(added);
        standIn->setSets(sets);
        standIn->changeItem(sets[0].id, sets[0].items[1].id);
        standIn->changeItemType(sets[1].id, sets[1].items[0].id, "png");
        standIn->changeItem("", standIn->looseItems()[0].id);

        const fs::path reference = work.path() / "reference";
        fs::copy(first, reference, fs::copy_options::recursive);
        ASSERT_EQ(runOn(reference, ""), 0) << lastOutput;
        const DriveState expected = stateOf(reference, runTime);
        ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
        ASSERT_NE(differences(stateOf(first, runTime), expected), "") << "the update run changed nothing";
        int n = 0;
        for (const auto& [answer, fraction] : points) {
            SCOPED_TRACE("update killed at media answer " + std::to_string(answer) + ", " +
                         std::to_string(static_cast<int>(fraction * 100)) + "%");
            const fs::path drive = work.path() / ("update" + std::to_string(++n));
            fs::copy(first, drive, fs::copy_options::recursive);
            EXPECT_EQ(runOn(drive, "", answer, fraction), -SIGKILL) << lastOutput;
            EXPECT_EQ(runOn(drive, ""), 0) << lastOutput;
            EXPECT_EQ(differences(expected, stateOf(drive, runTime)), "");
            fs::remove_all(drive);
        }
    }

    // After a first run the first set is renamed at the service and gains an
    // item; the update run is killed as the set's folder rename returns,
    // before the rows follow it, and rerun on a copy of the first run's drive.
    void killRenameAndRerun(const std::string& devicePassword) {
        const fs::path first = work.path() / "first";
        ASSERT_EQ(runOn(first, devicePassword), 0) << lastOutput;
        auto sets = standIn->sets();
        const std::string oldTitle = sets[0].title;
        sets[0].title = "Renamed set";
        FlickrStandIn::Item added = sets[0].items[0];
        added.id += "9";
        added.title = "added after the rename";
        added.uploaded = added.updated = added.updated + 7200;
        sets[0].items.push_back(added);
        standIn->setSets(sets);

        const fs::path reference = work.path() / "reference";
        fs::copy(first, reference, fs::copy_options::recursive);
        ASSERT_EQ(runOn(reference, devicePassword), 0) << lastOutput;
        const DriveState expected = stateOf(reference, runTime);
        ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
        ASSERT_NE(differences(stateOf(first, runTime), expected), "") << "the update run changed nothing";

        const fs::path drive = work.path() / "renamed";
        fs::copy(first, drive, fs::copy_options::recursive);
        {
            const KillAfterFolderRename kill(1);
            EXPECT_EQ(runOn(drive, devicePassword), -SIGKILL) << lastOutput;
        }
        if (devicePassword.empty()) {
            // Killed where it was meant to be: the folder moved, its rows not.
            const fs::path service = drive / "Stratoharbor" / "Flickr";
            EXPECT_TRUE(fs::is_directory(service / "Renamed set"));
            EXPECT_FALSE(fs::exists(service / oldTitle));
            int naming = 0;
            for (const auto& row : stateOf(drive).rows) naming += row.find("|Renamed set|") != std::string::npos;
            EXPECT_EQ(naming, 0);
        }
        EXPECT_EQ(runOn(drive, devicePassword), 0) << lastOutput;
        EXPECT_EQ(differences(expected, stateOf(drive, runTime)), "");
        if (devicePassword.empty()) {
            EXPECT_EQ(entriesWithoutTheirFile(drive / "Stratoharbor"), "");
        }
    }

    AppCopy app;
    TempDir work;
    std::unique_ptr<FlickrStandIn> standIn;
    std::string lastOutput;
};

// Answers alternate media and thumbnail, item by item: points in the first
// (untidy) set, at the start of a body, half-way through one, in a
// thumbnail, in the second set and in the items in no set.
TEST_F(IntegrationFlickrKill, RerunAfterAKillLeavesTheDriveAsOneUninterruptedRun) {
    killAndRerun({{1, 0.5}, {2, 0.0}, {3, 0.0}, {6, 0.5}, {9, 0.5}, {16, 0.0}, {24, 0.5}, {30, 0.5}}, "");
}

TEST_F(IntegrationFlickrKill, RerunAfterAKillOnAProtectedDrive) {
    killAndRerun({{1, 0.5}, {4, 0.0}, {17, 0.5}}, "drive password 1");
}

// Answers of the update run: the changed item of the first set, the new and
// the retyped item of the second, the changed item in no set.
TEST_F(IntegrationFlickrKill, RerunAfterAKilledUpdateLeavesTheDriveAsOneUninterruptedUpdate) {
    killUpdateAndRerun({{1, 0.5}, {3, 0.0}, {6, 0.5}});
}

// Killed between a set's folder rename and its rows (the set renamed at the
// service, an item added to it): the rerun finishes the rename, and the
// drive ends as after one uninterrupted update.
TEST_F(IntegrationFlickrKill, RerunAfterAKillBetweenASetsFolderRenameAndItsRows) { killRenameAndRerun(""); }

TEST_F(IntegrationFlickrKill, RerunAfterAKillBetweenASetsFolderRenameAndItsRowsOnAProtectedDrive) {
    killRenameAndRerun("drive password 1");
}

}  // namespace
