// The IMAP client and the account check against a real Dovecot on
// 127.0.0.1: names, counts, headers with their UIDs, whole messages byte for
// byte, and the error texts callers search.
#include "DovecotServer.h"

#include "LoopbackTls.h"
#include "platform/ImapClient.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "plugins/gmail/core/EmailProcessorV2.h"
#include "TestClock.h"

#include <Poco/Net/ServerSocket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Gmail::EmailProcessorV2;

namespace {

const char* const kPassword = "s3cret-Passw0rd";

// One server serves the whole suite, so tests share its mailboxes and a test that stops it must
// start it again. The client settings are built anew on each call, and the process-wide parameters
// and the network probe are set up and cleared around each test.
class IntegrationGmailImap : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves server null, which SetUp turns into a skip.
        if (!DovecotServer::available()) return;
        server = new DovecotServer;
        // The third argument is the text a login is refused with: bob and carol are turned away
        // even with the right password.
        server->addUser("alice", kPassword);
        server->addUser("bob", kPassword, "Your account is not enabled for IMAP use");
        server->addUser("carol", kPassword, "Invalid credentials (Failure)");
        server->start();
        server->createMailbox("alice", "[Gmail]/Sent Mail");
        // The escapes are the UTF-8 bytes of the two accented letters. A hex escape runs on over
        // every hex digit that follows; here it ends because "u" and "l" are not hex digits.
        server->createMailbox("alice", "Re\xC3\xA7us/\xC3\x89lan");
        server->save("alice", "INBOX",
                     DovecotServer::message("Bob <bob@example.com>", "alice@example.com",
                                            "Tue, 15 Dec 2009 10:30:00 +0100", "First", "one"));
        // The encoded subject and the blank line at the end of the body are there for the byte
        // comparison, which would show any decoding or trimming.
        server->save("alice", "Re\xC3\xA7us/\xC3\x89lan",
                     DovecotServer::message("Eve <eve@example.com>", "", "Wed, 16 Dec 2009 10:30:00 +0100",
                                            "=?UTF-8?Q?caf=C3=A9?=", "two\r\n\r\n"));
        std::vector<std::string> bulk;
        // The numbered subjects make each of the 450 messages distinguishable, so a missing or
        // repeated one can be noticed.
        for (int i = 1; i <= 450; ++i) {
            bulk.push_back(DovecotServer::message("Bulk <bulk@example.com>", "alice@example.com",
                                                  "Thu, 17 Dec 2009 10:30:00 +0100", "Bulk " + std::to_string(i), "x"));
        }
        server->deliver("alice", "Bulk", bulk);
    }
    static void TearDownTestSuite() {
        // Deleting null does nothing, so this also holds when no server was made.
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (server == nullptr) GTEST_SKIP() << "needs root and dovecot";
        HostServiceUsageParams::release();
        HostServiceUsageParams::getInstance()->setRetryAttempts("3");
        // The probe reports a network whatever the machine's real state, so the outcome depends on
        // the local server alone.
        m_networkProbeSeam.emplace([] { return true; });
    }
    void TearDown() override {
        // TearDown runs after a skipped SetUp too; the optional is then empty and the reset has no
        // effect.
        m_networkProbeSeam.reset();
        // The processors connected the process's channel; it must not
        // outlive the test into static destruction.
        _releasePluginChannel();
        HostServiceUsageParams::release();
    }

    // Needs a running suite server, since port and CA file come from it. The five-second limits
    // make a silent server fail a test instead of hanging it.
    static ImapClient::Settings settings() {
        ImapClient::Settings s;
        s.host = "127.0.0.1";
        s.port = server->port();
        s.caFile = server->caFile().string();
        s.connectTimeout = std::chrono::seconds(5);
        s.readTimeout = std::chrono::seconds(5);
        return s;
    }

    // The mail listing's pauses are kept, not waited for.
    const std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    // Must stay below clock: members are initialised in declaration order, and this one is built
    // from it.
    const ScopedClock clockScope{clock};
    static DovecotServer* server;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
};

DovecotServer* IntegrationGmailImap::server = nullptr;

TEST_F(IntegrationGmailImap, ListsSelectsAndFetchesExactBytes) {
    ImapClient client(settings());
    ASSERT_TRUE(client.connect()) << client.lastErrorText();
    ASSERT_TRUE(client.login("alice", kPassword)) << client.lastErrorText();

    const auto names = client.listMailboxes();
    ASSERT_TRUE(names.has_value());
    for (const char* expected : {"INBOX", "[Gmail]/Sent Mail", "Re\xC3\xA7us/\xC3\x89lan", "Bulk"}) {
        EXPECT_NE(std::find(names->begin(), names->end(), expected), names->end()) << expected;
    }

    ASSERT_TRUE(client.selectMailbox("Bulk"));
    EXPECT_EQ(client.numMessages(), 450u);
    // Three batches of 200 cover 450 messages; the last range is clipped.
    std::set<std::uint32_t> uids;
    std::set<std::string> subjects;
    // The batches ask for 1 to 200, 201 to 400 and 401 to 600, and the last one finds only 50
    // messages.
    for (std::uint32_t first : {1u, 201u, 401u}) {
        const auto headers = client.fetchSequenceHeaders(first, 200);
        ASSERT_TRUE(headers.has_value()) << client.lastErrorText();
        EXPECT_EQ(headers->size(), first == 401u ? 50u : 200u);
        for (const auto& header : *headers) {
            // Cuts the subject line out of the header, from its name up to the carriage return.
            const std::size_t at = header.text.find("Subject: ");
            ASSERT_NE(at, std::string::npos);
            subjects.insert(header.text.substr(at, header.text.find('\r', at) - at));
            uids.insert(header.uid);
        }
    }
    // Sets drop duplicates, so 450 entries in each prove that no message was skipped or delivered
    // twice across the batches.
    EXPECT_EQ(uids.size(), 450u);
    EXPECT_EQ(subjects.size(), 450u);
    EXPECT_TRUE(subjects.count("Subject: Bulk 1") && subjects.count("Subject: Bulk 450"));

    ASSERT_TRUE(client.selectMailbox("Re\xC3\xA7us/\xC3\x89lan"));
    ASSERT_EQ(client.numMessages(), 1u);
    const auto headers = client.fetchSequenceHeaders(1, 200);
    ASSERT_TRUE(headers && headers->size() == 1);
    const auto body = client.fetchSingle(headers->front().uid);
    ASSERT_TRUE(body.has_value()) << client.lastErrorText();
    EXPECT_EQ(*body, DovecotServer::message("Eve <eve@example.com>", "", "Wed, 16 Dec 2009 10:30:00 +0100",
                                            "=?UTF-8?Q?caf=C3=A9?=", "two\r\n\r\n"));
    // A UID with no message gives no value, not an empty body.
    EXPECT_FALSE(client.fetchSingle(headers->front().uid + 1000).has_value());
}

// The bodies a batch wants come in one UID FETCH, whatever the gaps between
// their UIDs, each handed on byte for byte as it arrives; a UID the server
// has no message for is not named, and a sink that stops abandons the
// fetch and the connection with it.
TEST_F(IntegrationGmailImap, BodiesOfABatchComeInOneCommandEachAsItArrives) {
    // Counts the body fetches in the server's record of alice's commands. A UID FETCH line that
    // does not ask for BODY.PEEK[] is passed over. The record also holds earlier commands, so
    // callers compare the count with one taken before.
    auto bodyCommands = [] {
        const std::string sent = server->clientCommands("alice");
        std::size_t count = 0;
        for (std::size_t at = sent.find("UID FETCH "); at != std::string::npos; at = sent.find("UID FETCH ", at + 1)) {
            const std::size_t end = sent.find('\n', at);
            if (sent.substr(at, end - at).find("BODY.PEEK[]") != std::string::npos) ++count;
        }
        return count;
    };
    ImapClient client(settings());
    ASSERT_TRUE(client.connect()) << client.lastErrorText();
    ASSERT_TRUE(client.login("alice", kPassword)) << client.lastErrorText();
    ASSERT_TRUE(client.selectMailbox("Bulk"));
    const auto headers = client.fetchSequenceHeaders(1, 200);
    ASSERT_TRUE(headers && headers->size() == 200u) << client.lastErrorText();
    std::map<std::uint32_t, std::string> subjectOf;
    for (const auto& header : *headers) {
        const std::size_t at = header.text.find("Subject: ");
        // 9 is the length of "Subject: ", so a line "Subject: Bulk 7" is stored as "Bulk 7".
        subjectOf[header.uid] = header.text.substr(at + 9, header.text.find('\r', at) - at - 9);
    }

    // Every third message of the first 200, runs of neighbours among them,
    // and a UID beyond the mailbox's last.
    std::vector<std::uint32_t> wanted;
    for (std::size_t i = 0; i < headers->size(); ++i) {
        // Picks 74 of 200: 67 indexes divisible by three, plus the seven others from 50 to 59.
        // Indexes 50 to 60 thus form an unbroken run between scattered single ones.
        if (i % 3 == 0 || (i >= 50 && i < 60)) wanted.push_back((*headers)[i].uid);
    }
    const std::uint32_t absent = headers->back().uid + 100000;
    std::vector<std::uint32_t> asked = wanted;
    asked.push_back(absent);

    const std::size_t before = bodyCommands();
    std::vector<std::uint32_t> handed;
    std::size_t wrongBytes = 0;
    // Returning true asks for the next body. A UID that was never listed gets an empty subject
    // from the map, so its body would count as wrong too.
    ASSERT_TRUE(client.fetchBodies(asked, [&](std::uint32_t uid, std::string& body) {
        handed.push_back(uid);
        const std::string expected = DovecotServer::message("Bulk <bulk@example.com>", "alice@example.com",
                                                            "Thu, 17 Dec 2009 10:30:00 +0100", subjectOf[uid], "x");
        if (body != expected) ++wrongBytes;
        return true;
    })) << client.lastErrorText();
    EXPECT_EQ(bodyCommands() - before, 1u);
    // Sorted because the order of arrival is not part of the check. wanted is already ascending,
    // since UIDs grow with the sequence number.
    std::vector<std::uint32_t> sortedHanded = handed;
    std::sort(sortedHanded.begin(), sortedHanded.end());
    EXPECT_EQ(sortedHanded, wanted);
    EXPECT_EQ(std::adjacent_find(sortedHanded.begin(), sortedHanded.end()), sortedHanded.end()) << "handed twice";
    EXPECT_EQ(wrongBytes, 0u);
    // The connection serves the next command.
    EXPECT_TRUE(client.fetchSequenceHeaders(201, 10).has_value()) << client.lastErrorText();

    // A sink that stops after three messages.
    std::size_t taken = 0;
    // The sink answers true, true, false, so the third body is handed over and nothing after it.
    // Being stopped by the sink counts as failure, hence the false result.
    EXPECT_FALSE(client.fetchBodies(wanted, [&](std::uint32_t, std::string&) { return ++taken < 3; }));
    EXPECT_EQ(taken, 3u);
    EXPECT_FALSE(client.isConnected());
    // One command for the full fetch and one for the abandoned fetch.
    EXPECT_EQ(bodyCommands() - before, 2u);
}

TEST_F(IntegrationGmailImap, ErrorTextsNameTheFailureButNeverThePassword) {
    // Each row says how far the attempt gets: with connects true the login must fail, otherwise
    // the connection itself must. An empty contains list leaves the wording open, and only the
    // lacks list is checked.
    struct Case {
        const char* name;
        std::string host;
        bool useServerPort;
        std::string caFile;
        const char* user;
        std::string password;
        bool connects;
        std::vector<std::string> contains;
        std::vector<std::string> lacks;
    };
    const std::string ca = server->caFile().string();
    // An authority other than the one in the server's own CA file, so a client that knows only
    // this one must refuse the connection.
    PeerNameCertificates other("Some Other CA");
    const std::vector<Case> cases = {
        {"wrong password",
         "127.0.0.1",
         true,
         ca,
         "alice",
         "wr0ng-Secret",
         true,
         {"AUTHENTICATIONFAILED"},
         {"wr0ng-Secret", "LOGIN", "failReason"}},
        {"IMAP not enabled",
         "127.0.0.1",
         true,
         ca,
         "bob",
         kPassword,
         true,
         {"Your account is not enabled for IMAP use"},
         {kPassword}},
        {"invalid credentials", "127.0.0.1", true, ca, "carol", kPassword, true, {"Invalid credentials"}, {kPassword}},
        {"refused port", "127.0.0.1", false, ca, "alice", kPassword, false, {"failReason: 2"}, {kPassword}},
        {"unknown host", "no-such-host.invalid", true, ca, "alice", kPassword, false, {"failReason: 2"}, {}},
        {"untrusted certificate",
         "127.0.0.1",
         true,
         other.caFile().string(),
         "alice",
         kPassword,
         false,
         {},
         {"failReason", "Error sending on socket", "Failed to receive data", "Failed to send Login command"}},
        {"name not in certificate",
         "localhost.localdomain",
         true,
         ca,
         "alice",
         kPassword,
         false,
         {},
         {"failReason: 7", "Error sending", "Failed to receive"}},
    };
    for (const Case& c : cases) {
        ImapClient::Settings s = settings();
        s.host = c.host;
        s.caFile = c.caFile;
        if (!c.useServerPort) {
            // Port 0 lets the system choose a free port. The socket closes at the end of this
            // block, so nothing listens there when the client connects and the attempt is refused.
            Poco::Net::ServerSocket unused(Poco::Net::SocketAddress("127.0.0.1", 0));
            s.port = unused.address().port();
        }
        // A new client for each case, so lastErrorText cannot carry over from the case before.
        ImapClient client(s);
        const bool connected = client.connect();
        EXPECT_EQ(connected, c.connects) << c.name << ": " << client.lastErrorText();
        if (connected) {
            EXPECT_FALSE(client.login(c.user, c.password)) << c.name;
        }
        for (const auto& text : c.contains) {
            EXPECT_NE(client.lastErrorText().find(text), std::string::npos) << c.name << ": " << client.lastErrorText();
        }
        for (const auto& text : c.lacks) {
            EXPECT_EQ(client.lastErrorText().find(text), std::string::npos) << c.name << ": " << client.lastErrorText();
        }
    }
}

TEST_F(IntegrationGmailImap, ServerGoneMidSessionIsANetworkFailure) {
    ImapClient client(settings());
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.login("alice", kPassword));
    ASSERT_TRUE(client.selectMailbox("INBOX"));
    server->stop();
    // From the stop to the restart only EXPECT is used: a failing ASSERT would leave the test
    // early, with the server down for the tests that follow.
    EXPECT_FALSE(client.fetchSequenceHeaders(1, 200).has_value());
    const std::string first = client.lastErrorText();
    // Either text is right, because a send to a closed peer may still succeed locally and the loss
    // then shows only on receiving.
    EXPECT_TRUE(first.find("Failed to receive data on the TCP socket") != std::string::npos ||
                first.find("Error sending on socket") != std::string::npos)
        << first;
    // The connection is gone: the next command cannot be sent.
    EXPECT_FALSE(client.selectMailbox("INBOX"));
    EXPECT_NE(client.lastErrorText().find("Error sending on socket"), std::string::npos) << client.lastErrorText();
    server->start();
}

TEST_F(IntegrationGmailImap, AccountCheckAnswers) {
    // Expected is 1 for a usable account, 516 when the server says IMAP is not enabled, and 500
    // for the other refused logins.
    struct Case {
        const char* user;
        std::string password;
        int expected;
        bool enabled;
        const char* status;
    };
    const Case cases[] = {
        {"alice", kPassword, 1, true, ""},
        {"bob", kPassword, 516, false, "Your account is not enabled for IMAP use."},
        {"carol", kPassword, 500, false, "Invalid credentials."},
        {"alice", "wrong", 500, false, "Login failed."},
    };
    for (const Case& c : cases) {
        // Released for each account, so that an error recorded for one cannot colour the answer
        // for the next.
        HostServiceUsageParams::release();
        HostServiceUsageParams::getInstance()->setRetryAttempts("3");
        EmailProcessorV2 processor;
        processor.setImapSettings(settings());
        processor.initialize("", c.user, c.password, Poco::DateTime());
        // Starts as the opposite of the expected value, so a call that never sets it fails the
        // check below.
        bool enabled = !c.enabled;
        char status[2048] = "";
        EXPECT_EQ(processor.isImapEnabled(enabled, status), c.expected) << c.user;
        // The flag is checked only for the codes 1 and 516; with 500 its value is left open.
        if (c.expected == 1 || c.expected == 516) {
            EXPECT_EQ(enabled, c.enabled) << c.user;
        }
        EXPECT_STREQ(status, c.status) << c.user;
    }

    // Server down: the recorded network error code, not 500.
    server->stop();
    HostServiceUsageParams::release();
    HostServiceUsageParams::getInstance()->setRetryAttempts("3");
    EmailProcessorV2 processor;
    processor.setImapSettings(settings());
    processor.initialize("", "alice", kPassword, Poco::DateTime());
    bool enabled = false;
    char status[2048] = "";
    const int code = processor.isImapEnabled(enabled, status);
    // Restarted before the checks, which need only the code and status already taken, so their
    // outcome cannot leave the server down.
    server->start();
    EXPECT_NE(code, 1);
    EXPECT_NE(code, 500);
    EXPECT_NE(code, 0);
    // The same reason text as for the refused port above: with the server stopped, the failure is
    // one of connecting, not of logging in.
    EXPECT_NE(std::string(status).find("failReason: 2"), std::string::npos) << status;
}

}  // namespace
