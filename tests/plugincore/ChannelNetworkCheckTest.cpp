// The channel's network check against a loopback web server.
#include "plugincore/ChannelSettings.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"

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

using Kelvoda_Plugin_Core::ChannelSettings;
using Kelvoda_Plugin_Core::HostServiceClientMac;

namespace {

// What the loopback server answers, and how many requests it saw.
struct Page {
    // Guards status and body, which the test thread changes while the server's threads read them.
    // The request count is atomic instead, so a test can read it without the lock.
    std::mutex mutex;
    int status = 200;
    std::string body;
    std::atomic<int> requests{0};
};

class PageHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit PageHandler(Page& page) : m_page(page) {}
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
        // Counted before anything is sent, so a client that has its answer also finds its request
        // in the count.
        ++m_page.requests;
        std::string body;
        {
            // The lock covers only the reading of the page. The body is copied out, so a slow
            // client cannot hold up a test that calls serve().
            std::lock_guard lock(m_page.mutex);
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(m_page.status));
            body = m_page.body;
        }
        // Set before send(), which writes the headers. An empty body is thus announced with length
        // 0 rather than left open.
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body;
    }

private:
    Page& m_page;
};

class PageFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit PageFactory(Page& page) : m_page(page) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        // The server takes the handler over and deletes it after the request, so each request
        // needs a new one. Only the page behind the reference is shared.
        return new PageHandler(m_page);
    }

private:
    Page& m_page;
};

class IntegrationChannelNetworkCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, and the socket is bound and listening once
        // constructed. The real number can therefore be read on the next line, before the server
        // starts.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = socket.address().port();
        // The HTTPServer takes over the factory and the parameters, which is why both are passed
        // as plain new expressions and not deleted here.
        server =
            std::make_unique<Poco::Net::HTTPServer>(new PageFactory(page), socket, new Poco::Net::HTTPServerParams);
        server->start();
        m_networkCheckURLSeam.emplace("http://127.0.0.1:" + std::to_string(port) + "/probe");
    }
    void TearDown() override {
        // Handlers hold a reference to the fixture's page, so the server and its running
        // connections are stopped before the members are destroyed.
        server->stopAll(true);
        m_networkCheckURLSeam.reset();
    }
    void serve(int status, std::string body) {
        std::lock_guard lock(page.mutex);
        page.status = status;
        page.body = std::move(body);
    }

    Page page;
    Poco::UInt16 port = 0;
    std::unique_ptr<Poco::Net::HTTPServer> server;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkCheckURL> m_networkCheckURLSeam;
};

TEST_F(IntegrationChannelNetworkCheck, AnyTextThatComesBackMeansUp) {
    struct Case {
        int status;
        std::string body;
        bool up;
    };
    // The status plays no part: a 404 with a readable body counts as up, a 200 with an empty one
    // as down. The last body is not valid UTF-8, so it does not count as text.
    const std::vector<Case> cases = {
        {200, "<html>ok</html>", true}, {404, "not found, but an answer", true},
        {200, "caf\xC3\xA9", true},     {200, "", false},
        {200, "\xFF\xFE\xFD", false},
    };
    for (const auto& c : cases) {
        serve(c.status, c.body);
        // Taken anew in every round, because the client's own check further down may add requests
        // too. The difference of one shows that a single check asks once, without a retry.
        const int before = page.requests;
        EXPECT_EQ(_isNetworkUp(), c.up) << c.status << " " << c.body;
        EXPECT_EQ(page.requests, before + 1);
        EXPECT_EQ(HostServiceClientMac().isNetworkUp(), c.up);
    }
}

TEST_F(IntegrationChannelNetworkCheck, UnusableAddressesMeanDown) {
    serve(200, "ok");
    const std::vector<std::string> addresses = {
        "https://127.0.0.1:" + std::to_string(port) + "/probe",  // plain http only
        "",
        "not a url",
    };
    for (const auto& address : addresses) {
        // emplace() destroys the old seam before it builds the new one, so the overrides follow
        // one another and do not nest.
        m_networkCheckURLSeam.emplace(address);
        EXPECT_FALSE(_isNetworkUp()) << address;
    }
    // No handler ran for any of the three, not even for the https address, which names the
    // server's real port.
    EXPECT_EQ(page.requests, 0);

    // Nobody listening: a port that was free a moment ago.
    Poco::UInt16 closedPort = 0;
    {
        // Binding to port 0 yields a number that was free, and closing the socket leaves it
        // without a listener, so the connection should be refused at once instead of timing out.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = socket.address().port();
        socket.close();
    }
    m_networkCheckURLSeam.emplace("http://127.0.0.1:" + std::to_string(closedPort) + "/probe");
    EXPECT_FALSE(_isNetworkUp());
}

TEST(ChannelSettings, TheCheckAddressIsASetting) {
    ScopedNetworkCheckURL noOverride(std::nullopt);
    const auto fromResource = ChannelSettings::resourceValue(ChannelSettings::kNetworkCheckURLKey);
    ASSERT_TRUE(fromResource);
    // rfind() with position 0 matches only at the start, so this is a prefix test. The scheme
    // matters because the check reports an https address as down.
    EXPECT_EQ(fromResource->rfind("http://", 0), 0u) << *fromResource;
    EXPECT_EQ(ChannelSettings::networkCheckURL(), *fromResource);
    EXPECT_FALSE(ChannelSettings::resourceValue("channel.noSuchSetting"));
    // Nested inside the first seam. The two are destroyed in reverse order, so this one is put
    // back first.
    ScopedNetworkCheckURL elsewhere("http://127.0.0.1:9/x");
    EXPECT_EQ(ChannelSettings::networkCheckURL(), "http://127.0.0.1:9/x");
}

}  // namespace
