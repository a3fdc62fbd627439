#pragma once
#include "plugincore/PluginCoreExport.h"
#include "plugincore/PreparedBody.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPClientSession;
}

namespace Kelvoda_Plugin_Core {

class HttpReadAhead;

// The plug-ins' HTTP(S) client: one connection per origin kept alive between
// requests, so a backup of thousands of files pays for one handshake instead
// of one per file.
//
// - https only, unless plain http is allowed in the settings; every TLS
//   connection (the first one and every reconnect) is verified by TlsClient.
// - A connection serves one request at a time. Requests of several threads
//   to one origin each get a connection of their own; up to idlePerOrigin of
//   them are kept once idle, the rest are closed.
// - A connection is used again only when the body of its last response was
//   read to its end, the response had a declared length (or was chunked) and
//   the server did not ask to close. Any other outcome, and every failure,
//   closes it, so no request ever reads what is left of an earlier answer.
// - A kept connection the server has closed meanwhile is noticed when a
//   request on it gets no answer at all: the request is sent once more on a
//   fresh connection when it may be repeated (GET and HEAD, or as the caller
//   says). Every other failure is the caller's, to retry by its own rules.
// - Connections are kept only while a Run is alive; the end of the last Run
//   closes them all. Without a Run each connection is closed after its
//   request.
// - While a Run is alive a GET may be sent ahead of its turn (expect): the
//   caller's exchange of the same request then takes its answer, so that the
//   next item is on its way while the caller still writes the one before.
//   What is held ahead is bounded (readAheadRequests, readAheadBytes); the
//   end of the last Run drops what was not taken.
//
// Thread-safe.
class KTRV_CORE_API HttpConnections {
public:
    struct Settings {
        // PEM file of the authorities to trust; empty: the system's.
        std::string caFile;
        // "http" addresses are served too (otherwise only "https").
        bool allowPlainHttp = false;
        // Limit for each send and receive on a connection.
        Poco::Timespan timeout{120, 0};
        // Idle connections kept per origin.
        std::size_t idlePerOrigin = 4;
        // Requests sent ahead and not yet taken, at most; 0: none are.
        std::size_t readAheadRequests = 4;
        // Body bytes read ahead and not yet taken, at most (one read more).
        std::size_t readAheadBytes = 512 * 1024;
    };

    // Reads the response's body; must read it to its end for the connection
    // to be used again. An exception closes the connection and reaches the
    // caller of exchange.
    using BodyReader = std::function<void(const Poco::Net::HTTPResponse&, std::istream&)>;

    // Work made from a body read ahead whole (such as reading a feed page),
    // on the read-ahead thread while the caller is still busy; the exchange
    // that takes the answer gets what it made. Answering null, or throwing,
    // leaves the work to the caller.
    using BodyPreparer = std::function<std::shared_ptr<const PreparedBody>(std::string body)>;

    // Keeps connections open for as long as it lives (scopes nest and may be
    // held by several threads; the last one to end closes every connection).
    class KTRV_CORE_API Run {
    public:
        explicit Run(HttpConnections& connections);
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

    private:
        HttpConnections& m_connections;
    };

    // A Run begun and ended by separate calls: the plug-in's facade keeps the
    // connections from a backup's sign-in to the end of its run, so the
    // run's first requests go out on the sign-in's connection. keep(true)
    // begins a Run when none is held, keep(false) ends the one held.
    class KTRV_CORE_API Hold {
    public:
        explicit Hold(HttpConnections& connections) : m_connections(connections) {}
        ~Hold() { keep(false); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        void keep(bool keep);

    private:
        HttpConnections& m_connections;
        std::mutex m_mutex;
        bool m_held = false;
    };

    HttpConnections();
    explicit HttpConnections(Settings settings);
    ~HttpConnections();
    HttpConnections(const HttpConnections&) = delete;
    HttpConnections& operator=(const HttpConnections&) = delete;

    Settings settings() const;
    // New settings apply to connections made from now on; idle connections
    // are closed, busy ones once their request is done.
    void setSettings(const Settings& settings);

    // Sends the request to the URI's origin (the request's target and headers
    // as the caller set them; the Host header from the URI), then the body
    // text when not empty, and hands the response to read. Answers the
    // response's status. Throws Poco::Net::NetException for a scheme that is
    // not allowed and for a refused TLS peer, and whatever the connection
    // or read throws. repeatable: the request may be sent twice (default: GET
    // and HEAD only).
    // prepared, when given, gets what the expect's preparer made of the body
    // when the answer was read ahead whole, with status 200, and prepared
    // before this exchange took it; null otherwise. The body still reaches
    // read as it came.
    int exchange(const Poco::URI& uri, Poco::Net::HTTPRequest& request, const std::string& body, const BodyReader& read,
                 const bool* repeatable = nullptr, std::shared_ptr<const PreparedBody>* prepared = nullptr);

    // Sends a GET (request as the caller will make it: target, version and
    // headers) ahead of its turn on a connection of its own, when a Run is
    // alive and the read-ahead limits allow; answers whether it was queued.
    // exchange of the same URI and request takes the answer: its status,
    // headers and body as they came, or the exception of a request that got
    // no answer. Requests expected earlier and not taken by then are dropped. Credentials in the request go only where
    // the caller's own exchange would send them: to uri.
    // prepare, when set, is run on the body once it is read ahead whole.
    bool expect(const Poco::URI& uri, const Poco::Net::HTTPRequest& request, BodyPreparer prepare = {});
    // expect of the plain GET (getRequest) of an address; one that does not
    // parse is not sent (its own exchange reports it).
    bool expectGet(const std::string& url);

    // Closes every idle connection now; busy ones close when their request
    // is done.
    void closeAll();

    // The whole stream as text. Throws Poco::DataFormatException when it holds
    // more than maxBytes, Poco::IOException when the stream failed part-way
    // or ended before declaredBytes (the response's Content-Length, -1 when
    // it has none): a cut-off body is never taken for a whole one. The
    // declared length also sizes the text up front.
    static std::string readBounded(std::istream& in, std::size_t maxBytes, std::int64_t declaredBytes = -1);
    // The same with the length the response declares.
    static std::string readBounded(const Poco::Net::HTTPResponse& response, std::istream& in, std::size_t maxBytes);

    // True when scheme, host and port (defaults filled in) are the same; the
    // rule for where a credential may be sent.
    static bool sameOrigin(const Poco::URI& a, const Poco::URI& b);

    // The origin-form request target of a URI: its path (or "/") and query,
    // never the fragment.
    static std::string requestTarget(const Poco::URI& uri);
    // A GET of the URI's request target, HTTP/1.1, without headers: how the
    // plug-ins fetch media.
    static Poco::Net::HTTPRequest getRequest(const Poco::URI& uri);

    // Connections opened so far (each connect and reconnect counts).
    std::size_t connectsMade() const;
    // Connections open and idle now.
    std::size_t idleConnections() const;
    // Body bytes read ahead and not yet taken.
    std::size_t bytesReadAhead() const;

private:
    friend class HttpReadAhead;
    struct Connection;
    using ConnectionPtr = std::unique_ptr<Connection>;

    static std::string originKey(const Poco::URI& uri);
    ConnectionPtr acquire(const Poco::URI& uri, const std::string& key);
    void release(const std::string& key, ConnectionPtr connection, bool reusable);
    void beginRun();
    void endRun();
    void closeIdleLocked(std::vector<ConnectionPtr>& closed);
    // exchange without the read-ahead.
    int send(const Poco::URI& uri, Poco::Net::HTTPRequest& request, const std::string& body, const BodyReader& read,
             const bool* repeatable);
    void checkScheme(const Poco::URI& uri) const;

    mutable std::mutex m_mutex;
    Settings m_settings;
    // Bumped when the settings change: connections of an older generation
    // are not kept.
    unsigned m_generation = 0;
    int m_runs = 0;
    std::map<std::string, std::vector<ConnectionPtr>> m_idle;
    std::atomic<std::size_t> m_connects{0};
    // Last: its worker uses the members above until it is stopped.
    std::unique_ptr<HttpReadAhead> m_readAhead;
};

}  // namespace Kelvoda_Plugin_Core
