/*
 * Gives a test one temporary home and a manager setup whose folders lie inside it. A test writes a
 * report to reporterFile(), constructs a QMCrashManager from setup(), then looks into crashesDir()
 * and reportsDir() for what the manager left. gunzipFile() and then parseJson() turn a stored
 * report back into an object. Setups taken from one launcher share its user defaults, so settings
 * carry over between them.
 */
#pragma once
// What the crash logger tests share: a "next launch" of the crash manager in
// temp folders, and reading back a stored report.
#include "crashlogger/QMCrashManager.h"
#include "platform/UserDefaults.h"
#include "TempDir.h"
#include "TestClock.h"

#include <Poco/InflatingStream.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The folders, user defaults and clock of one simulated computer.
struct CrashLauncher {
    // Declared first because the defaults below build their path from it, and members are
    // initialised in declaration order.
    TempDir home;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(home / "config" / "UserDefaults.xml");
    std::chrono::system_clock::time_point clock =
        std::chrono::sys_days{std::chrono::year{2024} / 12 / 30} + std::chrono::hours(12);
    // The process's wall time stays there while the launcher lives.
    PinnedWallTime pinnedTime{std::chrono::floor<std::chrono::milliseconds>(clock)};

    QMCrashManagerSetup setup() {
        QMCrashManagerSetup s;
        s.cacheDir = home / "cache" / "Stratoharbor";
        s.stateDir = home / "state" / "Stratoharbor";
        s.crashBundle = home / "Resources" / "Crash.bundle";
        s.defaults = defaults;
        s.app.identifier = "com.Kelvoda.Stratoharbor";
        s.app.displayName = "Stratoharbor";
        s.app.shortVersion = "4.5.6";
        s.app.developmentRegion = "English";
        s.app.localizations = {"English", "French"};
        s.captureCrashes = false;
        return s;
    }
    // Has to agree with cacheDir in setup(), or the manager won't find the report a test puts
    // here.
    std::filesystem::path reporterFile() const {
        return home / "cache" / "Stratoharbor" / "CrashReporter" / "live_report.crash";
    }
    std::filesystem::path crashesDir() const { return home / "cache" / "Stratoharbor" / "crashes"; }
    std::filesystem::path reportsDir() const { return home / "state" / "Stratoharbor" / "CrashReports"; }

    std::vector<std::filesystem::path> storedReports() const {
        std::vector<std::filesystem::path> files;
        // With an error code, a folder that doesn't exist yet gives an empty list instead of an
        // exception. Sorting is needed because directory order is unspecified.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(reportsDir(), ec)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    std::vector<std::string> pendingNames() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(crashesDir(), ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void writeBundle(const std::string& text) {
        writeTextFile(home / "Resources" / "Crash.bundle" / "English.lproj" / "Crash.strings", text);
    }
};

inline std::string gunzipFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    Poco::InflatingInputStream inflate(in, Poco::InflatingStreamBuf::STREAM_GZIP);
    std::ostringstream out;
    out << inflate.rdbuf();
    return out.str();
}

// Throws if the text isn't valid JSON or its root isn't an object, which fails the calling test.
inline Poco::JSON::Object::Ptr parseJson(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}
