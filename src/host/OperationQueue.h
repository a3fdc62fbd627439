#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class OperationQueue;

// A cancellable unit of work whose body is main(). Cancelling only raises a
// flag: a body that has started polls isCancelled() where it can stop; an
// operation still waiting in its queue leaves the queue without running.
class Operation {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // The body, run once on the queue's worker thread.
    virtual void main() = 0;

    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    // True while main() runs.
    bool isExecuting() const { return m_executing.load(); }
    // True once the queue is done with the operation (ran it or dropped it).
    bool isFinished() const { return m_finished.load(); }

    // Work to run on the worker once the operation has left its queue (after
    // main() has returned, or after it was dropped without running). Any
    // thread may add a block, also while main() runs.
    void addCompletionBlock(std::function<void()> block);

private:
    friend class OperationQueue;

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_executing{false};
    std::atomic<bool> m_finished{false};

    std::mutex m_mutex;
    std::function<void(Operation*)> m_cancelHook;  // set while queued
    std::vector<std::function<void()>> m_completionBlocks;
};

// Runs the operations it is given strictly one after another, in the order
// they were added, on one worker thread of its own (started with the first
// operation). An operation is held, and counted, from addOperation until its
// body has returned, or until it is cancelled before it has started.
//
// Every operation is safe from any thread. The destructor cancels what is
// queued and waits for a running body to return: destroy a queue only when
// its running operation can finish without the destroying thread's help.
class OperationQueue {
public:
    OperationQueue();
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void addOperation(std::shared_ptr<Operation> operation);
    // The operations held, the running one first.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    // Cancels every operation held: those not started leave at once.
    void cancelAllOperations();

private:
    struct State;
    void run();

    std::shared_ptr<State> m_state;
    std::thread m_worker;
};
