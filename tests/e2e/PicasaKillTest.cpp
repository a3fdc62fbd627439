// Kill and rerun: the e2e program is killed (SIGKILL) at fixed points of a
// slowed first backup against the Picasa stand-in, whose first album carries
// untidy titles (in a media answer, or as a catalogue rewrite of Data.xml or
// a page begins); a plain rerun must then leave the drive exactly as one
// uninterrupted run does: the same files with the same bytes, the same rows,
// no temporary file and no leftover.
#include "E2eSupport.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Statement.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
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

// Waits for the process: its exit code, or -signal when a signal ended it.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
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

// Watches every folder below the drive (inotify, folders added as they are
// made) and calls kill when the n-th catalogue temporary is created. Stops
// when told or when it goes.
class RewriteWatcher {
public:
    RewriteWatcher(const fs::path& drive, int n, std::function<void()> kill)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_n(n), m_kill(std::move(kill)) {
        if (m_fd >= 0) watch(drive);
        m_thread = std::thread([this] { run(); });
    }
    ~RewriteWatcher() {
        m_stop = true;
        m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    RewriteWatcher(const RewriteWatcher&) = delete;
    RewriteWatcher& operator=(const RewriteWatcher&) = delete;

private:
    void watch(const fs::path& folder) {
        int wd = ::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_ONLYDIR);
        if (wd < 0) return;
        m_folders[wd] = folder;
        // Folders made before the watch was in place.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_directory(ec) && !entry.is_symlink(ec)) watch(entry.path());
    }
    void run() {
        alignas(inotify_event) char buffer[16384];
        while (!m_stop && m_fd >= 0) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || !m_folders.count(event->wd)) continue;
                const std::string name = event->name;
                if (event->mask & IN_ISDIR) {
                    watch(m_folders[event->wd] / name);
                } else if (isCatalogueTemporary(name) && ++m_seen == m_n) {
                    m_kill();
                }
            }
        }
    }

    int m_fd;
    int m_n;
    int m_seen = 0;
    std::function<void()> m_kill;
    std::map<int, fs::path> m_folders;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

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
        if (name.find(".sh-tmp-") != std::string::npos || (name.size() > 4 && name.rfind(".tmp") == name.size() - 4))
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
            if (std::find(actual.rows.begin(), actual.rows.end(), row) == actual.rows.end())
                note("row missing: " + row);
        for (const auto& row : actual.rows)
            if (std::find(expected.rows.begin(), expected.rows.end(), row) == expected.rows.end())
                note("row extra: " + row);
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
    // to send piece `sent >= size * fraction` of media answer killAt.answer,
    // or when the killAt.rewrite-th catalogue rewrite begins.
    int runOn(const fs::path& drive, const std::string& devicePassword,
              std::optional<KillPoint> killAt = std::nullopt) {
        fs::create_directories(drive);
        // Shared with the stand-in's threads, which may still hold the hook
        // after this run is over.
        struct Kill {
            std::atomic<pid_t> child{0};
            std::atomic<bool> done{false};
            void now() {
                if (done.exchange(true)) return;
                while (child.load() == 0) std::this_thread::yield();
                ::kill(child.load(), SIGKILL);
            }
        };
        auto kill = std::make_shared<Kill>();
        std::unique_ptr<RewriteWatcher> watcher;
        if (killAt && killAt->rewrite > 0) {
            watcher = std::make_unique<RewriteWatcher>(drive, killAt->rewrite, [kill] { kill->now(); });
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
// this account makes 15): the first (the first album's catalogue, mid-run),
// the next file of a rewrite, the service folder's catalogue, and the
// rewrites at the end of the run.
TEST_F(IntegrationPicasaKill, RerunAfterAKillDuringACatalogueRewrite) {
    killAndRerun({KillPoint::catalogueRewrite(1), KillPoint::catalogueRewrite(2), KillPoint::catalogueRewrite(4),
                  KillPoint::catalogueRewrite(7), KillPoint::catalogueRewrite(11), KillPoint::catalogueRewrite(14)},
                 "");
}

TEST_F(IntegrationPicasaKill, RerunAfterAKillDuringACatalogueRewriteOnAProtectedDrive) {
    killAndRerun({KillPoint::catalogueRewrite(1), KillPoint::catalogueRewrite(3), KillPoint::catalogueRewrite(9)},
                 "drive password 1");
}

}  // namespace
