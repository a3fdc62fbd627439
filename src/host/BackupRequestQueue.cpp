/*
 * Holds the waiting and running backups in an operation queue and refuses duplicates. enQueue
 * fills in missing hashes, compares them with the requests held and adds the new one, all under
 * m_lock. Nothing here takes a request out directly: removal means cancelling it and leaving the
 * rest to the operation queue. Methods that hold m_lock call getQueuedElements and
 * isEntryAvailable, so these two must not lock it themselves.
 */
#include "host/BackupRequestQueue.h"

#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "host/BackupRequest.h"

namespace {
std::vector<std::shared_ptr<BackupRequest>> requestsOf(const std::vector<std::shared_ptr<Operation>>& operations) {
    std::vector<std::shared_ptr<BackupRequest>> requests;
    requests.reserve(operations.size());
    for (const auto& operation : operations)
        if (auto request = std::dynamic_pointer_cast<BackupRequest>(operation)) requests.push_back(request);
    return requests;
}

// Differs from comparing the optionals directly, where two missing values would be equal.
bool sameHash(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }
}  // namespace

BackupRequestQueue::BackupRequestQueue() = default;
BackupRequestQueue::~BackupRequestQueue() = default;

bool BackupRequestQueue::enQueue(const std::shared_ptr<BackupRequest>& request) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The null test is needed here, because isEntryAvailable answers false for null and would let
    // it through to the insertion.
    if (!request || isEntryAvailable(request)) return false;
    m_pBackupReqQueue.addOperation(request);
    if (auto* delegate = m_pDelegate.load()) delegate->didEnqueue(this);
    return true;
}

bool BackupRequestQueue::isEntryAvailable(const std::shared_ptr<BackupRequest>& request) {
    if (!request) return false;
    auto serviceHash = request->serviceHash();
    // An empty hash counts as missing and is computed again.
    if (!serviceHash || serviceHash->empty()) {
        auto service = request->serviceSettings();
        request->setServiceHash(service ? service->getSettingHash() : std::nullopt);
    }
    auto deviceHash = request->deviceHash();
    if (!deviceHash || deviceHash->empty()) {
        auto device = request->deviceSettings();
        request->setDeviceHash(device ? device->getSettingHash() : std::nullopt);
    }
    serviceHash = request->serviceHash();
    deviceHash = request->deviceHash();

    // Both hashes must match: with "a"/"b" queued, "a"/"c" is accepted, so one service can be
    // queued for two drives.
    bool found = false;
    for (const auto& queued : getQueuedElements())
        if (sameHash(queued->serviceHash(), serviceHash) && sameHash(queued->deviceHash(), deviceHash)) found = true;
    return found;
}

void BackupRequestQueue::clearQueue(bool flag) {
    (void)flag;
    std::lock_guard<std::mutex> lock(m_lock);
    m_pBackupReqQueue.cancelAllOperations();
}

std::size_t BackupRequestQueue::count() const { return m_pBackupReqQueue.operationCount(); }

std::vector<std::shared_ptr<BackupRequest>> BackupRequestQueue::getQueuedElements() const {
    return requestsOf(m_pBackupReqQueue.operations());
}

std::shared_ptr<BackupRequest> BackupRequestQueue::deQueue() {
    std::lock_guard<std::mutex> lock(m_lock);
    auto requests = getQueuedElements();
    if (requests.empty()) return nullptr;
    // The request is only cancelled, so a second call may answer the same one while the operation
    // queue still holds it.
    requests.front()->cancel();
    return requests.front();
}

std::shared_ptr<BackupRequest> BackupRequestQueue::peek() {
    std::lock_guard<std::mutex> lock(m_lock);
    auto requests = getQueuedElements();
    return requests.empty() ? nullptr : requests.front();
}

bool BackupRequestQueue::removeRequest(const std::shared_ptr<BackupRequest>& request) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!request) return false;
    // Matches by object identity, not by hashes.
    for (const auto& queued : getQueuedElements())
        if (queued == request) queued->cancel();
    return request->isCancelled();
}

BackupRequestQueueDelegate* BackupRequestQueue::delegate() const { return m_pDelegate.load(); }
// The pointer is atomic, so it can be changed without m_lock; enQueue loads it once and calls the
// same pointer it tested.
void BackupRequestQueue::setDelegate(BackupRequestQueueDelegate* delegate) { m_pDelegate.store(delegate); }
