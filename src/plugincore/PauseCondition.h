#pragma once

#include "plugincore/PluginCoreExport.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Kelvoda_Plugin_Core {

// A lock with wait and signal, in the shape a paused backup uses it: lock,
// wait while a flag holds (checking the flag again after each wake), unlock;
// the thread that ends the pause changes the flag first, then locks, signals
// and unlocks.
class KTRV_CORE_API PauseCondition {
public:
    PauseCondition() = default;
    PauseCondition(const PauseCondition&) = delete;
    PauseCondition& operator=(const PauseCondition&) = delete;

    void lock();
    void unlock();
    // Only while locked by the calling thread: gives the lock up while it
    // sleeps and holds it again on return. May wake without a signal.
    void wait();
    // Wakes one waiting thread.
    void signal();
    // Wakes every waiting thread.
    void broadcast();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

// The slot of a paused run's condition: empty, or the condition the run made.
// Read and changed from several threads; a reader gets its own reference, so
// the condition stays alive while it is signalled even when the run drops it.
class KTRV_CORE_API PauseConditionHolder {
public:
    PauseConditionHolder() = default;
    PauseConditionHolder(const PauseConditionHolder&) = delete;
    PauseConditionHolder& operator=(const PauseConditionHolder&) = delete;

    std::shared_ptr<PauseCondition> load() const;
    void store(std::shared_ptr<PauseCondition> condition);
    // Puts the condition in only when the slot is empty; false otherwise.
    bool storeIfEmpty(std::shared_ptr<PauseCondition> condition);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<PauseCondition> m_condition;
};

}  // namespace Kelvoda_Plugin_Core
