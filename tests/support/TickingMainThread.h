#pragma once
// A main thread whose timers fire only when the test says so: tick() runs
// the task of every live timer once, on the calling thread, so that a test
// steps repeating work (progress, bandwidth sampling) without waiting for
// real time. Posted work runs at once on the posting thread.
#include "platform/MainThread.h"

#include <map>
#include <mutex>
#include <vector>

class TickingMainThread : public MainThread {
public:
    bool isMainThread() const override { return true; }
    void post(Task task) override { task(); }
    void postAndWait(Task task) override { task(); }
    TimerId startTimer(std::chrono::milliseconds, bool repeats, Task task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const TimerId id = ++m_next;
        m_timers[id] = Timer{repeats, std::move(task)};
        return id;
    }
    void cancelTimer(TimerId id) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timers.erase(id);
    }
    void runFor(std::chrono::milliseconds) override { tick(); }

    // Fires every timer live now once; a timer cancelled by an earlier task
    // of the same tick does not fire.
    void tick() {
        std::vector<TimerId> ids;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& entry : m_timers) ids.push_back(entry.first);
        }
        for (TimerId id : ids) {
            Task task;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto it = m_timers.find(id);
                if (it == m_timers.end()) continue;
                task = it->second.task;
                if (!it->second.repeats) m_timers.erase(it);
            }
            task();
        }
    }

    std::size_t liveTimers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timers.size();
    }

private:
    struct Timer {
        bool repeats = false;
        Task task;
    };
    mutable std::mutex m_mutex;
    std::map<TimerId, Timer> m_timers;
    TimerId m_next = 0;
};
