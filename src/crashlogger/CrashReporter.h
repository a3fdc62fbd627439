#pragma once
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

// The in-process crash reporter: captures the fatal signals SIGSEGV, SIGBUS,
// SIGILL, SIGFPE and SIGABRT (on an alternate signal stack) and uncaught C++
// exceptions, and writes one report per crash to its report file.
//
// Everything the crashing process needs is prepared when capture is
// enabled: the report file's name, the application's identifier and
// version, the OS version, the executable's path and build-id, and a warm
// backtrace(). The handler itself only takes the time, the frames, the
// signal and fault address, the exception recorded by the terminate path and
// the module map (read from the dynamic linker's list, so a plug-in loaded
// later is included), writes them with write() to a temporary name and
// renames it over the report file; then it restores the default action and
// raises the signal again, so the exit status and any core dump stay the
// system's. An uncaught exception is recorded before the abort that follows
// it, and that abort writes the one report.
//
// The report file is text, one item a line (see CrashReport::parse).
class CrashReporter {
public:
    struct Settings {
        std::filesystem::path reportFile;
        std::string appIdentifier;
        std::string appVersion;
        std::string osVersion;
    };

    // Installs the handlers; false (with the reason) when they could not be
    // installed. Enabling again only takes the new settings.
    static bool enable(const Settings& settings, std::string* error = nullptr);
    static bool isEnabled();

    // Records the exception now being handled (or none) as the reason of the
    // crash that follows. Any terminate handler of the process calls it
    // before it ends the process; the reporter's own does.
    static void recordCurrentException();

    // The report store, used at the next launch.
    static bool hasPendingReport(const std::filesystem::path& reportFile);
    static std::optional<std::string> loadPendingReport(const std::filesystem::path& reportFile,
                                                        std::string* error = nullptr);
    static void purgePendingReport(const std::filesystem::path& reportFile);

    // "PRETTY_NAME (kernel release)" of the running system.
    static std::string currentOSVersion();
};
