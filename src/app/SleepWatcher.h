#pragma once
#include <functional>
#include <memory>

// Tells the application that the computer is about to sleep, early enough
// to stop a backup: the sleep waits until the handler has returned.
class SleepWatcher {
public:
    using Handler = std::function<void()>;
    virtual ~SleepWatcher() = default;
    // From now on `willSleep` runs on the main thread before each sleep.
    virtual void start(Handler willSleep) = 0;

    // The watcher the main window uses: logind's over the system bus, or
    // one that never reports where there is no logind.
    static std::unique_ptr<SleepWatcher> make();
    // Tests: a maker of their own; an empty one returns to logind's.
    static void setMaker(std::function<std::unique_ptr<SleepWatcher>()> maker);
};
