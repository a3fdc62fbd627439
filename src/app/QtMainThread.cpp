/*
 * Runs tasks and timers in the event loop of the application's thread, whichever thread asks for
 * them. Work reaches that thread as queued calls on m_context, so tasks posted from one thread
 * keep their order. Timers are created, fired and deleted there too; other threads only get an id
 * and queue the arming or the cancelling. The mutex guards the timer map, the id counter and the
 * set of early cancellations.
 */
#include "app/QtMainThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <future>
#include <limits>
#include <memory>

QtMainThread::QtMainThread() {
    // The context object must belong to the application's thread even when
    // the backend is made elsewhere.
    if (QCoreApplication::instance()) m_context.moveToThread(QCoreApplication::instance()->thread());
}

QtMainThread::~QtMainThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [id, timer] : m_timers) delete timer;
    m_timers.clear();
}

bool QtMainThread::isMainThread() const { return QThread::currentThread() == m_context.thread(); }

void QtMainThread::post(Task task) {
    // Queued even when the caller is on the main thread, so the task never runs inside post
    // itself.
    QMetaObject::invokeMethod(
        &m_context, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void QtMainThread::postAndWait(Task task) {
    // Queueing to the own thread and then waiting would block the loop that has to run the task.
    if (isMainThread()) {
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    QMetaObject::invokeMethod(
        &m_context,
        [&task, &done] {
            // An exception travels through the promise and is thrown again in the waiting thread
            // by get().
            try {
                task();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    // The queued call uses task and done by reference; waiting here keeps them alive until it has
    // finished.
    finished.get();
}

MainThread::TimerId QtMainThread::startTimer(std::chrono::milliseconds interval, bool repeats, Task task) {
    TimerId id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The id exists before the timer does, so a caller on another thread can already cancel
        // with it.
        id = m_nextTimer++;
    }
    auto arm = [this, id, interval, repeats, task = std::move(task)]() mutable {
        auto* timer = new QTimer(&m_context);
        // QTimer counts in int milliseconds (about 24.8 days); a longer wait
        // runs in steps until its time has come.
        constexpr long long kLongestStep = std::numeric_limits<int>::max();
        auto step = [kLongestStep](std::chrono::milliseconds left) {
            return static_cast<int>(std::clamp<long long>(left.count(), 0, kLongestStep));
        };
        auto due = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now() + interval);
        timer->setSingleShot(true);
        timer->setInterval(step(interval));
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeats, task, timer, due, interval, step] {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
            // A 30-day wait is 2,592,000,000 ms: the first step takes 2,147,483,647 ms, and this
            // restarts the timer for the remaining 444,516,353 or so.
            if (left.count() > 0) {
                timer->start(step(left));
                return;
            }
            if (repeats) {
                *due = std::chrono::steady_clock::now() + interval;
                timer->start(step(interval));
            } else {
                // Dropped before the task runs, so the id is already gone if the task cancels it
                // or starts a new timer.
                cancelTimer(id);
            }
            task();
        });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Cancelled before it was armed (started off the main thread).
            if (m_cancelledBeforeArmed.erase(id)) {
                delete timer;
                return;
            }
            m_timers[id] = timer;
        }
        timer->start();
    };
    if (isMainThread())
        arm();
    else
        post(std::move(arm));
    return id;
}

void QtMainThread::cancelTimer(TimerId id) {
    auto drop = [this, id] {
        QTimer* timer = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_timers.find(id);
            if (it == m_timers.end()) {
                // Not armed yet: its arming is still queued behind us.
                if (id < m_nextTimer) m_cancelledBeforeArmed.insert(id);
                return;
            }
            timer = it->second;
            m_timers.erase(it);
        }
        timer->stop();
        // Deleting later: the timer may be the one whose signal is running.
        timer->deleteLater();
    };
    if (isMainThread())
        drop();
    else
        post(drop);
}

void QtMainThread::runFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(duration.count()), &loop, &QEventLoop::quit);
    loop.exec();
}
