// Real crashes: a forked child enables the crash reporter and crashes; the
// parent checks how it died, then starts the crash manager as the next
// launch would and reads the stored report back.
#include "crashlogger/CrashReport.h"
#include "crashlogger/CrashReporter.h"
#include "CrashSupport.h"
#include "exception/KTExceptionHandler.h"
#include "LoopbackTls.h"
#include "platform/Console.h"
#include "PlatformSeams.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace {

// noinline keeps a stack frame of its own for the report to name, and C linkage keeps that name
// free of a parameter list. The volatile target stops the compiler from dropping the write.
extern "C" __attribute__((noinline)) void crashByNullWrite() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// The signal is raised inside the C library, so the report is expected to name libc.so.6 and not
// this function.
extern "C" __attribute__((noinline)) void crashByAbort() { std::abort(); }

__attribute__((noinline)) int divideByZero(int divisor) { return 100 / divisor; }

// Being volatile, the divisor is unknown to the compiler, so the division really happens at run
// time.
volatile int g_zero = 0;

// The comma at the end of the message must come through the report unchanged.
__attribute__((noinline)) void throwUncaught() { throw std::runtime_error("disk said no,"); }

void* throwingThread(void*) {
    throwUncaught();
    return nullptr;
}

void crashByUncaughtException() {
    // Outside the test framework's own catch: nothing catches it.
    pthread_t thread;
    // A new thread starts with an empty stack, so the exception finds no handler there and ends
    // the process through std::terminate, which raises SIGABRT.
    pthread_create(&thread, nullptr, &throwingThread, nullptr);
    pthread_join(thread, nullptr);
}

// As in the application: the exception handler's signal and terminate
// handlers go in after the crash reporter's and hand the exception over.
void crashByUncaughtExceptionBehindTheExceptionHandler() {
    // The child runs this only after CrashReporter::enable, which gives the order described above.
    KTExceptionHandler::sharedHandler().registerExceptionHandler();
    KTExceptionHandler::setUncaughtExceptionRecorder(&CrashReporter::recordCurrentException);
    crashByUncaughtException();
}

// An exception that the application's event loop caught and reports.
void crashByReportedException() {
    KTExceptionHandler::sharedHandler().registerExceptionHandler();
    KTExceptionHandler::setUncaughtExceptionRecorder(&CrashReporter::recordCurrentException);
    try {
        throw std::out_of_range("row 12 of 3");
    } catch (...) {
        // Must be called inside the catch block, while the exception is still the current one. The
        // throwing frames are already unwound by then, so the case table names no place for it.
        // The process is still expected to die by SIGABRT.
        KTExceptionHandler::reportException();
    }
}

void crashInModule() {
    void* module = dlopen(CRASH_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    // The exit codes 96 to 99 each mark one way in which the child did not crash. The parent
    // prints the code when it finds that no signal ended the child.
    if (!module) _exit(97);
    auto crash = reinterpret_cast<void (*)()>(dlsym(module, "crashInsideModule"));
    if (!crash) _exit(96);
    crash();
}

struct CrashCase {
    const char* name;
    void (*crash)();
    int signal;
    const char* klass;
    const char* message;
    const char* whereContains;  // what the "where" line names; null: the first line, as no throw is on the stack
};

const CrashCase kCases[] = {
    {"null write", &crashByNullWrite, SIGSEGV, "SIGNAL", "SIGSEGV", "crashByNullWrite"},
    {"abort", &crashByAbort, SIGABRT, "SIGNAL", "SIGABRT", "libc.so.6"},
    {"uncaught exception", &crashByUncaughtException, SIGABRT, "std::runtime_error", "disk said no,",
     "throwUncaught()"},
    {"uncaught exception behind the exception handler", &crashByUncaughtExceptionBehindTheExceptionHandler, SIGABRT,
     "std::runtime_error", "disk said no,", "throwUncaught()"},
    {"exception reported by the event loop", &crashByReportedException, SIGABRT, "std::out_of_range", "row 12 of 3",
     nullptr},
    {"division by zero",
     [] {
         // Storing into a volatile keeps the division from being removed as unused.
         volatile int result = divideByZero(g_zero);
         (void)result;
     },
     SIGFPE, "SIGNAL", "SIGFPE", "divideByZero(int)"},
    {"crash inside a loaded module", &crashInModule, SIGSEGV, "SIGNAL", "SIGSEGV", "crashInsideModule"},
};

// Runs the crash in a child with the reporter enabled; its wait status.
int crashChild(const std::filesystem::path& reportFile, void (*crash)()) {
    pid_t pid = fork();
    if (pid == 0) {
        // Stops the deliberate crashes from leaving core files behind.
        struct rlimit noCore {
            0, 0
        };
        setrlimit(RLIMIT_CORE, &noCore);
        CrashReporter::Settings settings;
        settings.reportFile = reportFile;
        settings.appIdentifier = "com.Kelvoda.Stratoharbor";
        settings.appVersion = "1.2.3";
        settings.osVersion = CrashReporter::currentOSVersion();
        if (!CrashReporter::enable(settings)) _exit(99);
        crash();
        // _exit ends the child without running the exit handlers and buffer flushes it inherited
        // from the test process.
        _exit(98);
    }
    int status = 0;
    // Tries again when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

// What addr2line names for each address of a module, in order.
std::vector<std::string> addr2lineFunctions(const std::string& module, const std::vector<std::uint64_t>& fileAddresses,
                                            const std::filesystem::path& out) {
    // With -f the tool prints two lines for each address, the function and then the source
    // location. -C turns C++ names into readable ones such as "divideByZero(int)".
    std::vector<std::string> argv = {"/usr/bin/addr2line", "-f", "-C", "-e", module};
    for (auto address : fileAddresses) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(address));
        argv.push_back(hex);
    }
    std::vector<std::string> names;
    // A failed run gives an empty list, which the caller notices by comparing the sizes.
    if (runProgram(argv, out) != 0) return names;
    std::istringstream text(readTextFile(out));
    for (std::string function, location; std::getline(text, function) && std::getline(text, location);)
        names.push_back(function);
    return names;
}

// The symbol part of a backtrace line: after the address, before " + ".
std::string symbolOf(const std::string& line) {
    // The search starts at column 40 to get past blanks in the earlier columns, and the last " + "
    // is taken because a symbol may contain one itself. With the blank at 53 and " + " at 60, the
    // symbol is the 6 characters from 54 to 59.
    auto address = line.find(" ", 40);
    auto plus = line.rfind(" + ");
    if (address == std::string::npos || plus == std::string::npos || plus <= address) return {};
    return line.substr(address + 1, plus - address - 1);
}

}  // namespace

TEST(CrashCaptureTest, ARealCrashBecomesAReadableReportAtTheNextLaunch) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CrashLauncher launch;
        int status = crashChild(launch.reporterFile(), c.crash);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), c.signal);
        const std::string raw = readTextFile(launch.reporterFile());
        auto report = CrashReport::parse(raw);
        ASSERT_TRUE(report) << raw;
        EXPECT_EQ(report->hasExceptionInfo, std::string(c.klass) != "SIGNAL");

        std::vector<std::string> logged;
        // The lambda limits the console sink to the constructor call, so only lines logged while
        // the manager starts are collected.
        QMCrashManager manager = [&] {
            ScopedConsoleSink sink([&](const std::string& line) { logged.push_back(line); });
            return QMCrashManager(launch.setup());
        }();

        EXPECT_TRUE(manager.didCrashInLastSession());
        // Starting the manager uses up the reporter's file, so the same crash is not picked up
        // again at a later launch.
        EXPECT_FALSE(CrashReporter::hasPendingReport(launch.reporterFile()));
        // Moved under its seconds-since-2001 name, then saved at once.
        const std::string movedName = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(launch.clock.time_since_epoch()).count() - 978307200);
        EXPECT_NE(std::find(logged.begin(), logged.end(),
                            "crashesDir:" + launch.crashesDir().string() + " and filename:" + movedName),
                  logged.end());
        // The manager still lists the name, although the file itself has already left the pending
        // directory.
        EXPECT_EQ(manager.pendingList(), std::vector<std::string>{movedName});
        EXPECT_TRUE(launch.pendingNames().empty());

        auto stored = launch.storedReports();
        ASSERT_EQ(stored.size(), 1u) << "one report per crash";
        EXPECT_TRUE(
            std::regex_match(stored[0].filename().string(), std::regex(R"(\d{4}-\d\d-\d\d-\d{6}-[+-]\d{4}\.txt\.gz)")));
        auto json = parseJson(gunzipFile(stored[0]));
        auto exception = json->getObject("exception");
        ASSERT_TRUE(exception);
        EXPECT_EQ(exception->getValue<std::string>("klass"), c.klass);
        EXPECT_EQ(exception->getValue<std::string>("message"), c.message);
        const std::string where = exception->getValue<std::string>("where");
        if (c.whereContains) {
            EXPECT_NE(where.find(c.whereContains), std::string::npos) << where;
        } else {
            // With no throw to point at, the place is the whole first line of the backtrace.
            EXPECT_EQ(where, exception->getArray("backtrace")->getElement<std::string>(0));
        }
        auto environment = json->getObject("application_environment");
        EXPECT_EQ(environment->getValue<std::string>("appname"), "Stratoharbor");
        EXPECT_EQ(environment->getValue<std::string>("internal_version"), "1.2.3");
        EXPECT_EQ(environment->getValue<std::string>("osver"), CrashReporter::currentOSVersion());

        // Every named frame carries what addr2line names for its module and
        // offset (or, where it knows none, the module's own symbol).
        auto backtrace = exception->getArray("backtrace");
        ASSERT_TRUE(backtrace);
        const auto frames = report->reportedFrames();
        // Line i of the backtrace must belong to frame i, as the loop below pairs them by index.
        ASSERT_EQ(backtrace->size(), frames.size());
        int named = 0;
        // Grouping by module allows one addr2line run for each. The frame's index is kept so that
        // the answer can be matched to its backtrace line.
        std::map<std::string, std::vector<std::pair<std::size_t, std::uint64_t>>> byModule;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const std::string line = backtrace->getElement<std::string>(static_cast<unsigned>(i));
            const auto* image = report->imageForAddress(frames[i]);
            if (!image) {
                EXPECT_NE(line.find("???"), std::string::npos) << line;
                continue;
            }
            if (symbolOf(line).rfind("0x", 0) == 0) continue;  // no name kept: the image-base form
            ++named;
            // Subtracting the bias turns the run-time address into the one in the module's file. A
            // return address points behind the call, possibly into the next line or function, so
            // one byte is taken off: 0x7f0000001235 with bias 0x7f0000000000 gives 0x1235, then
            // 0x1234.
            byModule[image->path].push_back({i, frames[i] - image->bias - (report->isReturnAddress(i) ? 1 : 0)});
        }
        TempDir scratch;
        for (const auto& [module, wanted] : byModule) {
            std::vector<std::uint64_t> addresses;
            for (const auto& w : wanted) addresses.push_back(w.second);
            const auto expected = addr2lineFunctions(module, addresses, scratch / "out.txt");
            ASSERT_EQ(expected.size(), wanted.size()) << module;
            for (std::size_t k = 0; k < wanted.size(); ++k) {
                const std::string line = backtrace->getElement<std::string>(static_cast<unsigned>(wanted[k].first));
                if (expected[k] != "??") {
                    EXPECT_EQ(symbolOf(line), expected[k]) << line;
                }
            }
        }
        // Frames without a name are skipped above, so without this check a report with no names at
        // all would pass.
        EXPECT_GT(named, 1);
    }
}
