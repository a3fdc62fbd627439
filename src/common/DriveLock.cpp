/*
 * Keeps processes from working on the same drive or folder at once, by means of flock on lock
 * files in the product folder. Within the process a table maps each lock file's path to one
 * descriptor and a count of holders: acquiring opens the file or raises the count, and destroying
 * a DriveLock lowers it. Holders in the same process therefore share a lock and do not exclude one
 * another. One mutex guards the table, and waiting is done by repeated attempts outside it.
 */
#include "common/DriveLock.h"

#include "platform/Clock.h"
#include "utility/Utilities.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

namespace {

constexpr auto kDefaultWait = std::chrono::seconds(30);
constexpr auto kRetryEvery = std::chrono::milliseconds(50);

// Kept as a plain count of milliseconds so that it can be atomic; it starts at 30000.
std::atomic<std::chrono::milliseconds::rep> g_waitLimit{
    std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultWait).count()};

// The locks this process holds: one descriptor per lock file, shared by
// every holder in the process.
struct Held {
    int fd = -1;
    int holders = 0;
};
std::mutex g_mutex;
// Keyed by the path's text. Another spelling of the same file would get its own descriptor, and
// flock would then report it busy even to this process.
std::map<std::string, Held>& held() {
    static std::map<std::string, Held> locks;
    return locks;
}

// A folder name made into one plain name: the lock file stays in the
// product folder.
std::string plainName(const std::string& name) {
    // For example "a/b" becomes "a_b", so a folder name cannot lead the lock path into another
    // directory.
    std::string plain = name.empty() ? std::string("_") : name;
    for (char& c : plain) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    if (plain == "." || plain == "..") plain = "_";
    return plain;
}

std::string productFolder(const std::string& mountPoint) {
    // Trailing slashes go so that "/mnt/a/" and "/mnt/a" give the same key in the table of held
    // locks.
    std::string mount = mountPoint;
    while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
    return mount + "/" + Utilities::PRODUCT_FOLDER;
}

enum class Try { Taken, Busy, Failed };

// One attempt; on Taken the lock is registered for this process.
Try tryOnce(const std::string& lockFile) {
    // Held from the lookup to the registration, so two threads cannot both open the file. LOCK_NB
    // keeps the attempt from blocking with the mutex held.
    std::lock_guard lock(g_mutex);
    auto& locks = held();
    if (auto it = locks.find(lockFile); it != locks.end()) {
        ++it->second.holders;
        return Try::Taken;
    }
    // Creates the lock file but not its folder: without the product folder the attempt fails.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return Try::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before the close can overwrite it.
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Try::Busy : Try::Failed;
    }
    locks[lockFile] = Held{fd, 1};
    return Try::Taken;
}

}  // namespace

std::string DriveLock::driveLockPath(const std::string& mountPoint) { return productFolder(mountPoint) + "/.lock"; }

std::string DriveLock::folderLockPath(const std::string& mountPoint, const std::string& folderName) {
    return productFolder(mountPoint) + "/.lock-" + plainName(folderName);
}

std::chrono::milliseconds DriveLock::waitLimit() { return std::chrono::milliseconds(g_waitLimit.load()); }

void DriveLock::setWaitLimit(std::chrono::milliseconds limit) { g_waitLimit = limit.count(); }

std::unique_ptr<DriveLock> DriveLock::acquire(const std::string& lockFile, Outcome& outcome) {
    return acquire(lockFile, waitLimit(), outcome);
}

// The deadline is checked after an attempt, so a wait of 0 still tries once. A failure ends the
// call at once; only a busy lock is retried, and giveUp is asked after each busy attempt.
std::unique_ptr<DriveLock> DriveLock::acquire(const std::string& lockFile, std::chrono::milliseconds wait,
                                              Outcome& outcome, const std::function<bool()>& giveUp) {
    const auto deadline = Clock::steady() + wait;
    for (;;) {
        switch (tryOnce(lockFile)) {
            case Try::Taken:
                outcome = Outcome::Held;
                return std::unique_ptr<DriveLock>(new DriveLock(lockFile));
            case Try::Failed:
                outcome = Outcome::Failed;
                return nullptr;
            case Try::Busy:
                break;
        }
        const auto now = Clock::steady();
        if (now >= deadline || (giveUp && giveUp())) {
            outcome = Outcome::Busy;
            return nullptr;
        }
        // The last pause is cut to the time left: a wait of 120 ms tries at about 0, 50, 100 and
        // 120 ms.
        Clock::sleep(std::min<Clock::Duration>(kRetryEvery, deadline - now));
    }
}

// Null stands for both a busy lock and a failed attempt, as the outcome is dropped.
std::unique_ptr<DriveLock> DriveLock::tryAcquire(const std::string& lockFile) {
    Outcome outcome = Outcome::Failed;
    return acquire(lockFile, std::chrono::milliseconds(0), outcome);
}

bool DriveLock::isHeldHere(const std::string& lockFile) {
    std::lock_guard lock(g_mutex);
    return held().count(lockFile) != 0;
}

DriveLock::~DriveLock() {
    std::lock_guard lock(g_mutex);
    auto& locks = held();
    auto it = locks.find(m_path);
    if (it == locks.end()) return;
    if (--it->second.holders > 0) return;
    // Closing the last descriptor lets the next writer in.
    ::close(it->second.fd);
    // Erased under the same mutex as the close, so no new holder can join a closed descriptor.
    locks.erase(it);
}
