// Kill and rerun: the e2e program is killed (SIGKILL) at fixed points of a
// slowed first backup against the Picasa stand-in, whose first album carries
// untidy titles; a plain rerun must then leave the drive exactly as one
// uninterrupted run does: the same files with the same bytes, the same rows,
// no temporary file and no leftover.
#include "E2eSupport.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Starts the program with its output in outFile; answers its process id.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& outFile) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(out);
        }
        ::close_range(3, ~0U, 0);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the process: its exit code, or -signal when a signal ended it.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// What a drive holds, for comparison: every file below the product folder
// with its bytes, and the rows of every item database. Left out is only what
// differs between two uninterrupted runs on fresh drives: the settings folder
// (its settings carry the time of the run, its databases are compared by
// their rows) and stats.txt (it counts what each run wrote).
struct DriveState {
    std::map<std::string, std::string> files;
    std::vector<std::string> rows;
    std::vector<std::string> temporaries;
};

DriveState stateOf(const fs::path& drive) {
    DriveState state;
    const fs::path product = drive / "Stratoharbor";
    for (const auto& file : filesBelow(product)) {
        const std::string name = file.filename().string();
        if (name.find(".sh-tmp-") != std::string::npos ||
            (name.size() > 4 && name.rfind(".tmp") == name.size() - 4))
            state.temporaries.push_back(fs::relative(file, product).string());
        const std::string rel = fs::relative(file, product).string();
        if (rel.rfind("Settings/", 0) == 0 || name == "stats.txt") continue;
        state.files[rel] = readAll(file);
    }
    Poco::Data::SQLite::Connector::registerConnector();
    for (const auto& file : filesBelow(product / "Settings")) {
        if (file.extension() != ".db") continue;
        Poco::Data::Session session("SQLite", file.string());
        Poco::Data::Statement select(session);
        select << "SELECT * FROM backupmetadata ORDER BY ItemID";
        select.execute();
        Poco::Data::RecordSet set(select);
        for (std::size_t row = 0; row < set.rowCount(); ++row) {
            std::string text = file.filename().string() + ":";
            for (std::size_t column = 0; column < set.columnCount(); ++column)
                text += "|" + set.value(column, row).convert<std::string>();
            state.rows.push_back(text);
        }
    }
    return state;
}

// The differences, one line each (at most a screenful).
std::string differences(const DriveState& expected, const DriveState& actual) {
    std::string out;
    auto note = [&out](const std::string& line) {
        if (out.size() < 4000) out += line + "\n";
    };
    for (const auto& [name, bytes] : expected.files) {
        auto it = actual.files.find(name);
        if (it == actual.files.end())
            note("missing: " + name);
        else if (it->second != bytes)
            note("other bytes: " + name + " (" + std::to_string(it->second.size()) + " of " +
                 std::to_string(bytes.size()) + ")" +
                 (name.find("Data.xml") != std::string::npos ? "\n" + it->second + "\nexpected:\n" + bytes : ""));
    }
    for (const auto& [name, bytes] : actual.files)
        if (!expected.files.count(name)) note("extra: " + name + " (" + std::to_string(bytes.size()) + ")");
    if (expected.rows != actual.rows) {
        for (const auto& row : expected.rows)
            if (std::find(actual.rows.begin(), actual.rows.end(), row) == actual.rows.end()) note("row missing: " + row);
        for (const auto& row : actual.rows)
            if (std::find(expected.rows.begin(), expected.rows.end(), row) == expected.rows.end()) note("row extra: " + row);
    }
    for (const auto& name : actual.temporaries) note("temporary file left: " + name);
    return out;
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
    // to send piece `sent >= size * fraction` of media answer killAt.first.
    int runOn(const fs::path& drive, const std::string& devicePassword,
              std::optional<std::pair<int, double>> killAt = std::nullopt) {
        fs::create_directories(drive);
        // Shared with the stand-in's threads, which may still hold the hook
        // after this run is over.
        struct Kill {
            std::atomic<pid_t> child{0};
            std::atomic<bool> done{false};
        };
        auto kill = std::make_shared<Kill>();
        if (killAt) {
            standIn->setMediaProgress([kill, point = *killAt](int answer, std::size_t sent, std::size_t size) {
                // Before the piece that holds that share of the body (the
                // first and only piece of a small thumbnail or cover).
                if (answer == point.first && sent + 4096 > static_cast<std::size_t>(size * point.second) &&
                    !kill->done.exchange(true)) {
                    while (kill->child.load() == 0) std::this_thread::yield();
                    ::kill(kill->child.load(), SIGKILL);
                }
            });
        } else {
            standIn->setMediaProgress({});
        }
        const pid_t child =
            spawn({SH_E2E_PROGRAM, app.path().string(), drive.string(), servicesFile(devicePassword).string()},
                  work / "e2e-output.txt");
        kill->child = child;
        const int code = waitFor(child);
        standIn->setMediaProgress({});
        lastOutput = readAll(work / "e2e-output.txt");
        if (killAt && !kill->done) ADD_FAILURE() << "the run ended before media answer " << killAt->first << ":\n" << lastOutput;
        return code;
    }

    // Kills a first run at each point, reruns plainly and compares the drive
    // with one uninterrupted run.
    void killAndRerun(const std::vector<std::pair<int, double>>& points, const std::string& devicePassword) {
        const fs::path reference = work / "reference";
        ASSERT_EQ(runOn(reference, devicePassword), 0) << lastOutput;
        const DriveState expected = stateOf(reference);
        ASSERT_FALSE(expected.files.empty());
        ASSERT_FALSE(expected.rows.empty());
        ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
        int n = 0;
        for (const auto& point : points) {
            SCOPED_TRACE("killed at media answer " + std::to_string(point.first) + ", " +
                         std::to_string(static_cast<int>(point.second * 100)) + "% of its body");
            const fs::path drive = work / ("drive" + std::to_string(++n));
            EXPECT_EQ(runOn(drive, devicePassword, point), -SIGKILL) << lastOutput;
            const int rerun = runOn(drive, devicePassword);
            EXPECT_EQ(rerun, 0) << lastOutput;
            EXPECT_EQ(differences(expected, stateOf(drive)), "");
            fs::remove_all(drive);
        }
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
    killAndRerun({{2, 0.5}, {3, 0.0}, {4, 0.5}, {6, 0.5}, {10, 0.5}, {12, 0.0}, {15, 0.5}}, "");
}

TEST_F(IntegrationPicasaKill, RerunAfterAKillOnAProtectedDrive) {
    killAndRerun({{2, 0.5}, {6, 0.5}, {11, 0.0}}, "drive password 1");
}

}  // namespace
