/*
 * Checks the sign-in from its text helpers up to whole exchanges with HTTPS servers on the
 * loopback address. The fixture makes a test authority first, then a server with a certificate
 * from it, and writes a configuration file for each core, so address and authority reach the code
 * by the configured route. The tests separate two outcomes: a server that answers without granting
 * a token still gives result 1 with an empty token, while a failure to reach or accept the server
 * gives an error code and text. In both cases the token already held by the core must survive.
 */
#include "ListDownloadTestServer.h"

#include "plugins/picasa/core/GoogleSignIn.h"
#include "plugins/picasa/core/PicasaEntry.h"
#include "plugins/picasa/core/PicasaHttp.h"
#include "plugins/picasa/core/PicasaPluginCore.h"

#include "platform/Console.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"

#include "LoopbackTls.h"
#include "PlatformSeams.h"
#include "PluginCoreSeams.h"
#include "TempDir.h"

#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Picasa::GoogleSignIn;
using Kelvoda_Plugin_Picasa::PicasaHttp;
using Kelvoda_Plugin_Picasa::PicasaHttpSettings;
using Kelvoda_Plugin_Picasa::PicasaPluginCore;

namespace fs = std::filesystem;

namespace {

// Output buffers for authenticate(), which takes plain char pointers. They start filled with
// zeros, so an unwritten buffer reads as an empty string; a test that must tell "not written" from
// "emptied" puts a marker in first.
struct Buffers {
    std::vector<char> token = std::vector<char>(2048, '\0');
    std::vector<char> error = std::vector<char>(2048, '\0');
};

class IntegrationGoogleSignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_networkProbeSeam.emplace([] { return true; });
        HostServiceUsageParams::release();
        m_saved = PicasaHttp::settings();
        // The authority comes first because the server needs its key and certificate. A failed
        // assertion here ends SetUp and skips the test body, so tests can rely on m_server being
        // set.
        m_ca = std::make_unique<ListDownloadTestCa>(m_dir.path(), "signin");
        ASSERT_TRUE(m_ca->ok) << "openssl could not make the test CA";
        m_server = std::make_unique<ListDownloadTestServer>(m_ca->serverKey, m_ca->serverCert);
    }
    void TearDown() override {
        // The server goes first, so it no longer runs while the settings and shared parameters are
        // put back. Resetting is harmless if SetUp stopped before creating it.
        m_server.reset();
        m_picasaHttpSettingsSeam.reset();
        HostServiceUsageParams::release();
        m_networkProbeSeam.reset();
    }

    // A core whose configuration names the sign-in address (none when empty).
    std::unique_ptr<PicasaPluginCore> makeCore(const std::string& authUrl, const std::string& caFile) {
        // Each core gets a folder of its own, "cfg1", then "cfg2", so cores made in one test do
        // not share a configuration file.
        const auto folder = m_dir.path() / ("cfg" + std::to_string(++m_cores));
        // Values are inserted without escaping, so an address containing an ampersand would make
        // the file malformed.
        std::string xml =
            "<?xml version='1.0' encoding='utf-8'?><configuration>"
            "<setting name='plugin.serviceName' type='string'><value>Picasa</value></setting>";
        // An empty address leaves the setting out altogether, which is the "not configured" case,
        // rather than writing an empty value.
        if (!authUrl.empty())
            xml += "<setting name='plugin.autheticationUrl' type='string'><value>" + authUrl + "</value></setting>";
        if (!caFile.empty())
            xml += "<setting name='plugin.caFile' type='string'><value>" + caFile + "</value></setting>";
        xml += "</configuration>";
        writeTextFile(folder / "Picasa_plugin_config.xml", xml);
        return std::make_unique<PicasaPluginCore>(m_dir.path().string(), folder.string() + "/");
    }

    int signIn(PicasaPluginCore& core, const std::string& user, const std::string& password, Buffers& b) {
        // Local copies are needed because the function takes non-const char pointers; data() is
        // zero-terminated.
        std::string u = user, p = password;
        return Kelvoda_Plugin_Picasa::authenticate(&core, u.data(), p.data(), b.token.data(), b.error.data());
    }

    // Gives an address on the fixture's HTTPS server, so it may be called only after SetUp has
    // created that server.
    std::string url(const std::string& suffix = "/accounts/ClientLogin") const { return m_server->origin() + suffix; }

    TempDir m_dir;
    PicasaHttpSettings m_saved;
    std::unique_ptr<ListDownloadTestCa> m_ca;
    std::unique_ptr<ListDownloadTestServer> m_server;
    // Number of cores made so far; it names their configuration folders.
    int m_cores = 0;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    std::optional<ScopedHttpSettings<PicasaHttp>> m_picasaHttpSettingsSeam;
};

}  // namespace

TEST(GoogleSignInParts, FormEncodingAndTokenExtraction) {
    // Form rules: the space becomes "+", so a real "+" must become %2B, and "%" becomes %25, which
    // turns "%1" into "%251". The "~" passes unchanged.
    EXPECT_EQ(GoogleSignIn::formEncode("p&ss=w+rd%1 x~"), "p%26ss%3Dw%2Brd%251+x~");
    EXPECT_EQ(GoogleSignIn::formEncode("user@example.com"), "user%40example.com");
    // Just the two values are encoded; the "&" and "=" that structure the form stay bare, so a
    // password with these characters cannot add fields.
    EXPECT_EQ(GoogleSignIn::requestBody("a&b", "c=d"),
              "accountType=HOSTED_OR_GOOGLE&Email=a%26b&Passwd=c%3Dd&service=lh2&source=Veltrano-KTRV-1.0");

    struct Case {
        const char* name;
        std::string body;
        bool found;
        std::string token;
    };
    // The token is the rest of the first line that starts with "Auth="; the same letters later in
    // a line do not count. An empty token is still found, while control characters, tabs included,
    // refuse it. The 2048 characters of the last case would leave no room for the final zero in a
    // buffer of that size. The split literal keeps "cd" from being read as more digits of the \x01
    // escape.
    const std::vector<Case> cases = {
        {"usual reply", "SID=s\nLSID=l\nAuth=DQAAAtoken\n", true, "DQAAAtoken"},
        {"CRLF line ends", "SID=s\r\nAuth=tok123\r\n", true, "tok123"},
        {"no line end", "Auth=abc", true, "abc"},
        {"empty token", "SID=s\nAuth=", true, ""},
        {"first Auth line counts", "Auth=one\nAuth=two\n", true, "one"},
        {"Auth= inside another line", "XAuth=evil\nAuth=good\n", true, "good"},
        {"only inside another line", "Error=Auth=BadAuthentication\n", false, ""},
        {"control character",
         std::string("Auth=ab\x01"
                     "cd\n"),
         false, ""},
        {"tab in token", "Auth=ab\tcd\n", false, ""},
        {"missing", "SID=s\nLSID=l\n", false, ""},
        {"empty body", "", false, ""},
        {"too long for the buffer", "Auth=" + std::string(2048, 'x'), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start value shows that a failed extraction leaves the output alone, while a found
        // empty token overwrites it.
        std::string token = "unchanged";
        EXPECT_EQ(GoogleSignIn::extractToken(c.body, token), c.found);
        EXPECT_EQ(token, c.found ? c.token : "unchanged");
    }
}

// Shows that any reply from the server counts as a completed exchange: the result is 1 and the
// error stays empty even for 403 and 500. Whether the sign-in was granted shows in the token
// alone.
TEST_F(IntegrationGoogleSignInTest, RepliesTable) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool granted;
        std::string token;
    };
    // A token is taken from a 200 reply only, so the one carried by a 403 is ignored. The literal
    // is split after \x07 because "B" would otherwise be read as a further hex digit.
    const std::vector<Case> cases = {
        {"200 with Auth", {200, "SID=abc\nLSID=def\nAuth=DQAAAHxGoodToken12345\n"}, true, "DQAAAHxGoodToken12345"},
        {"403 BadAuthentication", {403, "Error=BadAuthentication\n"}, false, ""},
        {"403 carrying Auth anyway", {403, "Auth=DQAAAHxSneakyToken\n"}, false, ""},
        {"200 without Auth", {200, "SID=abc\n"}, false, ""},
        {"200 with control character",
         {200, std::string("Auth=DQAA\x07"
                           "Bell\n")},
         false,
         ""},
        {"500", {500, "oops"}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->queue("/accounts/ClientLogin", c.reply);
        auto core = makeCore(url(), m_ca->caFile);
        // A token from before makes it visible that a refusal neither clears nor replaces what the
        // core holds.
        core->setAuthToken("previous-token");
        Buffers b;
        EXPECT_EQ(signIn(*core, "user@example.com", "secret", b), 1);
        EXPECT_STREQ(b.error.data(), "");
        if (c.granted) {
            EXPECT_EQ(std::string(b.token.data()), c.token);
            EXPECT_EQ(core->getAuthToken(), c.token);
        } else {
            EXPECT_STREQ(b.token.data(), "");
            EXPECT_EQ(core->getAuthToken(), "previous-token");
        }
    }
}

TEST_F(IntegrationGoogleSignInTest, RequestCarriesTheEncodedFormToThePathOnly) {
    m_server->set("/accounts/ClientLogin", {200, "Auth=DQAAAHxGoodToken12345\n"});
    // The query and the fragment of the configured address must not appear in the request target
    // checked below.
    auto core = makeCore(url("/accounts/ClientLogin?hl=en#frag"), m_ca->caFile);
    Buffers b;
    ASSERT_EQ(signIn(*core, "first last@example.com", "p&ss=w+rd%1", b), 1);
    const auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/accounts/ClientLogin");
    EXPECT_EQ(r.header("Content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    // icompare ignores case and gives 0 for equal texts.
    EXPECT_EQ(Poco::icompare(r.header("Connection"), "close"), 0);
    // Traced from the arguments: the space in the user name becomes "+", "@" becomes %40, and
    // "rd%1" becomes "rd%251".
    EXPECT_EQ(r.body,
              "accountType=HOSTED_OR_GOOGLE&Email=first+last%40example.com&Passwd=p%26ss%3Dw%2Brd%251"
              "&service=lh2&source=Veltrano-KTRV-1.0");
}

TEST_F(IntegrationGoogleSignInTest, SecondSignInReplacesTheToken) {
    // Queued replies are handed out in order, one per request, so the two sign-ins get different
    // tokens.
    m_server->queue("/accounts/ClientLogin", {200, "Auth=FirstToken000001\n"});
    m_server->queue("/accounts/ClientLogin", {200, "Auth=SecondToken00002\n"});
    auto core = makeCore(url(), m_ca->caFile);
    Buffers first, second;
    ASSERT_EQ(signIn(*core, "u", "p", first), 1);
    ASSERT_EQ(signIn(*core, "u", "p", second), 1);
    // The first caller's buffer keeps its own token after the second sign-in; the core holds the
    // latest one.
    EXPECT_STREQ(first.token.data(), "FirstToken000001");
    EXPECT_STREQ(second.token.data(), "SecondToken00002");
    EXPECT_EQ(core->getAuthToken(), "SecondToken00002");
}

// Covers failures before any reply is read. Unlike a refusal by the server, these return the
// core's error code, fill the error text and leave the token buffer unwritten.
TEST_F(IntegrationGoogleSignInTest, FailuresAnswerTheCoreErrorAndSendNothing) {
    TempDir otherDir;
    ListDownloadTestCa other(otherDir.path(), "untrusted");
    ASSERT_TRUE(other.ok);
    m_server->set("/accounts/ClientLogin", {200, "Auth=ShouldNeverBeRead0\n"});
    // Made without key and certificate, so it speaks plain HTTP. It would answer with a token,
    // which makes a password sent in the clear show up in its request list.
    ListDownloadTestServer plain;
    plain.set("/accounts/ClientLogin", {200, "Auth=ShouldNeverBeRead0\n"});

    struct Case {
        const char* name;
        std::string authUrl;
        std::string caFile;
    };
    const std::vector<Case> cases = {
        {"no address configured", "", m_ca->caFile},
        {"certificate from another authority", url(), other.caFile},
        {"plain http refused for a password", plain.origin() + "/accounts/ClientLogin", m_ca->caFile},
        {"nobody listening", "https://127.0.0.1:1/accounts/ClientLogin", m_ca->caFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the error recorded by the previous case, so the code compared below belongs to
        // this one.
        HostServiceUsageParams::release();
        auto core = makeCore(c.authUrl, c.caFile);
        core->setAuthToken("kept");
        Buffers b;
        // The marker shows that the buffer is not written at all; a zeroed buffer could not tell
        // that from being emptied.
        std::strcpy(b.token.data(), "untouched");
        const int result = signIn(*core, "user", "secret", b);
        EXPECT_NE(result, 1);
        EXPECT_EQ(result, core->getExceptionCode());
        EXPECT_STRNE(b.error.data(), "");
        // The error text may be shown or logged, so the password must not be in it.
        EXPECT_EQ(std::string(b.error.data()).find("secret"), std::string::npos);
        EXPECT_STREQ(b.token.data(), "untouched");
        EXPECT_EQ(core->getAuthToken(), "kept");
    }
    // Checked once after the loop for all cases: a refused certificate ends the connection before
    // the request, and the plain address is refused before anything is sent.
    EXPECT_EQ(m_server->requests().size(), 0u);
    EXPECT_EQ(plain.requests().size(), 0u);
}

// A refused peer's certificate is a certificate failure (355, never 357 for
// a network down nor 501 for "stopped"), with OpenSSL's reason in the error
// text and the log; the password is never sent to it. Loopback peers get the
// real name rule.
TEST_F(IntegrationGoogleSignInTest, RefusedPeersAreCertificateFailuresWithTheirReason) {
    PeerNameCertificates certs("Sign-in Names Test CA");
    // Declared before the sink whose callback appends to it, so it outlives the callback.
    std::vector<std::string> console;
    ScopedConsoleSink sink([&console](const std::string& line) { console.push_back(line); });

    for (const auto& c : certs.cases()) {
        SCOPED_TRACE(c.name);
        HostServiceUsageParams::release();
        // The log check below must see the lines of this case, not a reason left by an earlier
        // one.
        console.clear();
        // Counted on the server's thread and read on the test's, hence atomic. It is declared
        // before the server so that the handler's reference stays valid.
        std::atomic<int> served{0};
        LoopbackHttpsServer server(c.certDir / (c.stem + ".key"), c.certDir / (c.stem + ".pem"),
                                   [&served](Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) {
                                       ++served;
                                       std::string ignored;
                                       // Reads the request body to its end before answering;
                                       // closing a connection with unread data can reset it and
                                       // lose the reply.
                                       Poco::StreamCopier::copyToString(req.stream(), ignored);
                                       const std::string body = "Auth=DQAAAHxIpNameToken99\n";
                                       resp.setContentLength(static_cast<std::streamsize>(body.size()));
                                       resp.send() << body;
                                   });
        const std::string address = "https://" + c.host + ":" + std::to_string(server.port()) + "/accounts/ClientLogin";
        auto core = makeCore(address, certs.caFile().string());
        Buffers b;
        const int result = signIn(*core, "user", "secret", b);
        // An empty reason marks a peer that must be accepted; its sign-in has to succeed, and the
        // refusal checks below do not apply.
        if (c.reason.empty()) {
            EXPECT_EQ(result, 1) << b.error.data();
            EXPECT_STREQ(b.token.data(), "DQAAAHxIpNameToken99");
            continue;
        }
        EXPECT_EQ(result, Kelvoda_Plugin_Core::ErrorCode::kNetCertificate) << b.error.data();
        EXPECT_NE(std::string(b.error.data()).find(c.reason), std::string::npos) << b.error.data();
        EXPECT_STREQ(b.token.data(), "");
        // The handler has to stay unused: the handshake fails before the form with the password is
        // written.
        EXPECT_EQ(served.load(), 0) << "the password reached a refused peer";
        std::string log;
        for (const auto& line : console) log += line + "\n";
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    }
}
