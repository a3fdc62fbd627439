#pragma once
#include "platform/PlatformException.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

// The process's exception handling, switched on once at start-up for every
// kind of failure:
// - exceptions made from then on carry their stack-trace entry
//   (PlatformException::setRecordsStackTrace), which the error log
//   symbolises;
// - an exception that nothing catches reaches KT_ExceptionHandler through
//   std::set_terminate, is logged with its call stack and ends the process;
// - the fatal signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL (the
//   system's own failures) are logged with a short call stack, on an
//   alternate signal stack so that a stack overflow of the registering
//   thread is reported too, and then passed on to the handler that was
//   there before (the crash reporter's, or the default action), so the
//   process still ends with that signal.
// Neither a terminate nor a fatal signal can be survived: the process ends
// with a non-zero status in every case.
//
// One process-wide instance; it cannot be copied or destroyed.
class KTExceptionHandler {
public:
    // Bits of the handling mask: what is logged and what is handled.
    static constexpr std::uint32_t kLogUncaughtExceptionMask = 1u << 0;
    static constexpr std::uint32_t kHandleUncaughtExceptionMask = 1u << 1;
    static constexpr std::uint32_t kLogUncaughtSystemExceptionMask = 1u << 2;
    static constexpr std::uint32_t kHandleUncaughtSystemExceptionMask = 1u << 3;
    static constexpr std::uint32_t kLogUncaughtRuntimeErrorMask = 1u << 4;
    static constexpr std::uint32_t kHandleUncaughtRuntimeErrorMask = 1u << 5;
    static constexpr std::uint32_t kLogTopLevelExceptionMask = 1u << 6;
    static constexpr std::uint32_t kHandleTopLevelExceptionMask = 1u << 7;
    static constexpr std::uint32_t kLogOtherExceptionMask = 1u << 8;
    static constexpr std::uint32_t kHandleOtherExceptionMask = 1u << 9;
    // Every log bit and every handle bit.
    static constexpr std::uint32_t kAllExceptionsMask = 1023;

    // The single instance; safe from any thread.
    static KTExceptionHandler& sharedHandler();

    KTExceptionHandler(const KTExceptionHandler&) = delete;
    KTExceptionHandler& operator=(const KTExceptionHandler&) = delete;

    // Installs KT_ExceptionHandler as the process's uncaught-exception
    // function and the fatal-signal handlers, makes this instance the
    // delegate of the exception handling and sets the mask to
    // kAllExceptionsMask. Calling it again changes nothing.
    void registerExceptionHandler();

    // The delegate's two questions (handler, exception or null for a
    // signal, mask): should it be logged, should it be handled. Both answer
    // yes for everything.
    bool exceptionHandler(const void* handler, const std::exception* exception, std::uint32_t mask) const;
    bool exceptionHandlerShouldHandleExceptionMask(const void* handler, const std::exception* exception,
                                                   std::uint32_t mask) const;

    // Writes the symbolised frames of the exception's stack-trace entry to
    // standard output; without an entry, the console line
    // "No stack trace available.".
    void printStackTrace(const PlatformException& exception) const;

    // The exception handling's current mask (0 until registration) and
    // delegate (null until registration).
    static std::uint32_t exceptionHandlingMask();
    static const KTExceptionHandler* exceptionHandlingDelegate();

    // The name, reason and user info of an uncaught exception, whatever was
    // thrown: a PlatformException's own; a std::exception's demangled type
    // and what(); "unknown exception" for anything else; for no exception
    // at all (std::terminate called directly) "std::terminate" with the
    // reason "terminate called without an active exception".
    struct ExceptionDetails {
        std::optional<std::string> name;
        std::optional<std::string> reason;
        std::optional<PlatformException::UserInfo> userInfo;
        bool isKTRVNSException = false;
    };
    static ExceptionDetails detailsOf(const std::exception_ptr& exception);

    // Ends the process after an uncaught exception has been reported: the
    // process aborts (SIGABRT, non-zero status) without a second report
    // from the SIGABRT handler; a crash reporter installed before still
    // sees the signal. Any terminate handler of the process ends this way.
    [[noreturn]] static void endProcessAfterUncaughtException();

    // The application's report of an exception that escaped one of its
    // event handlers, called inside the catch that stopped it: the
    // exception goes to the installed uncaught-exception function, as if
    // nothing had caught it, so it is reported and the process ends.
    [[noreturn]] static void reportException();

    // Called with the uncaught exception still current, just before the
    // process aborts: the crash reporter records it for its report. Null:
    // nothing is called.
    static void setUncaughtExceptionRecorder(void (*recorder)());

    // Writes up to maxFrames frames of the calling thread's call stack,
    // after skipping `skip` innermost ones, to the file descriptor, one
    // per line. Async-signal-safe once registerExceptionHandler has run.
    static void writeCallStack(int fd, int skip, int maxFrames);

    // Writes text to the file descriptor with write(2). Async-signal-safe.
    static void writeText(int fd, const char* text);

    // The fatal signals that registration catches.
    static const std::vector<int>& fatalSignals();

private:
    KTExceptionHandler() = default;
    ~KTExceptionHandler() = default;
};

// The last-resort uncaught-exception function. For a KTRVNSException: the
// console line "EXCEPTION : <messageToPublish>", the alert "Application is
// exiting because of some critical problem." on the main thread (waiting
// for it to be dismissed), then the process ends with exit status 1. For
// anything else it does nothing and returns, and the process ends as for
// any uncaught exception.
void KT_ExceptionHandler(std::exception_ptr exception);
