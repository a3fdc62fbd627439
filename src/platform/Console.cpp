/*
 * Sends each line to the installed sink, or to stderr when there is none, one line at a time under
 * a mutex.
 */
#include "platform/Console.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_mutex;
std::function<void(const std::string&)> g_sink;
}  // namespace

void Console::log(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sink) {
        // Runs with the lock held, so a sink must not call log or setSink itself.
        g_sink(line);
        return;
    }
    std::fprintf(stderr, "Stratoharbor: %s\n", line.c_str());
}

void Console::setSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = std::move(sink);
}
