/*
 * Checks what is written to the console when an exception goes uncaught or a signal arrives, and
 * how the process ends afterwards. Where the process survives, the tests call the handler directly
 * and read captured console lines; where it must die, the code runs in a child process whose exit
 * status and standard error are examined. UncaughtExceptionCount is shared by the whole process
 * and stops the reports after ten, so tests reset or preset it. Reports run on the main thread, so
 * its loop has to be running while another thread fails.
 */
#include "utility/UncaughtExceptionHandler.h"

#include "DeathTestStatus.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/PlatformException.h"
#include "PlatformSeams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <execinfo.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {
// Console lines with the thread they were written on.
class UncaughtExceptionHandlerTest : public ::testing::Test {
protected:
    // The counter is process-wide; without the reset, reports made by earlier tests would use up
    // part of the ten allowed here.
    void SetUp() override {
        m_savedCount = UncaughtExceptionCount.load();
        UncaughtExceptionCount = 0;
        // Lines can arrive from a worker thread, hence the lock. Both vectors grow under the same
        // lock, so entry i of each describes the same line.
        m_consoleSinkSeam.emplace([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
            m_onMainThread.push_back(MainThread::instance().isMainThread());
        });
    }
    void TearDown() override {
        // Removed before the members its lambda writes to go away.
        m_consoleSinkSeam.reset();
        UncaughtExceptionCount = m_savedCount;
    }

    // Returns a copy made under the lock, so the caller can go through it while other threads
    // still write.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<bool> onMainThread() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_onMainThread;
    }

    // Gives access to runUntil, which drives the loop by hand. The cast throws std::bad_cast if
    // another kind of main thread is installed.
    static PlainMainThread& mainLoop() { return dynamic_cast<PlainMainThread&>(MainThread::instance()); }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<bool> m_onMainThread;
    std::int32_t m_savedCount = 0;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
};

// Death tests re-run the test binary for the one test, so the child starts
// from a clean process and its standard error can be read.
class UncaughtExceptionHandlerDeathTest : public ::testing::Test {
protected:
    // googletest restores its flags after each test, so no TearDown is needed.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Keeps the deliberate crashes from leaving core files. It is called inside the death test
// statement, so the limit applies to the child alone.
void noCoreDump() {
    struct rlimit none {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &none);
}

// Accepts death by a signal as well as a normal exit with a nonzero status.
bool leftNonZeroStatus(int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); }

// Builds the bracketed address with which backtrace_symbols ends the text of a frame.
std::string addressText(void* address) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "[%p]", address);
    return buffer;
}

// A chain of frames of our own whose return addresses the test knows.
std::vector<std::string> g_reported;
void* g_direct[32];
int g_directCount = 0;

// Takes both stacks from the same function, so that everything above it is identical. It must not
// be inlined, or the frame numbers the test relies on would shift.
__attribute__((noinline)) void takeBothStacks() {
    g_directCount = ::backtrace(g_direct, 32);
    g_reported = UncaughtExceptionHandler::backtrace();
    asm volatile("" ::: "memory");
}
// Adds depth + 1 frames of its own, 13 for nest(12). The empty asm after the call leaves work to
// do on return, so the compiler cannot turn the recursion into a jump that reuses the frame.
__attribute__((noinline)) void nest(int depth) {
    if (depth == 0)
        takeBothStacks();
    else
        nest(depth - 1);
    asm volatile("" ::: "memory");
}
// An exception that leaves a noexcept function: no handler can catch it.
__attribute__((noinline)) void throwThroughNoexcept(const char* reason) noexcept {
    std::vector<void (*)(const char*)> throwers = {[](const char* r) { throw std::logic_error(r); }};
    throwers[0](reason);
}

// Start routine for a bare pthread, which puts fewer frames below takeBothStacks than a
// std::thread would.
void* shallowThread(void*) {
    takeBothStacks();
    return nullptr;
}
}  // namespace

TEST_F(UncaughtExceptionHandlerTest, BacktraceReportsFramesFourToEightOfADeepStack) {
    nest(12);
    // The handler's own frame comes first on its stack, then the same
    // return addresses as on the stack taken directly: its frame k is the
    // direct frame k - 1 from frame 2 on.
    ASSERT_GE(g_directCount, 10);
    ASSERT_EQ(g_reported.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const std::string& text = g_reported[i];
        // Reported entry i is the handler's frame 4 + i, which is direct frame 3 + i; the five
        // entries therefore match direct frames 3 to 7.
        const std::string expected = addressText(g_direct[3 + i]);
        // Must come before the subtraction below, which would wrap round on a shorter text.
        ASSERT_GE(text.size(), expected.size());
        EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
    }
    // Taking the backtrace also writes it to the console, as a single entry with line breaks
    // inside.
    auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].rfind("Uncaught exception backtrace (\n    ", 0), 0u);
    EXPECT_THAT(written[0], HasSubstr(g_reported[4]));
}

TEST_F(UncaughtExceptionHandlerTest, BacktraceOfAShortStackHasOnlyTheFramesFromFourOn) {
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &shallowThread, nullptr), 0);
    // The join makes sure the thread has finished writing the global stacks before they are read.
    pthread_join(thread, nullptr);
    // The handler's stack has one frame more than the direct one. With four direct frames it has
    // five, and leaving out the first four gives clamp(5 - 4, 0, 5) = 1 reported frame.
    const int handlerFrames = g_directCount + 1;
    const std::size_t expected = static_cast<std::size_t>(std::clamp(handlerFrames - 4, 0, 5));
    EXPECT_LT(expected, 5u) << "a fresh thread's stack should be shallow";
    EXPECT_EQ(g_reported.size(), expected);
}

TEST_F(UncaughtExceptionHandlerTest, AnExceptionOfASecondaryThreadIsReportedOnTheMainThread) {
    // Set only after HandleException returns, so it shows when the worker is released.
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        HandleException(
            std::make_exception_ptr(PlatformException(std::string("DiskError"), std::string("disk on fire"),
                                                      PlatformException::UserInfo{{"Drive", "/media/user/STICK"}})));
        returned = true;
    });
    // The worker waits until the main thread has run the report.
    EXPECT_TRUE(mainLoop().runUntil([&] { return returned.load(); }, std::chrono::seconds(30)));
    worker.join();
    EXPECT_EQ(UncaughtExceptionCount.load(), 1);

    auto written = lines();
    auto where = onMainThread();
    // The failing thread's short stack, then on the main thread the fresh
    // backtrace and the two report lines.
    ASSERT_EQ(written.size(), 4u);
    EXPECT_FALSE(where[0]);
    EXPECT_EQ(written[0].rfind("Uncaught exception backtrace", 0), 0u);
    EXPECT_TRUE(where[1] && where[2] && where[3]);
    EXPECT_EQ(written[1].rfind("Uncaught exception backtrace", 0), 0u);
    // The first report line gives the exception's own user info in braces, with the stack
    // addresses added under their key. The second repeats the heading but has a list in
    // parentheses instead.
    EXPECT_EQ(written[2].rfind("Error - disk on fire\n Info - {", 0), 0u);
    EXPECT_THAT(written[2], HasSubstr("Drive = /media/user/STICK;"));
    EXPECT_THAT(written[2], HasSubstr(std::string(UncaughtExceptionHandlerAddressesKey) + " = "));
    EXPECT_THAT(written[2], HasSubstr(" \n Stack trace:\n("));
    EXPECT_EQ(written[3].rfind("Error - disk on fire\n Info - (", 0), 0u);
}

TEST_F(UncaughtExceptionHandlerTest, OnTheMainThreadTheReportRunsAtOnce) {
    // No loop is run here, yet all four lines are there on return, so on the main thread the
    // report is not queued. An exception without user info still gets the part in braces.
    HandleException(std::make_exception_ptr(std::runtime_error("plain failure")));
    auto written = lines();
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[2].rfind("Error - plain failure\n Info - {", 0), 0u);
    EXPECT_EQ(written[3].rfind("Error - plain failure\n Info - (", 0), 0u);
}

TEST_F(UncaughtExceptionHandlerTest, ExceptionsAfterTheTenthAreIgnored) {
    // Each report writes four lines, so ten of them make 40.
    for (int i = 1; i <= 10; ++i) HandleException(std::make_exception_ptr(std::runtime_error("one of ten")));
    EXPECT_EQ(lines().size(), 40u);
    EXPECT_EQ(UncaughtExceptionCount.load(), 10);
    HandleException(std::make_exception_ptr(std::runtime_error("the eleventh")));
    EXPECT_EQ(lines().size(), 40u);
    // The counter still goes up for an ignored exception; only the output stops.
    EXPECT_EQ(UncaughtExceptionCount.load(), 11);
}

TEST_F(UncaughtExceptionHandlerTest, AfterInstallingAWriteToAClosedPipeFailsAndTheProcessGoesOn) {
    // With no new action given, sigaction just reads the current one, which is kept to be put back
    // at the end.
    struct sigaction saved {};
    sigaction(SIGPIPE, nullptr, &saved);
    std::terminate_handler savedTerminate = std::get_terminate();

    InstallUncaughtExceptionHandler();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the reading end closed, a write raises SIGPIPE, whose default action would end the test
    // process. Once the signal is ignored, the write fails with EPIPE instead.
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    EXPECT_NE(std::get_terminate(), savedTerminate);

    // Both settings belong to the whole process and would otherwise stay in force for later tests.
    sigaction(SIGPIPE, &saved, nullptr);
    std::set_terminate(savedTerminate);
}

TEST_F(UncaughtExceptionHandlerDeathTest, AnUncaughtExceptionOnASecondaryThreadIsReportedAndEndsTheProcess) {
    // The exception leaves the thread's function, so std::terminate runs on that thread while the
    // main thread serves its loop. If the process were still alive after 60 seconds, the statement
    // would return and the check would fail.
    EXPECT_EXIT(
        {
            noCoreDump();
            InstallUncaughtExceptionHandler();
            std::thread([] {
                throw PlatformException(std::string("DiskError"), std::string("disk on fire"));
            }).detach();
            // The report needs the main loop; the process ends meanwhile.
            dynamic_cast<PlainMainThread&>(MainThread::instance()).runFor(std::chrono::seconds(60));
        },
        leftNonZeroStatus,
        AllOf(HasSubstr("Uncaught exception backtrace"), HasSubstr("Error - disk on fire\n Info - {"),
              HasSubstr("Error - disk on fire\n Info - (")));
}

TEST_F(UncaughtExceptionHandlerDeathTest, AnUncaughtExceptionOnTheMainThreadAbortsAfterTheReport) {
    // The failing thread is the main thread itself, so the report needs no running loop. The
    // process must then end by SIGABRT, not by a normal exit.
    EXPECT_EXIT(
        {
            noCoreDump();
            InstallUncaughtExceptionHandler();
            throwThroughNoexcept("broken invariant");
        },
        endedBySignal(SIGABRT), HasSubstr("Error - broken invariant\n Info - ("));
}

TEST_F(UncaughtExceptionHandlerDeathTest, TheEleventhUncaughtExceptionEndsTheProcessWithoutAReport) {
    // Presetting the counter to the maximum makes the next exception the first one over the limit.
    // The report is left out, but the process must still abort. The change is made in the child
    // and does not reach the other tests.
    EXPECT_EXIT(
        {
            noCoreDump();
            InstallUncaughtExceptionHandler();
            UncaughtExceptionCount = UncaughtExceptionMaximum;
            throwThroughNoexcept("one too many");
        },
        endedBySignal(SIGABRT), Not(HasSubstr("Error - ")));
}

TEST_F(UncaughtExceptionHandlerDeathTest, SignalHandlerReportsTheSignalAndItsDefaultActionEndsTheProcess) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        SCOPED_TRACE(sig);
        const std::string number = std::to_string(sig);
        // Each signal gets its own child, since each one ends the process. The exit status must
        // name the same signal, which shows that the handler did not swallow it or replace it with
        // another. The user info in braces holds the signal number alone.
        EXPECT_EXIT(
            {
                noCoreDump();
                // Installed as the application does, which loads the unwinder before
                // a signal handler needs it.
                InstallUncaughtExceptionHandler();
                signal(sig, SignalHandler);
                raise(sig);
            },
            endedBySignal(sig),
            AllOf(HasSubstr("Error - Signal " + number +
                            " was raised.\n Info - {\n    "
                            "UncaughtExceptionHandlerSignalKey = " +
                            number + ";\n} \n Stack trace:\n")));
    }
}

TEST_F(UncaughtExceptionHandlerDeathTest, SignalHandlerEndsARealFault) {
    // Here the signal comes from a real bad store, not from raise. When a handler returns from
    // such a fault, the same store is executed again, so a handler that stayed in place would be
    // entered over and over; the process must end by SIGSEGV instead.
    EXPECT_EXIT(
        {
            noCoreDump();
            // Installed as the application does, which loads the unwinder before
            // a signal handler needs it.
            InstallUncaughtExceptionHandler();
            signal(SIGSEGV, SignalHandler);
            storeToAForbiddenPage();
        },
        endedBySignal(SIGSEGV), HasSubstr("Error - Signal " + std::to_string(SIGSEGV) + " was raised."));
}

TEST_F(UncaughtExceptionHandlerDeathTest, SignalsAfterTheTenthAreNotReportedButStillEndTheProcess) {
    // Signals share the counter with exceptions, so presetting it silences this one too. Only the
    // report is dropped: SIGFPE must still be what ends the process.
    EXPECT_EXIT(
        {
            noCoreDump();
            // Installed as the application does, which loads the unwinder before
            // a signal handler needs it.
            InstallUncaughtExceptionHandler();
            signal(SIGFPE, SignalHandler);
            UncaughtExceptionCount = UncaughtExceptionMaximum;
            raise(SIGFPE);
        },
        endedBySignal(SIGFPE), Not(HasSubstr("Error - ")));
}
