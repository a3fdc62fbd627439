// Kill and rerun: the e2e program is killed (SIGKILL) at fixed requests of a
// slowed first Twitter backup against the stand-in, and of an update run
// with new statuses and a replaced profile picture. The walk commits its
// rows and bookmarks in groups of about a second, so a kill loses at most
// the open group: every status row the killed run committed has its file,
// and the statuses of the lost group, which no committed bookmark passed,
// are fetched again. A plain rerun must then leave every status once, under
// the name its row and entry give, with the bytes an uninterrupted run
// stores, every picture with the served bytes, and no temporary or set-aside
// file.
#include "KillSupport.h"
#include "TwitterE2eSupport.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <set>
#include <thread>

#include <sys/wait.h>

using namespace e2e;

namespace {

class IntegrationTwitterKill : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(twitterConfig(app)));
        pointTwitterAt(app, standIn);
        const auto& o = standIn.options();
        writeAll(work.path() / "services.txt",
                 "service\tTwitter\t\t\t" + o.token + "\t" + o.tokenSecret + "\t" + o.verifier + "\n");
        setenv("STRATOHARBOR_E2E_TIMEOUT", "180", 1);
    }
    std::vector<std::string> args(const fs::path& drive) const {
        return {SH_E2E_PROGRAM, app.path().string(), drive.string(), (work.path() / "services.txt").string()};
    }
    // What a run left that an uninterrupted run decides: status files and
    // pictures by name with their bytes, the Tree entries, the rows.
    std::map<std::string, std::string> outcome(const fs::path& drive) {
        std::map<std::string, std::string> out;
        const fs::path folder = drive / "Stratoharbor" / "Twitter";
        for (const auto& f : filesBelow(folder)) {
            const std::string name = fs::relative(f, folder).string();
            if (name == "Data.xml") {
                const std::string data = readAll(f);
                for (std::size_t at = data.find("<entry id=\""); at != std::string::npos;
                     at = data.find("<entry id=\"", at + 1))
                    out["entry " + data.substr(at + 11, data.find('"', at + 11) - at - 11)] += "+";
            } else if (name != "stats.txt" && name != "index.htm") {
                out[name] = readAll(f);
            }
        }
        Poco::Data::SQLite::Connector::registerConnector();
        for (const auto& f : filesBelow(drive / "Stratoharbor/Settings")) {
            if (f.extension() != ".db" || f.filename().string().find(kTwitterServiceId) == std::string::npos) continue;
            Poco::Data::Session session("SQLite", f.string());
            // A status row's date is the status's; an author's row carries
            // the newest of its statuses' dates.
            std::vector<std::string> ids, names, types, extensions, updated;
            session << "SELECT ItemID, ItemName, ItemType, ImageExtension, ItemUpdatedOn FROM backupmetadata "
                       "WHERE ItemType IN ('Tweet', 'TwitterUserProfile')",
                Poco::Data::Keywords::into(ids), Poco::Data::Keywords::into(names), Poco::Data::Keywords::into(types),
                Poco::Data::Keywords::into(extensions), Poco::Data::Keywords::into(updated), Poco::Data::Keywords::now;
            for (std::size_t i = 0; i < ids.size(); ++i)
                out["row " + ids[i]] += names[i] + "|" + types[i] + "|" + extensions[i] + "|" + updated[i] + ";";
        }
        return out;
    }

    // What differs between two outcomes, one key a line (values cut short).
    static std::string changes(const std::map<std::string, std::string>& expected,
                               const std::map<std::string, std::string>& actual) {
        std::string out;
        const auto cut = [](const std::string& text) { return text.size() > 120 ? text.substr(0, 120) + "..." : text; };
        for (const auto& [key, value] : expected) {
            const auto found = actual.find(key);
            if (found == actual.end())
                out += "missing " + key + "\n";
            else if (found->second != value)
                out += "other " + key + ": " + cut(found->second) + " instead of " + cut(value) + "\n";
        }
        for (const auto& [key, value] : actual)
            if (!expected.count(key)) out += "extra " + key + ": " + cut(value) + "\n";
        return out;
    }

    // Runs on the drive, killed at its killAt-th request (0: not killed);
    // answers the exit code and counts the run's requests.
    int runKilledAt(const fs::path& drive, int killAt, int* requests = nullptr) {
        return runKilledAtRequest(standIn, killAt, args(drive), work.path() / "killed.txt", requests);
    }
    // Every committed status row ("row <id>" of type Tweet) names a status file.
    std::string statusRowsWithoutTheirFile(const fs::path& drive) {
        std::string missing;
        for (const auto& [key, value] : outcome(drive)) {
            if (key.rfind("row ", 0) != 0 || value.find("|Tweet|") == std::string::npos) continue;
            const std::string id = key.substr(4);
            if (!fs::exists(drive / "Stratoharbor" / "Twitter" / (id + ".xml"))) missing += id + ";";
        }
        return missing;
    }
    static void expectNoLeftover(const fs::path& drive) {
        for (const auto& f : filesBelow(drive)) {
            EXPECT_NE(f.extension(), ".part") << f;
            EXPECT_NE(f.extension(), ".partial") << f;
            EXPECT_EQ(f.filename().string().find("_old"), std::string::npos) << f;
        }
    }

    AppCopy app;
    TwitterStandIn standIn{twitterAccount(10, 4)};
    TempDir work;
};

TEST_F(IntegrationTwitterKill, EveryStatusOnceAfterAKillAndARerun) {
    const fs::path reference = work.path() / "REFERENCE";
    fs::create_directories(reference);
    ASSERT_EQ(runProgram(args(reference), work.path() / "reference.txt"), 0) << readAll(work.path() / "reference.txt");
    const auto expected = outcome(reference);
    ASSERT_FALSE(expected.empty());
    for (auto t : {TwitterStandIn::Timeline::User, TwitterStandIn::Timeline::Mentions})
        for (const auto& s : standIn.statuses(t)) ASSERT_EQ(expected.count(s.id + ".xml"), 1u) << s.id;
    EXPECT_EQ(entriesWithoutTheirFile(reference / "Stratoharbor"), "");
    // Names and texts such as ".hidden" and "../../escape" name no file: the
    // stored names are the ids.
    EXPECT_EQ(hiddenNamesBelow(reference / "Stratoharbor"), "");

    // Requests of the first run at which it is killed: the first timeline
    // page, pictures of the first page, and later pages.
    for (const int killAt : {1, 2, 4, 7, 12, 16}) {
        SCOPED_TRACE("killed at request " + std::to_string(killAt));
        const fs::path drive = work.path() / ("KILL" + std::to_string(killAt));
        fs::create_directories(drive);
        EXPECT_EQ(runKilledAt(drive, killAt), -SIGKILL) << readAll(work.path() / "killed.txt");
        EXPECT_EQ(statusRowsWithoutTheirFile(drive), "");
        ASSERT_EQ(runProgram(args(drive), work.path() / "rerun.txt"), 0) << readAll(work.path() / "rerun.txt");
        EXPECT_EQ(changes(expected, outcome(drive)), "");
        expectNoLeftover(drive);
    }
}

TEST_F(IntegrationTwitterKill, EveryStatusOnceAfterAKilledUpdateAndARerun) {
    const fs::path first = work.path() / "FIRST";
    fs::create_directories(first);
    ASSERT_EQ(runProgram(args(first), work.path() / "first.txt"), 0) << readAll(work.path() / "first.txt");
    // New statuses on both timelines, and an author whose picture is now of
    // another type: the update replaces the stored picture.
    standIn.addStatuses(TwitterStandIn::Timeline::User, 3);
    standIn.addStatuses(TwitterStandIn::Timeline::Mentions, 2);
    const std::string author = standIn.statuses(TwitterStandIn::Timeline::User).front().userId;
    standIn.setPictureKind(author, "gif");

    const fs::path reference = work.path() / "UPDATED";
    fs::copy(first, reference, fs::copy_options::recursive);
    int total = 0;
    ASSERT_EQ(runKilledAt(reference, 0, &total), 0) << readAll(work.path() / "killed.txt");
    const auto expected = outcome(reference);
    ASSERT_NE(outcome(first), expected) << "the update run changed nothing";
    ASSERT_GE(total, 4);

    for (const int killAt : {total / 3, (2 * total) / 3}) {
        SCOPED_TRACE("update killed at request " + std::to_string(killAt) + " of " + std::to_string(total));
        const fs::path drive = work.path() / ("UPDATE" + std::to_string(killAt));
        fs::copy(first, drive, fs::copy_options::recursive);
        EXPECT_EQ(runKilledAt(drive, killAt), -SIGKILL) << readAll(work.path() / "killed.txt");
        EXPECT_EQ(statusRowsWithoutTheirFile(drive), "");
        ASSERT_EQ(runProgram(args(drive), work.path() / "rerun.txt"), 0) << readAll(work.path() / "rerun.txt");
        EXPECT_EQ(changes(expected, outcome(drive)), "");
        expectNoLeftover(drive);
        fs::remove_all(drive);
    }
}

}  // namespace
