/*
 * Works out the application folder once and builds the user's folders afresh from the environment
 * at each call. The application folder is cached under a mutex, and a folder set by hand replaces
 * the cached one.
 */
#include "platform/AppPaths.h"

#include <unistd.h>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;
std::optional<fs::path> g_appDir;

fs::path fromEnvOrHome(const char* var, const char* homeRelative) {
    const char* v = std::getenv(var);
    // An unset, empty or relative value is passed over: with HOME=/home/ann and no
    // XDG_CONFIG_HOME, ".config" gives /home/ann/.config.
    if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
    const char* home = std::getenv("HOME");
    fs::path base = (home && *home) ? fs::path(home) : fs::temp_directory_path();
    return base / homeRelative;
}
}  // namespace

fs::path AppPaths::applicationDir() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_appDir) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        // Two steps up drop the file name and bin: /opt/app/bin/tool gives /opt/app. If the link
        // can't be read, the working directory of this first call is kept.
        g_appDir = ec ? fs::current_path() : exe.parent_path().parent_path();
    }
    return *g_appDir;
}

fs::path AppPaths::resourcesDir() { return applicationDir() / "Resources"; }
fs::path AppPaths::plugInsDir() { return applicationDir() / "PlugIns"; }

fs::path AppPaths::configDir() { return fromEnvOrHome("XDG_CONFIG_HOME", ".config") / "Stratoharbor"; }
fs::path AppPaths::stateDir() { return fromEnvOrHome("XDG_STATE_HOME", ".local/state") / "Stratoharbor"; }
fs::path AppPaths::autostartDir() { return fromEnvOrHome("XDG_CONFIG_HOME", ".config") / "autostart"; }

void AppPaths::setApplicationDir(const fs::path& dir) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_appDir = dir;
}
