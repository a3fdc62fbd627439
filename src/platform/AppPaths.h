#pragma once
#include <filesystem>

// Where the application folder lies and where the application may write.
// The application folder is found from the executable (bin/ below it); the
// user's folders follow the XDG base directory rules.
class AppPaths {
public:
    // The folder holding bin/, lib/, PlugIns/ and Resources/.
    static std::filesystem::path applicationDir();
    static std::filesystem::path resourcesDir();
    static std::filesystem::path plugInsDir();

    // $XDG_CONFIG_HOME/Stratoharbor: live configuration and user defaults.
    static std::filesystem::path configDir();
    // $XDG_STATE_HOME/Stratoharbor: error log, developer logs, crash reports.
    static std::filesystem::path stateDir();
    // $XDG_CONFIG_HOME/autostart: login items.
    static std::filesystem::path autostartDir();

    // Tests and tools that do not run from the application folder point it here.
    static void setApplicationDir(const std::filesystem::path& dir);
};
