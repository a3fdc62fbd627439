// The sign-in's token exchanges against a real loopback HTTPS server that
// answers whole, without a declared length, or cut short: a declared length
// and then fewer bytes before the connection closes.
#include "platform/FlickrApi.h"
#include "platform/OAuth1.h"

#include "LoopbackTls.h"
#include "ManualMainThread.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// How the server frames its answer.
enum class Framing {
    Declared,  // Content-Length of what it sends
    // The length is not known beforehand, but the last chunk marks the end, so the client can
    // still tell a whole answer.
    Chunked,
    Closing,  // no length: the body ends when the connection closes
    Cut,      // Content-Length of the whole answer, then only `sent` bytes
};

struct Answer {
    Framing framing = Framing::Declared;
    std::string body;
    // Must not exceed the body's size, since resize() would then lengthen the body with zero bytes
    // instead of cutting it.
    std::size_t sent = 0;  // Cut only
};

class IntegrationSignInReplyTest : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share one set of certificates and each server started
    // by serve() reads its key and certificate from that directory.
    static void SetUpTestSuite() {
        s_certs = new TempDir;
        makeTestCertificates(s_certs->path(), "Sign-in Reply Test CA");
    }
    static void TearDownTestSuite() {
        delete s_certs;
        s_certs = nullptr;
    }
    void TearDown() override { m_mainThreadSeam.reset(); }

    // Starts a server that gives the same answer to each request. The handler holds its own copy
    // of the answer, because it runs after serve() has returned and the parameter is gone.
    std::unique_ptr<LoopbackHttpsServer> serve(Answer answer) {
        return std::make_unique<LoopbackHttpsServer>(
            s_certs->path() / "server.key", s_certs->path() / "server.pem",
            [answer](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                // Reads the request to its end before answering. Closing a connection with unread
                // input can make TCP send a reset, and the client might then see that instead of
                // the answer.
                request.stream().ignore(std::numeric_limits<std::streamsize>::max());
                std::string body = answer.body;
                switch (answer.framing) {
                    case Framing::Declared:
                        response.setContentLength(static_cast<std::streamsize>(body.size()));
                        break;
                    case Framing::Chunked:
                        response.setChunkedTransferEncoding(true);
                        break;
                    case Framing::Closing:
                        // Neither a length nor chunks are announced, so closing the connection is
                        // the only sign of the end.
                        response.setKeepAlive(false);
                        break;
                    case Framing::Cut:
                        // The length must be set before the body is cut, so that it still names
                        // the whole answer. Keep-alive is off so that the connection closes after
                        // the short body; otherwise the client would wait for the rest until its
                        // timeout.
                        response.setContentLength(static_cast<std::streamsize>(body.size()));
                        response.setKeepAlive(false);
                        body.resize(answer.sent);
                        break;
                }
                response.send() << body << std::flush;
            });
    }
    // The client is given this CA file so that it accepts the loopback server's certificate.
    static std::string caFile() { return (s_certs->path() / "ca.pem").string(); }

    static TempDir* s_certs;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedMainThread> m_mainThreadSeam;
};

TempDir* IntegrationSignInReplyTest::s_certs = nullptr;

const std::string kTokenReply =
    "oauth_token=8luMPecEnZgPGUECOW5fDwf1uuTXrRHuh8FEIAkAl&"
    "oauth_token_secret=x6urLohLbC6ZiGp8NPLSdRM7IKUYp9Q4QSncacikV&"
    "oauth_callback_confirmed=true";

}  // namespace

TEST_F(IntegrationSignInReplyTest, TheTokenExchangeTakesOnlyAWholeReply) {
    // Ten characters before the end of the secret. What arrives is still well-formed, with both a
    // token and a secret, so the text alone does not show that the secret is short; the declared
    // length does.
    const std::size_t midSecret = kTokenReply.find("&oauth_callback") - 10;
    struct Case {
        const char* name;
        Answer answer;
        bool token;         // the exchange gives the whole token
        std::string error;  // else: a part of the failure's text
    };
    // The second cut falls right after the secret, so both values are complete and the reply must
    // be refused all the same. The last body is sent whole but exceeds the 65536 bytes allowed, so
    // it fails by size and not by a cut.
    const std::vector<Case> cases = {
        {"declared length", {Framing::Declared, kTokenReply}, true, ""},
        {"chunked", {Framing::Chunked, kTokenReply}, true, ""},
        {"ended by closing", {Framing::Closing, kTokenReply}, true, ""},
        {"cut inside the secret",
         {Framing::Cut, kTokenReply, midSecret},
         false,
         "The answer ended after " + std::to_string(midSecret) + " of its " + std::to_string(kTokenReply.size()) +
             " bytes"},
        {"cut after the token",
         {Framing::Cut, kTokenReply, kTokenReply.find("&oauth_callback")},
         false,
         "The answer ended after"},
        {"longer than any token reply",
         {Framing::Declared, kTokenReply + "&x=" + std::string(70000, 'x')},
         false,
         "more than the 65536 allowed"},
    };
    const OAuth1::Consumer consumer{"consumer key", "consumer secret"};
    const OAuth1::Token request{"request token", "request secret", "1234567"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, on a port of its own choosing, which the address below asks
        // for.
        auto server = serve(c.answer);
        const auto outcome =
            OAuth1::fetch("POST", "https://127.0.0.1:" + std::to_string(server->port()) + "/oauth/access_token",
                          consumer, request, caFile(), 5s);
        // As the sign-in takes it: a token only from a finished, successful answer.
        std::optional<OAuth1::Token> token;
        // Both flags are needed: finished says that the whole answer came in, succeeded that it
        // was a good one.
        if (outcome.finished && outcome.succeeded) token = OAuth1::tokenFromReply(outcome.body);
        if (c.token) {
            ASSERT_TRUE(token.has_value()) << outcome.error;
            EXPECT_EQ(token->key, "8luMPecEnZgPGUECOW5fDwf1uuTXrRHuh8FEIAkAl");
            EXPECT_EQ(token->secret, "x6urLohLbC6ZiGp8NPLSdRM7IKUYp9Q4QSncacikV");
            EXPECT_EQ(outcome.body, kTokenReply);
            continue;
        }
        // An incomplete or oversized answer counts as not finished, and its partial body is not
        // handed on, as the empty body below shows.
        EXPECT_FALSE(outcome.finished);
        // The message after << is evaluated only when the check fails, that is, when there is a
        // token, so the dereference is valid.
        EXPECT_FALSE(token.has_value()) << token->secret;
        EXPECT_TRUE(outcome.body.empty()) << outcome.body;
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    }
}

TEST_F(IntegrationSignInReplyTest, TheFlickrCallTakesOnlyAWholeReply) {
    const std::string reply =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n<auth>\n"
        "\t<token>72157625903581442-3e4a1b6d2fc60cd6</token>\n\t<perms>write</perms>\n"
        "\t<user nsid=\"12037949754@N01\" username=\"Bees\" fullname=\"Cal H\" />\n</auth>\n</rsp>\n";
    // Six characters before the end of the token, so the XML is broken off in the middle of an
    // element.
    const std::size_t midToken = reply.find("</token>") - 6;
    // The whole document, without the blank lines that end the answer.
    const std::size_t afterDocument = reply.find("</rsp>") + 6;
    struct Case {
        const char* name;
        Answer answer;
        bool token;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"declared length", {Framing::Declared, reply}, true, ""},
        {"chunked", {Framing::Chunked, reply}, true, ""},
        {"ended by closing", {Framing::Closing, reply}, true, ""},
        {"cut inside the token",
         {Framing::Cut, reply, midToken},
         false,
         "The answer ended after " + std::to_string(midToken) + " of its " + std::to_string(reply.size()) + " bytes"},
        {"cut after the document",
         {Framing::Cut, reply + "\n\n", afterDocument},
         false,
         "The answer ended after " + std::to_string(afterDocument) + " of its " + std::to_string(reply.size() + 2) +
             " bytes"},
    };
    auto loop = std::make_shared<ManualMainThread>();
    // Set before the first call, so that the reply callbacks are queued on this loop and run when
    // the test drains it.
    m_mainThreadSeam.emplace(loop);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = serve(c.answer);
        const std::string origin = "https://127.0.0.1:" + std::to_string(server->port());
        const FlickrApi::Context context{"api key", "shared secret", origin + "/services/rest/",
                                         origin + "/services/auth/", caFile()};
        bool done = false;
        std::optional<FlickrApi::Reply> got;
        std::string error;
        // The callback gets either a reply or an error text; it copies both out, because the
        // checks come after the waiting loop.
        FlickrApi::call(context, "flickr.auth.getToken", {{"frob", "72157-frob"}}, 5s,
                        [&](const std::optional<FlickrApi::Reply>& r, const std::string& e) {
                            done = true;
                            got = r;
                            error = e;
                        });
        // Waits at most 400 * 25 ms = 10 s, twice the call's own 5 s timeout, so a call that times
        // out can still report its error. Draining runs the callback on this thread, so done needs
        // no lock.
        for (int i = 0; i < 400 && !done; ++i) {
            loop->drain();
            if (!done) std::this_thread::sleep_for(25ms);
        }
        ASSERT_TRUE(done);
        if (c.token) {
            ASSERT_TRUE(got.has_value()) << error;
            // Values are looked up by their element path below the root: <token> inside <auth> is
            // "auth/token".
            EXPECT_EQ(got->at("auth/token"), "72157625903581442-3e4a1b6d2fc60cd6");
            continue;
        }
        EXPECT_FALSE(got.has_value()) << got->at("auth/token");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}
