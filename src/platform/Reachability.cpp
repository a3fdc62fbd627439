/*
 * Judges from the network interfaces whether the machine is connected, and tells observers when
 * the answer changes. The first observer starts a repeating timer, whose poll compares the current
 * status with the last one seen and calls notifyChanged on a difference; removing the last
 * observer cancels the timer. g_mutex guards the source, the observers and the timer state, and is
 * released before handlers, status checks or timer calls run.
 */
#include "platform/Reachability.h"

#include "platform/MainThread.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace {
class InterfaceReachability : public Reachability {
public:
    int currentReachabilityStatus() const override {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return NotReachable;
        int status = NotReachable;
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP) ||
                !(entry->ifa_flags & IFF_RUNNING))
                continue;
            // One such interface is enough, and it is reported with this value whatever kind of
            // link it is.
            status = ReachableViaWiFi;
            break;
        }
        ::freeifaddrs(list);
        return status;
    }
};

// Interfaces come and go without a word to us; a look every few seconds is
// cheap and runs where the observers live.
constexpr std::chrono::milliseconds kPollInterval{5000};

std::mutex g_mutex;
std::shared_ptr<Reachability> g_source;
std::map<Reachability::ObserverId, Reachability::ChangeHandler> g_observers;
Reachability::ObserverId g_nextObserver = 1;
bool g_polling = false;
std::optional<MainThread::TimerId> g_poll;
std::optional<int> g_lastStatus;

void poll() {
    Reachability& monitor = Reachability::internetReachability();
    const int status = monitor.currentReachabilityStatus();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_lastStatus == status) return;
    }
    monitor.notifyChanged();
}
}  // namespace

Reachability& Reachability::internetReachability() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_source) g_source = std::make_shared<InterfaceReachability>();
    return *g_source;
}

void Reachability::install(std::shared_ptr<Reachability> source) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_source = std::move(source);
}

Reachability::ObserverId Reachability::addChangeObserver(ChangeHandler handler) {
    // Asked before the lock is taken, because internetReachability locks g_mutex itself and the
    // mutex is not recursive. The status becomes the baseline, so the first poll announces only a
    // later change.
    const int status = internetReachability().currentReachabilityStatus();
    bool startPoll = false;
    ObserverId id = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        id = g_nextObserver++;
        g_observers[id] = std::move(handler);
        if (!g_polling) {
            g_polling = true;
            g_lastStatus = status;
            startPoll = true;
        }
    }
    if (startPoll) {
        const auto timer = MainThread::instance().startTimer(kPollInterval, true, poll);
        bool stopped = false;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // The last observer may have been removed while the timer was being started. g_poll
            // was still empty then, so the removal had nothing to cancel and it is done here.
            stopped = !g_polling;
            if (!stopped) g_poll = timer;
        }
        if (stopped) MainThread::instance().cancelTimer(timer);
    }
    return id;
}

void Reachability::removeChangeObserver(ObserverId id) {
    std::optional<MainThread::TimerId> stop;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_observers.erase(id);
        if (g_observers.empty() && g_polling) {
            g_polling = false;
            stop = g_poll;
            g_poll.reset();
        }
    }
    if (stop) MainThread::instance().cancelTimer(*stop);
}

void Reachability::notifyChanged() const {
    const int status = currentReachabilityStatus();
    std::vector<ChangeHandler> handlers;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lastStatus = status;
        for (const auto& [id, handler] : g_observers) handlers.push_back(handler);
    }
    // These are copies called without the lock, so a handler may add or remove observers; one
    // removed meanwhile can still be called in this round.
    for (const auto& handler : handlers) handler(*this);
}
