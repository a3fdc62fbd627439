// The plug-ins' kept-alive HTTPS client against real loopback servers with a
// test CA: one connection per origin for many requests, transparent reconnect
// after the server dropped a kept connection, verification of every new
// connection, and no reuse of a connection whose answer was not read whole.
#include "plugincore/HttpConnections.h"

#include "LoopbackTls.h"
#include "platform/Console.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using Kelvoda_Plugin_Core::HttpConnections;
namespace fs = std::filesystem;

namespace {

// The body served for a path: its name repeated to the size asked for in
// "?size=".
std::string bodyFor(const std::string& path, std::size_t size) {
    // Repeats the path and a semicolon, then trims: "/x" with size 10 grows to the 12 characters
    // "/x;/x;/x;/x;" and is cut to "/x;/x;/x;/". As the path is part of the body, an answer that
    // belongs to another request is noticed when compared.
    std::string body;
    while (body.size() < size) body += path + ";";
    body.resize(size);
    return body;
}

// What the test server does after answering, per request path.
enum class After { Keep, Close, DropSilently };

// Wraps either an HTTPS or a plain HTTP server behind the same handler and counts requests and
// client addresses. Tests compare these counts with what the client under test reports. The
// settings and counters are touched by server threads as well as by the test, hence the atomics
// and the mutex.
class TestServer {
public:
    // HTTPS with the given key and certificate, or plain HTTP when empty.
    explicit TestServer(const fs::path& key = {}, const fs::path& cert = {}, Poco::UInt16 port = 0) {
        // Captures this, so the server threads work on this object and it has to stay at its
        // address while a server is running.
        auto handler = [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
            handle(request, response);
        };
        if (!key.empty()) {
            m_https = std::make_unique<LoopbackHttpsServer>(key, cert, handler, port);
        } else {
            // Port 0 lets the system choose a free port, which port() reports afterwards. A test
            // that needs the same address twice passes the port explicitly.
            m_socket = std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("127.0.0.1", port));
            auto* params = new Poco::Net::HTTPServerParams;
            // Poco serves each open connection on a thread of its own, even while a kept
            // connection is idle, so this must not be lower than the number of connections a test
            // holds at a time.
            params->setMaxThreads(8);
            // The Poco server takes ownership of the handler factory and of the parameters, which
            // is why neither is deleted here.
            m_http =
                std::make_unique<Poco::Net::HTTPServer>(new CallbackRequestHandlerFactory(handler), *m_socket, params);
            m_http->start();
        }
    }
    ~TestServer() {
        // Passing true also shuts down the connections that are still open. A client that keeps
        // its connection would otherwise hold a server thread past this point.
        if (m_http) m_http->stopAll(true);
    }

    Poco::UInt16 port() const { return m_https ? m_https->port() : m_socket->address().port(); }
    std::string url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port()) + path;
    }
    // Applies to requests handled from now on; handle() reads the value once per request.
    void after(After what) { m_after = what; }
    void chunked(bool on) { m_chunked = on; }
    int requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Connections the requests arrived on.
    std::size_t peers() const {
        // Entries are client addresses with their port. Requests on a kept connection repeat the
        // same entry, while a new connection normally comes from another port, so the size of the
        // set tells how many connections were used.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peers.size();
    }

private:
    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        Poco::URI uri(request.getURI());
        // Size for URLs without a "size" parameter; the tests that leave it out expect
        // bodyFor(path, 64).
        std::size_t size = 64;
        for (const auto& [key, value] : uri.getQueryParameters())
            if (key == "size") size = std::stoul(value);
        std::string posted;
        // Reads the request body to its end before answering. Bytes left over on a kept connection
        // would stand in front of the next request.
        Poco::StreamCopier::copyToString(request.stream(), posted);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_requests;
            m_peers.insert(request.clientAddress().toString());
        }
        // Echoes a form with a prefix, so "a=1" comes back as "posted:a=1" and a test can tell
        // which of its posts was answered.
        const std::string body = posted.empty() ? bodyFor(uri.getPath(), size) : "posted:" + posted;
        // Taken once, so the header sent and the action after the answer agree even if the test
        // changes the mode in the meantime.
        const After what = m_after;
        // Must be set before send(), which writes the headers. Close is announced to the client
        // here, while DropSilently still announces a kept connection, so the client has no hint of
        // what follows.
        response.setKeepAlive(what != After::Close && request.getKeepAlive());
        // Either form lets the client find the end of the body without the connection closing,
        // which it needs in order to use the connection again.
        if (m_chunked)
            response.setChunkedTransferEncoding(true);
        else
            response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send().write(body.data(), static_cast<std::streamsize>(body.size())).flush();
        // The answer promised to keep the connection; the server ends it
        // all the same once the handler returns.
        if (what == After::DropSilently) response.setKeepAlive(false);
    }

    std::unique_ptr<LoopbackHttpsServer> m_https;
    std::unique_ptr<Poco::Net::ServerSocket> m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_http;
    std::atomic<After> m_after{After::Keep};
    std::atomic<bool> m_chunked{false};
    mutable std::mutex m_mutex;
    int m_requests = 0;
    std::set<std::string> m_peers;
};

// Gives each test fresh certificates, a client that trusts the test CA, and a copy of the console
// output. The helpers get() and post() send one request through the shared client, so the tests
// only have to look at bodies, counters and exceptions.
class IntegrationHttpConnectionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A peer that went away must fail a write, not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
    }
    void SetUp() override {
        makeTestCertificates(dir.path(), "Connections Test CA");
        makeServerCertificate(dir.path(), "other", "other.example", "DNS:other.example");
        HttpConnections::Settings settings;
        settings.caFile = (dir / "ca.pem").string();
        settings.timeout = Poco::Timespan(10, 0);
        connections.setSettings(settings);
        // Lines may be written by threads other than the test's own, so the text is guarded by
        // consoleMutex here and in consoleText().
        m_consoleSinkSeam.emplace([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(consoleMutex);
            console += line + "\n";
        });
    }
    // Takes the sink away before the fixture's members are destroyed, because its lambda writes to
    // console and locks consoleMutex.
    void TearDown() override { m_consoleSinkSeam.reset(); }

    // GET of the URL; the body read whole unless readBytes says how much.
    std::string get(const std::string& url, std::size_t readBytes = std::string::npos) {
        const Poco::URI uri(url);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathEtc(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        std::string body;
        const int status =
            connections.exchange(uri, request, {}, [&](const Poco::Net::HTTPResponse&, std::istream& in) {
                if (readBytes == std::string::npos) {
                    Poco::StreamCopier::copyToString(in, body);
                } else {
                    body.resize(readBytes);
                    // Reads only the first part and leaves the rest of the body unread on the
                    // connection, the situation in which it must not be used again.
                    in.read(body.data(), static_cast<std::streamsize>(readBytes));
                }
            });
        EXPECT_EQ(status, 200);
        return body;
    }
    // Hands the repeatable pointer on to exchange(): true allows the request to be sent again
    // after a kept connection turned out to be dead, false makes that a failure. The status is not
    // checked here; callers compare the echoed body.
    std::string post(const std::string& url, const std::string& form, const bool* repeatable) {
        const Poco::URI uri(url);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.getPath(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        // A post on a connection that stays open needs its length declared, as the server could
        // not otherwise tell where the form ends.
        request.setContentLength(static_cast<std::streamsize>(form.size()));
        std::string body;
        connections.exchange(
            uri, request, form,
            [&](const Poco::Net::HTTPResponse&, std::istream& in) { Poco::StreamCopier::copyToString(in, body); },
            repeatable);
        return body;
    }
    std::string consoleText() {
        // The return value is copied while the lock is held, so the caller gets a text that no
        // longer changes.
        std::lock_guard<std::mutex> lock(consoleMutex);
        return console;
    }

    TempDir dir;
    HttpConnections connections;
    std::mutex consoleMutex;
    std::string console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
};

TEST_F(IntegrationHttpConnectionsTest, ARunKeepsOneConnectionPerOriginAndItsEndClosesIt) {
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked bodies" : "bodies of declared length");
        TestServer server(dir / "server.key", dir / "server.pem");
        server.chunked(chunked);
        // The counter belongs to the client and keeps growing through both rounds, so only the
        // difference is meaningful.
        const std::size_t before = connections.connectsMade();
        {
            // The lifetime of this object is what allows connections to be kept. Its destructor at
            // the end of the block closes the idle ones, as the check after the block shows.
            HttpConnections::Run run(connections);
            for (std::size_t i = 0; i < 20; ++i) {
                const std::string path = "/file" + std::to_string(i);
                // Sizes run from 1 byte to 19 * 4099 + 1 = 77882 bytes, all different. A byte too
                // many or too few taken from one answer would spoil the next one on the same
                // connection.
                const std::size_t size = i * 4099 + 1;
                ASSERT_EQ(get(server.url("https", path + "?size=" + std::to_string(size))), bodyFor(path, size));
            }
            EXPECT_EQ(connections.connectsMade() - before, 1u);
            EXPECT_EQ(server.peers(), 1u);
            EXPECT_EQ(connections.idleConnections(), 1u);
        }
        // No connection outlives the run.
        EXPECT_EQ(connections.idleConnections(), 0u);
    }

    // Without a run every request has a connection of its own, closed after it.
    TestServer server(dir / "server.key", dir / "server.pem");
    // The Run objects above are gone by now, so three requests must mean three connects and leave
    // nothing idle.
    const std::size_t before = connections.connectsMade();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get(server.url("https", "/x?size=10")), bodyFor("/x", 10));
    EXPECT_EQ(connections.connectsMade() - before, 3u);
    EXPECT_EQ(connections.idleConnections(), 0u);
}

TEST_F(IntegrationHttpConnectionsTest, AConnectionIsReusedOnlyAfterAnAnswerReadToItsEnd) {
    struct Case {
        const char* name;
        After after;
        std::size_t readBytes;  // of the first answer
        bool readerThrows;
        std::size_t connects;  // for two requests
    };
    // Just the first row allows reuse, so its two requests need one connect. In the others bytes
    // are left unread (50000 of 100000), the reader throws, or the server announces the end, and
    // the second request has to connect again.
    const Case cases[] = {
        {"read whole", After::Keep, std::string::npos, false, 1},
        {"read half", After::Keep, 50000, false, 2},
        {"reader failed", After::Keep, std::string::npos, true, 2},
        {"server said close", After::Close, std::string::npos, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(dir / "server.key", dir / "server.pem");
        server.after(c.after);
        // Without a run each request connects anew, and the first row could not come down to a
        // single connect.
        HttpConnections::Run run(connections);
        const std::size_t before = connections.connectsMade();
        const Poco::URI first(server.url("https", "/first?size=100000"));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, first.getPathEtc(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        std::string firstBody;
        const auto readFirst = [&](const Poco::Net::HTTPResponse&, std::istream& in) {
            // Thrown before anything is read. exchange() has to let the reader's own exception
            // through with its type and must not treat it as a lost connection.
            if (c.readerThrows) throw Poco::DataFormatException("the reader gave up");
            if (c.readBytes == std::string::npos) {
                Poco::StreamCopier::copyToString(in, firstBody);
            } else {
                firstBody.resize(c.readBytes);
                in.read(firstBody.data(), static_cast<std::streamsize>(c.readBytes));
            }
        };
        if (c.readerThrows)
            EXPECT_THROW(connections.exchange(first, request, {}, readFirst), Poco::DataFormatException);
        else
            connections.exchange(first, request, {}, readFirst);
        // The first answer is complete from the server's side by now, so this changes only how the
        // second request is treated.
        server.after(After::Keep);
        // The second answer is its own, never the rest of the first.
        EXPECT_EQ(get(server.url("https", "/second?size=3000")), bodyFor("/second", 3000));
        EXPECT_EQ(connections.connectsMade() - before, c.connects);
        // Exactly two requests arrived, so the failed reader did not cause the first one to be
        // sent again.
        EXPECT_EQ(server.requests(), 2);
    }
}

TEST_F(IntegrationHttpConnectionsTest, AKeptConnectionTheServerDroppedIsReplacedWithoutAFailure) {
    TestServer server(dir / "server.key", dir / "server.pem");
    // After each answer the client holds a connection that it believes to be open and that the
    // server has ended. It finds out only when it tries the next request.
    server.after(After::DropSilently);
    HttpConnections::Run run(connections);
    const std::size_t before = connections.connectsMade();
    for (int i = 0; i < 10; ++i) {
        const std::string path = "/p" + std::to_string(i);
        ASSERT_EQ(get(server.url("https", path + "?size=20000")), bodyFor(path, 20000));
    }
    // Each request reached the server once, each on a connection of its own.
    EXPECT_EQ(server.requests(), 10);
    // Ten connects for ten requests: the dead connection is replaced each time, and together with
    // the count above this shows that no GET was served twice.
    EXPECT_EQ(connections.connectsMade() - before, 10u);

    // A request that may not be repeated fails instead; one the caller
    // declares repeatable goes again.
    const bool no = false, yes = true;
    // The server still drops each connection after answering, so all three posts start on a dead
    // one. The first and third are sent again on a new connection and succeed. The second may not
    // be repeated, so it fails with an I/O error.
    EXPECT_EQ(post(server.url("https", "/form"), "a=1", &yes), "posted:a=1");
    EXPECT_THROW(post(server.url("https", "/form"), "a=2", &no), Poco::IOException);
    EXPECT_EQ(post(server.url("https", "/form"), "a=3", &yes), "posted:a=3");
}

TEST_F(IntegrationHttpConnectionsTest, EveryReconnectIsVerifiedAgain) {
    HttpConnections::Run run(connections);
    Poco::UInt16 port = 0;
    {
        // The inner block ends this server and frees its port, while the run outside keeps the
        // client's connection in the idle list.
        TestServer good(dir / "server.key", dir / "server.pem");
        port = good.port();
        EXPECT_EQ(get(good.url("https", "/a")), bodyFor("/a", 64));
        EXPECT_EQ(connections.idleConnections(), 1u);
    }
    // The same address now presents a certificate of the trusted CA for
    // another name; the kept connection is gone with the old server.
    TestServer impostor(dir / "other.key", dir / "other.pem", port);
    // The kept connection cannot be used, so the client has to connect anew, and the check of the
    // certificate's name must stop it.
    EXPECT_THROW(get(impostor.url("https", "/b")), Poco::Net::NetException);
    // The refusal comes during the TLS handshake, before any HTTP request is sent.
    EXPECT_EQ(impostor.requests(), 0);
    const std::string log = consoleText();
    EXPECT_NE(log.find("TLS: refused the peer 127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
    EXPECT_NE(log.find("not valid for the name 127.0.0.1"), std::string::npos) << log;
    // A refused connection must not end up among those kept for later requests.
    EXPECT_EQ(connections.idleConnections(), 0u);
}

TEST_F(IntegrationHttpConnectionsTest, SchemesFollowTheSettings) {
    TestServer plain;
    // An unknown scheme is refused even though something is listening on the port. The plain http
    // URL on the next line is refused because the fixture leaves allowPlainHttp at its default.
    EXPECT_THROW(get("ftp://127.0.0.1:" + std::to_string(plain.port()) + "/x"), Poco::Net::NetException);
    EXPECT_THROW(get(plain.url("http", "/x")), Poco::Net::NetException);
    EXPECT_EQ(plain.requests(), 0);

    // A copy: changing it has no effect on the client until setSettings() is called with it.
    auto settings = connections.settings();
    settings.allowPlainHttp = true;
    connections.setSettings(settings);
    HttpConnections::Run run(connections);
    EXPECT_EQ(get(plain.url("http", "/x")), bodyFor("/x", 64));
    EXPECT_EQ(get(plain.url("http", "/y")), bodyFor("/y", 64));
    EXPECT_EQ(plain.peers(), 1u);

    // Other trust settings: the kept connection is not used again.
    settings.caFile = (dir / "other.pem").string();
    // Changing the trusted CA drops the idle connections at once, although the run is still open
    // and the one kept here is plain HTTP.
    connections.setSettings(settings);
    EXPECT_EQ(connections.idleConnections(), 0u);
}

TEST_F(IntegrationHttpConnectionsTest, ThreadsEachGetAConnectionOfTheirOwn) {
    // Plain HTTP: the TLS test server has fewer threads than this test has
    // connections at a time.
    TestServer server;
    auto settings = connections.settings();
    settings.allowPlainHttp = true;
    connections.setSettings(settings);
    HttpConnections::Run run(connections);
    const std::size_t before = connections.connectsMade();
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    // Failures are counted here and checked on the test's thread after the joins.
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                // Thread and request number make each path unique, so a body delivered to the
                // wrong thread differs from the expected one.
                const std::string path = "/t" + std::to_string(t) + "-" + std::to_string(i);
                try {
                    if (get(server.url("http", path + "?size=30000")) != bodyFor(path, 30000)) ++wrong;
                } catch (const Poco::Exception&) {
                    // The exception has to be caught inside the thread, as one that leaves a
                    // thread function ends the whole program.
                    ++wrong;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // 4 threads with 15 requests each give 60. A request sent twice would raise the number.
    EXPECT_EQ(server.requests(), kThreads * 15);
    // An upper limit, not an exact count: a thread that starts late can take over a connection
    // another one has finished with, so fewer than 4 connects are possible.
    EXPECT_LE(connections.connectsMade() - before, static_cast<std::size_t>(kThreads));
    EXPECT_LE(connections.idleConnections(), connections.settings().idlePerOrigin);
}

}  // namespace

namespace {

// The body's bytes, then a read failure when cut.
class BodyStream : public std::streambuf {
public:
    // With cut set, the stream fails after the last byte; without it, the stream ends normally.
    // The text is owned by the buffer because the read pointers point straight into it.
    BodyStream(std::string text, bool cut) : m_text(std::move(text)), m_cut(cut) {}

protected:
    // Called by the stream when its current piece is used up. 50000 bytes are handed out as 16
    // pieces of 3000 and a last one of 2000, with m_at marking where the next piece starts.
    int_type underflow() override {
        // Handed out in pieces, as a connection would.
        if (m_at >= m_text.size()) {
            // The read functions of std::istream catch this and set badbit, so a reader sees a
            // failed stream, not the exception, unless it asked for exceptions on the stream.
            if (m_cut) throw std::runtime_error("connection reset");
            return traits_type::eof();
        }
        const std::size_t piece = std::min<std::size_t>(3000, m_text.size() - m_at);
        setg(m_text.data() + m_at, m_text.data() + m_at, m_text.data() + m_at + piece);
        m_at += piece;
        // The conversion keeps a character with a negative value from being mistaken for the end
        // of the stream.
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string m_text;
    bool m_cut;
    std::size_t m_at = 0;
};

}  // namespace

// A body that ends before its declared length is cut off, however cleanly
// the stream ends; the bound and a failed stream fail it too.
TEST(HttpConnectionsReadBounded, ABodyIsWholeOnlyWithItsDeclaredLength) {
    // TooLong stands for a DataFormatException and Cut for an IOException. Neither Poco type
    // derives from the other, so the two cases cannot pass for each other.
    enum class Outcome { Read, TooLong, Cut };
    struct Case {
        const char* what;
        std::size_t bytes;
        // A value of -1 means that no length was declared; 0 is a declared empty body.
        std::int64_t declared;
        std::size_t max;
        bool cut;
        Outcome outcome;
    };
    // The bound applies to the bytes that arrive, not to the length declared: 1 << 30 declared
    // with 50000 sent counts as cut off, not as too long. It is inclusive, so 100000 bytes pass
    // and 100001 fail. A body longer than declared is accepted and returned whole, as long as it
    // stays within the bound.
    const std::vector<Case> cases = {
        {"no length declared", 50000, -1, 100000, false, Outcome::Read},
        {"the length declared", 50000, 50000, 100000, false, Outcome::Read},
        {"less declared than sent", 50000, 20000, 100000, false, Outcome::Read},
        {"more declared than sent", 50000, 90000, 100000, false, Outcome::Cut},
        {"one byte short", 99999, 100000, 100000, false, Outcome::Cut},
        {"nothing of what was declared", 0, 10, 100000, false, Outcome::Cut},
        {"more declared than the bound", 50000, 1 << 30, 100000, false, Outcome::Cut},
        {"exactly the bound", 100000, 100000, 100000, false, Outcome::Read},
        {"one byte past the bound, declared", 100001, 100001, 100000, false, Outcome::TooLong},
        {"one byte past the bound, not declared", 100001, -1, 100000, false, Outcome::TooLong},
        {"past the bound, less declared", 300000, 1000, 100000, false, Outcome::TooLong},
        {"an empty body", 0, 0, 100000, false, Outcome::Read},
        {"cut off, declared", 50000, 60000, 100000, true, Outcome::Cut},
        {"cut off, not declared", 50000, -1, 100000, true, Outcome::Cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text(c.bytes, '\0');
        // The pattern repeats every 23 characters, which does not divide the piece size of 3000 (a
        // remainder of 10 is left). A piece lost, repeated or swapped therefore shifts the letters
        // and shows up in the comparison.
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
        BodyStream buffer(text, c.cut);
        std::istream in(&buffer);
        switch (c.outcome) {
            case Outcome::Read:
                // Compared with the full text, so a result shortened to the declared length would
                // fail.
                EXPECT_EQ(HttpConnections::readBounded(in, c.max, c.declared), text);
                break;
            case Outcome::TooLong:
                EXPECT_THROW(HttpConnections::readBounded(in, c.max, c.declared), Poco::DataFormatException);
                break;
            case Outcome::Cut:
                EXPECT_THROW(HttpConnections::readBounded(in, c.max, c.declared), Poco::IOException);
                break;
        }
    }
}
