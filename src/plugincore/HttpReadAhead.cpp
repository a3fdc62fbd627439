#include "plugincore/HttpReadAhead.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace Kelvoda_Plugin_Core {

namespace {

// Bytes the worker asks the connection for at a time.
constexpr std::size_t kChunk = 32 * 1024;

std::vector<std::pair<std::string, std::string>> headersOf(const Poco::Net::HTTPRequest& request) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : request) headers.emplace_back(Poco::toLower(name), value);
    std::sort(headers.begin(), headers.end());
    return headers;
}

bool sameRequest(const Poco::URI& a, const Poco::Net::HTTPRequest& ra, const Poco::URI& b,
                 const Poco::Net::HTTPRequest& rb) {
    return HttpConnections::sameOrigin(a, b) && ra.getMethod() == rb.getMethod() && ra.getURI() == rb.getURI() &&
           ra.getVersion() == rb.getVersion() && headersOf(ra) == headersOf(rb);
}

}  // namespace

struct HttpReadAhead::Entry {
    Poco::URI uri;
    // As expected, before sending added anything.
    Poco::Net::HTTPRequest request;
    bool sent = false;       // the worker has begun with it
    bool taken = false;      // a caller reads its answer
    bool dropped = false;    // skipped or cancelled: the worker stops
    bool finished = false;   // the worker is done with it
    bool bodyEnded = false;  // the whole body (or all there was) is read
    bool bodyFailed = false;
    std::unique_ptr<Poco::Net::HTTPResponse> response;
    std::exception_ptr failure;
    std::deque<std::string> chunks;
    HttpConnections::BodyPreparer prepare;
    // The whole body is being prepared: a taker waits for what it makes.
    bool preparing = false;
    std::shared_ptr<const PreparedBody> prepared;
};

// The taken answer's body: the chunks read ahead, then those the worker reads
// meanwhile. A body that failed makes the stream fail as the connection's own
// stream would (the exception sets the stream's badbit).
class HttpReadAhead::TakenBody : public std::streambuf {
public:
    TakenBody(HttpReadAhead& owner, EntryPtr entry) : m_owner(owner), m_entry(std::move(entry)) {}

protected:
    int_type underflow() override {
        std::unique_lock<std::mutex> lock(m_owner.m_mutex);
        m_owner.m_changed.wait(lock, [&] {
            return !m_entry->chunks.empty() || m_entry->bodyEnded || m_entry->finished || m_entry->dropped;
        });
        if (!m_entry->chunks.empty()) {
            m_current = std::move(m_entry->chunks.front());
            m_entry->chunks.pop_front();
            m_owner.m_held -= m_current.size();
            m_owner.m_changed.notify_all();
            setg(m_current.data(), m_current.data(), m_current.data() + m_current.size());
            return traits_type::to_int_type(m_current[0]);
        }
        if (m_entry->bodyFailed || !m_entry->bodyEnded) throw Poco::IOException("Response body cut off");
        return traits_type::eof();
    }

private:
    HttpReadAhead& m_owner;
    EntryPtr m_entry;
    std::string m_current;
};

HttpReadAhead::HttpReadAhead(HttpConnections& connections) : m_connections(connections) {}

HttpReadAhead::~HttpReadAhead() { cancel(); }

std::size_t HttpReadAhead::bytesHeld() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

bool HttpReadAhead::expect(const Poco::URI& uri, const Poco::Net::HTTPRequest& request, std::size_t requests,
                           std::size_t bytes, HttpConnections::BodyPreparer prepare) {
    if (request.getMethod() != Poco::Net::HTTPRequest::HTTP_GET || requests == 0 || bytes == 0) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping || m_waiting.size() >= requests) return false;
    for (const auto& waiting : m_waiting)
        if (sameRequest(waiting->uri, waiting->request, uri, request)) return false;
    auto entry = std::make_shared<Entry>();
    entry->uri = uri;
    entry->request = request;
    entry->prepare = std::move(prepare);
    m_waiting.push_back(std::move(entry));
    m_byteLimit = bytes;
    if (!m_worker.joinable()) m_worker = std::thread([this] { work(); });
    m_changed.notify_all();
    return true;
}

void HttpReadAhead::dropLocked(Entry& entry) {
    entry.dropped = true;
    for (const auto& chunk : entry.chunks) m_held -= chunk.size();
    entry.chunks.clear();
    entry.prepared.reset();
    m_changed.notify_all();
}

bool HttpReadAhead::take(const Poco::URI& uri, const Poco::Net::HTTPRequest& request,
                         const HttpConnections::BodyReader& read, int& status,
                         std::shared_ptr<const PreparedBody>* prepared) {
    EntryPtr entry;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto found = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const EntryPtr& waiting) {
            return sameRequest(waiting->uri, waiting->request, uri, request);
        });
        if (found == m_waiting.end()) return false;
        // The caller has moved past the requests expected before this one.
        for (auto skipped = m_waiting.begin(); skipped != found; ++skipped) dropLocked(**skipped);
        entry = *found;
        m_waiting.erase(m_waiting.begin(), std::next(found));
        if (!entry->sent) {
            // Not begun yet: the caller's own connection is as quick.
            entry->dropped = true;
            m_changed.notify_all();
            return false;
        }
        entry->taken = true;
        m_changed.notify_all();
        // A body being prepared is waited for: the preparer is ahead of the
        // caller at the same work.
        m_changed.wait(lock, [&] { return (entry->response != nullptr || entry->finished) && !entry->preparing; });
        // A request that got no answer fails this exchange with the same
        // exception, and counts as the caller's attempt.
        if (!entry->response) std::rethrow_exception(entry->failure);
        status = static_cast<int>(entry->response->getStatus());
        if (prepared) *prepared = std::move(entry->prepared);
    }

    TakenBody buffer(*this, entry);
    std::istream body(&buffer);
    try {
        read(*entry->response, body);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropLocked(*entry);
        throw;
    }
    // A body left unread closes its connection, as a direct exchange would.
    std::lock_guard<std::mutex> lock(m_mutex);
    dropLocked(*entry);
    return true;
}

void HttpReadAhead::cancel() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& waiting : m_waiting) dropLocked(*waiting);
        m_waiting.clear();
        m_stopping = true;
        worker = std::move(m_worker);
        m_changed.notify_all();
    }
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
}

void HttpReadAhead::work() {
    for (;;) {
        EntryPtr entry;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] {
                return m_stopping || std::any_of(m_waiting.begin(), m_waiting.end(),
                                                 [](const EntryPtr& waiting) { return !waiting->sent; });
            });
            if (m_stopping) return;
            for (const auto& waiting : m_waiting)
                if (!waiting->sent) {
                    entry = waiting;
                    break;
                }
            entry->sent = true;
        }
        fetch(entry);
    }
}

void HttpReadAhead::fetch(const EntryPtr& entry) {
    const auto stop = [&] { return entry->dropped || m_stopping; };
    Poco::Net::HTTPRequest request = entry->request;
    try {
        m_connections.send(
            entry->uri, request, {},
            [&](const Poco::Net::HTTPResponse& response, std::istream& in) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (stop()) throw Poco::IOException("Read-ahead dropped");
                    entry->response = std::make_unique<Poco::Net::HTTPResponse>(response);
                    m_changed.notify_all();
                }
                std::string chunk;
                for (;;) {
                    {
                        // Nothing more is read from the connection while the
                        // answers held fill the budget.
                        std::unique_lock<std::mutex> lock(m_mutex);
                        m_changed.wait(lock, [&] { return stop() || m_held < m_byteLimit; });
                        if (stop()) throw Poco::IOException("Read-ahead dropped");
                    }
                    chunk.resize(kChunk);
                    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                    const std::streamsize got = in.gcount();
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (stop()) throw Poco::IOException("Read-ahead dropped");
                    if (got > 0) {
                        chunk.resize(static_cast<std::size_t>(got));
                        m_held += chunk.size();
                        entry->chunks.push_back(std::move(chunk));
                    }
                    if (got <= 0 || !in) {
                        entry->bodyFailed = in.bad();
                        entry->bodyEnded = true;
                        // Prepared once the connection is let go, unless a
                        // caller reads it already.
                        entry->preparing = entry->prepare && !entry->bodyFailed && !entry->taken &&
                                           response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
                        m_changed.notify_all();
                        return;
                    }
                    m_changed.notify_all();
                }
            },
            nullptr);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        entry->failure = std::current_exception();
        if (entry->response && !entry->bodyEnded) entry->bodyFailed = true;
        entry->preparing = false;
        entry->finished = true;
        // Bytes of an answer nobody will take go back at once.
        if (entry->dropped) dropLocked(*entry);
        m_changed.notify_all();
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (entry->preparing && !stop()) {
        std::size_t size = 0;
        for (const auto& chunk : entry->chunks) size += chunk.size();
        std::string body;
        body.reserve(size);
        for (const auto& chunk : entry->chunks) body += chunk;
        lock.unlock();
        std::shared_ptr<const PreparedBody> made;
        try {
            made = entry->prepare(std::move(body));
        } catch (...) {
            // Left to the caller, who meets the same fault in its turn.
        }
        lock.lock();
        if (!stop()) entry->prepared = std::move(made);
    }
    entry->preparing = false;
    entry->finished = true;
    m_changed.notify_all();
}

}  // namespace Kelvoda_Plugin_Core
