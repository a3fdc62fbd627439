/*
 * Runs Utilities::hasInternet() against HTTP servers on the loopback interface, so the expected
 * answers depend on no outside network. A test starts a LoopbackServer with one behaviour, points
 * the probe address at it through the seam, then checks the answer and the requests that arrived.
 * Server threads and the test thread meet in one ServerState, shared by the server, its factory
 * and its handlers.
 */
#include "utility/Utilities.h"

#include "utility/UtilitySettings.h"
#include "UtilitySeams.h"

#include <Poco/Event.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {
// What the loopback server does with a request.
enum class Behaviour { Answer200, Answer404, Silent };

// The behaviour needs no lock because it is set before the server starts and only read after that.
// The mutex guards the request list.
struct ServerState {
    Behaviour behaviour = Behaviour::Answer200;
    std::mutex mutex;
    std::vector<std::string> requests;  // "METHOD URI | Cache-Control"
    // Manual reset keeps the event signalled once set, so it frees waiting handlers and also those
    // that begin to wait later.
    Poco::Event release{Poco::Event::EVENT_MANUALRESET};
};

class Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(std::shared_ptr<ServerState> state) : m_state(std::move(state)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        {
            // The lock ends with this block. Held through the silent wait below, it would block
            // requests() in the test thread. Recording comes before the answer, so a client that
            // has its response finds its request in the list.
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->requests.push_back(request.getMethod() + " " + request.getURI() + " | " +
                                        request.get("Cache-Control", ""));
        }
        if (m_state->behaviour == Behaviour::Silent) {
            // Say nothing until the test is done (bounded, so that a broken
            // client cannot hang the server's shutdown).
            m_state->release.tryWait(30000);
            return;
        }
        response.setStatus(m_state->behaviour == Behaviour::Answer200 ? Poco::Net::HTTPResponse::HTTP_OK
                                                                      : Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentType("text/html");
        response.send() << "<html>hello</html>";
    }

private:
    std::shared_ptr<ServerState> m_state;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(std::shared_ptr<ServerState> state) : m_state(std::move(state)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        // The server deletes the handler after the request, so each request gets a new one.
        return new Handler(m_state);
    }

private:
    std::shared_ptr<ServerState> m_state;
};

// A real HTTP server on 127.0.0.1 at a free port.
class LoopbackServer {
public:
    explicit LoopbackServer(Behaviour behaviour) : m_state(std::make_shared<ServerState>()) {
        m_state->behaviour = behaviour;
        // Port 0 lets the system pick a free port, which is read back for url(). Poco sockets
        // share their handle when copied, so the server's copy stays open after this local one is
        // gone.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        m_port = socket.address().port();
        m_server =
            std::make_unique<Poco::Net::HTTPServer>(new Factory(m_state), socket, new Poco::Net::HTTPServerParams);
        m_server->start();
    }
    ~LoopbackServer() {
        // Must come before the stop, or a silent handler would sit in its wait for up to 30
        // seconds.
        m_state->release.set();
        m_server->stopAll(true);
    }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->requests;
    }

private:
    std::shared_ptr<ServerState> m_state;
    Poco::UInt16 m_port = 0;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

class UtilitiesInternetTest : public ::testing::Test {
protected:
    void TearDown() override { m_internetProbeURLSeam.reset(); }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedInternetProbeURL> m_internetProbeURLSeam;
};

TEST_F(UtilitiesInternetTest, ProbeAddressIsAResourceSetting) {
    EXPECT_EQ(UtilitySettings::resourceValue("utility.internetProbeURL"), "http://www.google.com/");
    EXPECT_EQ(UtilitySettings::internetProbeURL(), "http://www.google.com/");
    EXPECT_FALSE(UtilitySettings::resourceValue("utility.noSuchSetting").has_value());
    m_internetProbeURLSeam.emplace("http://127.0.0.1:9/");
    EXPECT_EQ(UtilitySettings::internetProbeURL(), "http://127.0.0.1:9/");
}

TEST_F(UtilitiesInternetTest, AnsweringServerMeansInternet) {
    // A 404 counts too: what matters is that a server answered, not the status.
    for (Behaviour b : {Behaviour::Answer200, Behaviour::Answer404}) {
        LoopbackServer server(b);
        m_internetProbeURLSeam.emplace(server.url("/"));
        EXPECT_TRUE(Utilities::hasInternet());
        // One GET of the root page, asking caches on the way to stay out.
        EXPECT_EQ(server.requests(), std::vector<std::string>{"GET / | no-cache"});
    }
}

TEST_F(UtilitiesInternetTest, SilentServerTimesOut) {
    LoopbackServer server(Behaviour::Silent);
    m_internetProbeURLSeam.emplace(server.url("/"));
    EXPECT_FALSE(Utilities::hasInternet());
    // The request did arrive, and only once, so the false above is not due to a refused
    // connection.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UtilitiesInternetTest, ClosedPortOrUnusableAddressMeansNoInternet) {
    Poco::UInt16 port;
    {
        // Binding finds a free port, and the end of the block closes it, so that the first address
        // below meets a closed port.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = socket.address().port();
    }
    const std::vector<std::string> addresses = {
        "http://127.0.0.1:" + std::to_string(port) + "/",
        "",
        "not a url",
        "ftp://127.0.0.1/",
    };
    for (const auto& a : addresses) {
        SCOPED_TRACE(a);
        m_internetProbeURLSeam.emplace(a);
        EXPECT_FALSE(Utilities::hasInternet());
    }
}
}  // namespace
