/*
 * Routes time readings and sleeps through one installed clock, held in a shared pointer behind a
 * mutex. The static helpers copy that pointer under the lock and use it after the lock is gone, so
 * a sleeping thread doesn't block others.
 */
#include "platform/Clock.h"

#include <mutex>
#include <thread>

namespace {

std::mutex g_mutex;

// Built on first use; callers must hold g_mutex, since the returned reference is the shared slot
// itself.
std::shared_ptr<Clock>& installed() {
    static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace

std::shared_ptr<Clock> Clock::shared() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return installed();
}

void Clock::install(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> lock(g_mutex);
    installed() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

Clock::WallTime Clock::wall() { return shared()->wallNow(); }

// Floor rounds towards the past, also before 1970: 1.2349 s gives 1234 ms, and -0.5 ms gives -1
// ms.
SHDate Clock::date() { return std::chrono::floor<std::chrono::milliseconds>(wall()); }

Clock::SteadyTime Clock::steady() { return shared()->steadyNow(); }

void Clock::sleep(Duration duration) { shared()->sleepFor(duration); }

Clock::WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

Clock::SteadyTime SystemClock::steadyNow() const { return std::chrono::steady_clock::now(); }

void SystemClock::sleepFor(Duration duration) {
    if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
}

// The old clock is saved before the body installs the new one. Nested scopes must end in reverse
// order to restore correctly.
ScopedClock::ScopedClock(std::shared_ptr<Clock> clock) : m_previous(Clock::shared()) {
    Clock::install(std::move(clock));
}

ScopedClock::~ScopedClock() { Clock::install(std::move(m_previous)); }
