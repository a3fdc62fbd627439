#pragma once
// A clock that moves only when the test moves it. Both readings start where
// the test says and advance together; a thread asleep on it wakes when the
// test has moved the steady time past its wake-up time, so a test proves
// that nothing happens before a wait ends by advancing to just short of it.
// A sleeper counts while its wake-up time is still ahead: after an advance
// that wakes it, it counts again only once it has gone back to sleep.
#include "platform/Clock.h"

#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class TestClock : public Clock {
public:
    explicit TestClock(WallTime wallStart = WallTime(std::chrono::hours(24 * 20000))) : m_wall(wallStart) {}
    explicit TestClock(SHDate wallStart)
        : TestClock(std::chrono::time_point_cast<std::chrono::system_clock::duration>(wallStart)) {}

    WallTime wallNow() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wall;
    }
    SteadyTime steadyNow() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_steady;
    }
    void sleepFor(Duration duration) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        const SteadyTime wake = m_steady + duration;
        auto entry = m_wakes.insert(wake);
        m_moved.notify_all();
        m_moved.wait(lock, [&] { return m_steady >= wake; });
        m_wakes.erase(entry);
    }

    // Moves both readings on and wakes the sleepers whose time has come.
    void advance(Duration by) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_steady += by;
            m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
        }
        m_moved.notify_all();
    }
    // Sets the wall time alone, as a user setting the clock or a computer
    // waking from sleep does; the steady time stays.
    void setWall(WallTime wall) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wall = wall;
    }
    void setDate(SHDate date) { setWall(std::chrono::time_point_cast<std::chrono::system_clock::duration>(date)); }
    SHDate date() const { return std::chrono::floor<std::chrono::milliseconds>(wallNow()); }

    // Waits (in real time, bounded) until as many threads sleep on the clock.
    bool waitForSleepers(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_moved.wait_for(lock, timeout, [&] { return asleep() >= count; });
    }
    int sleepers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return asleep();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_moved;
    WallTime m_wall;
    SteadyTime m_steady{};
    std::multiset<SteadyTime> m_wakes;

    int asleep() const { return static_cast<int>(std::distance(m_wakes.upper_bound(m_steady), m_wakes.end())); }
};

// The system's clock with the wall time pinned by the test: for tests that
// fix "today" while the work under test still runs in real time.
class PinnedWallClock : public SystemClock {
public:
    explicit PinnedWallClock(SHDate date) { set(date); }

    WallTime wallNow() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wall;
    }
    void set(SHDate date) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wall = std::chrono::time_point_cast<std::chrono::system_clock::duration>(date);
    }
    void advance(std::chrono::milliseconds by) { set(date() + by); }
    SHDate date() const { return std::chrono::floor<std::chrono::milliseconds>(wallNow()); }

private:
    mutable std::mutex m_mutex;
    WallTime m_wall;
};

// The system's readings with waits that return at once and are kept, for
// tests that check which pauses were made without spending them.
class RecordingClock : public SystemClock {
public:
    void sleepFor(Duration duration) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
    }
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }
    std::vector<std::chrono::milliseconds> takeSleeps() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_sleeps, {});
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::chrono::milliseconds> m_sleeps;
};

// Pins the process's wall time for a scope.
class PinnedWallTime {
public:
    explicit PinnedWallTime(SHDate date) : clock(std::make_shared<PinnedWallClock>(date)), m_scope(clock) {}

    std::shared_ptr<PinnedWallClock> clock;

private:
    ScopedClock m_scope;
};
