#include "utility/KTNotificationController.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {
struct Registration {
    const void* observer;
    KTNotificationController::Handler handler;
    std::string name;
    const void* object;
    bool removed = false;                  // guarded by Registry::mutex
    std::vector<std::thread::id> running;  // threads inside the handler now
};

struct Registry {
    std::mutex mutex;
    std::condition_variable handlerReturned;
    std::vector<std::shared_ptr<Registration>> registrations;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Marks the handler as running on this thread for as long as it runs.
class RunningMark {
public:
    RunningMark(Registry& r, std::shared_ptr<Registration> reg) : m_registry(r), m_registration(std::move(reg)) {}
    ~RunningMark() {
        {
            std::lock_guard<std::mutex> lock(m_registry.mutex);
            auto& running = m_registration->running;
            auto it = std::find(running.begin(), running.end(), std::this_thread::get_id());
            if (it != running.end()) running.erase(it);
        }
        m_registry.handlerReturned.notify_all();
    }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    Registry& m_registry;
    std::shared_ptr<Registration> m_registration;
};

bool runningElsewhere(const Registration& reg, std::thread::id self) {
    return std::any_of(reg.running.begin(), reg.running.end(), [&](std::thread::id t) { return t != self; });
}
}  // namespace

void KTNotificationController::registerObserver(const void* observer, Handler handler, const std::string& type,
                                                const void* object) {
    if (!handler) return;
    auto reg = std::make_shared<Registration>();
    reg->observer = observer;
    reg->handler = std::move(handler);
    reg->name = type;
    reg->object = object;
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.registrations.push_back(std::move(reg));
}

void KTNotificationController::postServiceNotification(const std::string& name, const void* object,
                                                       const NotificationInfo& info) {
    auto& r = registry();
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& reg : r.registrations)
            if (reg->name == name && (reg->object == nullptr || reg->object == object)) targets.push_back(reg);
    }
    if (targets.empty()) return;

    const KTNotification notification(name, object, info);
    // Handlers run without the lock held, so that they may post, register
    // and remove; each is checked again just before it runs, so that one
    // removed meanwhile is not called.
    for (const auto& reg : targets) {
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            if (reg->removed) continue;
            reg->running.push_back(std::this_thread::get_id());
        }
        RunningMark mark(r, reg);
        reg->handler(notification);
    }
}

void KTNotificationController::removeObserver(const void* observer) {
    auto& r = registry();
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(r.mutex);
    std::vector<std::shared_ptr<Registration>> removed;
    auto& regs = r.registrations;
    for (auto it = regs.begin(); it != regs.end();) {
        if ((*it)->observer == observer) {
            (*it)->removed = true;
            removed.push_back(std::move(*it));
            it = regs.erase(it);
        } else {
            ++it;
        }
    }
    // A handler of this observer may be running on another thread right now;
    // wait for it, so that the caller may destroy the observer afterwards.
    // One running on this thread (the caller is inside it) is not waited for.
    r.handlerReturned.wait(lock, [&] {
        return std::none_of(removed.begin(), removed.end(),
                            [&](const auto& reg) { return runningElsewhere(*reg, self); });
    });
}
