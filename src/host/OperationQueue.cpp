/*
 * Runs queued operations one at a time on a single worker thread and lets a waiting one be dropped
 * early. The queue and the cancel hooks it installs share one State: addOperation appends there,
 * run takes the front, and a hook may erase an entry that is not running. Each operation also has
 * its own mutex for its hook and completion blocks. No path holds both mutexes at once, so their
 * order cannot deadlock.
 */
#include "host/OperationQueue.h"

#include "platform/Console.h"

#include <algorithm>
#include <exception>

// The flag goes up before the hook runs, so a worker that has already taken the operation can
// still see it and skip main(). The hook is copied and called unlocked because it locks this same
// mutex and clears m_cancelHook while it executes.
void Operation::cancel() {
    m_cancelled.store(true);
    std::function<void(Operation*)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hook = m_cancelHook;
    }
    if (hook) hook(this);
}

void Operation::addCompletionBlock(std::function<void()> block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_completionBlocks.push_back(std::move(block));
}

struct OperationQueue::State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    // Every operation held, in order; while one runs it is the first.
    std::deque<std::shared_ptr<Operation>> operations;
    std::shared_ptr<Operation> running;
    bool stopping = false;
    bool workerStarted = false;
};

namespace {
// Each block has its own try, so one that throws does not stop the rest, and nothing escapes into
// the worker thread, where it would end the process.
void runCompletionBlocks(std::vector<std::function<void()>> blocks) {
    for (auto& block : blocks) {
        try {
            block();
        } catch (const std::exception& e) {
            Console::log(std::string("Operation completion failed: ") + e.what());
        } catch (...) {
            Console::log("Operation completion failed");
        }
    }
}
}  // namespace

OperationQueue::OperationQueue() : m_state(std::make_shared<State>()) {}

OperationQueue::~OperationQueue() {
    cancelAllOperations();
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // Set under the mutex, so the worker cannot check its wait condition, miss this change and
        // then sleep through the notification.
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    std::weak_ptr<State> weakState = m_state;
    {
        std::lock_guard<std::mutex> opLock(operation->m_mutex);
        // Installed before the operation is queued, since the worker clears it on pick-up. The
        // weak pointer avoids a cycle: State owns the operation, which owns this hook.
        operation->m_cancelHook = [weakState](Operation* cancelled) {
            auto state = weakState.lock();
            if (!state) return;
            std::vector<std::shared_ptr<Operation>> dropped;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                for (auto it = state->operations.begin(); it != state->operations.end(); ++it) {
                    if (it->get() == cancelled && *it != state->running) {
                        // Keeps the operation alive after the erase. Of two racing cancels only
                        // one finds the entry, so the blocks run once, here on the cancelling
                        // thread.
                        dropped.push_back(*it);
                        state->operations.erase(it);
                        break;
                    }
                }
            }
            for (auto& op : dropped) {
                std::vector<std::function<void()>> blocks;
                {
                    std::lock_guard<std::mutex> opLock(op->m_mutex);
                    op->m_cancelHook = nullptr;
                    blocks.swap(op->m_completionBlocks);
                }
                op->m_finished.store(true);
                runCompletionBlocks(std::move(blocks));
            }
        };
    }
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->operations.push_back(operation);
        if (!m_state->workerStarted) {
            m_state->workerStarted = true;
            m_worker = std::thread([this] { run(); });
        }
    }
    m_state->wake.notify_all();
    // Cancelled before it was added: it leaves at once.
    if (operation->isCancelled()) operation->cancel();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return {m_state->operations.begin(), m_state->operations.end()};
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->operations.size();
}

void OperationQueue::cancelAllOperations() {
    // Iterates over a copy, because each cancel may lock the queue and erase from the deque.
    for (auto& operation : operations()) operation->cancel();
}

void OperationQueue::run() {
    auto state = m_state;
    for (;;) {
        std::shared_ptr<Operation> operation;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->operations.empty(); });
            if (state->operations.empty()) return;  // stopping with nothing left
            operation = state->operations.front();
            state->running = operation;
        }
        {
            // From now on a cancel only raises the flag.
            std::lock_guard<std::mutex> opLock(operation->m_mutex);
            operation->m_cancelHook = nullptr;
        }
        // A cancel that came after pick-up skips only the body; removal and completion blocks
        // still follow.
        if (!operation->isCancelled()) {
            operation->m_executing.store(true);
            try {
                operation->main();
            } catch (const std::exception& e) {
                Console::log(std::string("Operation failed: ") + e.what());
            } catch (...) {
                Console::log("Operation failed");
            }
            operation->m_executing.store(false);
        }
        {
            // Removal comes before the blocks: with three operations held, a block of the first
            // sees a count of two. No lock is held by then, so a block may add operations.
            std::lock_guard<std::mutex> lock(state->mutex);
            auto it = std::find(state->operations.begin(), state->operations.end(), operation);
            if (it != state->operations.end()) state->operations.erase(it);
            state->running.reset();
        }
        std::vector<std::function<void()>> blocks;
        {
            std::lock_guard<std::mutex> opLock(operation->m_mutex);
            blocks.swap(operation->m_completionBlocks);
        }
        operation->m_finished.store(true);
        runCompletionBlocks(std::move(blocks));
    }
}
