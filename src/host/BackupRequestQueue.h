#pragma once
#include "host/OperationQueue.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class BackupRequest;
class BackupRequestQueue;

// Told by the queue after each insertion, while the queue still holds its
// lock: an answer must not call back into the queue.
class BackupRequestQueueDelegate {
public:
    virtual ~BackupRequestQueueDelegate() = default;
    virtual void didEnqueue(BackupRequestQueue* queue) { (void)queue; }
};

// The engine's backup queue: an operation queue that runs one request at a
// time, in the order the requests were added, with a duplicate check on
// insertion. Two requests are duplicates when both their service hashes and
// their drive hashes are equal texts; a missing hash equals nothing.
//
// enQueue, clearQueue, deQueue, peek and removeRequest hold the queue's lock
// for their whole body, so the duplicate check and the insertion are one
// step with respect to clearing; count and getQueuedElements take no lock.
class BackupRequestQueue {
public:
    BackupRequestQueue();
    ~BackupRequestQueue();
    BackupRequestQueue(const BackupRequestQueue&) = delete;
    BackupRequestQueue& operator=(const BackupRequestQueue&) = delete;

    // Adds the request unless a duplicate is queued; tells the delegate
    // didEnqueue after an insertion. False when nothing was added.
    bool enQueue(const std::shared_ptr<BackupRequest>& request);
    // Whether a duplicate of the request is queued (the running request
    // included). Fills a missing hash of the request from its settings first.
    bool isEntryAvailable(const std::shared_ptr<BackupRequest>& request);
    // Cancels every request: those not started leave without running; the
    // running one sees its cancelled flag. The flag has no effect.
    void clearQueue(bool flag);
    // Requests held, the running one included.
    std::size_t count() const;
    // The requests held, in queue order, the running one first.
    std::vector<std::shared_ptr<BackupRequest>> getQueuedElements() const;
    // Cancels the first request and answers it; null when the queue is empty.
    std::shared_ptr<BackupRequest> deQueue();
    // The first request, or null.
    std::shared_ptr<BackupRequest> peek();
    // Cancels the request when the queue holds it; answers whether it is now
    // cancelled.
    bool removeRequest(const std::shared_ptr<BackupRequest>& request);
    // No effect.
    void onEnqueued(const void* any) { (void)any; }

    BackupRequestQueueDelegate* delegate() const;
    void setDelegate(BackupRequestQueueDelegate* delegate);

private:
    mutable std::mutex m_lock;
    OperationQueue m_pBackupReqQueue;
    std::atomic<BackupRequestQueueDelegate*> m_pDelegate{nullptr};
};
