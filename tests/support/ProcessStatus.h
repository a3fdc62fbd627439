#pragma once
// The process's own memory figures, as the kernel reports them.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// A field of /proc/self/status in KiB (VmRSS, VmHWM); -1 when unreadable.
inline long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// Sets the high-water mark (VmHWM) back to what the process holds now, so
// that a step's own peak can be read after it; false where the kernel
// does not allow it.
inline bool resetPeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// Runs measure in a forked process of its own (its high-water mark starts
// near what it holds, not at the test program's) and answers the two figures
// it gave; nothing when the child failed (measure answers nothing) or died.
inline std::optional<std::pair<long, long>> measuredInChild(
    const std::function<std::optional<std::pair<long, long>>()>& measure) {
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(channel[0]);
        const std::optional<std::pair<long, long>> figures = measure();
        char line[64];
        const int length = figures ? std::snprintf(line, sizeof line, "%ld %ld\n", figures->first, figures->second) : 0;
        const bool sent = figures && ::write(channel[1], line, static_cast<std::size_t>(length)) == length;
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    char line[64] = {};
    const ssize_t got = ::read(channel[0], line, sizeof line - 1);
    ::close(channel[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0)
        return std::nullopt;
    std::pair<long, long> figures;
    if (std::sscanf(line, "%ld %ld", &figures.first, &figures.second) != 2) return std::nullopt;
    return figures;
}
