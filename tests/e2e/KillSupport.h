#pragma once
// Shared by the kill-and-rerun tests: waiting for the killed program, killing
// it from another thread (a stand-in hook or a watcher), watching files appear
// below a drive, and comparing what two drives hold.
#include "E2eSupport.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Statement.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

// Waits for the process: its exit code, or -signal when a signal ended it.
inline int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Kills the run's program once, from whichever thread gets there first. Held
// by a shared_ptr: a stand-in's threads may still hold the hook after the run.
struct KillSwitch {
    std::atomic<pid_t> child{0};
    std::atomic<bool> done{false};
    void now() {
        if (done.exchange(true)) return;
        while (child.load() == 0) std::this_thread::yield();
        ::kill(child.load(), SIGKILL);
    }
};

// Kills the run's program at its n-th request to a stand-in (each request
// slowed a little, so the run is still at that point). Held by a shared_ptr:
// a stand-in's threads may still run the hook after the run, and the next
// kill point must not share its counts.
struct RequestKill {
    explicit RequestKill(int at) : killAt(at) {}
    const int killAt;
    std::atomic<int> seen{0};
    std::atomic<pid_t> child{-1};
    void onRequest() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const pid_t pid = child.load();
        if (++seen == killAt && pid > 0) ::kill(pid, SIGKILL);
    }
};

// Runs the program on argv and kills it at the stand-in's killAt-th request
// (0: never); answers the exit code (-signal when a signal ended it), and how
// many requests the run made when asked. Any stand-in with a request hook.
template <typename StandIn>
int runKilledAtRequest(StandIn& standIn, int killAt, const std::vector<std::string>& argv, const fs::path& output,
                       int* requests = nullptr) {
    auto kill = std::make_shared<RequestKill>(killAt);
    standIn.setRequestHook([kill](const typename StandIn::Request&) { kill->onRequest(); });
    const pid_t pid = startProgram(argv, output);
    kill->child = pid;
    const int code = pid > 0 ? waitFor(pid) : -1000;
    standIn.setRequestHook({});
    if (requests) *requests = kill->seen.load();
    return code;
}

// While it lives, the programs started get the kill-after-rename library
// preloaded: each kills itself (SIGKILL) as its n-th folder rename returns,
// before anything after the rename (the rows that follow it) is done.
class KillAfterFolderRename {
public:
    explicit KillAfterFolderRename(int n) {
        ::setenv("LD_PRELOAD", SH_E2E_KILL_AFTER_RENAME, 1);
        ::setenv("SH_E2E_KILL_AFTER_FOLDER_RENAME", std::to_string(n).c_str(), 1);
        // A sanitizer build wants its runtime first; the library goes before it.
        const char* asan = std::getenv("ASAN_OPTIONS");
        m_asanOptions = asan ? std::optional<std::string>(asan) : std::nullopt;
        ::setenv("ASAN_OPTIONS",
                 ((asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0").c_str(), 1);
    }
    ~KillAfterFolderRename() {
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("SH_E2E_KILL_AFTER_FOLDER_RENAME");
        if (m_asanOptions)
            ::setenv("ASAN_OPTIONS", m_asanOptions->c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }
    KillAfterFolderRename(const KillAfterFolderRename&) = delete;
    KillAfterFolderRename& operator=(const KillAfterFolderRename&) = delete;

private:
    std::optional<std::string> m_asanOptions;
};

// Watches every folder below the drive (inotify, folders added as they are
// made) and calls kill when the n-th file whose name `counts` is created
// there. Stops when it goes.
class CreationWatcher {
public:
    CreationWatcher(const fs::path& drive, int n, std::function<bool(const std::string&)> counts,
                    std::function<void()> kill)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_n(n),
          m_counts(std::move(counts)),
          m_kill(std::move(kill)) {
        if (m_fd >= 0) watch(drive);
        m_thread = std::thread([this] { run(); });
    }
    ~CreationWatcher() {
        m_stop = true;
        m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    CreationWatcher(const CreationWatcher&) = delete;
    CreationWatcher& operator=(const CreationWatcher&) = delete;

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
                } else if (m_counts(name) && ++m_seen == m_n) {
                    m_kill();
                }
            }
        }
    }

    int m_fd;
    int m_n;
    int m_seen = 0;
    std::function<bool(const std::string&)> m_counts;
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

// Says whether a column of a row holds something that differs between runs.
using ColumnFilter = std::function<bool(const Poco::Data::RecordSet&, std::size_t row, const std::string& column)>;

inline DriveState stateOf(const fs::path& drive, const ColumnFilter& leaveOut = {}) {
    DriveState state;
    const fs::path product = drive / "Stratoharbor";
    for (const auto& file : filesBelow(product)) {
        const std::string name = file.filename().string();
        const std::string rel = fs::relative(file, product).string();
        if (name.find(".sh-tmp-") != std::string::npos || (name.size() > 4 && name.rfind(".tmp") == name.size() - 4))
            state.temporaries.push_back(rel);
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
            for (std::size_t column = 0; column < set.columnCount(); ++column) {
                if (leaveOut && leaveOut(set, row, set.columnName(column))) continue;
                text += "|" + set.value(column, row).convert<std::string>();
            }
            state.rows.push_back(text);
        }
    }
    return state;
}

// The drive folder and drive name each row of the type gives its item, from
// every item database of the drive.
struct StoredName {
    std::string folder;  // DerivedContainerName
    std::string name;    // DerivedItemName
};
inline std::vector<StoredName> storedNames(const fs::path& drive, const std::string& itemType) {
    std::vector<StoredName> out;
    Poco::Data::SQLite::Connector::registerConnector();
    for (const auto& file : filesBelow(drive / "Stratoharbor" / "Settings")) {
        if (file.extension() != ".db") continue;
        Poco::Data::Session session("SQLite", file.string());
        std::vector<std::string> folders, names;
        std::string type = itemType;
        session << "SELECT DerivedContainerName, DerivedItemName FROM backupmetadata WHERE ItemType = ?",
            Poco::Data::Keywords::use(type), Poco::Data::Keywords::into(folders), Poco::Data::Keywords::into(names),
            Poco::Data::Keywords::now;
        for (std::size_t i = 0; i < names.size(); ++i) out.push_back({folders[i], names[i]});
    }
    return out;
}

// The differences, one line each (at most a screenful).
inline std::string differences(const DriveState& expected, const DriveState& actual) {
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

}  // namespace e2e
