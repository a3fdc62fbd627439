// The upload against a loopback HTTPS server with a test CA, which records
// what it was sent.
#include "crashlogger/Symbolicator.h"
#include "CrashSupport.h"
#include "LoopbackTls.h"
#include "ManualMainThread.h"
#include "platform/Console.h"
#include "PlatformSeams.h"
#include "ZoneGuard.h"

#include <gtest/gtest.h>

#include <Poco/StreamCopier.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {
// A complete report whose one frame is also the fault address. The time is 2024-12-30 12:00:00
// UTC, the same moment as the launcher's clock.
const char* const kReport =
    "Stratoharbor crash 1\napp com.Kelvoda.Stratoharbor\nappver 1.0\nosver Debian\ntime 1735560000\n"
    "signal 8 SIGFPE\nfault 0x1234\nthread crashed\nframe 0x1234\nend\n";

// Copies of the request's parts, since the request object is gone once the handler returns.
// `accept` holds the Accept-Encoding header.
struct Recorded {
    std::string method, path, userAgent, accept, contentType, body;
};

// Counts the manager's connection callbacks. `opened` may exceed the number of requests the server
// saw, as with a refused connection.
class Closing : public QMCrashManagerDelegate {
public:
    void connectionOpened() override { ++opened; }
    void connectionClosed() override { ++closed; }
    int opened = 0;
    int closed = 0;
};

// Joins three parties: the manager under test, a loopback server whose handler notes requests
// under `mutex`, and a main thread that moves only when a test drains or advances `loop`. The
// manager reports its connections to `delegate`, and tests wait on those counts before they look
// at the results.
class IntegrationCrashUploadTest : public ::testing::Test {
protected:
    IntegrationCrashUploadTest() {
        m_mainThreadSeam.emplace(loop);
        makeTestCertificates(certs.path(), "Crash Upload Test CA");
    }
    // Undone in the reverse order of setting: the main thread was replaced in the constructor, the
    // console sink later by a test.
    ~IntegrationCrashUploadTest() override {
        m_consoleSinkSeam.reset();
        m_mainThreadSeam.reset();
    }

    // The answer declares its body's length; `missing` bytes of its end are
    // not sent, the connection closing instead.
    std::unique_ptr<LoopbackHttpsServer> serve(int status, std::string body, std::size_t missing = 0) {
        // The handler keeps `this`, so a server must not outlive the fixture. The tests hold it in
        // a local variable.
        return std::make_unique<LoopbackHttpsServer>(
            certs / "server.key", certs / "server.pem",
            [this, status, body, missing](Poco::Net::HTTPServerRequest& request,
                                          Poco::Net::HTTPServerResponse& response) {
                Recorded r;
                r.method = request.getMethod();
                r.path = request.getURI();
                r.userAgent = request.get("User-Agent", "");
                r.accept = request.get("Accept-Encoding", "");
                r.contentType = request.getContentType();
                std::ostringstream received;
                Poco::StreamCopier::copyStream(request.stream(), received);
                r.body = received.str();
                {
                    // The handler runs on a server thread while the test may be reading. The
                    // request is noted before the answer goes out, so a test that has seen the
                    // connection close after an answer finds it.
                    std::lock_guard<std::mutex> lock(mutex);
                    requests.push_back(r);
                }
                response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
                // Declares the full length even when the end is held back. With a body of 33 bytes
                // and 12 missing, 21 are sent, and closing the connection lets the client notice
                // the gap.
                response.setContentLength(static_cast<std::streamsize>(body.size()));
                if (missing > 0) response.setKeepAlive(false);
                response.send() << body.substr(0, body.size() - missing);
            });
    }

    // A manager that found a crash at its start (so it holds that report),
    // whose pending file is still there, and the user's answer.
    std::unique_ptr<QMCrashManager> crashedManager(const std::string& caFile, int answer = 1) {
        // The file must be there before the manager is constructed, because the constructor is
        // what looks for it.
        writeTextFile(launch.reporterFile(), kReport);
        auto setup = launch.setup();
        setup.caFile = caFile;
        auto manager = std::make_unique<QMCrashManager>(setup);
        EXPECT_EQ(manager->pendingList().size(), 1u);
        for (const auto& name : manager->pendingList()) writeTextFile(launch.crashesDir() / name, kReport);
        EXPECT_TRUE(manager->hasPendingCrashReport());
        manager->setDelegate(&delegate);
        // 1 gives consent and 3 refuses it. With 0 the question stays unanswered, and the manager
        // must then send nothing.
        if (answer) manager->alertViewDidDismissWithButtonIndex(answer);
        return manager;
    }

    // Callbacks run inside drain(), on the test's own thread, so the counters need no lock.
    // `count` is the total since the delegate was last reset, not the number of further closings.
    // Gives up after 400 rounds of 25 ms, about 10 seconds.
    bool waitUntilClosed(int count) {
        for (int i = 0; i < 400 && delegate.closed < count; ++i) {
            loop->drain();
            if (delegate.closed < count) std::this_thread::sleep_for(25ms);
        }
        return delegate.closed >= count;
    }

    std::vector<Recorded> recorded() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    ZoneGuard zone{"UTC"};
    std::shared_ptr<ManualMainThread> loop = std::make_shared<ManualMainThread>();
    CrashLauncher launch;
    TempDir certs;
    Closing delegate;
    std::mutex mutex;
    std::vector<Recorded> requests;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedMainThread> m_mainThreadSeam;
};
}  // namespace

// Pending files, symbols and the approved list are cleared together or kept together. Clearing
// takes a complete, non-empty answer without a server error; the value of its result element
// doesn't matter for that.
TEST_F(IntegrationCrashUploadTest, ResponsesDecideWhetherPendingReportsAndSymbolsGo) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::size_t missing;  // bytes of the body's end not sent
        bool cleared;
        int serverResult;
    };
    // A redirect status with a body clears like a 200, while a 200 without a body doesn't. With
    // results 3 and 1, serverResult() is 3 although the logged error code is 1.
    const std::vector<Case> cases = {
        {"200 with an empty body", 200, "", 0, false, 0},
        {"302 with a body", 302, "<reply><result>5</result></reply>", 0, true, 5},
        {"result elements 3 and 1", 200, "<reply><result>3</result><x><result>1</result></x></reply>", 0, true, 3},
        {"a server error", 500, "<reply>down</reply>", 0, false, 0},
        {"an answer cut short", 200, "<reply><result>5</result></reply>", 12, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one launcher, so its home is emptied and the defaults are made anew;
        // otherwise files or settings of one case would reach the next.
        std::filesystem::remove_all(launch.home.path());
        std::filesystem::create_directories(launch.home.path());
        launch.defaults = std::make_shared<UserDefaults>(launch.home / "config" / "UserDefaults.xml");
        // Put there so that its removal can be seen after a completed upload.
        launch.defaults->setStringArray({"1"}, "ApprovedCrashReports");
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.clear();
        }
        delegate = Closing{};
        // The sink refers to this local, so it is reset at the end of the loop body, before the
        // vector goes away.
        std::vector<std::string> logged;
        m_consoleSinkSeam.emplace([&](const std::string& line) { logged.push_back(line); });
        auto server = serve(c.status, c.body, c.missing);
        auto manager = crashedManager((certs / "ca.pem").string());
        // Without this the later check that the symbols were removed could pass for symbols that
        // were never there.
        ASSERT_TRUE(std::filesystem::exists(Symbolicator::symbolsFile()));
        manager->postXML("thread stacks", "https://127.0.0.1:" + std::to_string(server->port()) +
                                              "/zephyr/fupload?udid=CrashLogs&fname=host_crashlog.txt");
        ASSERT_TRUE(waitUntilClosed(1));
        EXPECT_EQ(delegate.opened, 1);
        EXPECT_FALSE(manager->sendingInProgress());
        auto seen = recorded();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].path, "/zephyr/fupload?udid=CrashLogs&fname=host_crashlog.txt");
        EXPECT_EQ(seen[0].userAgent, "Crash/MacOsx");
        EXPECT_EQ(seen[0].accept, "gzip");
        EXPECT_EQ(seen[0].contentType, "application/gzip;");
        // Thread stacks are not logged: the body is the gzip of the report alone.
        writeTextFile(launch.home / "body.gz", seen[0].body);
        auto json = parseJson(gunzipFile(launch.home / "body.gz"));
        EXPECT_EQ(json->getObject("exception")->getValue<std::string>("message"), "SIGFPE");
        EXPECT_EQ(launch.pendingNames().empty(), c.cleared);
        EXPECT_EQ(std::filesystem::exists(Symbolicator::symbolsDirectory()), !c.cleared);
        EXPECT_EQ(launch.defaults->hasKey("ApprovedCrashReports"), !c.cleared);
        EXPECT_EQ(manager->serverResult(), c.serverResult);
        // For the 33-byte body with 12 bytes missing the expected text is "The answer ended after
        // 21 of its 33 bytes".
        if (c.missing > 0) {
            const std::string cut = "The answer ended after " + std::to_string(c.body.size() - c.missing) + " of its " +
                                    std::to_string(c.body.size()) + " bytes";
            EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
                return line.find(cut) != std::string::npos;
            })) << cut;
        }
        if (c.serverResult == 3) {
            EXPECT_NE(std::find(logged.begin(), logged.end(), "Crash report upload ended in error code 1"),
                      logged.end());
        }
        m_consoleSinkSeam.reset();
    }
}

// The stacks are appended as plain text behind the gzip data. Just the end of the body is
// compared, and the size check shows that something precedes it.
TEST_F(IntegrationCrashUploadTest, LoggedThreadStacksFollowTheReportInTheBody) {
    auto server = serve(200, "<result>1</result>");
    auto manager = crashedManager((certs / "ca.pem").string());
    manager->setLogCrashThreadStacks(true);
    manager->postXML("thread stacks", "https://127.0.0.1:" + std::to_string(server->port()) + "/up");
    ASSERT_TRUE(waitUntilClosed(1));
    auto seen = recorded();
    ASSERT_EQ(seen.size(), 1u);
    const std::string tail = "thread stacks";
    ASSERT_GT(seen[0].body.size(), tail.size());
    EXPECT_EQ(seen[0].body.substr(seen[0].body.size() - tail.size()), tail);
}

// Two cases stop before a connection is opened, for want of consent; two open one that fails. In
// all four the pending files and symbols must stay.
TEST_F(IntegrationCrashUploadTest, NothingLeavesWithoutConsentAndFailuresKeepEverything) {
    struct Case {
        const char* name;
        int answer;  // 0: none given
        bool trustedCA;
        bool serverUp;
        int requests;
    };
    for (const auto& c : {Case{"no answer given", 0, true, true, 0}, Case{"the don't-send answer", 3, true, true, 0},
                          Case{"a peer the CA file does not vouch for", 1, false, true, 0},
                          Case{"a refused connection", 1, true, false, 0}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(launch.home.path());
        std::filesystem::create_directories(launch.home.path());
        launch.defaults = std::make_shared<UserDefaults>(launch.home / "config" / "UserDefaults.xml");
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.clear();
        }
        delegate = Closing{};
        // The server's certificate comes from the fixture's CA. A manager given this other CA file
        // can't verify it, so the handshake fails and the handler sees no request.
        TempDir otherCA;
        makeTestCertificates(otherCA.path(), "Another CA");
        auto server = serve(200, "<result>1</result>");
        // Read while the server exists; after the reset the port is closed and connecting to it is
        // refused.
        const auto port = server->port();
        if (!c.serverUp) server.reset();
        auto manager = crashedManager(((c.trustedCA ? certs.path() : otherCA.path()) / "ca.pem").string(), c.answer);
        const auto pendingBefore = launch.pendingNames();
        manager->postXML("", "https://127.0.0.1:" + std::to_string(port) + "/up");
        // With consent the failing connection is still reported as closed, which can be waited
        // for. Without consent none is opened, so waiting would just run into the time limit.
        if (c.answer == 1) {
            ASSERT_TRUE(waitUntilClosed(1));
        } else {
            loop->drain();
            EXPECT_EQ(delegate.opened, 0);
        }
        EXPECT_EQ(recorded().size(), static_cast<std::size_t>(c.requests));
        EXPECT_EQ(launch.pendingNames(), pendingBefore);
        EXPECT_TRUE(std::filesystem::exists(Symbolicator::symbolsFile()));
        EXPECT_FALSE(manager->sendingInProgress());
    }
}

// A completed answer clears the pending data as an upload does. Asking again also takes feedback
// to be on and no settled result in the answer.
TEST_F(IntegrationCrashUploadTest, FeedbackStatusAnswersDecideWhetherToAskAgain) {
    struct Case {
        const char* name;
        std::string address;  // "" the loopback server over https
        bool feedback;
        int status;
        std::string body;
        int requests;
        bool cleared;
        bool askAgain;
        bool statusShown;
    };
    // -80 means still pending. With -80 and 4 in one answer the settled 4 decides: the status is
    // logged and no new check is scheduled. The plain http address is reported as opened and
    // closed, yet no request reaches the server and everything is kept.
    const std::vector<Case> cases = {
        {"pending answer with feedback on", "", true, 200, "<r><result>-80</result></r>", 1, true, true, false},
        {"pending answer with feedback off", "", false, 200, "<r><result>-80</result></r>", 1, true, false, false},
        {"settled answer", "", true, 200, "<r><result>2</result></r>", 1, true, false, true},
        {"pending among settled results", "", true, 200, "<r><result>-80</result><result>4</result></r>", 1, true,
         false, true},
        {"empty answer", "", true, 200, "", 1, false, false, false},
        {"server error", "", true, 500, "<r><result>-80</result></r>", 1, false, false, false},
        {"plain http address", "http://127.0.0.1:1/zephyr/fupload", true, 200, "<result>-80</result>", 0, false, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(launch.home.path());
        std::filesystem::create_directories(launch.home.path());
        launch.defaults = std::make_shared<UserDefaults>(launch.home / "config" / "UserDefaults.xml");
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.clear();
        }
        delegate = Closing{};
        std::vector<std::string> logged;
        m_consoleSinkSeam.emplace([&](const std::string& line) { logged.push_back(line); });
        auto server = serve(c.status, c.body);
        auto manager = crashedManager((certs / "ca.pem").string());
        manager->setLoggingEnabled(true);
        manager->setFeedbackActivated(c.feedback);
        // The space here and the space and slash in the request ID show the escaping: "r 1/2"
        // becomes r%201%2F2, so the slash doesn't split the path.
        manager->setAppIdentifier("com.Kelvoda.Stratoharbor beta");
        manager->setFeedbackRequestID("r 1/2");
        manager->setFeedbackDelayInterval(30);
        // The status request goes to this address's host and port, but its path and query are
        // replaced.
        manager->setSubmissionURL(c.address.empty() ? "https://127.0.0.1:" + std::to_string(server->port()) +
                                                          "/zephyr/fupload?udid=CrashLogs&fname=host_crashlog.txt"
                                                    : c.address);
        manager->checkForFeedbackStatus();
        ASSERT_TRUE(waitUntilClosed(1));
        EXPECT_EQ(delegate.opened, 1);
        auto seen = recorded();
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.requests));
        if (!seen.empty()) {
            EXPECT_EQ(seen[0].method, "GET");
            EXPECT_EQ(seen[0].path, "/api/2/apps/com.Kelvoda.Stratoharbor%20beta/crashes/r%201%2F2");
            EXPECT_EQ(seen[0].userAgent, "Crash/MacOSx");
            EXPECT_EQ(seen[0].accept, "gzip");
            EXPECT_TRUE(seen[0].body.empty());
        }
        EXPECT_EQ(launch.pendingNames().empty(), c.cleared);
        EXPECT_EQ(std::filesystem::exists(Symbolicator::symbolsDirectory()), !c.cleared);
        EXPECT_EQ(manager->feedbackCheckScheduled(), c.askAgain);
        // A completed answer forgets the request unless it asks again.
        EXPECT_EQ(manager->feedbackRequestID().has_value(), !c.cleared || c.askAgain);
        const bool shown = std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
            return line.find("Crash status: ") != std::string::npos;
        });
        EXPECT_EQ(shown, c.statusShown);
        EXPECT_FALSE(manager->sendingInProgress());
        // Ends the manager, and a check it may have scheduled, while the sink and the home folder
        // of this case are still in place.
        manager.reset();
        m_consoleSinkSeam.reset();
    }
}

// Time passes only through advance(), so the delay can be checked to the millisecond without
// waiting for it.
TEST_F(IntegrationCrashUploadTest, APendingFeedbackStatusIsAskedAgainAfterTheDelay) {
    auto server = serve(200, "<r><result>-80</result></r>");
    auto manager = crashedManager((certs / "ca.pem").string());
    manager->setFeedbackActivated(true);
    manager->setAppIdentifier("com.Kelvoda.Stratoharbor");
    manager->setFeedbackRequestID("42");
    // Half a second shows that the fraction counts: the check is due after 30500 ms, so 30499 ms
    // must not start it and one more must.
    manager->setFeedbackDelayInterval(30.5f);
    manager->setSubmissionURL("https://127.0.0.1:" + std::to_string(server->port()) + "/zephyr/fupload");
    manager->checkForFeedbackStatus();
    ASSERT_TRUE(waitUntilClosed(1));
    ASSERT_TRUE(manager->feedbackCheckScheduled());
    loop->advance(30499ms);
    EXPECT_EQ(delegate.opened, 1);
    EXPECT_EQ(recorded().size(), 1u);
    loop->advance(1ms);
    EXPECT_EQ(delegate.opened, 2);
    ASSERT_TRUE(waitUntilClosed(2));
    auto seen = recorded();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/api/2/apps/com.Kelvoda.Stratoharbor/crashes/42");
    // Still pending: asked again once more, and only once.
    EXPECT_TRUE(manager->feedbackCheckScheduled());
    // A manager that is gone asks nothing.
    manager.reset();
    // Longer than the 30.5 second delay, so a check that survived its manager would have run by
    // now.
    loop->advance(60s);
    EXPECT_EQ(recorded().size(), 2u);
}

// Feedback, identifier, request ID and address are set as in the test before, which leaves the
// missing answer as the reason for the silence. Draining the loop would start a check that had
// merely been queued.
TEST_F(IntegrationCrashUploadTest, NoFeedbackStatusIsAskedWithoutConsent) {
    auto server = serve(200, "<r><result>-80</result></r>");
    auto manager = crashedManager((certs / "ca.pem").string(), 0);
    manager->setFeedbackActivated(true);
    manager->setAppIdentifier("com.Kelvoda.Stratoharbor");
    manager->setFeedbackRequestID("42");
    manager->setSubmissionURL("https://127.0.0.1:" + std::to_string(server->port()) + "/zephyr/fupload");
    manager->checkForFeedbackStatus();
    loop->drain();
    EXPECT_EQ(delegate.opened, 0);
    EXPECT_TRUE(recorded().empty());
    EXPECT_FALSE(manager->feedbackCheckScheduled());
}
