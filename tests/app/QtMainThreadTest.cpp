/*
 * Exercises MainThread from the main thread itself: work posted by a worker, one-shot and
 * repeating timers, a timed run, and a very long wait. Callbacks write to locals of the test, so
 * each test pumps events until they have run or cancels what is left.
 */
#include "app/QtMainThread.h"
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(QtMainThreadTest, PostedWorkRunsOnTheMainThreadInOrder) {
    auto& main = MainThread::instance();
    ASSERT_TRUE(main.isMainThread());
    std::vector<int> order;
    std::atomic<bool> workerSawMain{true};
    std::thread worker([&] {
        workerSawMain = main.isMainThread();
        main.post([&] { order.push_back(1); });
        main.postAndWait([&] { order.push_back(2); });
        main.post([&] { order.push_back(3); });
    });
    // The wait pumps events, which postAndWait needs; joining first would block both threads. The
    // list is touched only on the main thread.
    ASSERT_TRUE(apptest::waitUntil([&] { return order.size() == 3; }));
    worker.join();
    EXPECT_FALSE(workerSawMain);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QtMainThreadTest, OneShotTimersFireOnceAndCancelledTimersNever) {
    auto& main = MainThread::instance();
    int once = 0, cancelled = 0, repeating = 0;
    main.startTimer(30ms, false, [&] { ++once; });
    auto id = main.startTimer(30ms, false, [&] { ++cancelled; });
    main.cancelTimer(id);
    MainThread::TimerId rep = 0;
    rep = main.startTimer(20ms, true, [&] {
        // Captured by reference, so the callback sees the id assigned after startTimer returned.
        if (++repeating == 3) main.cancelTimer(rep);
    });
    EXPECT_TRUE(apptest::waitUntil([&] { return repeating >= 3 && once == 1; }, 5000ms));
    apptest::pumpFor(100ms);
    // Nothing may outlive the locals it writes to.
    main.cancelTimer(rep);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(repeating, 3);
}

TEST(QtMainThreadTest, RunForLetsQueuedWorkRunAndReturnsAfterTheTime) {
    auto& main = MainThread::instance();
    bool ran = false;
    main.post([&] { ran = true; });
    auto start = std::chrono::steady_clock::now();
    main.runFor(100ms);
    EXPECT_TRUE(ran);
    // Allows 10 ms for timers that fire slightly early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
}

TEST(QtMainThreadTest, WaitsLongerThanQtTimersCanCountDoNotFireEarly) {
    auto& main = MainThread::instance();
    int fired = 0;
    // 31 days: past what an int of milliseconds holds.
    auto id = main.startTimer(std::chrono::hours(24 * 31), false, [&] { ++fired; });
    // The wait is 2,678,400,000 ms, above the int limit of 2,147,483,647.
    apptest::pumpFor(200ms);
    EXPECT_EQ(fired, 0);
    main.cancelTimer(id);
}
