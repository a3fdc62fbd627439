#include "plugincore/HttpConnections.h"

#include "platform/TlsClient.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HttpReadAhead.h"

#include <openssl/ssl.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <algorithm>

#include <utility>

namespace Kelvoda_Plugin_Core {

namespace {

// A session that counts its connects and leaves the decision to reconnect to
// HttpConnections: Poco would otherwise open a new connection after a few
// idle seconds on its own, where a refused peer could not be told apart from
// a connection the server had closed.
template <class Base>
class CountedSession : public Base {
public:
    template <class... Args>
    explicit CountedSession(std::atomic<std::size_t>& connects, Args&&... args)
        : Base(std::forward<Args>(args)...), m_connects(connects) {}

protected:
    void connect(const Poco::Net::SocketAddress& address) override {
        Base::connect(address);
        ++m_connects;
    }
    bool mustReconnect() const override { return false; }

private:
    std::atomic<std::size_t>& m_connects;
};

bool isRepeatableMethod(const std::string& method) {
    return method == Poco::Net::HTTPRequest::HTTP_GET || method == Poco::Net::HTTPRequest::HTTP_HEAD;
}

}  // namespace

struct HttpConnections::Connection {
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    unsigned generation = 0;
    // True once a request was answered on the connection open now.
    bool answered = false;
};

HttpConnections::Run::Run(HttpConnections& connections) : m_connections(connections) { m_connections.beginRun(); }

HttpConnections::Run::~Run() { m_connections.endRun(); }

void HttpConnections::Hold::keep(bool keep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (keep == m_held) return;
    m_held = keep;
    if (keep)
        m_connections.beginRun();
    else
        m_connections.endRun();
}

HttpConnections::HttpConnections() : HttpConnections(Settings{}) {}

HttpConnections::HttpConnections(Settings settings)
    : m_settings(std::move(settings)), m_readAhead(std::make_unique<HttpReadAhead>(*this)) {}

HttpConnections::~HttpConnections() {
    m_readAhead->cancel();
    closeAll();
}

HttpConnections::Settings HttpConnections::settings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void HttpConnections::setSettings(const Settings& settings) {
    std::vector<ConnectionPtr> closed;
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool sameTrust = settings.caFile == m_settings.caFile &&
                           settings.allowPlainHttp == m_settings.allowPlainHttp &&
                           settings.timeout == m_settings.timeout;
    m_settings = settings;
    if (sameTrust) return;
    // A connection verified against other authorities is not used again.
    ++m_generation;
    closeIdleLocked(closed);
}

void HttpConnections::closeAll() {
    std::vector<ConnectionPtr> closed;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    closeIdleLocked(closed);
}

void HttpConnections::closeIdleLocked(std::vector<ConnectionPtr>& closed) {
    for (auto& [key, idle] : m_idle)
        for (auto& connection : idle) closed.push_back(std::move(connection));
    m_idle.clear();
}

std::size_t HttpConnections::connectsMade() const { return m_connects.load(); }

std::size_t HttpConnections::idleConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    for (const auto& [key, idle] : m_idle) count += idle.size();
    return count;
}

void HttpConnections::beginRun() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_runs;
}

void HttpConnections::endRun() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_runs > 0) return;
        m_runs = 0;
    }
    // No request of the run outlives it. Outside the lock: the worker's
    // request needs it to end.
    m_readAhead->cancel();
    std::vector<ConnectionPtr> closed;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_runs > 0) return;
    // Connections busy now are closed when their request is done.
    closeIdleLocked(closed);
}

std::size_t HttpConnections::bytesReadAhead() const { return m_readAhead->bytesHeld(); }

void HttpConnections::checkScheme(const Poco::URI& uri) const {
    const bool https = Poco::icompare(uri.getScheme(), "https") == 0;
    const bool http = Poco::icompare(uri.getScheme(), "http") == 0;
    if (!https && !(http && settings().allowPlainHttp))
        throw Poco::Net::NetException("Unsupported address scheme", uri.getScheme());
}

bool HttpConnections::expect(const Poco::URI& uri, const Poco::Net::HTTPRequest& request, BodyPreparer prepare) {
    Settings settings;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_runs == 0) return false;
        settings = m_settings;
    }
    try {
        checkScheme(uri);
    } catch (const Poco::Net::NetException&) {
        return false;
    }
    return m_readAhead->expect(uri, request, settings.readAheadRequests, settings.readAheadBytes, std::move(prepare));
}

bool HttpConnections::expectGet(const std::string& url) {
    try {
        const Poco::URI uri(url);
        return expect(uri, getRequest(uri));
    } catch (const Poco::SyntaxException&) {
        return false;
    }
}

Poco::Net::HTTPRequest HttpConnections::getRequest(const Poco::URI& uri) {
    return Poco::Net::HTTPRequest(Poco::Net::HTTPRequest::HTTP_GET, requestTarget(uri),
                                  Poco::Net::HTTPMessage::HTTP_1_1);
}

std::string HttpConnections::originKey(const Poco::URI& uri) {
    return Poco::toLower(uri.getScheme()) + "://" + Poco::toLower(uri.getHost()) + ":" + std::to_string(uri.getPort());
}

HttpConnections::ConnectionPtr HttpConnections::acquire(const Poco::URI& uri, const std::string& key) {
    Settings settings;
    bool keepAlive = false;
    auto connection = std::make_unique<Connection>();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_idle.find(key);
        if (found != m_idle.end() && !found->second.empty()) {
            ConnectionPtr idle = std::move(found->second.back());
            found->second.pop_back();
            return idle;
        }
        settings = m_settings;
        keepAlive = m_runs > 0;
        connection->generation = m_generation;
    }
    if (Poco::icompare(uri.getScheme(), "https") == 0) {
        Poco::Net::Context::Ptr context = TlsClient::clientContext(settings.caFile);
        // A kept connection carries file after file: reading ahead takes a
        // record's header with the records before it instead of asking the
        // socket twice per record. Verification is untouched.
        SSL_CTX_set_read_ahead(context->sslContext(), 1);
        connection->session =
            std::make_unique<CountedSession<TlsClient::Session>>(m_connects, uri.getHost(), uri.getPort(), context);
    } else {
        connection->session =
            std::make_unique<CountedSession<Poco::Net::HTTPClientSession>>(m_connects, uri.getHost(), uri.getPort());
    }
    connection->session->setTimeout(settings.timeout);
    connection->session->setKeepAlive(keepAlive);
    return connection;
}

void HttpConnections::release(const std::string& key, ConnectionPtr connection, bool reusable) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& idle = m_idle[key];
        if (reusable && m_runs > 0 && connection->generation == m_generation && connection->session->getKeepAlive() &&
            idle.size() < m_settings.idlePerOrigin) {
            idle.push_back(std::move(connection));
            return;
        }
    }
    // Closed outside the lock: a TLS goodbye may take a moment.
    connection.reset();
}

int HttpConnections::exchange(const Poco::URI& uri, Poco::Net::HTTPRequest& request, const std::string& body,
                              const BodyReader& read, const bool* repeatable,
                              std::shared_ptr<const PreparedBody>* prepared) {
    checkScheme(uri);
    if (prepared) prepared->reset();
    int status = 0;
    if (body.empty() && m_readAhead->take(uri, request, read, status, prepared)) return status;
    return send(uri, request, body, read, repeatable);
}

int HttpConnections::send(const Poco::URI& uri, Poco::Net::HTTPRequest& request, const std::string& body,
                          const BodyReader& read, const bool* repeatable) {
    checkScheme(uri);
    const bool mayRepeat = repeatable != nullptr ? *repeatable : isRepeatableMethod(request.getMethod());

    const std::string key = originKey(uri);
    ConnectionPtr connection = acquire(uri, key);
    Poco::Net::HTTPClientSession& session = *connection->session;
    bool reusable = false;
    int status = 0;
    try {
        Poco::Net::HTTPResponse response;
        std::istream* in = nullptr;
        for (bool resent = false;; resent = true) {
            // Connected and answered before: nothing is connected anew below,
            // so a failure here is the connection's, never a refused peer.
            const bool kept = connection->answered && session.connected();
            try {
                std::ostream& out = session.sendRequest(request);
                if (!body.empty()) out.write(body.data(), static_cast<std::streamsize>(body.size()));
                in = &session.receiveResponse(response);
                break;
            } catch (const Poco::IOException& e) {
                // The server closed a kept connection while it was idle: the
                // request never got an answer, so it can go once more on a
                // new, verified connection.
                if (!kept || !mayRepeat || resent) throw;
                DevLogger::writeLog("Kept connection to " + key + " was closed by the server (" + e.displayText() +
                                        "); sending the request on a new one.",
                                    3, __FILE__, __LINE__);
                session.reset();
                connection->answered = false;
            }
        }
        connection->answered = true;
        status = static_cast<int>(response.getStatus());
        read(response, *in);
        // Only a body read to its end leaves the connection at the start of
        // the next answer.
        reusable = in->eof() && !in->bad() && (response.hasContentLength() || response.getChunkedTransferEncoding()) &&
                   response.getKeepAlive();
    } catch (...) {
        release(key, std::move(connection), false);
        throw;
    }
    release(key, std::move(connection), reusable);
    return status;
}

std::string HttpConnections::readBounded(std::istream& in, std::size_t maxBytes, std::int64_t declaredBytes) {
    std::string body;
    // Room for the declared body (never beyond the bound), so that a long
    // body is neither moved as it grows nor copied through a buffer.
    if (declaredBytes > 0) body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declaredBytes, maxBytes)));
    constexpr std::size_t kDirectRead = 4096;
    char buffer[8192];
    while (in) {
        std::streamsize got = 0;
        const std::size_t had = body.size();
        // One byte past the bound is enough to tell a body too long.
        const std::size_t spare = std::min(body.capacity() - had, maxBytes + 1 - had);
        if (spare >= kDirectRead) {
            body.resize(had + spare);
            in.read(body.data() + had, static_cast<std::streamsize>(spare));
            got = in.gcount();
            body.resize(had + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
        } else {
            in.read(buffer, sizeof buffer);
            got = in.gcount();
            if (got > 0) body.append(buffer, static_cast<std::size_t>(got));
        }
        if (got <= 0) break;
        if (body.size() > maxBytes) throw Poco::DataFormatException("Response body exceeds the size limit");
    }
    if (in.bad()) throw Poco::IOException("Response body cut off");
    // The connection ended the body early: what came is not the body.
    if (declaredBytes >= 0 && body.size() < static_cast<std::uint64_t>(declaredBytes)) {
        throw Poco::IOException("Response body cut off",
                                std::to_string(body.size()) + " of " + std::to_string(declaredBytes) + " bytes");
    }
    return body;
}

std::string HttpConnections::readBounded(const Poco::Net::HTTPResponse& response, std::istream& in,
                                         std::size_t maxBytes) {
    return readBounded(in, maxBytes, response.hasContentLength() ? response.getContentLength64() : -1);
}

std::string HttpConnections::requestTarget(const Poco::URI& uri) {
    std::string target = uri.getPathEtc();
    if (target.empty() || target[0] != '/') target = "/" + target;
    const auto hash = target.find('#');
    if (hash != std::string::npos) target.erase(hash);
    return target;
}

bool HttpConnections::sameOrigin(const Poco::URI& a, const Poco::URI& b) {
    return Poco::icompare(a.getScheme(), b.getScheme()) == 0 && Poco::icompare(a.getHost(), b.getHost()) == 0 &&
           a.getPort() == b.getPort();
}

}  // namespace Kelvoda_Plugin_Core
