#pragma once
// The process's own memory figures, as the kernel reports them.
#include <cstdlib>
#include <fstream>
#include <string>

// A field of /proc/self/status in KiB (VmRSS, VmHWM); -1 when unreadable.
inline long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}
