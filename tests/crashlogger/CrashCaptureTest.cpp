// Real crashes: a forked child enables the crash reporter and crashes; the
// parent checks how it died, then starts the crash manager as the next
// launch would and reads the stored report back.
#include "CrashReport.h"
#include "CrashReporter.h"
#include "Console.h"
#include "CrashSupport.h"
#include "KTExceptionHandler.h"
#include "LoopbackTls.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace {

extern "C" __attribute__((noinline)) void crashByNullWrite() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

extern "C" __attribute__((noinline)) void crashByAbort() { std::abort(); }

__attribute__((noinline)) int divideByZero(int divisor) { return 100 / divisor; }

volatile int g_zero = 0;

__attribute__((noinline)) void throwUncaught() { throw std::runtime_error("disk said no,"); }

void* throwingThread(void*) {
    throwUncaught();
    return nullptr;
}

void crashByUncaughtException() {
    // Outside the test framework's own catch: nothing catches it.
    pthread_t thread;
    pthread_create(&thread, nullptr, &throwingThread, nullptr);
    pthread_join(thread, nullptr);
}

// As in the application: the exception handler's signal and terminate
// handlers go in after the crash reporter's and hand the exception over.
void crashByUncaughtExceptionBehindTheExceptionHandler() {
    KTExceptionHandler::sharedHandler().registerExceptionHandler();
    KTExceptionHandler::setUncaughtExceptionRecorder(&CrashReporter::recordCurrentException);
    crashByUncaughtException();
}

void crashInModule() {
    void* module = dlopen(CRASH_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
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
    const char* whereContains;  // what the "where" line names
};

const CrashCase kCases[] = {
    {"null write", &crashByNullWrite, SIGSEGV, "SIGNAL", "SIGSEGV", "crashByNullWrite"},
    {"abort", &crashByAbort, SIGABRT, "SIGNAL", "SIGABRT", "libc.so.6"},
    {"uncaught exception", &crashByUncaughtException, SIGABRT, "std::runtime_error", "disk said no,",
     "throwUncaught()"},
    {"uncaught exception behind the exception handler", &crashByUncaughtExceptionBehindTheExceptionHandler, SIGABRT,
     "std::runtime_error", "disk said no,", "throwUncaught()"},
    {"division by zero", [] {
         volatile int result = divideByZero(g_zero);
         (void)result;
     }, SIGFPE, "SIGNAL", "SIGFPE", "divideByZero(int)"},
    {"crash inside a loaded module", &crashInModule, SIGSEGV, "SIGNAL", "SIGSEGV", "crashInsideModule"},
};

// Runs the crash in a child with the reporter enabled; its wait status.
int crashChild(const std::filesystem::path& reportFile, void (*crash)()) {
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit noCore {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        CrashReporter::Settings settings;
        settings.reportFile = reportFile;
        settings.appIdentifier = "com.Kelvoda.Stratoharbor";
        settings.appVersion = "1.2.3";
        settings.osVersion = CrashReporter::currentOSVersion();
        if (!CrashReporter::enable(settings)) _exit(99);
        crash();
        _exit(98);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

std::string addr2lineFunction(const std::string& module, std::uint64_t fileAddress, const std::filesystem::path& out) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(fileAddress));
    if (runProgram({"/usr/bin/addr2line", "-f", "-C", "-e", module, hex}, out) != 0) return "??";
    std::string text = readTextFile(out);
    return text.substr(0, text.find('\n'));
}

// The symbol part of a backtrace line: after the address, before " + ".
std::string symbolOf(const std::string& line) {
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
        Console::setSink([&](const std::string& line) { logged.push_back(line); });
        QMCrashManager manager(launch.setup());
        Console::setSink({});

        EXPECT_TRUE(manager.didCrashInLastSession());
        EXPECT_FALSE(CrashReporter::hasPendingReport(launch.reporterFile()));
        // Moved under its seconds-since-2001 name, then saved at once.
        const std::string movedName = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(launch.clock.time_since_epoch()).count() - 978307200);
        EXPECT_NE(std::find(logged.begin(), logged.end(),
                            "crashesDir:" + launch.crashesDir().string() + " and filename:" + movedName),
                  logged.end());
        EXPECT_EQ(manager.pendingList(), std::vector<std::string>{movedName});
        EXPECT_TRUE(launch.pendingNames().empty());

        auto stored = launch.storedReports();
        ASSERT_EQ(stored.size(), 1u) << "one report per crash";
        EXPECT_TRUE(std::regex_match(stored[0].filename().string(),
                                     std::regex(R"(\d{4}-\d\d-\d\d-\d{6}-[+-]\d{4}\.txt\.gz)")));
        auto json = parseJson(gunzipFile(stored[0]));
        auto exception = json->getObject("exception");
        ASSERT_TRUE(exception);
        EXPECT_EQ(exception->getValue<std::string>("klass"), c.klass);
        EXPECT_EQ(exception->getValue<std::string>("message"), c.message);
        const std::string where = exception->getValue<std::string>("where");
        EXPECT_NE(where.find(c.whereContains), std::string::npos) << where;
        auto environment = json->getObject("application_environment");
        EXPECT_EQ(environment->getValue<std::string>("appname"), "Stratoharbor");
        EXPECT_EQ(environment->getValue<std::string>("internal_version"), "1.2.3");
        EXPECT_EQ(environment->getValue<std::string>("osver"), CrashReporter::currentOSVersion());

        // Every named frame carries what addr2line names for its module and
        // offset (or, where it knows none, the module's own symbol).
        auto backtrace = exception->getArray("backtrace");
        ASSERT_TRUE(backtrace);
        const auto frames = report->reportedFrames();
        ASSERT_EQ(backtrace->size(), frames.size());
        int named = 0;
        TempDir scratch;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const std::string line = backtrace->getElement<std::string>(static_cast<unsigned>(i));
            const auto* image = report->imageForAddress(frames[i]);
            if (!image) {
                EXPECT_NE(line.find("???"), std::string::npos) << line;
                continue;
            }
            const std::string symbol = symbolOf(line);
            if (symbol.rfind("0x", 0) == 0) continue;  // no name kept: the image-base form
            ++named;
            const std::uint64_t fileAddress = frames[i] - image->bias - (report->isReturnAddress(i) ? 1 : 0);
            const std::string expected = addr2lineFunction(image->path, fileAddress, scratch / "out.txt");
            if (expected != "??") {
                EXPECT_EQ(symbol, expected) << line;
            }
        }
        EXPECT_GT(named, 1);
    }
}
