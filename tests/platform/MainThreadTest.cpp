/*
 * Drives PlainMainThread, a loop whose posted tasks and timers run when the test thread pumps it
 * with runUntil, runFor or runReady. The thread that creates the loop acts as its main thread, and
 * workers hand it tasks through postAndWait, which blocks them until the task is done. The last
 * test covers ownership of the installed backend that MainThread::instance() and shared() give
 * out.
 */
#include "platform/MainThread.h"

#include "PlatformSeams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(PlainMainThread, PostAndWaitFromWorkerRunsOnMainThread) {
    PlainMainThread loop;
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        loop.postAndWait([&] { ranOnMain = loop.isMainThread(); });
        // Set after postAndWait comes back, so it proves that the worker was released and not
        // merely that the task ran.
        returned = true;
    });
    // Pump before joining: the worker is blocked until this thread runs its task, so joining first
    // would deadlock.
    EXPECT_TRUE(loop.runUntil([&] { return returned.load(); }, 5s));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(PlainMainThread, PostAndWaitOnMainThreadRunsInPlace) {
    PlainMainThread loop;
    int calls = 0;
    // Nothing pumps the loop here. Queueing the task and waiting would hang, since the waiting
    // thread is the one that would have to run it.
    loop.postAndWait([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(PlainMainThread, OneShotFiresOnceRepeatingUntilCancelled) {
    PlainMainThread loop;
    int once = 0, repeat = 0;
    loop.startTimer(10ms, false, [&] { ++once; });
    auto id = loop.startTimer(10ms, true, [&] { ++repeat; });
    // Three repeats give the one-shot timer, with the same 10 ms interval, time to fire again if
    // it wrongly stayed armed.
    EXPECT_TRUE(loop.runUntil([&] { return repeat >= 3; }, 5s));
    loop.cancelTimer(id);
    int seen = repeat;
    // Watch (bounded) for a firing that must not come.
    loop.runUntil([&] { return repeat != seen; }, 60ms);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeat, seen);
}

TEST(PlainMainThread, RunReadyRunsWhatIsPostedAndDueButWaitsForNothing) {
    PlainMainThread loop;
    std::vector<std::string> ran;
    loop.post([&] {
        ran.push_back("first");
        // Posted by a task that runs: it is ready too.
        loop.post([&] { ran.push_back("posted by first"); });
    });
    loop.startTimer(0ms, false, [&] { ran.push_back("due timer"); });
    // Neither a later timer nor a repeating one keeps it running.
    loop.startTimer(10s, false, [&] { ran.push_back("later timer"); });
    loop.startTimer(0ms, true, [&] { ran.push_back("repeating"); });
    const auto start = std::chrono::steady_clock::now();
    // The repeating timer is due again at once at 0 ms, yet it counts once per call; otherwise
    // runReady would never return.
    EXPECT_EQ(loop.runReady(), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Posted tasks come before due timers, even the one posted while "first" was running.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "posted by first", "due timer", "repeating"}));
    // Only the repeating timer, due again, once more.
    EXPECT_EQ(loop.runReady(), 1);
    EXPECT_EQ(ran.back(), "repeating");
}

TEST(PlainMainThread, RunForReturnsAfterItsTimeWithNothingToDo) {
    PlainMainThread loop;
    auto start = std::chrono::steady_clock::now();
    loop.runFor(50ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(PlainMainThread, ExceptionInWaitedTaskReachesTheWaiter) {
    PlainMainThread loop;
    std::atomic<bool> caught{false}, returned{false};
    std::thread worker([&] {
        try {
            // The task throws on the test thread, but the exception has to surface in the worker;
            // uncaught there, it would end the process.
            loop.postAndWait([] { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        returned = true;
    });
    loop.runUntil([&] { return returned.load(); }, 5s);
    worker.join();
    EXPECT_TRUE(caught);
}

// A detached worker holds the backend through shared(): replacing (or, at
// exit, destroying) the installed one must not pull it from under the worker.
TEST(MainThreadBackend, ASharedBackendOutlivesTheInstalledOne) {
    auto first = std::make_shared<PlainMainThread>();
    std::weak_ptr<MainThread> watch = first;
    ScopedMainThread scope(first);
    std::shared_ptr<MainThread> held = MainThread::shared();
    EXPECT_EQ(held.get(), first.get());
    EXPECT_EQ(&MainThread::instance(), first.get());
    first.reset();
    // The test's own pointer is already reset and this replaces the installed one, so "held" is
    // what keeps the first backend alive.
    MainThread::install(std::make_shared<PlainMainThread>());  // the setter under test, inside the guard
    ASSERT_FALSE(watch.expired());

    std::atomic<bool> ran{false};
    // The lambda owns a copy of the pointer until the thread ends, so the join must come before
    // the check that the backend has expired.
    std::thread worker([held, &ran] { held->postAndWait([&ran] { ran = true; }); });
    EXPECT_TRUE(static_cast<PlainMainThread&>(*held).runUntil([&] { return ran.load(); }, 5s));
    worker.join();
    held.reset();
    EXPECT_TRUE(watch.expired());
}
