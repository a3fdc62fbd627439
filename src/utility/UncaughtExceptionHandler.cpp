#include "utility/UncaughtExceptionHandler.h"

#include "exception/KTExceptionHandler.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/StringsTable.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

std::atomic<std::int32_t> UncaughtExceptionCount{0};
extern const std::int32_t UncaughtExceptionMaximum = 10;
extern const std::int32_t UncaughtExceptionHandlerSkipAddressCount = 4;
extern const std::int32_t UncaughtExceptionHandlerReportAddressCount = 5;
extern const char* const UncaughtExceptionHandlerSignalExceptionName = "UncaughtExceptionHandlerSignalExceptionName";
extern const char* const UncaughtExceptionHandlerSignalKey = "UncaughtExceptionHandlerSignalKey";
extern const char* const UncaughtExceptionHandlerAddressesKey = "UncaughtExceptionHandlerAddressesKey";

namespace {
// How long a failing thread waits for the main thread to take its report
// before writing it itself: a main thread that is blocked must not turn a
// crash into a hang.
constexpr std::chrono::seconds kMainThreadWait{5};

// The signal reason's format in the user's language, looked up while it is
// safe to do so; SignalHandler only reads it.
char g_signalReasonFormat[256] = "Signal %d was raised.";

// A new exception with exactly the given user info (the base class would
// add a stack-trace entry of this handler's own).
class UncaughtException : public PlatformException {
public:
    UncaughtException(std::optional<std::string> name, std::optional<std::string> reason, UserInfo userInfo)
        : PlatformException(std::move(name), std::move(reason)) {
        setUserInfo(std::move(userInfo));
    }
};

std::string describeList(const std::vector<std::string>& items) {
    std::string text = "(";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ",\n    " : "\n    ") + items[i];
    return text + "\n)";
}

std::string describeUserInfo(const std::optional<PlatformException::UserInfo>& info) {
    if (!info) return "(null)";
    std::string text = "{";
    for (const auto& [key, value] : *info) text += "\n    " + key + " = " + value + ";";
    return text + "\n}";
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    lines.push_back(text.substr(start));
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

// Runs the task on the main thread and waits for it; see HandleException.
void runOnMainThreadWaiting(const std::function<void()>& task) {
    MainThread& main = MainThread::instance();
    if (main.isMainThread()) {
        task();
        return;
    }
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        enum { waiting, taken, finished } state = waiting;
    };
    auto shared = std::make_shared<Shared>();
    main.post([shared, task] {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->state != Shared::waiting) return;
            shared->state = Shared::taken;
        }
        try {
            task();
        } catch (...) {
            // The task reports its own failures; the waiter is released below either way.
        }
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->state = Shared::finished;
        }
        shared->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shared->done.wait_for(lock, kMainThreadWait, [&] { return shared->state == Shared::finished; })) return;
    if (shared->state == Shared::waiting) {
        shared->state = Shared::taken;
        lock.unlock();
        task();
        return;
    }
    shared->done.wait(lock, [&] { return shared->state == Shared::finished; });
}

[[noreturn]] void terminateThroughHandleException() {
    static std::atomic<bool> terminating{false};
    // A second failing thread does not wait for the first one's report.
    if (terminating.exchange(true)) KTExceptionHandler::endProcessAfterUncaughtException();
    try {
        HandleException(std::current_exception());
    } catch (...) {
        // The process ends below whatever the handler does.
    }
    KTExceptionHandler::endProcessAfterUncaughtException();
}

void writeDecimal(int fd, int value) {
    char digits[16];
    int n = 0;
    unsigned int v = value < 0 ? 0u : static_cast<unsigned int>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 15);
    char out[16];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    KTExceptionHandler::writeText(fd, out);
}
}  // namespace

__attribute__((noinline)) std::vector<std::string> UncaughtExceptionHandler::backtrace() {
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    std::vector<std::string> reported;
    const int first = UncaughtExceptionHandlerSkipAddressCount;
    const int end = first + UncaughtExceptionHandlerReportAddressCount;
    if (count > first) {
        char** symbols = ::backtrace_symbols(frames, count);
        if (symbols) {
            for (int i = first; i < count && i < end; ++i) reported.emplace_back(symbols[i] ? symbols[i] : "");
            std::free(symbols);
        }
    }
    Console::log("Uncaught exception backtrace " + describeList(reported));
    return reported;
}

void UncaughtExceptionHandler::handleException(const PlatformException& exception) {
    validateAndSaveCriticalApplicationData();
    const std::string reason = exception.reason().value_or("(null)");
    Console::log("Error - " + reason + "\n Info - " + describeUserInfo(exception.userInfo()) + " \n Stack trace:\n" +
                 describeList(backtrace()));
    std::vector<std::string> frames;
    if (exception.userInfo()) {
        auto it = exception.userInfo()->find(UncaughtExceptionHandlerAddressesKey);
        if (it != exception.userInfo()->end()) frames = splitLines(it->second);
    }
    Console::log("Error - " + reason + "\n Info - " + describeList(frames));
}

void UncaughtExceptionHandler::validateAndSaveCriticalApplicationData() {}

void InstallUncaughtExceptionHandler() {
    // Looked up now: a signal handler must not read files or allocate.
    std::string format = StringsTable::localizedString("Signal %d was raised.");
    if (!format.empty() && format.size() < sizeof g_signalReasonFormat)
        std::memcpy(g_signalReasonFormat, format.c_str(), format.size() + 1);
    // The first backtrace() loads the unwinder, which allocates.
    void* probe[4];
    (void)::backtrace(probe, 4);
    std::set_terminate(&terminateThroughHandleException);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void HandleException(std::exception_ptr exception) {
    const std::int32_t count = UncaughtExceptionCount.fetch_add(1) + 1;
    if (count > UncaughtExceptionMaximum) return;
    const std::vector<std::string> frames = UncaughtExceptionHandler::backtrace();
    auto details = KTExceptionHandler::detailsOf(exception);
    PlatformException::UserInfo userInfo = details.userInfo.value_or(PlatformException::UserInfo{});
    userInfo[UncaughtExceptionHandlerAddressesKey] = joinLines(frames);
    const UncaughtException copy(details.name, details.reason, std::move(userInfo));
    runOnMainThreadWaiting([copy] {
        UncaughtExceptionHandler handler;
        handler.handleException(copy);
    });
}

void SignalHandler(int signal) {
    const int savedErrno = errno;
    const std::int32_t count = UncaughtExceptionCount.fetch_add(1) + 1;
    if (count <= UncaughtExceptionMaximum) {
        const int fd = STDERR_FILENO;
        KTExceptionHandler::writeText(fd, "Stratoharbor: Error - ");
        // The reason: the format with its first "%d" filled with the number.
        const char* format = g_signalReasonFormat;
        const char* mark = std::strstr(format, "%d");
        if (mark) {
            char head[sizeof g_signalReasonFormat];
            std::size_t length = static_cast<std::size_t>(mark - format);
            std::memcpy(head, format, length);
            head[length] = '\0';
            KTExceptionHandler::writeText(fd, head);
            writeDecimal(fd, signal);
            KTExceptionHandler::writeText(fd, mark + 2);
        } else {
            KTExceptionHandler::writeText(fd, format);
        }
        KTExceptionHandler::writeText(fd, "\n Info - {\n    ");
        KTExceptionHandler::writeText(fd, UncaughtExceptionHandlerSignalKey);
        KTExceptionHandler::writeText(fd, " = ");
        writeDecimal(fd, signal);
        KTExceptionHandler::writeText(fd, ";\n} \n Stack trace:\n");
        // writeCallStack's own frame is frame 0 of its count.
        KTExceptionHandler::writeCallStack(fd, UncaughtExceptionHandlerSkipAddressCount - 1,
                                           UncaughtExceptionHandlerReportAddressCount);
    }
    // A fatal signal cannot be survived: its default action ends the
    // process once this handler returns (a fault recurs by itself).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    errno = savedErrno;
}
