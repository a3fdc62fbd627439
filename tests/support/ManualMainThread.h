#pragma once
#include "platform/MainThread.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

// A main loop with a clock of its own: posted work runs when the test drains
// it, timers fire when the test moves the clock past them. The thread that
// made it is the main thread.
class ManualMainThread : public MainThread {
public:
    bool isMainThread() const override { return std::this_thread::get_id() == m_owner; }
    void post(Task task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    void postAndWait(Task task) override {
        // Work that must run on the main loop while it is not running would
        // deadlock the test: count it, so that the test can tell.
        if (!isMainThread()) ++offMainWaits;
        task();
    }
    TimerId startTimer(std::chrono::milliseconds interval, bool repeats, Task task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        TimerId id = m_next++;
        m_timers[id] = Timer{m_now + interval, interval, repeats, std::move(task)};
        return id;
    }
    void cancelTimer(TimerId id) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timers.erase(id);
    }
    void runFor(std::chrono::milliseconds duration) override { advance(duration); }

    // Runs the posted work, including what it posts in turn.
    void drain() {
        for (;;) {
            Task t;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_tasks.empty()) return;
                t = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            t();
        }
    }
    // Moves the clock, firing the timers that come due in order.
    void advance(std::chrono::milliseconds by) {
        drain();
        auto target = now() + by;
        for (;;) {
            Task t;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto next = m_timers.end();
                for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                    if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due))
                        next = it;
                if (next == m_timers.end()) break;
                m_now = next->second.due;
                t = next->second.task;
                if (next->second.repeats)
                    next->second.due = m_now + next->second.interval;
                else
                    m_timers.erase(next);
            }
            t();
            drain();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = target;
    }
    std::chrono::milliseconds now() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    std::size_t pendingTimers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timers.size();
    }
    // The interval of the only armed timer.
    std::optional<std::chrono::milliseconds> onlyTimerDueIn() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timers.size() != 1) return std::nullopt;
        return m_timers.begin()->second.due - m_now;
    }

    std::atomic<int> offMainWaits{0};

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval;
        bool repeats;
        Task task;
    };
    mutable std::mutex m_mutex;
    std::thread::id m_owner = std::this_thread::get_id();
    std::deque<Task> m_tasks;
    std::map<TimerId, Timer> m_timers;
    TimerId m_next = 1;
    std::chrono::milliseconds m_now{0};
};
