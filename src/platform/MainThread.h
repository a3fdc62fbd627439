#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// The main run loop as the rest of the system sees it: work posted to the
// main thread with or without waiting, one-shot and repeating timers, and
// running the loop for a while. The application installs a Qt backend;
// tests and tools use PlainMainThread.
class MainThread {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    virtual ~MainThread() = default;

    virtual bool isMainThread() const = 0;
    // Runs the task on the main thread later; returns at once.
    virtual void post(Task task) = 0;
    // Runs the task on the main thread and returns when it is done; runs it
    // in place when called on the main thread.
    virtual void postAndWait(Task task) = 0;
    // Fires the task on the main thread after the interval, once or repeatedly.
    virtual TimerId startTimer(std::chrono::milliseconds interval, bool repeats, Task task) = 0;
    virtual void cancelTimer(TimerId id) = 0;
    // Runs the loop on the calling (main) thread for the given time.
    virtual void runFor(std::chrono::milliseconds duration) = 0;

    // The installed backend; a PlainMainThread owned by the first caller's
    // thread when none was installed.
    static MainThread& instance();
    // The same backend, shared: a worker thread that may outlive the code that
    // started it (and so run on while the process ends) keeps the backend alive
    // with this rather than holding instance()'s reference.
    static std::shared_ptr<MainThread> shared();
    static void install(std::shared_ptr<MainThread> backend);
};

// A small event loop of our own: the thread that creates it is its main thread.
class PlainMainThread : public MainThread {
public:
    PlainMainThread();
    ~PlainMainThread() override;

    bool isMainThread() const override;
    void post(Task task) override;
    void postAndWait(Task task) override;
    TimerId startTimer(std::chrono::milliseconds interval, bool repeats, Task task) override;
    void cancelTimer(TimerId id) override;
    void runFor(std::chrono::milliseconds duration) override;

    // Runs the loop until the predicate holds (checked after each task or
    // timer) or the time-out passes; answers the predicate's last value.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs the tasks posted so far and the timers due, and whatever they post
    // in turn, without waiting for more; answers how many ran.
    int runReady();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
