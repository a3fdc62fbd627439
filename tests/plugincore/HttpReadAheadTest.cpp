// Requests sent ahead of their turn by the plug-ins' HTTP client, against a
// real loopback HTTPS server that records when each request arrives: the next
// item's request is under way while the item before is still being written,
// what is held ahead stays within its budget, and an item that fails is
// reported for that item, as a request made in its turn would be.
#include "plugincore/HttpConnections.h"

#include "LoopbackTls.h"
#include "TempDir.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Kelvoda_Plugin_Core::HttpConnections;

namespace {

// "/item<n>" bodies: the path repeated to the size given by "?size=" (default
// 20,000 bytes). "/status500" and "/missing": error answers. "/cut": 100,000
// bytes declared, 1,000 sent, then the connection ends.
std::string bodyFor(const std::string& path, std::size_t size) {
    std::string body;
    while (body.size() < size) body += path + ";";
    body.resize(size);
    return body;
}

class RecordingServer {
public:
    explicit RecordingServer(const TempDir& dir)
        : m_server(dir / "server.key", dir / "server.pem",
                   [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                       handle(request, response);
                   }) {}

    std::string url(const std::string& pathEtc) const {
        return "https://127.0.0.1:" + std::to_string(m_server.port()) + pathEtc;
    }
    void note(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    // Waits (bounded) until the event was noted; true when it was.
    bool waitFor(const std::string& event) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return std::find(m_events.begin(), m_events.end(), event) != m_events.end(); });
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::size_t position(const std::string& event) const {
        const auto all = events();
        return static_cast<std::size_t>(std::find(all.begin(), all.end(), event) - all.begin());
    }
    int count(const std::string& event) const {
        const auto all = events();
        return static_cast<int>(std::count(all.begin(), all.end(), event));
    }

private:
    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        const Poco::URI uri(request.getURI());
        note("GET " + uri.getPath());
        if (uri.getPath() == "/status500") {
            response.setStatus(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
            response.setContentLength(6);
            response.send() << "broken";
            return;
        }
        if (uri.getPath() == "/missing") {
            response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            response.setContentLength(12);
            response.send() << "no such item";
            return;
        }
        if (uri.getPath() == "/cut") {
            response.setContentLength(100000);
            response.setKeepAlive(false);
            response.send() << bodyFor("/cut", 1000) << std::flush;
            return;
        }
        std::size_t size = 20000;
        for (const auto& [key, value] : uri.getQueryParameters())
            if (key == "size") size = std::stoul(value);
        const std::string body = bodyFor(uri.getPath(), size);
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send().write(body.data(), static_cast<std::streamsize>(body.size())).flush();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    LoopbackHttpsServer m_server;
};

Poco::Net::HTTPRequest getOf(const Poco::URI& uri) {
    return Poco::Net::HTTPRequest(Poco::Net::HTTPRequest::HTTP_GET, HttpConnections::requestTarget(uri),
                                  Poco::Net::HTTPMessage::HTTP_1_1);
}

// What the caller of one item saw.
struct Outcome {
    int status = 0;
    std::string body;
    bool streamFailed = false;
    std::string thrown;
    bool operator==(const Outcome&) const = default;
};

class IntegrationHttpReadAheadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
    void SetUp() override {
        makeTestCertificates(dir.path(), "Read Ahead Test CA");
        setLimits(4, 512 * 1024);
    }
    void setLimits(std::size_t requests, std::size_t bytes) {
        HttpConnections::Settings settings;
        settings.caFile = (dir / "ca.pem").string();
        settings.timeout = Poco::Timespan(10, 0);
        settings.readAheadRequests = requests;
        settings.readAheadBytes = bytes;
        connections.setSettings(settings);
    }
    bool expect(const std::string& url) {
        const Poco::URI uri(url);
        return connections.expect(uri, getOf(uri));
    }
    // One item as a plug-in fetches it: the body read in 8 KiB pieces, each
    // "written" by write before the next is read.
    Outcome fetch(const std::string& url, const std::function<void()>& write = {}) {
        const Poco::URI uri(url);
        Poco::Net::HTTPRequest request = getOf(uri);
        Outcome outcome;
        try {
            outcome.status =
                connections.exchange(uri, request, {}, [&](const Poco::Net::HTTPResponse&, std::istream& in) {
                    char piece[8192];
                    while (in) {
                        in.read(piece, sizeof piece);
                        outcome.body.append(piece, static_cast<std::size_t>(in.gcount()));
                        if (write) write();
                    }
                    outcome.streamFailed = in.bad();
                });
        } catch (const Poco::Exception& e) {
            outcome.thrown = e.className();
        }
        return outcome;
    }

    TempDir dir;
    HttpConnections connections;
};

TEST_F(IntegrationHttpReadAheadTest, TheNextItemsRequestArrivesWhileTheItemBeforeIsWritten) {
    RecordingServer server(dir);
    HttpConnections::Run run(connections);
    const int items = 5;
    for (int n = 0; n < items; ++n) {
        const std::string path = "/item" + std::to_string(n);
        // The loop names the item after this one before it fetches this one.
        if (n + 1 < items) {
            EXPECT_TRUE(expect(server.url("/item" + std::to_string(n + 1))));
        }
        // A slow drive: the item's last write ends only once the next item's
        // request has arrived (or after five seconds).
        const Outcome got = fetch(server.url(path), [&] {
            if (n + 1 < items) server.waitFor("GET /item" + std::to_string(n + 1));
        });
        server.note("written " + path);
        EXPECT_EQ(got, (Outcome{200, bodyFor(path, 20000), false, ""})) << path;
    }
    for (int n = 0; n + 1 < items; ++n) {
        SCOPED_TRACE(n);
        EXPECT_LT(server.position("GET /item" + std::to_string(n + 1)),
                  server.position("written /item" + std::to_string(n)));
        EXPECT_EQ(server.count("GET /item" + std::to_string(n + 1)), 1);
    }
    // The caller's connection and the read-ahead's, both kept.
    EXPECT_LE(connections.connectsMade(), 2u);
    EXPECT_EQ(connections.bytesReadAhead(), 0u);
}

TEST_F(IntegrationHttpReadAheadTest, ALargeItemIsNotHeldWholeAndStreamsAsItIsTaken) {
    const std::size_t budget = 64 * 1024;
    // One read of the connection may come on top of the budget.
    const std::size_t bound = budget + 32 * 1024;
    setLimits(4, budget);
    RecordingServer server(dir);
    HttpConnections::Run run(connections);
    const std::size_t size = 8 * 1024 * 1024;
    const std::string url = server.url("/item0?size=" + std::to_string(size));
    ASSERT_TRUE(expect(url));
    ASSERT_TRUE(server.waitFor("GET /item0"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (connections.bytesReadAhead() < budget && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(connections.bytesReadAhead(), budget);
    EXPECT_LE(connections.bytesReadAhead(), bound);

    std::size_t mostHeld = 0;
    const Outcome got = fetch(url, [&] { mostHeld = std::max(mostHeld, connections.bytesReadAhead()); });
    EXPECT_EQ(got.status, 200);
    EXPECT_FALSE(got.streamFailed);
    EXPECT_TRUE(got.body == bodyFor("/item0", size)) << got.body.size() << " bytes";
    EXPECT_LE(mostHeld, bound);
    EXPECT_EQ(server.count("GET /item0"), 1);
    EXPECT_EQ(connections.bytesReadAhead(), 0u);
}

TEST_F(IntegrationHttpReadAheadTest, AFailingItemIsReportedForThatItemAsWithoutReadAhead) {
    struct Case {
        const char* name;
        std::string failing;
    };
    const Case cases[] = {{"error status", "/status500"}, {"body cut off", "/cut"}, {"not found", "/missing"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server(dir);
        const std::vector<std::string> items{server.url("/item0"), server.url(c.failing), server.url("/item2")};
        // The same items in the same order, each request made in its turn
        // (no read-ahead) and read ahead; the outcomes must match item for item.
        std::vector<Outcome> direct, ahead;
        for (const bool readAhead : {false, true}) {
            setLimits(readAhead ? 4 : 0, 512 * 1024);
            HttpConnections::Run run(connections);
            auto& outcomes = readAhead ? ahead : direct;
            for (std::size_t n = 0; n < items.size(); ++n) {
                if (n + 1 < items.size()) {
                    EXPECT_EQ(expect(items[n + 1]), readAhead);
                }
                outcomes.push_back(fetch(items[n], [&] {
                    if (readAhead && n + 1 < items.size()) server.waitFor("GET " + Poco::URI(items[n + 1]).getPath());
                }));
            }
        }
        ASSERT_EQ(ahead.size(), 3u);
        EXPECT_EQ(ahead, direct);
        EXPECT_EQ(ahead[0].status, 200);
        EXPECT_EQ(ahead[2], (Outcome{200, bodyFor("/item2", 20000), false, ""}));
        EXPECT_NE(ahead[1], (Outcome{200, bodyFor(Poco::URI(items[1]).getPath(), 20000), false, ""}));
        // Asked once in each pass: the read-ahead adds no request of its own.
        EXPECT_EQ(server.count("GET " + Poco::URI(items[1]).getPath()), 2);
    }
}

// A body read ahead whole is prepared on the read-ahead thread, and the
// exchange that takes it gets what was made of exactly that body; anything
// else (an error status, a cut body, a body taken before it was whole, a
// preparer that throws or makes nothing) leaves the work to the caller, who
// still reads the body as it came.
// What the test's preparer makes: the body with a mark after it.
struct MarkedBody : Kelvoda_Plugin_Core::PreparedBody {
    explicit MarkedBody(std::string marked) : text(std::move(marked)) {}
    std::string text;
};

TEST_F(IntegrationHttpReadAheadTest, ABodyReadAheadWholeIsPreparedForTheExchangeThatTakesIt) {
    enum class Preparer { Marks, Throws, MakesNothing };
    struct Case {
        const char* name;
        std::string path;
        Preparer preparer;
        bool prepared;
    };
    const std::string large = "/item9?size=" + std::to_string(8 * 1024 * 1024);
    const Case cases[] = {
        {"whole body", "/item0", Preparer::Marks, true},
        {"error status", "/status500", Preparer::Marks, false},
        {"body cut off", "/cut", Preparer::Marks, false},
        {"taken before it was whole", large, Preparer::Marks, false},
        {"preparer throws", "/item1", Preparer::Throws, false},
        {"preparer makes nothing", "/item2", Preparer::MakesNothing, false},
    };
    setLimits(4, 64 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server(dir);
        const Poco::URI uri(server.url(c.path));
        Outcome direct;
        {
            HttpConnections::Run run(connections);
            direct = fetch(uri.toString());
        }
        HttpConnections::Run run(connections);
        const HttpConnections::BodyPreparer prepare =
            [&](std::string body) -> std::shared_ptr<const Kelvoda_Plugin_Core::PreparedBody> {
            server.note("prepared " + uri.getPath());
            if (c.preparer == Preparer::Throws) throw Poco::DataFormatException("unreadable");
            if (c.preparer == Preparer::MakesNothing) return nullptr;
            return std::make_shared<const MarkedBody>(body + "#");
        };
        ASSERT_TRUE(connections.expect(uri, getOf(uri), prepare));
        if (c.preparer != Preparer::Marks || c.prepared) {
            ASSERT_TRUE(server.waitFor("prepared " + uri.getPath()));
        }
        Poco::Net::HTTPRequest request = getOf(uri);
        Outcome ahead;
        std::shared_ptr<const Kelvoda_Plugin_Core::PreparedBody> prepared = std::make_shared<const MarkedBody>("stale");
        try {
            ahead.status = connections.exchange(
                uri, request, {},
                [&](const Poco::Net::HTTPResponse&, std::istream& in) {
                    ahead.body = HttpConnections::readBounded(in, 16 * 1024 * 1024);
                },
                nullptr, &prepared);
        } catch (const Poco::Exception& e) {
            ahead.thrown = e.className();
        }
        EXPECT_EQ(ahead.status, direct.status);
        EXPECT_TRUE(ahead.body == direct.body) << ahead.body.size() << " bytes";
        if (c.prepared) {
            const auto marked = std::dynamic_pointer_cast<const MarkedBody>(prepared);
            ASSERT_NE(marked, nullptr);
            EXPECT_TRUE(marked->text == direct.body + "#");
        } else {
            EXPECT_EQ(prepared, nullptr);
        }
        if (c.preparer == Preparer::Marks && !c.prepared) {
            EXPECT_EQ(server.count("prepared " + uri.getPath()), 0);
        }
        EXPECT_EQ(server.count("GET " + uri.getPath()), 2);
        EXPECT_EQ(connections.bytesReadAhead(), 0u);
    }
}

TEST_F(IntegrationHttpReadAheadTest, OnlyTheSameRequestTakesAnAnswerAndSkippedOnesAreDropped) {
    RecordingServer server(dir);
    HttpConnections::Run run(connections);
    // A request with other headers (a credential, say) is not served from one
    // sent without them.
    const Poco::URI uri(server.url("/item0"));
    ASSERT_TRUE(expect(uri.toString()));
    ASSERT_TRUE(server.waitFor("GET /item0"));
    Poco::Net::HTTPRequest withToken = getOf(uri);
    withToken.set("Authorization", "Bearer token");
    int status = connections.exchange(uri, withToken, {}, [](const Poco::Net::HTTPResponse&, std::istream& in) {
        HttpConnections::readBounded(in, 1 << 20);
    });
    EXPECT_EQ(status, 200);
    EXPECT_EQ(server.count("GET /item0"), 2);

    // Taking /item2 drops /item0 and /item1: a later /item1 is asked anew.
    ASSERT_TRUE(expect(server.url("/item1")));
    ASSERT_TRUE(expect(server.url("/item2")));
    ASSERT_TRUE(server.waitFor("GET /item2"));
    EXPECT_EQ(fetch(server.url("/item2")).body, bodyFor("/item2", 20000));
    EXPECT_EQ(fetch(server.url("/item1")).body, bodyFor("/item1", 20000));
    EXPECT_EQ(server.count("GET /item1"), 2);

    // Outside a run nothing is sent ahead.
    HttpConnections alone;
    EXPECT_FALSE(alone.expect(uri, getOf(uri)));
}

}  // namespace
