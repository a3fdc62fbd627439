#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

// One writer per drive. A run holds its service folder's lock file, drive
// preparation the drive's, both in the product folder, with flock: the kernel
// drops the lock when the holder's process ends, however it ends, so a killed
// run never leaves a drive busy. Holders in one process share the lock: the
// process is the one writer (a resumed run nests in the run it resumes, a
// channel opens inside a run).
class DriveLock {
public:
    enum class Outcome {
        Held,    // the lock is ours
        Busy,    // another process kept it for the whole wait
        Failed,  // the lock file could not be opened (no product folder, drive gone)
    };

    // "<mount>/Stratoharbor/.lock": the whole drive (its preparation).
    static std::string driveLockPath(const std::string& mountPoint);
    // "<mount>/Stratoharbor/.lock-<folder>": one service folder.
    static std::string folderLockPath(const std::string& mountPoint, const std::string& folderName);

    // Takes the lock, waiting up to waitLimit() while another process holds
    // it. Null unless `outcome` is Held.
    static std::unique_ptr<DriveLock> acquire(const std::string& lockFile, Outcome& outcome);
    // `giveUp`, asked while waiting, ends the wait early (outcome Busy).
    static std::unique_ptr<DriveLock> acquire(const std::string& lockFile, std::chrono::milliseconds wait,
                                              Outcome& outcome, const std::function<bool()>& giveUp = {});
    // Without waiting.
    static std::unique_ptr<DriveLock> tryAcquire(const std::string& lockFile);
    // Whether this process holds that lock now.
    static bool isHeldHere(const std::string& lockFile);

    // How long a second writer waits before it reports the drive busy.
    static std::chrono::milliseconds waitLimit();
    static void setWaitLimit(std::chrono::milliseconds limit);

    ~DriveLock();
    DriveLock(const DriveLock&) = delete;
    DriveLock& operator=(const DriveLock&) = delete;

    const std::string& path() const { return m_path; }

private:
    explicit DriveLock(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};
