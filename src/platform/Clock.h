#pragma once
#include "platform/DateFormat.h"

#include <chrono>
#include <memory>

// The time as the whole system reads it: the wall clock (dates a user sees
// and dates kept on a drive), the steady clock (intervals, which must not
// jump when the wall clock is set) and waiting for a while. The process reads
// one installed clock, the system's unless another is installed; tests
// install their own so that they move time instead of waiting for it.
class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    virtual WallTime wallNow() const = 0;
    virtual SteadyTime steadyNow() const = 0;
    // Returns once the steady time has moved on by the duration.
    virtual void sleepFor(Duration duration) = 0;

    // The installed clock, shared: a caller that may outlive a later install
    // (a thread asleep on it) keeps it alive with this.
    static std::shared_ptr<Clock> shared();
    // Installs a clock for the whole process; an empty pointer puts the
    // system's back.
    static void install(std::shared_ptr<Clock> clock);

    // The installed clock's readings and wait.
    static WallTime wall();
    static SHDate date();  // the wall time in milliseconds
    static SteadyTime steady();
    static void sleep(Duration duration);
};

// The operating system's clocks and a real sleep.
class SystemClock : public Clock {
public:
    WallTime wallNow() const override;
    SteadyTime steadyNow() const override;
    void sleepFor(Duration duration) override;
};

// Installs a clock for a scope and puts the one before back at its end.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> m_previous;
};
