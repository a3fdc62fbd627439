// Verified TLS against real loopback HTTPS servers with a test CA made at
// test time: which peers are accepted, and how a refusal is reported.
#include "platform/TlsClient.h"

#include "LoopbackTls.h"
#include "platform/Console.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <sstream>
#include <typeinfo>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The certificates are made once and shared by the tests of the suite, while the console capture
// is new for each test. Tests therefore only read from the certificate folders, and each one sees
// just the lines logged since its own SetUp.
class IntegrationTlsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dirs = new Dirs;
        const fs::path trusted = s_dirs->trusted.path();
        // Leaves the authority's ca.pem and a server.key and server.pem pair in the folder. The
        // tests build these file names themselves, so renaming a file in the helper breaks them.
        makeTestCertificates(trusted, "TlsClient Test CA");
        // Each certificate below varies one thing in how a peer is named: a foreign DNS name, an
        // IP address without any DNS name, a common name with no alternative names at all, and a
        // wildcard. The stem given here is what a test case uses to pick the key and certificate
        // files.
        makeServerCertificate(trusted, "other", "other.example", "DNS:other.example");
        makeServerCertificate(trusted, "iponly", "iponly", "IP:127.0.0.1");
        makeServerCertificate(trusted, "cnonly", "localhost", "");
        makeServerCertificate(trusted, "wildcard", "wild", "DNS:*.example");
        // The same names, from an authority the client does not trust.
        makeTestCertificates(s_dirs->untrusted.path(), "Untrusted Test CA");
    }
    static void TearDownTestSuite() {
        delete s_dirs;
        s_dirs = nullptr;
    }
    void SetUp() override {
        // The sink writes into m_console through this, so it must be gone before m_console is.
        // TearDown sees to that, and the member order backs it up: the seam is declared after
        // m_console and so is destroyed first.
        m_consoleSinkSeam.emplace([this](const std::string& line) { m_console.push_back(line); });
    }
    void TearDown() override { m_consoleSinkSeam.reset(); }

    // GET / through a verified session; the body, or the exception thrown.
    std::string get(const std::string& host, Poco::UInt16 port, const fs::path& caFile) {
        auto session = TlsClient::openSession(host, port, caFile.string());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::ostringstream body;
        Poco::StreamCopier::copyStream(session->receiveResponse(response), body);
        return body.str();
    }
    std::string console() const {
        std::string all;
        for (const auto& line : m_console) all += line + "\n";
        return all;
    }

    struct Dirs {
        TempDir trusted;
        TempDir untrusted;
    };
    // A plain pointer, because the folders must exist from SetUpTestSuite to TearDownTestSuite and
    // be removed there, not during static destruction.
    static Dirs* s_dirs;
    std::vector<std::string> m_console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
};

IntegrationTlsClientTest::Dirs* IntegrationTlsClientTest::s_dirs = nullptr;

}  // namespace

TEST_F(IntegrationTlsClientTest, PeersAreAcceptedOnlyForTheirOwnNameFromATrustedAuthority) {
    struct Case {
        const char* name;
        bool trustedIssuer;
        // For a case with an untrusted issuer only "server" will do, since the other stems are
        // made in the trusted folder alone.
        std::string stem;     // certificate the server shows
        std::string host;     // name the client connects with
        std::string refusal;  // empty: accepted; else a part of the logged reason
    };
    const std::vector<Case> cases = {
        {"IP and DNS names, by address", true, "server", "127.0.0.1", ""},
        {"IP and DNS names, by name", true, "server", "localhost", ""},
        {"IP name only, by address", true, "iponly", "127.0.0.1", ""},
        {"common name only, by name", true, "cnonly", "localhost", ""},
        {"IP name only, by name", true, "iponly", "localhost", "is not valid for the name localhost"},
        {"another name, by address", true, "other", "127.0.0.1", "is not valid for the name 127.0.0.1"},
        {"another name, by name", true, "other", "localhost", "is not valid for the name localhost"},
        {"wildcard of another domain", true, "wildcard", "localhost", "is not valid for the name localhost"},
        {"untrusted authority, by address", false, "server", "127.0.0.1", "unable to get local issuer certificate"},
        {"untrusted authority, by name", false, "server", "localhost", "unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a refusal logged by an earlier case could satisfy the search of a later
        // one, and an accepted case after it would fail its check for an empty console.
        m_console.clear();
        const fs::path serverDir = c.trustedIssuer ? s_dirs->trusted.path() : s_dirs->untrusted.path();
        // Atomic because the handler runs on a server thread: get() blocks the test thread until
        // the answer has come.
        std::atomic<int> served{0};
        LoopbackHttpsServer server(serverDir / (c.stem + ".key"), serverDir / (c.stem + ".pem"),
                                   [&served](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& resp) {
                                       ++served;
                                       resp.setContentLength(2);
                                       resp.send() << "ok";
                                   });
        // The client is given the trusted authority in both kinds of case. Only the server's
        // folder changes, so an untrusted case fails on the issuer although its certificate
        // carries the right names.
        const fs::path caFile = s_dirs->trusted.path() / "ca.pem";
        // Acceptance means three things at once: the body arrives, exactly one request was served,
        // and nothing was logged.
        if (c.refusal.empty()) {
            EXPECT_EQ(get(c.host, server.port(), caFile), "ok");
            EXPECT_EQ(served.load(), 1);
            EXPECT_EQ(console(), "");
            continue;
        }
        try {
            get(c.host, server.port(), caFile);
            ADD_FAILURE() << "the peer was accepted";
        } catch (const Poco::Exception& e) {
            // A certificate failure (a network exception still), which the
            // plug-in core records as such, not as a server that cannot be
            // reached.
            EXPECT_EQ(typeid(e), typeid(Poco::Net::CertificateValidationException)) << e.displayText();
            EXPECT_NE(e.displayText().find(c.refusal), std::string::npos) << e.displayText();
        }
        // The refusal must come during the handshake, before the request with its headers has been
        // sent.
        EXPECT_EQ(served.load(), 0) << "a request reached a refused peer";
        // The log names the peer as the caller asked for it, so a case with host localhost expects
        // "localhost:" and the port, not the resolved address.
        const std::string peer = c.host + ":" + std::to_string(server.port());
        EXPECT_NE(console().find("TLS: refused the peer " + peer), std::string::npos) << console();
        EXPECT_NE(console().find(c.refusal), std::string::npos) << console();
    }
}

TEST_F(IntegrationTlsClientTest, AKeptSessionVerifiesEveryNewConnection) {
    // The first connection is to a peer with the right name; after it is
    // dropped, the session's next connection meets one with another name.
    const fs::path dir = s_dirs->trusted.path();
    // Captures nothing, so the same handler can serve both servers whatever their lifetimes.
    auto answer = [](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& resp) {
        resp.setContentLength(2);
        resp.send() << "ok";
    };
    auto good = std::make_unique<LoopbackHttpsServer>(dir / "server.key", dir / "server.pem", answer);
    // Read while the first server is alive, as the second one has to listen on the very same port
    // for the session to reach it.
    const Poco::UInt16 port = good->port();
    auto session = TlsClient::openSession("127.0.0.1", port, (dir / "ca.pem").string());
    session->setKeepAlive(true);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    session->sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::ostringstream body;
    Poco::StreamCopier::copyStream(session->receiveResponse(response), body);
    ASSERT_EQ(body.str(), "ok");
    // Both steps are needed: ending the server frees the port, and resetting the session drops its
    // kept connection, so the next request has to connect and shake hands again.
    good.reset();
    session->reset();

    std::unique_ptr<LoopbackHttpsServer> impostor;
    try {
        impostor = std::make_unique<LoopbackHttpsServer>(dir / "other.key", dir / "other.pem", answer, port);
    } catch (const Poco::Exception& e) {
        // Between the two servers the port is free for any process to take. That says nothing
        // about the client, so the test is skipped and not failed.
        GTEST_SKIP() << "the port was taken meanwhile: " << e.displayText();
    }
    // Accepts any exception derived from NetException; the console line checked next is what ties
    // the failure to the name.
    EXPECT_THROW(session->sendRequest(request), Poco::Net::NetException);
    EXPECT_NE(console().find("is not valid for the name 127.0.0.1"), std::string::npos) << console();
}

TEST(TlsClientContext, OneContextPerAuthorityFileAndAnUnusableFileThrows) {
    TempDir dir;
    makeTestCertificates(dir.path(), "Context Test CA");
    const std::string ca = (dir.path() / "ca.pem").string();
    // Both returned pointers live until the end of the statement, so equal addresses mean one
    // shared object and not a freed address used again.
    EXPECT_EQ(TlsClient::clientContext(ca).get(), TlsClient::clientContext(ca).get());
    EXPECT_NE(TlsClient::clientContext(ca).get(), TlsClient::clientContext("").get());
    // A missing file must throw at once; a context without the wanted authority would otherwise
    // only show up later as refused peers.
    EXPECT_THROW(TlsClient::clientContext((dir.path() / "missing.pem").string()), Poco::Exception);
}
