/*
 * Holds the process-wide run loop and supplies a plain one when none is installed. The plain loop
 * keeps a task queue and a timer map behind one mutex. Other threads add to them and signal the
 * condition variable, while the run methods take one piece of work at a time through runOne and
 * execute it outside the lock. Work therefore runs only while the owning thread is inside one of
 * those run methods.
 */
#include "platform/MainThread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {
std::mutex g_backendMutex;
std::shared_ptr<MainThread> g_backend;
}  // namespace

MainThread& MainThread::instance() { return *shared(); }

std::shared_ptr<MainThread> MainThread::shared() {
    std::lock_guard<std::mutex> lock(g_backendMutex);
    if (!g_backend) g_backend = std::make_shared<PlainMainThread>();
    return g_backend;
}

// Callers that got the previous backend from shared() keep it alive; a reference from instance()
// does not. Installing null makes the next shared() call create a plain loop.
void MainThread::install(std::shared_ptr<MainThread> backend) {
    std::lock_guard<std::mutex> lock(g_backendMutex);
    g_backend = std::move(backend);
}

using Clock = std::chrono::steady_clock;

struct PlainMainThread::State {
    struct Timer {
        Clock::time_point due;
        std::chrono::milliseconds interval;
        bool repeats;
        Task task;
    };
    // Set when the state is constructed, so the constructing thread becomes the main thread.
    std::thread::id owner = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    std::map<TimerId, Timer> timers;
    TimerId nextTimer = 1;

    // Runs one due task or timer; waits until the deadline otherwise.
    // Returns false when nothing ran before the deadline. Timers count as
    // due only when they fell due by dueBy as well.
    bool runOne(Clock::time_point deadline, Clock::time_point dueBy = Clock::time_point::max()) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Queued tasks go before timers, so a timer that is due waits until the queue is
            // empty.
            if (!tasks.empty()) {
                Task t = std::move(tasks.front());
                tasks.pop_front();
                // The task may post or start timers itself, which would deadlock on this
                // non-recursive mutex if it were still held.
                lock.unlock();
                t();
                return true;
            }
            auto now = Clock::now();
            auto soonest = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (soonest == timers.end() || it->second.due < soonest->second.due) soonest = it;
            if (soonest != timers.end() && soonest->second.due <= std::min(now, dueBy)) {
                // Copied, not moved: a repeating timer needs its task again, and the task may
                // cancel its own timer while running.
                Task t = soonest->second.task;
                // The next due time counts from now, so missed ticks are dropped: with a 100 ms
                // interval, a tick due at 100 but run at 350 is next due at 450.
                if (soonest->second.repeats)
                    soonest->second.due = now + soonest->second.interval;
                else
                    timers.erase(soonest);
                lock.unlock();
                t();
                return true;
            }
            if (now >= deadline) return false;
            auto until = deadline;
            if (soonest != timers.end() && soonest->second.due < until) until = soonest->second.due;
            // A new task or an earlier timer ends the wait; the loop then looks at everything
            // again, which also makes spurious wake-ups harmless.
            wake.wait_until(lock, until);
        }
    }
};

PlainMainThread::PlainMainThread() : m_state(std::make_unique<State>()) {}
PlainMainThread::~PlainMainThread() = default;

bool PlainMainThread::isMainThread() const { return std::this_thread::get_id() == m_state->owner; }

void PlainMainThread::post(Task task) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->tasks.push_back(std::move(task));
    }
    m_state->wake.notify_all();
}

void PlainMainThread::postAndWait(Task task) {
    if (isMainThread()) {
        task();
        return;
    }
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    post([task = std::move(task), done]() {
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    // Blocks until the owning thread runs its loop, and rethrows here whatever the task threw.
    future.get();
}

MainThread::TimerId PlainMainThread::startTimer(std::chrono::milliseconds interval, bool repeats, Task task) {
    TimerId id;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        id = m_state->nextTimer++;
        m_state->timers[id] = State::Timer{Clock::now() + interval, interval, repeats, std::move(task)};
    }
    m_state->wake.notify_all();
    return id;
}

// An unknown id is ignored. A firing already taken out by runOne still completes.
void PlainMainThread::cancelTimer(TimerId id) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->timers.erase(id);
}

void PlainMainThread::runFor(std::chrono::milliseconds duration) {
    auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) m_state->runOne(deadline);
}

int PlainMainThread::runReady() {
    // A repeating timer falls due again while this runs; it fires once here.
    const auto start = Clock::now();
    int ran = 0;
    while (m_state->runOne(start, start)) ++ran;
    return ran;
}

bool PlainMainThread::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    // The predicate may be made true by another thread without posting
    // anything, so look at it again at least every few milliseconds.
    while (!done()) {
        auto now = Clock::now();
        // One last look, as the predicate may have turned true since the loop tested it.
        if (now >= deadline) return done();
        m_state->runOne(std::min(deadline, now + std::chrono::milliseconds(5)));
    }
    return true;
}
