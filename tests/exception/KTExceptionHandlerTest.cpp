/*
 * Checks how the shared handler describes, prints and reports exceptions that nobody caught, and
 * how it reacts to fatal signals. Tests that leave the process as it was run in place on the
 * common fixture. Those that register the handler or end the process run their statement in a
 * child, and the parent matches the child's exit status and standard error. There, a worker's
 * exception needs the main loop running, because the alert is handed over to the main thread.
 * Where a crash is expected, core files are switched off before the handler is registered.
 */
#include "exception/KTExceptionHandler.h"

#include "DeathTestStatus.h"
#include "exception/KTRVNSException.h"
#include "ExceptionTestFixture.h"
#include "platform/MainThread.h"
#include "platform/PlatformException.h"
#include "platform/StackSymbolizer.h"
#include "PlatformSeams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// A function whose name can be looked for in a symbolised trace. noinline gives it a frame of its
// own, and the empty asm after the construction keeps the constructor call from becoming a tail
// call that would replace that frame. It stands outside the unnamed namespace so that the name is
// printed without a prefix.
__attribute__((noinline)) PlatformException ktExceptionHandlerTestMarker() {
    PlatformException e(std::string("Marker"), std::string("made here"));
    asm volatile("" ::: "memory");
    return e;
}

namespace {
class KTExceptionHandlerTest : public ExceptionTestFixture {
protected:
    // Puts the recording switch back first, then lets the base class undo its own overrides and
    // the environment.
    void TearDown() override {
        m_stackTraceRecordingSeam.reset();
        ExceptionTestFixture::TearDown();
    }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedStackTraceRecording> m_stackTraceRecordingSeam;
};

// Registration changes the whole process (terminate handler, signal
// actions), so everything that registers runs in a child: death tests
// re-run the test binary for the one test and read its standard error.
class KTExceptionHandlerDeathTest : public ::testing::Test {
protected:
    // The default style only forks, which copies just the calling thread and is unreliable once
    // others exist. googletest restores its flags after each test, so the style is set again for
    // every one, ahead of the first EXPECT_EXIT.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Sets the soft and the hard limit to zero. An unprivileged process can't raise a hard limit
// again, so this belongs in a child and not in the test process itself.
void noCoreDump() {
    struct rlimit none {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &none);
}

void registerHandler() { KTExceptionHandler::sharedHandler().registerExceptionHandler(); }

// Runs the main loop until the process ends under it.
void runMainLoop() { dynamic_cast<PlainMainThread&>(MainThread::instance()).runFor(std::chrono::seconds(60)); }

// Volatile, so the compiler can't conclude that the stopping case is out of reach and drop the
// recursion. With at least 4096 bytes a call, a stack of 8 MiB is used up after about 2000 calls,
// long before depth gets near INT_MAX.
volatile int g_neverReached = INT_MAX;
__attribute__((noinline)) int overflowTheStack(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == g_neverReached) return frame[0];
    // Reading frame after the call returns keeps this from being turned into a loop that reuses
    // one frame, in which case the stack would never fill up.
    return overflowTheStack(depth + 1) + frame[0];
}

// Stands for a handler installed by somebody else before registration. It uses only write and
// _exit, which are both allowed in a signal handler, and status 7 lets the parent tell this ending
// from a death by SIGBUS.
void previousBusHandler(int, siginfo_t*, void*) {
    // A local array rather than a pointer, so sizeof gives the length of the text; the 1 taken off
    // is the closing zero byte.
    const char text[] = "the handler that was there before ran\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(7);
}
}  // namespace

TEST_F(KTExceptionHandlerTest, TheSharedHandlerIsOneInstanceForEveryThread) {
    // Each thread writes only its own slot and the slots are read after the joins, so the vector
    // needs no lock.
    std::vector<const KTExceptionHandler*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &KTExceptionHandler::sharedHandler(); });
    for (auto& t : threads) t.join();
    for (const auto* h : seen) EXPECT_EQ(h, &KTExceptionHandler::sharedHandler());
}

TEST_F(KTExceptionHandlerTest, TheDelegateAnswersYesToBothQuestions) {
    const auto& handler = KTExceptionHandler::sharedHandler();
    std::runtime_error failure("x");
    // The answer may depend neither on the mask, from 0 up to the 1023 that registration sets, nor
    // on there being an exception at all.
    for (std::uint32_t mask : {0u, 1u, 4u, 1023u}) {
        EXPECT_TRUE(handler.exceptionHandler(nullptr, &failure, mask));
        EXPECT_TRUE(handler.exceptionHandler(nullptr, nullptr, mask));
        EXPECT_TRUE(handler.exceptionHandlerShouldHandleExceptionMask(nullptr, &failure, mask));
        EXPECT_TRUE(handler.exceptionHandlerShouldHandleExceptionMask(nullptr, nullptr, mask));
    }
}

TEST_F(KTExceptionHandlerTest, TheLastResortFunctionLeavesOtherExceptionsAlone) {
    // Only a KTRVNSException makes this function act. For a platform exception, a standard one, an
    // int and a null pointer it has to return; if it ended the process, the whole test run would
    // stop here.
    KT_ExceptionHandler(std::make_exception_ptr(PlatformException(std::string("Plain"), std::string("reason"))));
    KT_ExceptionHandler(std::make_exception_ptr(std::runtime_error("not ours")));
    KT_ExceptionHandler(std::make_exception_ptr(42));
    KT_ExceptionHandler(nullptr);
    // Still here: nothing was shown, nothing written.
    EXPECT_TRUE(consoleLines().empty());
    EXPECT_TRUE(m_presenter->requests.empty());
}

TEST_F(KTExceptionHandlerTest, DetailsOfWhateverWasThrown) {
    PlatformException inner(std::string("SettingsFailure"), std::string("no such key"),
                            PlatformException::UserInfo{{"file", "Device_config.xml"}});
    struct Case {
        const char* what;
        std::exception_ptr exception;
        std::optional<std::string> name;
        std::optional<std::string> reason;
        bool hasUserInfo;
        bool isKTRVNSException;
    };
    // The "host" row shows that a wrapper is described by its inner exception: "msg" and code 9
    // don't appear, and only the flag tells it from the "platform" row. A standard exception gives
    // its type name and its what() text. An int carries no text, so its reason stays empty, and a
    // null pointer is reported as a terminate call without an exception.
    const std::vector<Case> cases = {
        {"nothing", nullptr, "std::terminate", "terminate called without an active exception", false, false},
        {"platform", std::make_exception_ptr(inner), "SettingsFailure", "no such key", true, false},
        {"host", std::make_exception_ptr(KTRVNSException(std::string("msg"), &inner, 9)), "SettingsFailure",
         "no such key", true, true},
        {"standard", std::make_exception_ptr(std::out_of_range("index 7")), "std::out_of_range", "index 7", false,
         false},
        {"other", std::make_exception_ptr(42), "unknown exception", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = KTExceptionHandler::detailsOf(c.exception);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(d.userInfo.has_value(), c.hasUserInfo);
        EXPECT_EQ(d.isKTRVNSException, c.isKTRVNSException);
    }
}

TEST_F(KTExceptionHandlerTest, PrintStackTraceWritesTheSymbolisedEntryToStandardOutput) {
    // Names and lines come from an external tool, so without it there is nothing to compare and
    // the test is skipped rather than failed.
    if (!std::filesystem::exists(StackSymbolizer::toolPath())) GTEST_SKIP() << "addr2line is not installed";
    // Has to be on before the marker builds its exception, since the entry is taken during
    // construction.
    m_stackTraceRecordingSeam.emplace(true);
    PlatformException e = ktExceptionHandlerTestMarker();
    auto addresses = StackSymbolizer::parseAddresses(e.stackTraceEntry().value_or(""));
    ASSERT_TRUE(addresses && !addresses->empty());

    ::testing::internal::CaptureStdout();
    KTExceptionHandler::sharedHandler().printStackTrace(e);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // One line is printed for each address. With five addresses, for example, the output must hold
    // exactly five newlines, the last line's included.
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), addresses->size());
    // The newline in front of the name demands that it starts a line and that at least one other
    // frame is printed before it.
    EXPECT_THAT(out, HasSubstr("\nktExceptionHandlerTestMarker() (in exception_tests)"));
    EXPECT_TRUE(consoleLines().empty());
}

TEST_F(KTExceptionHandlerTest, PrintStackTraceWithoutAnEntrySaysSo) {
    ::testing::internal::CaptureStdout();
    // No recording seam is set here and registration happens only in child processes, so this
    // exception carries no entry.
    KTExceptionHandler::sharedHandler().printStackTrace(PlatformException(std::string("NoTrace")));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The notice takes the console route, whereas a real trace goes straight to standard output.
    EXPECT_EQ(consoleLines(), std::vector<std::string>{"No stack trace available."});
}

// Takes the state before registering, after the first call and after the second, and compares
// them. Status 16, for example, means that the first call didn't replace the terminate handler or
// that the second one changed it again. The child leaves through _exit, so no exit handlers or
// static destructors run after the checks.
TEST_F(KTExceptionHandlerDeathTest, RegisteringSwitchesEverythingOnAndTwiceChangesNothing) {
    // Each check that fails ends the child with its own status.
    EXPECT_EXIT(
        {
            if (KTExceptionHandler::exceptionHandlingMask() != 0) _exit(10);
            if (KTExceptionHandler::exceptionHandlingDelegate() != nullptr) _exit(11);
            std::terminate_handler before = std::get_terminate();
            registerHandler();
            std::terminate_handler installed = std::get_terminate();
            struct sigaction first {};
            sigaction(SIGSEGV, nullptr, &first);
            registerHandler();
            if (KTExceptionHandler::exceptionHandlingMask() != 1023) _exit(12);
            if (KTExceptionHandler::exceptionHandlingDelegate() != &KTExceptionHandler::sharedHandler()) _exit(13);
            if (!PlatformException::recordsStackTrace()) _exit(14);
            if (!PlatformException(std::string("x")).stackTraceEntry()) _exit(15);
            if (installed == before || std::get_terminate() != installed) _exit(16);
            for (int sig : KTExceptionHandler::fatalSignals()) {
                struct sigaction now {};
                // With a null new action, sigaction only reports the current one, so the check
                // itself changes nothing.
                sigaction(sig, nullptr, &now);
                // SA_SIGINFO makes sa_sigaction the valid member to read. SA_ONSTACK lets the
                // handler run after a stack overflow, but takes effect only with the alternate
                // stack that is checked below.
                if (!(now.sa_flags & SA_SIGINFO) || !(now.sa_flags & SA_ONSTACK)) _exit(17);
                // Compares with the snapshot taken between the two registrations, so a second call
                // that installed another handler is noticed.
                if (sig == SIGSEGV && now.sa_sigaction != first.sa_sigaction) _exit(18);
            }
            stack_t alternate{};
            if (sigaltstack(nullptr, &alternate) != 0 || (alternate.ss_flags & SS_DISABLE)) _exit(19);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Calls the function directly, without registering anything. If it returned, the child would run
// past the statement and the test would fail. The alert shows a general text, while the
// exception's own message appears only on the EXCEPTION line.
TEST_F(KTExceptionHandlerDeathTest, TheLastResortFunctionShowsTheAlertAndExitsWithFailure) {
    EXPECT_EXIT(
        {
            PlatformException inner(std::string("DeviceFailure"), std::string("gone"));
            KT_ExceptionHandler(std::make_exception_ptr(KTRVNSException(std::string("The drive is gone"), &inner, 12)));
        },
        ::testing::ExitedWithCode(EXIT_FAILURE),
        AllOf(HasSubstr("EXCEPTION : The drive is gone\n"),
              HasSubstr("Alert: Application is exiting because of some critical problem.")));
}

// Two reports are expected for one exception: the terminate line names the inner EngineFailure,
// and the EXCEPTION line carries the wrapper's message. The thread is detached because a
// std::thread destroyed while joinable would call std::terminate on the main thread and spoil the
// test.
TEST_F(KTExceptionHandlerDeathTest, AnUncaughtHostExceptionOnAWorkerIsLoggedAlertedAndFailsTheProcess) {
    EXPECT_EXIT(
        {
            registerHandler();
            std::thread([] {
                // A local of the worker, gone by the time the report is matched; the wrapper has
                // to hold the name and reason itself.
                PlatformException inner(std::string("EngineFailure"), std::string("queue broken"));
                throw KTRVNSException(std::string("The backup could not be done"), &inner, 15);
            }).detach();
            // The alert is shown on the main thread.
            runMainLoop();
        },
        ::testing::ExitedWithCode(EXIT_FAILURE),
        AllOf(HasSubstr("Terminating because of uncaught exception 'EngineFailure', reason: 'queue broken'\n"
                        "Call stack:\n"),
              HasSubstr("EXCEPTION : The backup could not be done\n"),
              HasSubstr("Alert: Application is exiting because of some critical problem.")));
}

// An exception that isn't a KTRVNSException takes no alert path, so there is no EXCEPTION line and
// the process ends by SIGABRT instead of EXIT_FAILURE. SIGABRT is itself among the handled
// signals, which is why the absence of a signal report has to be checked.
TEST_F(KTExceptionHandlerDeathTest, AnyOtherUncaughtExceptionIsLoggedAndAbortsOnce) {
    EXPECT_EXIT(
        {
            noCoreDump();
            registerHandler();
            std::thread([] { throw std::runtime_error("disk on fire"); }).detach();
            runMainLoop();
        },
        endedBySignal(SIGABRT),
        AllOf(HasSubstr("Terminating because of uncaught exception 'std::runtime_error', reason: 'disk on fire'\n"
                        "Call stack:\n"),
              Not(HasSubstr("EXCEPTION :")),
              // The abort that ends the process is not reported a second time.
              Not(HasSubstr("Uncaught system exception"))));
}

// No exception is in flight here, so the report uses the name and reason that detailsOf gives for
// a null pointer. It all happens on the main thread and shows no alert, so no main loop is needed.
TEST_F(KTExceptionHandlerDeathTest, TerminateWithoutAnExceptionIsLoggedToo) {
    EXPECT_EXIT(
        {
            noCoreDump();
            registerHandler();
            std::terminate();
        },
        endedBySignal(SIGABRT),
        HasSubstr("Terminating because of uncaught exception 'std::terminate', reason: 'terminate called without "
                  "an active exception'"));
}

TEST_F(KTExceptionHandlerDeathTest, EachFatalSignalIsLoggedAndStillEndsTheProcess) {
    const std::vector<std::pair<int, const char*>> signals = {
        {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}};
    // Makes the test fail when a signal is added to fatalSignals without a row in this table.
    ASSERT_EQ(KTExceptionHandler::fatalSignals().size(), signals.size());
    // Every signal ends its process, so each gets a child of its own. The parent must still see
    // death by that same signal, so the handler may not turn it into an ordinary exit after
    // logging.
    for (const auto& [sig, name] : signals) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(
            {
                noCoreDump();
                registerHandler();
                raise(sig);
            },
            endedBySignal(sig),
            HasSubstr("Stratoharbor: Uncaught system exception: signal " + std::to_string(sig) + " (" + name +
                      ")\nStratoharbor: Call stack:\n"));
    }
}

// Here the signal has to come from the store itself and not from a call to raise.
TEST_F(KTExceptionHandlerDeathTest, AnInvalidMemoryAccessIsLogged) {
    EXPECT_EXIT(
        {
            noCoreDump();
            registerHandler();
            storeToAForbiddenPage();
        },
        endedBySignal(SIGSEGV),
        AllOf(HasSubstr("Uncaught system exception: signal " + std::to_string(SIGSEGV) + " (SIGSEGV)\n"),
              HasSubstr("Call stack:\n")));
}

#if !defined(__SANITIZE_ADDRESS__)
// An overflowed stack has no room for the handler's own frame, so the log line can appear only if
// the handler runs elsewhere. The test is left out under AddressSanitizer, which does its own
// handling of such faults.
TEST_F(KTExceptionHandlerDeathTest, AStackOverflowIsLoggedOnTheAlternateStack) {
    EXPECT_EXIT(
        {
            noCoreDump();
            registerHandler();
            overflowTheStack(0);
        },
        endedBySignal(SIGSEGV),
        HasSubstr("Uncaught system exception: signal " + std::to_string(SIGSEGV) + " (SIGSEGV)\n"));
}
#endif

// The earlier handler is put in place before registration and must be called after the log line is
// written. Registering twice matters: a second call that took the handler's own action for the
// previous one would lose the earlier handler. Exit status 7 proves that the chain was followed to
// its end.
TEST_F(KTExceptionHandlerDeathTest, TheHandlerThatWasThereBeforeStillGetsTheSignal) {
    EXPECT_EXIT(
        {
            struct sigaction previous {};
            previous.sa_sigaction = previousBusHandler;
            sigemptyset(&previous.sa_mask);
            previous.sa_flags = SA_SIGINFO;
            sigaction(SIGBUS, &previous, nullptr);
            registerHandler();
            registerHandler();
            raise(SIGBUS);
        },
        ::testing::ExitedWithCode(7),
        AllOf(HasSubstr("Uncaught system exception: signal " + std::to_string(SIGBUS) + " (SIGBUS)\n"),
              HasSubstr("the handler that was there before ran\n")));
}
