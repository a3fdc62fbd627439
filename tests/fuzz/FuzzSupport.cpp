#include "FuzzSupport.h"

#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/MainThread.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path g_scratch;

void removeScratch() {
    std::error_code ec;
    if (!g_scratch.empty()) fs::remove_all(g_scratch, ec);
}

}  // namespace

// Runs once before the first input, under libFuzzer and under the replay
// program alike: the application folder is the one the build assembled, the
// user's folders are private, and this thread is the main thread.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    AppPaths::setApplicationDir(SH_APP_DIR);
    g_scratch = fs::temp_directory_path() / ("shfuzz-" + std::to_string(::getpid()));
    fs::create_directories(g_scratch);
    std::atexit(removeScratch);
    setenv("HOME", g_scratch.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_scratch / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (g_scratch / "state").c_str(), 1);
    MainThread::install(std::make_shared<PlainMainThread>());
    // Parsers report what they refuse; millions of inputs need no console.
    Console::setSink([](const std::string&) {});
    return 0;
}

void fuzzFailure(const char* file, int line, const char* condition, const std::string& detail) {
    std::cerr << file << ":" << line << ": property broken: " << condition << "\n" << detail << std::endl;
    std::abort();
}

const fs::path& fuzzScratch() { return g_scratch; }

bool fuzzIsInside(const fs::path& path, const fs::path& folder) {
    const fs::path p = fs::absolute(path).lexically_normal();
    const fs::path f = fs::absolute(folder).lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // the trailing separator of a folder
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

std::string fuzzListing(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(it->path().lexically_relative(root).string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + "\n";
    return out;
}
