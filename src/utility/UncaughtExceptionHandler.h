#pragma once
#include "platform/PlatformException.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// Exceptions and signals handled so far by HandleException and
// SignalHandler; it only grows. Those after the tenth are not reported.
extern std::atomic<std::int32_t> UncaughtExceptionCount;
extern const std::int32_t UncaughtExceptionMaximum;  // 10
// The short call stack: frames 4 to 8 of the thread's stack.
extern const std::int32_t UncaughtExceptionHandlerSkipAddressCount;    // 4
extern const std::int32_t UncaughtExceptionHandlerReportAddressCount;  // 5
// Name of the exception that stands for a signal, and the user-info keys of
// the signal number and of the reported frames (one frame per line).
extern const char* const UncaughtExceptionHandlerSignalExceptionName;
extern const char* const UncaughtExceptionHandlerSignalKey;
extern const char* const UncaughtExceptionHandlerAddressesKey;

// Reports one uncaught exception on the main thread. One object is made
// for each handled exception.
class UncaughtExceptionHandler {
public:
    // The frames 4 to 8 of the calling thread's call stack (as far as it
    // has them), one symbol text each; also written to the console as
    // "Uncaught exception backtrace <list>".
    static std::vector<std::string> backtrace();

    // On the main thread: writes "Error - <reason>\n Info - <user info>
    // \n Stack trace:\n<fresh backtrace>" and "Error - <reason>\n Info -
    // <frames under UncaughtExceptionHandlerAddressesKey>" to the console.
    // The failing thread cannot go on after an uncaught exception, so the
    // process then ends (see InstallUncaughtExceptionHandler).
    void handleException(const PlatformException& exception);

    // Nothing to save.
    void validateAndSaveCriticalApplicationData();

    bool dismissed() const { return m_dismissed; }

private:
    bool m_dismissed = false;
};

// Makes HandleException the process's uncaught-exception function (through
// std::set_terminate: after it has reported, the process aborts with a
// non-zero status) and ignores SIGPIPE, so that writing to a closed pipe or
// socket fails with EPIPE instead of ending the process. The other signals
// keep their actions.
void InstallUncaughtExceptionHandler();

// The uncaught-exception function: counts the exception (nothing more from
// the eleventh on), takes the short call stack and has a new
// UncaughtExceptionHandler report the exception, with the frames added to
// its user info, on the main thread; the calling thread waits for it (on
// the main thread it runs at once). Should the main thread not take the
// report within a few seconds, the calling thread writes it itself.
void HandleException(std::exception_ptr exception);

// A handler for fatal signals that nothing installs. Async-signal-safe: it
// counts the signal and, up to the tenth, writes "Error - Signal <n> was
// raised." with the signal number and the short call stack straight to
// standard error; then the signal's default action ends the process.
void SignalHandler(int signal);
