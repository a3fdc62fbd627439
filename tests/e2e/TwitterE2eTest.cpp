// Whole Twitter backups: the e2e program (host engine, the real Twitter
// module from a copy of the application folder) against the loopback
// stand-in, onto temp-folder drives.
#include "NetworkCheckPage.h"
#include "TwitterE2eSupport.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>

using namespace e2e;

namespace {

class IntegrationTwitterE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(twitterConfig(app))) << "the Twitter bundle is not in the built application folder";
        pointTwitterAt(app, standIn);
        fs::create_directories(drive);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "180", 1);
    }

    RunResult run(const std::string& devicePassword = {}) {
        const auto& o = standIn.options();
        std::string text = "# one Twitter account\n";
        if (!devicePassword.empty()) text += "protected\t" + devicePassword + "\n";
        text += "service\tTwitter\t\t\t" + o.token + "\t" + o.tokenSecret + "\t" + o.verifier + "\n";
        writeAll(work.path() / "services.txt", text);
        RunResult result;
        result.exitCode =
            runProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), (work.path() / "services.txt").string()},
                       work.path() / "out.txt");
        result.output = readAll(work.path() / "out.txt");
        return result;
    }
    fs::path folder() const { return drive / "Stratoharbor" / "Twitter"; }

    std::set<std::string> servedIds() const {
        std::set<std::string> ids;
        for (auto t : {TwitterStandIn::Timeline::User, TwitterStandIn::Timeline::Mentions})
            for (const auto& s : standIn.statuses(t)) ids.insert(s.id);
        return ids;
    }
    std::set<std::string> storedIds() const {
        std::set<std::string> ids;
        for (const auto& f : filesBelow(folder()))
            if (f.parent_path() == folder() && f.extension() == ".xml" && f.filename() != "Data.xml")
                ids.insert(f.stem().string());
        return ids;
    }
    // ItemID of every row of a type.
    std::vector<std::string> rows(const std::string& type) {
        Poco::Data::SQLite::Connector::registerConnector();
        std::vector<std::string> ids;
        std::string bound = type;
        std::string file;
        for (const auto& f : filesBelow(drive / "Stratoharbor/Settings"))
            if (f.extension() == ".db" && f.filename().string().find(kTwitterServiceId) != std::string::npos)
                file = f.string();
        if (file.empty()) return ids;
        Poco::Data::Session session("SQLite", file);
        session << "SELECT ItemID FROM backupmetadata WHERE ItemType = ?", Poco::Data::Keywords::into(ids),
            Poco::Data::Keywords::use(bound), Poco::Data::Keywords::now;
        return ids;
    }

    AppCopy app;
    TwitterStandIn standIn{twitterAccount(8, 4)};
    TempDir work;
    fs::path drive = work.path() / "TWDRIVE";
};

TEST_F(IntegrationTwitterE2e, FirstRunThenOnlyWhatIsNew) {
    RunResult first = run();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("status=1"), std::string::npos) << first.output;
    EXPECT_EQ(storedIds(), servedIds());
    const std::string data = readAll(folder() / "Data.xml");
    for (const auto& id : servedIds())
        EXPECT_NE(data.find("<entry id=\"" + id + "\" template=\"Tree\""), std::string::npos) << id;
    EXPECT_NE(data.find("Grüße & <tags> \"quoted\""), std::string::npos);
    EXPECT_NE(data.find(standIn.origin() + "/landing/page"), std::string::npos) << "the link was expanded";
    EXPECT_TRUE(fs::exists(folder() / "stats.txt"));
    const auto pictures = filesBelow(folder() / "Resources");
    EXPECT_EQ(pictures.size(), 4u);  // three authors and the retweeted one
    for (const auto& p : pictures) {
        const std::string user = p.stem().string();
        EXPECT_EQ(readAll(p), standIn.pictureBody(user)) << p;
    }
    EXPECT_EQ(rows("Tweet").size(), servedIds().size());
    EXPECT_EQ(rows("TwitterMaxID").size(), 1u);
    EXPECT_EQ(rows("TwitterSinceIDMentions").size(), 1u);

    standIn.addStatuses(TwitterStandIn::Timeline::User, 250, true);
    // An author's picture changes kind between the runs.
    standIn.setPictureKind("5000", "gif");
    standIn.clearRequests();
    RunResult second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(storedIds(), servedIds());
    const auto tweetRows = rows("Tweet");
    EXPECT_EQ(tweetRows.size(), servedIds().size());
    EXPECT_EQ(std::set<std::string>(tweetRows.begin(), tweetRows.end()).size(), tweetRows.size()) << "no duplicates";
    EXPECT_EQ(readAll(folder() / "Resources" / "5000.gif"), standIn.pictureBody("5000"));
    EXPECT_FALSE(fs::exists(folder() / "Resources" / "5000.png"));
    EXPECT_NE(readAll(folder() / "Data.xml").find("Resources/5000.gif"), std::string::npos);
}

TEST_F(IntegrationTwitterE2e, ProtectedDriveKeepsEveryStatus) {
    RunResult first = run("drive pass");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(rows("Tweet").size(), servedIds().size());
    RunResult second = run("drive pass");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(rows("Tweet").size(), servedIds().size());
}

// A link whose host no name server knows: every status is stored with the
// link as posted, and the run fails saying which link of which status.
TEST_F(IntegrationTwitterE2e, LinkThatCannotBeFollowedFailsTheRunNamingItAndItsStatus) {
    const StateFolder state(work.path() / "state");
    const std::string link = "http://no-such-host.invalid/story";
    const std::string id = standIn.addStatusWithText(TwitterStandIn::Timeline::User, "read " + link + " today");
    RunResult result = run();
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("status=2 detail=511"), std::string::npos) << result.output;
    EXPECT_EQ(storedIds(), servedIds());
    EXPECT_NE(readAll(folder() / (id + ".xml")).find("read " + link + " today"), std::string::npos);
    const std::string log = state.errorLog();
    EXPECT_NE(log.find("Backup Info 511 : The link " + link + " in status " + id), std::string::npos) << log;
}

// A picture the service keeps refusing fails the run; a later run, in which
// its author posts nothing new, stores it where the statuses' entries look.
TEST_F(IntegrationTwitterE2e, PictureThatFailedComesOnALaterRun) {
    const StateFolder state(work.path() / "state");
    const NetworkCheckPage network;
    network.pointAt(app);
    const std::string author = "5001";
    standIn.setPictureStatus(author, 404);
    RunResult first = run();
    EXPECT_NE(first.output.find("status=2 detail=511"), std::string::npos) << first.output;
    EXPECT_EQ(storedIds(), servedIds());
    EXPECT_FALSE(fs::exists(folder() / "Resources" / (author + ".jpg")));
    EXPECT_NE(state.errorLog().find("Backup Info 511 : "), std::string::npos) << state.errorLog();

    standIn.setPictureStatus(author, 200);
    RunResult second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("status=1"), std::string::npos) << second.output;
    EXPECT_EQ(readAll(folder() / "Resources" / (author + ".jpg")), standIn.pictureBody(author));
    EXPECT_NE(readAll(folder() / "Data.xml").find("Resources/" + author + ".jpg"), std::string::npos);
    EXPECT_EQ(entriesWithoutTheirFile(drive / "Stratoharbor"), "");
}

// Old statuses show authors' default pictures on hosts that are gone. While
// the network check answers, a picture on a host that does not resolve and
// one on a port that refuses are those pictures' failures: every status is
// stored (mentions too), the run ends as an item failure naming the author
// and the host, the next run asks at the same addresses again, and a newer
// status that gives a live address brings the pictures.
TEST_F(IntegrationTwitterE2e, PicturesOnHostsThatAreGoneFailAloneAndComeFromANewerStatus) {
    const StateFolder state(work.path() / "state");
    const NetworkCheckPage network;
    network.pointAt(app);
    standIn.setDeadPicture("5001", DeadLink::Unresolvable);
    standIn.setDeadPicture("5002", DeadLink::Refused);
    // The author (with the screen name the status gives, when one does) and
    // the host.
    const auto namesADeadPicture = [](const std::string& text) {
        const auto names = [&text](const std::string& user, const std::string& rest) {
            return text.find("The profile picture of user " + user) != std::string::npos &&
                   text.find(rest) != std::string::npos;
        };
        return names("5001", " from " + std::string(dead_links::kUnresolvableHost) + ": its host does not resolve") ||
               names("5002", " from " + dead_links::hostOf(DeadLink::Refused) + ": the connection was refused");
    };

    const RunResult first = run();
    EXPECT_NE(first.output.find("status=2 detail=511"), std::string::npos) << first.output;
    EXPECT_EQ(storedIds(), servedIds());
    EXPECT_EQ(readAll(folder() / "Resources" / "5000.png"), standIn.pictureBody("5000"));
    EXPECT_TRUE(namesADeadPicture(state.errorLog())) << state.errorLog();
    EXPECT_EQ(state.errorLog().find("Backup Info 357"), std::string::npos) << state.errorLog();

    // Nothing new: asked for at the addresses the statuses gave, in vain.
    const RunResult second = run();
    EXPECT_NE(second.output.find("status=2 detail=511"), std::string::npos) << second.output;
    const std::string log = state.errorLog();
    const std::string lastRun = log.substr(log.rfind("Backup Info"));
    EXPECT_TRUE(namesADeadPicture(lastRun)) << log;

    standIn.setDeadPicture("5001", DeadLink::None);
    standIn.setDeadPicture("5002", DeadLink::None);
    standIn.addStatuses(TwitterStandIn::Timeline::User, 3);
    const RunResult third = run();
    ASSERT_EQ(third.exitCode, 0) << third.output << state.errorLog();
    EXPECT_EQ(storedIds(), servedIds());
    EXPECT_EQ(readAll(folder() / "Resources" / "5001.gif"), standIn.pictureBody("5001"));
    EXPECT_EQ(readAll(folder() / "Resources" / "5002.jpg"), standIn.pictureBody("5002"));
    EXPECT_EQ(entriesWithoutTheirFile(drive / "Stratoharbor"), "");
}

// A picture that failed because it moved (the usual reason for a 404) is
// asked for at the address the author's newest status gives, and the run that
// stores it from there succeeds.
TEST_F(IntegrationTwitterE2e, APictureThatMovedIsFetchedWhereTheNewestStatusPutsIt) {
    const NetworkCheckPage network;
    network.pointAt(app);
    standIn.setPictureStatus("5001", 404);
    const RunResult first = run();
    EXPECT_NE(first.output.find("status=2 detail=511"), std::string::npos) << first.output;
    EXPECT_FALSE(fs::exists(folder() / "Resources" / "5001.jpg"));

    standIn.setPictureStatus("5001", 200);
    standIn.movePicture("5001");
    standIn.addStatuses(TwitterStandIn::Timeline::User, 3);
    const RunResult second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("status=1"), std::string::npos) << second.output;
    // Stored under its own kind, as a picture that changes kind is.
    EXPECT_EQ(readAll(folder() / "Resources" / "5001.gif"), standIn.pictureBody("5001"));
    EXPECT_EQ(entriesWithoutTheirFile(drive / "Stratoharbor"), "");

    // The address it moved away from is not asked again.
    standIn.clearRequests();
    const RunResult third = run();
    ASSERT_EQ(third.exitCode, 0) << third.output;
    for (const auto& request : standIn.requests()) EXPECT_NE(request.path, "/pic/5001");
}

TEST_F(IntegrationTwitterE2e, RejectedTokenEndsWith511AndNoMentionsRequest) {
    standIn.setFail401(2);
    RunResult result = run();
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("status=2 detail=511"), std::string::npos) << result.output;
    EXPECT_TRUE(standIn.timelineRequests(TwitterStandIn::Timeline::Mentions).empty());
    EXPECT_TRUE(rows("Tweet").empty());
}

}  // namespace
