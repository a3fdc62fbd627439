/*
 * Checks the replaceable clock behind Clock's static calls: the system clock serves by default,
 * and a test clock takes over for a scope or until it is reset. Time on the test clock moves only
 * when a test moves it, so sleeps can be checked to the millisecond.
 */
#include "platform/Clock.h"

#include "TestClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

TEST(ClockTest, TheSystemClockIsInstalledUntilAnotherIsAndAfterAScopedOneEnds) {
    const auto before = std::chrono::system_clock::now();
    const auto wall = Clock::wall();
    EXPECT_GE(wall, before);
    EXPECT_LE(wall, std::chrono::system_clock::now());
    const auto steadyBefore = std::chrono::steady_clock::now();
    Clock::sleep(5ms);
    EXPECT_GE(Clock::steady() - steadyBefore, 5ms);

    auto test = std::make_shared<TestClock>(SHDate(std::chrono::milliseconds(1234567)));
    {
        ScopedClock scope(test);
        EXPECT_EQ(Clock::date(), SHDate(std::chrono::milliseconds(1234567)));
        EXPECT_EQ(DateFormat::now(), SHDate(std::chrono::milliseconds(1234567)));
        // Only differences of the steady time are compared, as its starting value carries no
        // meaning. Advancing by 90 s moves both times, the date from 1234567 to 1324567 ms.
        const auto steady = Clock::steady();
        test->advance(90s);
        EXPECT_EQ(Clock::steady() - steady, 90s);
        EXPECT_EQ(Clock::date(), SHDate(std::chrono::milliseconds(1234567 + 90000)));
        // Setting the wall time leaves the steady time alone.
        test->setDate(SHDate(std::chrono::milliseconds(5)));
        EXPECT_EQ(Clock::date(), SHDate(std::chrono::milliseconds(5)));
        EXPECT_EQ(Clock::steady() - steady, 90s);
    }
    EXPECT_GE(Clock::wall(), before);
    Clock::install(test);  // the setter under test, as is the reset below
    EXPECT_EQ(Clock::shared(), test);
    Clock::install(nullptr);  // the setter under test
    EXPECT_NE(Clock::shared(), test);
    EXPECT_GE(Clock::wall(), before);
}

TEST(ClockTest, ASleeperOnTheTestClockWakesOnlyWhenTheClockPassesItsTime) {
    auto test = std::make_shared<TestClock>();
    ScopedClock scope(test);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        Clock::sleep(10s);
        woke = true;
    });
    // The thread must already be asleep before time moves; otherwise its 10 s would count from the
    // advanced time and join would wait forever. 9999 ms plus 1 ms then reaches the deadline
    // exactly.
    ASSERT_TRUE(test->waitForSleepers(1));
    test->advance(9999ms);
    // Still asleep: the clock has not reached its time.
    EXPECT_EQ(test->sleepers(), 1);
    EXPECT_FALSE(woke);
    test->advance(1ms);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(test->sleepers(), 0);
}
