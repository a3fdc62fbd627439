#include "exception/KTExceptionHandler.h"

#include "exception/KTRVNSException.h"
#include "platform/AlertPresenter.h"
#include "platform/Console.h"
#include "platform/StackSymbolizer.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>

namespace {
std::atomic<std::uint32_t> g_mask{0};
std::atomic<const KTExceptionHandler*> g_delegate{nullptr};
std::mutex g_registerMutex;

// The actions that were in place before ours, passed on to after a report.
// Written only while registering, before our handler is installed.
struct sigaction g_previous[NSIG];

// Set once a terminate handler has reported and is about to abort: the
// SIGABRT that follows needs no second report.
std::atomic<bool> g_endingAfterUncaught{false};
// One report per process: a second thread that faults while the first is
// reporting only passes its signal on.
std::atomic<bool> g_signalReported{false};
// Only the first thread that reaches the terminate handler reports.
std::atomic<bool> g_terminating{false};
std::atomic<void (*)()> g_uncaughtRecorder{nullptr};

// The alternate stack of the registering thread: a stack overflow leaves no
// room on the thread's own stack to run the handler.
constexpr std::size_t kAltStackSize = 64 * 1024;
alignas(16) char g_altStack[kAltStackSize];
bool g_altStackInstalled = false;

// Frames of the call stack that reports show at most.
constexpr int kReportedFrames = 32;

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGABRT:
            return "SIGABRT";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        default:
            return "signal";
    }
}

// Decimal text of a small non-negative number without the C library's
// formatting, which is not safe in a signal handler.
void decimal(int value, char (&out)[16]) {
    char digits[16];
    int n = 0;
    unsigned int v = value < 0 ? 0u : static_cast<unsigned int>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 15);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

bool isOurs(const struct sigaction& action);

void fatalSignalHandler(int sig, siginfo_t* info, void* /*context*/) {
    const int savedErrno = errno;
    const bool abortAfterReport = sig == SIGABRT && g_endingAfterUncaught.load();
    if (!abortAfterReport && !g_signalReported.exchange(true)) {
        const KTExceptionHandler* delegate = g_delegate.load();
        const std::uint32_t mask = g_mask.load();
        if ((mask & KTExceptionHandler::kLogUncaughtSystemExceptionMask) && delegate &&
            delegate->exceptionHandler(nullptr, nullptr, mask)) {
            char number[16];
            decimal(sig, number);
            KTExceptionHandler::writeText(STDERR_FILENO, "Stratoharbor: Uncaught system exception: signal ");
            KTExceptionHandler::writeText(STDERR_FILENO, number);
            KTExceptionHandler::writeText(STDERR_FILENO, " (");
            KTExceptionHandler::writeText(STDERR_FILENO, signalName(sig));
            KTExceptionHandler::writeText(STDERR_FILENO, ")\nStratoharbor: Call stack:\n");
            // Leave out this handler and the kernel's signal trampoline.
            KTExceptionHandler::writeCallStack(STDERR_FILENO, 2, kReportedFrames);
        }
    }
    // Hand the signal on to what was there before: the default action ends
    // the process with this signal; a crash reporter's handler sees it too.
    struct sigaction previous = g_previous[sig];
    if (isOurs(previous) || (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)) {
        std::memset(&previous, 0, sizeof previous);
        previous.sa_handler = SIG_DFL;
        sigemptyset(&previous.sa_mask);
    }
    sigaction(sig, &previous, nullptr);
    // A fault comes back by itself when the instruction runs again; a sent
    // or raised signal has to be raised once more. It is blocked while this
    // handler runs and arrives when it returns.
    if (!info || info->si_code <= 0 || sig == SIGABRT) raise(sig);
    errno = savedErrno;
}

bool isOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == fatalSignalHandler;
}

void installAltStack() {
    if (g_altStackInstalled) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        // The thread has one of its own already (a crash reporter's).
        g_altStackInstalled = true;
        return;
    }
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = kAltStackSize;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) == 0) g_altStackInstalled = true;
}

void installSignalHandlers() {
    for (int sig : KTExceptionHandler::fatalSignals()) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0 || isOurs(current)) continue;
        g_previous[sig] = current;
        struct sigaction action {};
        action.sa_sigaction = fatalSignalHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(sig, &action, nullptr);
    }
}

std::string demangledTypeName(const std::type_info& type) {
    int status = 0;
    char* out = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status != 0 || !out) return type.name();
    std::string text(out);
    std::free(out);
    return text;
}

// The frames that the report of an uncaught exception shows: where a
// PlatformException was made (without its own two construction frames),
// else where the terminate handler runs, which for an exception that no
// handler catches is still the place that threw it.
std::vector<std::string> uncaughtCallStack(const std::exception_ptr& exception) {
    std::vector<std::string> frames;
    if (exception) {
        try {
            std::rethrow_exception(exception);
        } catch (const PlatformException& e) {
            const auto& symbols = e.callStackSymbols();
            for (std::size_t i = 2; i < symbols.size() && frames.size() < kReportedFrames; ++i)
                frames.push_back(symbols[i]);
            if (!frames.empty()) return frames;
        } catch (...) {
            // Not a platform exception: it carries no call stack of its own.
        }
    }
    void* addresses[kReportedFrames + 2];
    int count = ::backtrace(addresses, kReportedFrames + 2);
    char** symbols = ::backtrace_symbols(addresses, count);
    if (!symbols) return frames;
    for (int i = 1; i < count; ++i) frames.emplace_back(symbols[i] ? symbols[i] : "");
    std::free(symbols);
    return frames;
}

void reportUncaught(const std::exception_ptr& exception) {
    const KTExceptionHandler* delegate = g_delegate.load();
    const std::uint32_t mask = g_mask.load();
    if (!(mask & KTExceptionHandler::kLogUncaughtExceptionMask) || !delegate ||
        !delegate->exceptionHandler(nullptr, nullptr, mask))
        return;
    auto details = KTExceptionHandler::detailsOf(exception);
    std::string text = "Terminating because of uncaught exception '" + details.name.value_or("(null)") +
                       "', reason: '" + details.reason.value_or("(null)") + "'\nCall stack:";
    for (const auto& frame : uncaughtCallStack(exception)) text += "\n" + frame;
    Console::log(text);
}

[[noreturn]] void terminateThroughKTExceptionHandler() {
    // A second thread that fails meanwhile ends the process at once rather
    // than wait for the first one's report.
    if (g_terminating.exchange(true)) KTExceptionHandler::endProcessAfterUncaughtException();
    std::exception_ptr current = std::current_exception();
    // The exception handling logs the exception first, then hands it to the
    // uncaught-exception function, which may end the process itself.
    try {
        reportUncaught(current);
    } catch (...) {
        // The process ends below whatever the report does.
    }
    try {
        KT_ExceptionHandler(current);
    } catch (...) {
        // The process ends below whatever the handler does.
    }
    KTExceptionHandler::endProcessAfterUncaughtException();
}
}  // namespace

KTExceptionHandler& KTExceptionHandler::sharedHandler() {
    // Never destroyed: handlers may run while static objects are torn down.
    static KTExceptionHandler* const instance = new KTExceptionHandler();
    return *instance;
}

void KTExceptionHandler::registerExceptionHandler() {
    std::lock_guard<std::mutex> lock(g_registerMutex);
    PlatformException::setRecordsStackTrace(true);
    // The first backtrace() loads the unwinder, which allocates; do it now
    // so that the signal handler's call does not.
    void* probe[4];
    (void)::backtrace(probe, 4);
    g_delegate.store(this);
    g_mask.store(kAllExceptionsMask);
    installAltStack();
    installSignalHandlers();
    std::set_terminate(&terminateThroughKTExceptionHandler);
}

bool KTExceptionHandler::exceptionHandler(const void* /*handler*/, const std::exception* /*exception*/,
                                          std::uint32_t /*mask*/) const {
    return true;
}

bool KTExceptionHandler::exceptionHandlerShouldHandleExceptionMask(const void* /*handler*/,
                                                                   const std::exception* /*exception*/,
                                                                   std::uint32_t /*mask*/) const {
    return true;
}

void KTExceptionHandler::printStackTrace(const PlatformException& exception) const {
    auto entry = exception.stackTraceEntry();
    if (!entry) {
        Console::log("No stack trace available.");
        return;
    }
    auto addresses = StackSymbolizer::parseAddresses(*entry);
    if (!addresses) return;
    auto lines = StackSymbolizer::symbolize(*addresses);
    if (!lines) return;
    for (const auto& line : *lines) std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

std::uint32_t KTExceptionHandler::exceptionHandlingMask() { return g_mask.load(); }

const KTExceptionHandler* KTExceptionHandler::exceptionHandlingDelegate() { return g_delegate.load(); }

KTExceptionHandler::ExceptionDetails KTExceptionHandler::detailsOf(const std::exception_ptr& exception) {
    ExceptionDetails details;
    if (!exception) {
        details.name = "std::terminate";
        details.reason = "terminate called without an active exception";
        return details;
    }
    try {
        std::rethrow_exception(exception);
    } catch (const PlatformException& e) {
        details.name = e.name();
        details.reason = e.reason();
        details.userInfo = e.userInfo();
        details.isKTRVNSException = dynamic_cast<const KTRVNSException*>(&e) != nullptr;
    } catch (const std::exception& e) {
        details.name = demangledTypeName(typeid(e));
        details.reason = std::string(e.what());
    } catch (...) {
        details.name = "unknown exception";
    }
    return details;
}

void KTExceptionHandler::reportException() {
    if (auto handler = std::get_terminate()) handler();
    endProcessAfterUncaughtException();
}

void KTExceptionHandler::setUncaughtExceptionRecorder(void (*recorder)()) { g_uncaughtRecorder.store(recorder); }

void KTExceptionHandler::endProcessAfterUncaughtException() {
    if (auto recorder = g_uncaughtRecorder.load()) {
        try {
            recorder();
        } catch (...) {
            // The process ends below whatever the recorder does.
        }
    }
    g_endingAfterUncaught.store(true);
    std::fflush(nullptr);
    std::abort();
}

__attribute__((noinline)) void KTExceptionHandler::writeCallStack(int fd, int skip, int maxFrames) {
    constexpr int kCapacity = 128;
    void* frames[kCapacity];
    int count = ::backtrace(frames, kCapacity);
    // Frame 0 is this function.
    int first = 1 + (skip > 0 ? skip : 0);
    if (first >= count || maxFrames <= 0) return;
    int shown = count - first < maxFrames ? count - first : maxFrames;
    ::backtrace_symbols_fd(frames + first, shown, fd);
}

void KTExceptionHandler::writeText(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(fd, text, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

const std::vector<int>& KTExceptionHandler::fatalSignals() {
    static const std::vector<int> signals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
    return signals;
}

void KT_ExceptionHandler(std::exception_ptr exception) {
    if (!exception) return;
    try {
        std::rethrow_exception(exception);
    } catch (const KTRVNSException& e) {
        Console::log("EXCEPTION : " + e.messageToPublish().value_or("(null)"));
        AlertRequest request;
        request.messageText = "Application is exiting because of some critical problem.";
        request.buttons = {"OK"};
        try {
            AlertPresenter::showOnMainThread(request);
        } catch (...) {
            // No alert can be shown: the console line above stands for it.
        }
        // A failure that ends the application is not a success: the status
        // says so to whoever started it.
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    } catch (...) {
        // Not ours to publish: the process ends as for any uncaught exception.
    }
}
