#pragma once
#include "plugincore/PluginCoreExport.h"

#include <Poco/AutoPtr.h>
#include <Poco/FormattingChannel.h>

#include <chrono>
#include <string>

namespace Kelvoda_Plugin_Core {

// The developer log shared by every plug-in in the process: Poco logger
// "FileLogger" on a formatting channel ("%Y-%m-%d: %H:%M:%S: %q: %t") over a
// file channel that rotates at "500 K" and archives with a time stamp.
//
// The file lives in the user's state folder (AppPaths::stateDir()), never in
// the application folder, which may be read-only: setLogFileName keeps only
// the file name of the path it is given. The channel is made by the first
// writeLog in the process (safely when several threads race to it); later
// setLogFileName calls do not move it.
//
// Lines that look like they carry a secret (passwords, tokens, keys,
// signatures, Authorization headers) have the secret's value masked before
// they reach the file.
//
// Lines reach the file in batches, one write each: a backup logs several
// lines per item, and a write, a seek and a process-id lookup per line were
// half the system calls of a rerun. A line waits in memory at most
// kFlushInterval; an error line goes out at once with everything before it;
// so do the pending lines on flush(), on logFilePath() (a reader is about to
// open the file) and at exit. When 64 KiB have gathered, the flusher thread
// writes them at once, so the logging thread does not wait for the file.
class KTRV_CORE_API DevLogger {
public:
    static constexpr std::chrono::milliseconds kFlushInterval{250};

    DevLogger() = default;
    ~DevLogger() = default;

    static void setLogFileName(const std::string& path);
    // level: 0 debug (file: line: message), 1 error, 2 trace, 3 information
    // (bare message); any other level writes nothing.
    static void writeLog(const std::string& message, int level, const std::string& sourceFile, int line);
    // Creates the channel and logs "KTRV Logger Created"; run by the first writeLog.
    static void initialize();

    // The path the log is (or will be) written to; the lines written so far
    // are in that file when it returns.
    static std::string logFilePath();
    // Writes the lines still held in memory to the file.
    static void flush();
    // The message with the values of secret-looking fields masked.
    static std::string redactSecrets(const std::string& message);

    // Tests: closes and forgets the channel so the next writeLog starts anew.
    static void resetForTesting();

private:
    static std::string _logFileName;
    static Poco::AutoPtr<Poco::FormattingChannel> pFCFile;
};

}  // namespace Kelvoda_Plugin_Core
