#pragma once
// Where a backup bench writes its drives and its yardsticks their output: a
// loop-mounted ext4 image where the bench can mount one (root, mkfs.ext4, a
// loop device), so that every sync costs what it costs on a user's drive; a
// folder on the machine's own file system otherwise, where a sync costs
// little and the figures flatter. Both the backup and its yardstick write
// onto the same volume. SH_BENCH_DRIVE=folder keeps to a folder even where
// an image could be mounted.
//
// Also here: one child run measured by itself (wall, CPU and peak RSS from
// wait4, not the sum over every child so far), and the sync calls of one run
// counted with strace.
#include "AlternatingRuns.h"
#include "LoopbackTls.h"
#include "LoopDriveImage.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace e2e {

class BenchVolume {
public:
    // bytes: about what the bench writes at most at one time (the image is
    // sparse: only what is written takes space).
    BenchVolume(const std::filesystem::path& work, std::uintmax_t bytes) : m_path(work / "volume") {
        const char* wanted = std::getenv("SH_BENCH_DRIVE");
        if (wanted != nullptr && std::string(wanted) == "folder") {
            m_why = "SH_BENCH_DRIVE=folder";
        } else {
            const std::uintmax_t imageBytes = std::max<std::uintmax_t>(std::uintmax_t{1} << 30, bytes * 2);
            auto image = std::make_unique<LoopDriveImage>(work / "volume.img", imageBytes);
            if (auto reason = image->skipReason()) {
                m_why = *reason;
            } else if (!image->format()) {
                m_why = "mkfs.ext4 failed: " + image->output();
            } else if (!image->mountAt(m_path)) {
                m_why = "mount failed: " + image->output();
            } else {
                m_image = std::move(image);
                m_imageMiB = imageBytes >> 20;
            }
        }
        std::filesystem::create_directories(m_path);
    }

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    bool isImage() const { return m_image != nullptr; }

    std::string description() const {
        if (m_image) return "loop-mounted ext4 image (" + std::to_string(m_imageMiB) + " MiB, sparse)";
        return "folder on the machine's own file system (no loop mount: " + m_why + ")";
    }
    void print() const {
        std::printf("drive: %s\n", description().c_str());
        std::fflush(stdout);
    }

private:
    std::filesystem::path m_path;
    std::unique_ptr<LoopDriveImage> m_image;
    std::uintmax_t m_imageMiB = 0;
    std::string m_why;
};

// One child process, measured by itself.
struct ChildRun {
    int exitCode = -1;
    double wall = 0;        // seconds, start to exit
    double cpu = 0;         // user and system seconds of the child and what it waited for
    double systemCpu = 0;   // of those, the system's (the kernel's work for it)
    double peakRssMiB = 0;  // ru_maxrss of the child (its largest descendant when that was larger)
};

// A forked child's ru_maxrss starts at the parent's resident size at the
// fork (the kernel carries the old image's peak across exec), and a bench
// holding a stand-in's account can be larger than the program it measures.
// So the program is started by a fresh copy of the bench, run again under
// this name with a figures file: it forks the program at its own small size,
// waits for it and writes what wait4 gave.
inline constexpr const char* kMeasuringLauncher = "sh-bench-measure";

namespace detail {

inline double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// In the launcher (before main): runs the program and ends the process.
inline bool launchMeasuredIfAsked() {
    std::FILE* cmdline = std::fopen("/proc/self/cmdline", "rb");
    if (cmdline == nullptr) return false;
    std::vector<std::string> args(1);
    for (int c = std::fgetc(cmdline); c != EOF; c = std::fgetc(cmdline)) {
        if (c == '\0')
            args.emplace_back();
        else
            args.back() += static_cast<char>(c);
    }
    std::fclose(cmdline);
    if (args.back().empty()) args.pop_back();
    if (args.size() < 3 || args[0] != kMeasuringLauncher) return false;
    std::vector<char*> program;
    for (std::size_t i = 2; i < args.size(); ++i) program.push_back(args[i].data());
    program.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) ::_exit(127);
    if (pid == 0) {
        ::execv(program[0], program.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) ::_exit(127);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::FILE* figures = std::fopen(args[1].c_str(), "w")) {
        std::fprintf(figures, "%d %.6f %.6f %ld %.6f\n", exitCode, wall,
                     seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss, seconds(usage.ru_stime));
        std::fclose(figures);
    }
    ::_exit(exitCode < 0 ? 127 : exitCode);
}

inline const bool kLaunched = launchMeasuredIfAsked();

}  // namespace detail

// CPU per item of one account size over the in-turn rounds, and the
// system's part of it: that part holds the kernel's copy into the drive's
// page cache, which on a virtual machine also pays for the host backing
// memory the guest has not touched lately. The user-space figure is the
// program's own work.
struct PerItemCpu {
    std::vector<double> all, system;  // ms per item, one each per round

    void add(const ChildRun& run, int items) {
        all.push_back(1000.0 * run.cpu / items);
        system.push_back(1000.0 * run.systemCpu / items);
    }
};

// The large account's user-space CPU per item against the small one's, each
// round that measured both, median over them, beside the system's part of each.
inline void printUserSpaceRatio(const char* item, const PerItemCpu& small, const PerItemCpu& large) {
    std::vector<double> ratios;
    for (std::size_t round = 0; round < std::min(small.all.size(), large.all.size()); ++round)
        ratios.push_back((large.all[round] - large.system[round]) / (small.all[round] - small.system[round]));
    if (ratios.empty()) return;
    std::printf(
        "in turn, user-space CPU per %s only, median of %zu rounds: %.3f (system CPU per %s, median: %.3f ms "
        "and %.3f ms)\n",
        item, ratios.size(), medianOf(ratios), item, medianOf(small.system), medianOf(large.system));
}

inline ChildRun runMeasured(const std::vector<std::string>& argv, const std::filesystem::path& outFile) {
    ChildRun run;
    const std::filesystem::path figures = outFile.string() + ".rusage";
    std::filesystem::remove(figures);
    std::vector<std::string> launched{kMeasuringLauncher, figures.string()};
    launched.insert(launched.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& arg : launched) args.push_back(arg.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(out);
        }
        // No descriptor of the stand-ins goes along (a stopped server must refuse).
        ::close_range(3, ~0U, 0);
        ::execv("/proc/self/exe", args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return run;
    }
    // The program's own figures: from its start to its exit, without the launcher's.
    if (std::FILE* in = std::fopen(figures.c_str(), "r")) {
        long maxRssKiB = 0;
        if (std::fscanf(in, "%d %lf %lf %ld %lf", &run.exitCode, &run.wall, &run.cpu, &maxRssKiB, &run.systemCpu) == 5)
            run.peakRssMiB = static_cast<double>(maxRssKiB) / 1024.0;
        else
            run.exitCode = -1;
        std::fclose(in);
    }
    return run;
}

// The sync calls of one run of a program, traced by strace: -f follows every
// thread and child, -k gives each call's stack (so that it can be told what
// the call was for), -T the time spent in it, and the seccomp filter leaves
// every other call untraced. The run is slowed a little and is never one of
// the timed ones.
struct SyncCalls {
    bool counted = false;
    std::string why;  // when not counted
    int exitCode = -1;
    std::map<std::string, long> calls;     // by system call
    std::map<std::string, long> byOrigin;  // by what the call was for
    long total = 0;
    double seconds = 0;      // wall-clock time spent in them
    double runSeconds = -1;  // the backup's own, as the program reports it
};

inline bool syncCountWanted() {
    const char* value = std::getenv("SH_BENCH_SYNC_COUNT");
    return value == nullptr || std::string(value) != "0";
}

inline std::string findStrace() {
    for (const char* candidate : {"/usr/bin/strace", "/usr/local/bin/strace", "/bin/strace"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

// What a sync call was for, from the frames of its stack: a commit of grouped
// rows (SQLite's own syncs, and the drive's sync before them), the catalogue
// (its batches, the statistics file), the drive's and item database's set-up
// at the first run, or anything else.
inline std::string syncOrigin(const std::string& stack) {
    if (stack.find("commitGroup") != std::string::npos) return "commits";
    if (stack.find("DeviceStorage::") != std::string::npos || stack.find("addIndexes") != std::string::npos)
        return "set-up";
    for (const char* catalogue : {"syncWrites", "flushDataFiles", "writePendingStats", "Catalogue::"})
        if (stack.find(catalogue) != std::string::npos) return "catalogue";
    return "other";
}

// Runs argv under strace; its own output goes to outFile, the trace beside it.
inline SyncCalls countSyncCalls(const std::vector<std::string>& argv, const std::filesystem::path& outFile) {
    SyncCalls result;
    const std::string strace = findStrace();
    if (strace.empty()) {
        result.why = "strace is not installed";
        return result;
    }
    const std::filesystem::path trace = outFile.string() + ".strace";
    std::vector<std::string> traced{
        strace, "-f",           "-k", "-T", "--seccomp-bpf", "-e", "trace=fsync,fdatasync,syncfs,sync",
        "-o",   trace.string(), "--"};
    traced.insert(traced.end(), argv.begin(), argv.end());
    result.exitCode = runProgram(traced, outFile);
    // "<pid> fsync(5) = 0 <0.000123>" lines, each followed by its " > frame" lines.
    std::istringstream lines(readTextFile(trace));
    std::string line, call, stack;
    auto finish = [&] {
        if (call.empty()) return;
        ++result.calls[call];
        ++result.byOrigin[syncOrigin(stack)];
        ++result.total;
        call.clear();
        stack.clear();
    };
    while (std::getline(lines, line)) {
        if (line.rfind(" > ", 0) == 0) {
            stack += line;
            continue;
        }
        finish();
        // strace pads short process ids with blanks.
        const std::size_t blank = line.find(' ');
        const std::size_t name = blank == std::string::npos ? blank : line.find_first_not_of(' ', blank);
        const std::size_t open = name == std::string::npos ? name : line.find('(', name);
        if (open == std::string::npos) continue;
        const std::string syscall = line.substr(name, open - name);
        if (syscall != "fsync" && syscall != "fdatasync" && syscall != "syncfs" && syscall != "sync") continue;
        call = syscall;
        const std::size_t took = line.rfind('<');
        if (took != std::string::npos) result.seconds += std::atof(line.c_str() + took + 1);
    }
    finish();
    const std::string output = readTextFile(outFile);
    const std::size_t at = output.rfind("BACKUPS seconds=");
    if (at != std::string::npos) result.runSeconds = std::atof(output.c_str() + at + 16);
    result.counted = result.exitCode == 0;
    if (!result.counted) result.why = "the traced run ended with " + std::to_string(result.exitCode);
    return result;
}

inline void printSyncCalls(const char* what, const SyncCalls& syncs) {
    if (!syncs.counted) {
        std::printf("sync calls of %s: not counted (%s)\n", what, syncs.why.c_str());
    } else {
        std::string each;
        for (const auto& [name, count] : syncs.calls)
            each += (each.empty() ? "" : ", ") + std::to_string(count) + " " + name;
        std::printf("sync calls of %s (strace -f -k -T, an extra untimed run): %ld (%s), %.2f s in them\n", what,
                    syncs.total, each.empty() ? "none" : each.c_str(), syncs.seconds);
        std::string origins;
        for (const auto& [origin, count] : syncs.byOrigin)
            origins += (origins.empty() ? "" : ", ") + origin + " " + std::to_string(count);
        std::printf("sync calls of %s by what they were for: %s; in a backup of %.2f s\n", what, origins.c_str(),
                    syncs.runSeconds);
    }
    std::fflush(stdout);
}

}  // namespace e2e
