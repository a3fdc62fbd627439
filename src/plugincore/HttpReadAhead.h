#pragma once
#include "plugincore/HttpConnections.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Kelvoda_Plugin_Core {

// The requests HttpConnections sends ahead of their turn: one worker thread
// sends them in the order they were expected, on a connection of its own,
// while the caller is still busy with the item before (writing it to the
// drive), and keeps their answers until the caller's own exchange takes them.
//
// - What is held in memory is bounded: at most `requests` requests wait to be
//   taken, and the worker stops reading answers once `bytes` are held; the
//   rest of a large answer is read while the caller takes it.
// - An answer is handed over as it came: its status, headers and body; a body
//   cut off makes the caller's stream fail (or end short) as a direct read
//   would, and a request that got no answer makes the caller's exchange throw
//   its exception. Either is the outcome of the caller's attempt, so an item
//   is asked for no more often than the caller's retries allow.
// - Taking a request drops the ones expected before it that were not taken
//   (the caller skipped them); an answer that was not read whole closes its
//   connection.
// - cancel drops everything and waits for the worker.
//
// Internal to HttpConnections; thread-safe.
class HttpReadAhead {
public:
    explicit HttpReadAhead(HttpConnections& connections);
    ~HttpReadAhead();
    HttpReadAhead(const HttpReadAhead&) = delete;
    HttpReadAhead& operator=(const HttpReadAhead&) = delete;

    // Queues a GET to be sent ahead; false when it is not (limits reached, or
    // the same request is waiting already).
    bool expect(const Poco::URI& uri, const Poco::Net::HTTPRequest& request, std::size_t requests, std::size_t bytes,
                HttpConnections::BodyPreparer prepare = {});

    // When the request (same origin, method, target, version and headers) was
    // sent ahead, hands its answer to read, sets status and answers true;
    // false: the caller sends it itself. Whatever read throws passes on.
    // prepared (when given) gets what the preparer made, or null.
    bool take(const Poco::URI& uri, const Poco::Net::HTTPRequest& request, const HttpConnections::BodyReader& read,
              int& status, std::shared_ptr<const PreparedBody>* prepared = nullptr);

    // Drops every request not taken and waits until the worker is idle.
    void cancel();

    // Body bytes read ahead and not yet taken.
    std::size_t bytesHeld() const;

private:
    struct Entry;
    using EntryPtr = std::shared_ptr<Entry>;
    class TakenBody;

    void work();
    void fetch(const EntryPtr& entry);
    // Under the lock: the entry's bytes are given back and its worker stops.
    void dropLocked(Entry& entry);

    HttpConnections& m_connections;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Expected and not yet taken, in order.
    std::list<EntryPtr> m_waiting;
    std::size_t m_held = 0;
    std::size_t m_byteLimit = 0;
    bool m_stopping = false;
    std::thread m_worker;
};

}  // namespace Kelvoda_Plugin_Core
