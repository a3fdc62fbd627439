// Kill and rerun for the Gmail plug-in: the e2e program is killed (SIGKILL)
// as the n-th file appears below the drive during a first backup of mail
// (real Dovecot) and contacts (HTTPS stand-in, untidy titles); a plain rerun
// must leave the drive as one uninterrupted run does: the same files with the
// same bytes, the same rows, no temporary file.
#include "E2eSupport.h"

#include "DovecotServer.h"
#include "GmailStandIn.h"
#include "LoopbackTls.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Statement.h>

#include <gtest/gtest.h>

#include <algorithm>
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

const char* const kUser = "kill@example.com";
const char* const kPassword = "kill-Passw0rd";

// Waits for the process: its exit code, or -signal when a signal ended it.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Watches every folder below the drive (inotify, folders added as they are
// made) and calls kill when the n-th file is created there (item files,
// catalogue temporaries, databases alike). Stops when told or when it goes.
class FileWatcher {
public:
    FileWatcher(const fs::path& drive, int n, std::function<void()> kill)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_n(n), m_kill(std::move(kill)) {
        if (m_fd >= 0) watch(drive);
        m_thread = std::thread([this] { run(); });
    }
    ~FileWatcher() {
        m_stop = true;
        m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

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
                } else if (++m_seen == m_n) {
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

class IntegrationGmailKill : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DovecotServer::available()) GTEST_SKIP() << "needs root and dovecot";
        std::signal(SIGPIPE, SIG_IGN);
        server.addUser(kUser, kPassword);
        server.start();
        server.createMailbox(kUser, "Work");
        server.createMailbox(kUser, "Proj\xC3\xA9t");
        for (int i = 1; i <= 8; ++i) {
            const std::string m = DovecotServer::message("Sender " + std::to_string(i) + " <s@example.com>", kUser,
                                                         "Mon, " + std::to_string(i) + " Jun 2020 09:00:00 +0000",
                                                         "Message " + std::to_string(i), std::string(6000, 'a' + i));
            server.save(kUser, i % 3 == 0 ? "Work" : "INBOX", m);
            if (i % 4 == 0) server.save(kUser, "Proj\xC3\xA9t", m);
        }
        const std::string longTitle(280, 'L');
        standIn.setAccount(kUser, kPassword, "DQAAAGmailKillToken0123456789");
        standIn.setContacts({
            {"http://g/base/t1", "No extension", "2020-01-02T03:04:05.000Z", "A", "B", "", "", "",
             GmailStandIn::pngBytes("t1"), ""},
            {"http://g/base/t2", "Upper.JPG", "2020-01-03T03:04:05.000Z", "", "", "", "", "",
             GmailStandIn::jpegBytes("t2"), ""},
            {"http://g/base/t3", "J\xC3\xBCrgen", "2020-01-04T03:04:05.000Z", "", "", "", "", "", "", ""},
            {"http://g/base/t4", longTitle, "2020-01-05T03:04:05.000Z", "", "", "", "", "", "", ""},
            {"http://g/base/t5", "Twin", "2020-01-06T03:04:05.000Z", "", "", "", "", "", "", ""},
            {"http://g/base/t6", "Twin", "2020-01-07T03:04:05.000Z", "", "", "", "", "",
             GmailStandIn::pngBytes("t6"), ""},
        });
        writeAll(work / "ca.pem", readAll(server.caFile()) + readAll(standIn.caFile()));
        const fs::path config = app.path() / "PlugIns/Gmail.bundle/Gmail_plugin_config.xml";
        ASSERT_TRUE(fs::exists(config));
        setPluginSetting(config, "plugin.autheticationUrl", standIn.signInUrl());
        setPluginSetting(config, "plugin.dataUrl", standIn.feedUrl());
        setPluginSetting(config, "plugin.caFile", (work / "ca.pem").string());
        setPluginSetting(config, "plugin.imapHost", "127.0.0.1");
        setPluginSetting(config, "plugin.imapPort", std::to_string(server.port()));
        setenv("STRATOHARBOR_E2E_TIMEOUT", "60", 1);
    }

    fs::path servicesFile(const std::string& devicePassword) {
        const fs::path services = work / "services.txt";
        std::string text;
        if (!devicePassword.empty()) text += "protected\t" + devicePassword + "\n";
        text += std::string("service\tGmail\t") + kUser + "\t" + kPassword + "\n";
        writeAll(services, text);
        return services;
    }

    // One run; with killAt > 0, SIGKILL as the killAt-th file appears.
    int runOn(const fs::path& drive, const std::string& devicePassword, int killAt = 0) {
        fs::create_directories(drive);
        auto child = std::make_shared<std::atomic<pid_t>>(0);
        auto killed = std::make_shared<std::atomic<bool>>(false);
        std::unique_ptr<FileWatcher> watcher;
        if (killAt > 0) {
            watcher = std::make_unique<FileWatcher>(drive, killAt, [child, killed] {
                if (killed->exchange(true)) return;
                while (child->load() == 0) std::this_thread::yield();
                ::kill(child->load(), SIGKILL);
            });
        }
        const pid_t pid = startProgram(
            {SH_E2E_PROGRAM, app.path().string(), drive.string(), servicesFile(devicePassword).string()},
            work / "e2e-output.txt");
        child->store(pid);
        const int code = waitFor(pid);
        watcher.reset();
        lastOutput = readAll(work / "e2e-output.txt");
        if (killAt > 0 && !*killed) ADD_FAILURE() << "the run ended before file " << killAt << ":\n" << lastOutput;
        return code;
    }

    void killAndRerun(const std::vector<int>& points, const std::string& devicePassword) {
        const fs::path reference = work / "reference";
        ASSERT_EQ(runOn(reference, devicePassword), 0) << lastOutput;
        const DriveState expected = stateOf(reference);
        ASSERT_FALSE(expected.files.empty());
        ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
        for (int point : points) {
            SCOPED_TRACE("killed as file " + std::to_string(point) + " appeared");
            const fs::path drive = work / ("drive" + std::to_string(point));
            EXPECT_EQ(runOn(drive, devicePassword, point), -SIGKILL) << lastOutput;
            EXPECT_EQ(runOn(drive, devicePassword), 0) << lastOutput;
            EXPECT_EQ(differences(expected, stateOf(drive)), "");
            fs::remove_all(drive);
        }
    }

    DovecotServer server;
    GmailStandIn standIn;
    AppCopy app;
    TempDir workDir;
    fs::path work = workDir.path();
    std::string lastOutput;
};

TEST_F(IntegrationGmailKill, RerunAfterAKillLeavesTheDriveAsOneUninterruptedRun) {
    killAndRerun({3, 6, 10, 15, 22, 30, 40}, "");
}

TEST_F(IntegrationGmailKill, RerunAfterAKillOnAProtectedDrive) {
    killAndRerun({5, 14, 27}, "drive password 1");
}

}  // namespace
