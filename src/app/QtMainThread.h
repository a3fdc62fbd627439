#pragma once
#include "platform/MainThread.h"

#include <QObject>

#include <map>
#include <mutex>
#include <set>

class QTimer;

// The main run loop of the windowed application: tasks and timers run in the
// Qt event loop of the thread that owns the QApplication.
class QtMainThread : public MainThread {
public:
    QtMainThread();
    ~QtMainThread() override;

    bool isMainThread() const override;
    void post(Task task) override;
    void postAndWait(Task task) override;
    TimerId startTimer(std::chrono::milliseconds interval, bool repeats, Task task) override;
    void cancelTimer(TimerId id) override;
    void runFor(std::chrono::milliseconds duration) override;

private:
    // Lives on the main thread; tasks are queued to it.
    QObject m_context;
    std::mutex m_mutex;
    std::map<TimerId, QTimer*> m_timers;
    std::set<TimerId> m_cancelledBeforeArmed;
    TimerId m_nextTimer = 1;
};
