#pragma once

#include "plugincore/CoreRun.h"
#include "plugincore/PluginCore.h"
#include "plugincore/PluginCoreExport.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Core {

class DriveRebuild;
class HttpConnections;

// The frame of every core's backup; a core gives only the service's steps
// (one function in the plug-in's core/<Service>BackupRun.cpp).
//
// The frame owns what every run needs around its steps. The plug-in's HTTP
// connections are kept for the whole run (HttpConnections::Run), so every
// request of it may go out on a kept connection. The channel an earlier run
// left open is closed (it would carry that run's drive and key); the run's
// own is opened at its start, when the service folder exists, and closed at
// its end however the run ends (a failure, a stop, an exception): closing it
// writes every folder's catalogue and the statistics kept in memory. The
// developer log's last lines of the run are written once its answer is
// final.
//
// Before the steps: the backup record is reset and given the drive, the
// key, the culture and the retry count (a missing, non-numeric or below-1
// count is a configuration error before any request).
// After them: a run the core ended itself (catastrophic error, drive gone or
// full) answers the recorded code; otherwise 511 when an item failed, else 1
// (also when what is recorded is the mending of a damaged item database or
// catalogue, 270 or 271: the facade reports it, PluginFacade::runBackup).
// A Poco exception from either is recorded as the core's error and its code
// answered. Whatever the failure, its recorded text is in the error buffer
// (a step's own text first; a fallback naming the code where none was
// recorded), so no failed run reports without words.
class KTRV_CORE_API CoreBackupRun {
public:
    // Answers 1 to go on to the end of the run; any other answer is the
    // run's answer as it is (a configuration error, a list that failed).
    using Steps = std::function<int()>;

    // `label` names the service in the developer log and the error record;
    // `connections` are the plug-in's, kept open while the run lasts.
    CoreBackupRun(PluginCore& core, std::string label, HttpConnections& connections);

    // The answer of a run the core ended itself without recording a code.
    CoreBackupRun& unrecordedFailureCode(int code);
    // Before the steps, the copies an earlier run left set aside under the
    // suffix in the service folder are settled (a kill, or an item never
    // fetched again, would otherwise leave them for ever):
    // PluginChannelServer::settleSetAsideCopies.
    CoreBackupRun& settlesSetAsideCopies(std::string suffix);
    // How the plug-in's rows and entries come back when the run finds its
    // item database or a catalogue damaged (DriveRebuild::current while the
    // run lasts). The channel's start mends the catalogues, also those of a
    // run that writes nothing.
    CoreBackupRun& rebuildsWith(std::shared_ptr<const DriveRebuild> rebuild);

    [[nodiscard]] int run(const CoreRun& run, char* error, const Steps& steps);

private:
    // The run's answer, and the developer log's line for its end.
    struct Outcome {
        int answer = 1;
        std::string lastLine;
    };
    Outcome outcome(const CoreRun& run, char* error, const Steps& steps);
    void log(const std::string& message, int line) const;
    void openChannel(const std::string& root) const;

    PluginCore& m_core;
    std::string m_label;
    HttpConnections& m_connections;
    int m_unrecordedFailureCode = 0;
    std::optional<std::string> m_asideSuffix;
    std::shared_ptr<const DriveRebuild> m_rebuild;
};

}  // namespace Kelvoda_Plugin_Core
