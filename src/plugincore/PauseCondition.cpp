#include "plugincore/PauseCondition.h"

#include <utility>

namespace Kelvoda_Plugin_Core {

void PauseCondition::lock() { m_mutex.lock(); }

void PauseCondition::unlock() { m_mutex.unlock(); }

void PauseCondition::wait() {
    // The caller holds the mutex; the wait borrows it and hands it back held.
    std::unique_lock<std::mutex> held(m_mutex, std::adopt_lock);
    m_condition.wait(held);
    held.release();
}

void PauseCondition::signal() { m_condition.notify_one(); }

void PauseCondition::broadcast() { m_condition.notify_all(); }

std::shared_ptr<PauseCondition> PauseConditionHolder::load() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_condition;
}

void PauseConditionHolder::store(std::shared_ptr<PauseCondition> condition) {
    std::shared_ptr<PauseCondition> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        previous = std::exchange(m_condition, std::move(condition));
    }
    // The previous condition, if this was its last reference, goes here,
    // outside the lock.
}

bool PauseConditionHolder::storeIfEmpty(std::shared_ptr<PauseCondition> condition) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_condition) {
        return false;
    }
    m_condition = std::move(condition);
    return true;
}

}  // namespace Kelvoda_Plugin_Core
