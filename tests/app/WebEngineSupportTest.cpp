// The page every embedded web view uses, in the real web engine against a
// loopback HTTPS server whose certificate comes from a throw-away test CA.
#include "app/WebEngineSupport.h"
#include "AppTestSupport.h"
#include "LoopbackTls.h"

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <QEventLoop>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Gives every test its own certificate authority, an HTTPS server on the loopback that notes each
// path asked of it, and a private engine profile. Tests load pages through load() and then use
// requestsFor() to see whether a request really reached the server, which tells a refusal in the
// engine from a failed answer.
class WebEngineSupportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first: the server below is given the key and certificate files from this
        // directory, and the tests take ca.pem from it.
        makeTestCertificates(m_dir.path(), "Web Page Test CA");
        m_server = std::make_unique<LoopbackHttpsServer>(
            m_dir.path() / "server.key", m_dir.path() / "server.pem",
            [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                {
                    // The handler can run on a server thread while the test counts paths, so both
                    // sides take this mutex. The block releases it before the answer is sent.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_paths.push_back(request.getURI());
                }
                response.setContentType("text/html; charset=utf-8");
                std::string body;
                // The page for the navigation test offers a link and opens a window by script. The
                // window's address ends in .invalid, a reserved name that does not resolve. Any
                // other path gets a page titled after itself, so "/trusted" is titled "page
                // /trusted".
                if (request.getURI() == "/links")
                    body =
                        "<html><head><title>links</title></head><body>"
                        "<a id='next' href='/second'>next</a>"
                        "<script>window.open('https://example.invalid/away');</script></body></html>";
                else
                    body = "<html><head><title>page " + request.getURI() + "</title></head><body></body></html>";
                response.sendBuffer(body.data(), body.size());
            });
        // Made without a parent, so the fixture owns it and deletes it in TearDown.
        m_profile = WebEngineSupport::makePrivateProfile(nullptr);
    }
    void TearDown() override {
        // A profile must outlive its pages. The tests keep their pages as locals, which are gone
        // by the time TearDown runs.
        delete m_profile;
        // Reset here because m_mutex and m_paths are declared after m_server and would be
        // destroyed before it, while its handler still refers to them.
        m_server.reset();
    }

    QUrl url(const std::string& path) const {
        return QUrl(QString::fromStdString("https://127.0.0.1:" + std::to_string(m_server->port()) + path));
    }

    // Loads the address and answers the load's outcome, nothing when the
    // engine did not finish within the bound.
    static std::optional<bool> load(ShWebPage& page, const QUrl& address) {
        // Three answers are possible: true or false as the engine reported, and empty when
        // loadFinished did not come before the timer.
        std::optional<bool> outcome;
        QEventLoop loop;
        // The loop is the connection's context object, so the connection ends when this function
        // returns. A later load of the same page cannot then write to a local that no longer
        // exists.
        QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
            outcome = ok;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        // load() only starts the work; the signal arrives while the loop runs. The connection and
        // the 20 second limit are set up before it so that neither can be missed.
        page.load(address);
        loop.exec();
        return outcome;
    }

    size_t requestsFor(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count(m_paths.begin(), m_paths.end(), path));
    }

    TempDir m_dir;
    std::unique_ptr<LoopbackHttpsServer> m_server;
    QWebEngineProfile* m_profile = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

TEST_F(WebEngineSupportTest, ACertificateIsAcceptedOnlyWhenTheConfiguredAuthorityIssuedIt) {
    {
        ShWebPage page(m_profile, nullptr, (m_dir.path() / "ca.pem").string());
        // The load alone could succeed with some other page, so the title is checked as well to
        // show that the server's own answer was displayed.
        EXPECT_EQ(load(page, url("/trusted")), std::optional<bool>(true));
        EXPECT_EQ(page.title(), "page /trusted");
    }
    {
        // Without the authority the engine's refusal stands: nothing is served.
        // A profile of its own: the engine remembers an accepted certificate
        // for the profile's later pages.
        std::unique_ptr<QWebEngineProfile> other(WebEngineSupport::makePrivateProfile(nullptr));
        ShWebPage page(other.get(), nullptr);
        EXPECT_EQ(load(page, url("/untrusted")), std::optional<bool>(false));
        // The refusal falls in the TLS handshake, before any HTTP request is sent, so the server's
        // handler must not have seen the path.
        EXPECT_EQ(requestsFor("/untrusted"), 0u);
    }
}

TEST_F(WebEngineSupportTest, NavigationsAndNewWindowsGoToTheOwner) {
    ShWebPage page(m_profile, nullptr, (m_dir.path() / "ca.pem").string());
    // The script calls window.open without a user's click, which the engine lets through only with
    // this setting on.
    page.settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    std::vector<QUrl> asked;
    std::vector<QUrl> windows;
    page.navigationFilter = [&](const QUrl& u, QWebEnginePage::NavigationType, bool isMainFrame) {
        asked.push_back(u);
        // The page itself may load; the link it offers may not.
        return isMainFrame && u.path() != "/second";
    };
    page.newWindowHandler = [&](const QUrl& u) { windows.push_back(u); };
    ASSERT_EQ(load(page, url("/links")), std::optional<bool>(true));
    // The window request may arrive after loadFinished, so this runs the event loop in steps of 25
    // ms, at most 200 times or about 5 seconds, and stops once one is noted.
    for (int i = 0; i < 200 && windows.empty(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(25, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0], QUrl("https://example.invalid/away"));

    std::optional<bool> refused = load(page, url("/second"));
    // A navigation the filter turns down may end as a failed load or with no outcome in time. Both
    // are accepted here; only success is wrong.
    EXPECT_NE(refused, std::optional<bool>(true));
    EXPECT_EQ(requestsFor("/second"), 0u);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked.front(), url("/links"));
    // The filter was asked about the refused address too, so the empty request count comes from
    // its answer and not from a navigation that was never tried.
    EXPECT_EQ(asked.back(), url("/second"));
}

// As root the engine runs without its sandbox, and the application shows
// only its own pages in it: a page it generated loads, but nothing it asks
// of the network, and no page from the network, reaches any server, even
// where the page's owner would allow the navigation.
TEST_F(WebEngineSupportTest, WithOnlyTheApplicationsPagesNothingComesFromTheNetwork) {
    // A plain web server on the loopback: what the engine asks of it is counted.
    std::mutex mutex;
    std::vector<std::string> asked;
    // Port 0 lets the system choose a free port, which is read back for the origin below.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    // The server takes over the handler factory and the parameters created with new, so the test
    // does not delete them.
    Poco::Net::HTTPServer server(new CallbackRequestHandlerFactory([&](Poco::Net::HTTPServerRequest& request,
                                                                       Poco::Net::HTTPServerResponse& response) {
                                     {
                                         std::lock_guard<std::mutex> lock(mutex);
                                         asked.push_back(request.getURI());
                                     }
                                     response.setContentType("text/html; charset=utf-8");
                                     const std::string body =
                                         "<html><head><title>from the network</title></head><body></body></html>";
                                     response.sendBuffer(body.data(), body.size());
                                 }),
                                 socket, new Poco::Net::HTTPServerParams);
    server.start();
    const std::string origin = "http://127.0.0.1:" + std::to_string(socket.address().port());
    auto askedFor = [&](const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(asked.begin(), asked.end(), path));
    };
    const auto page = m_dir.path() / "drive" / "index.htm";
    std::filesystem::create_directories(page.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // engine opens it. Its picture and frame point at the server above, which is why the port had
    // to be known first.
    std::ofstream(page) << "<html><head><title>On the drive</title></head><body><img src='" << origin
                        << "/picture.png'><iframe src='" << origin << "/frame'></iframe></body></html>";
    // The first pass is the control: it shows that the engine does fetch the picture, the frame
    // and the remote page. Only then do the zero counts of the second pass prove that the
    // restriction stopped them.
    for (const bool localOnly : {false, true}) {
        SCOPED_TRACE(localOnly ? "only local pages" : "every page");
        std::optional<apptest::ScopedLocalPagesOnly> localPagesOnly;
        if (localOnly) localPagesOnly.emplace(true);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Starts each pass from zero, so the expected count of 1 is exact and not a sum over
            // both passes.
            asked.clear();
        }
        // A new profile for each pass, so nothing the first one fetched or remembered can change
        // what the second asks for.
        std::unique_ptr<QWebEngineProfile> profile(WebEngineSupport::makePrivateProfile(nullptr));
        {
            ShWebPage web(profile.get(), nullptr);
            // Even a local page that the engine lets reach the network.
            web.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
            // The owner allows everything, so whatever is held back in the second pass is held
            // back by the restriction itself.
            web.navigationFilter = [](const QUrl&, QWebEnginePage::NavigationType, bool) { return true; };
            EXPECT_EQ(load(web, QUrl::fromLocalFile(QString::fromStdString(page.string()))), std::optional<bool>(true));
            EXPECT_EQ(web.title(), "On the drive");
            // The load finishes only after the page's picture and frame have been dealt with, so
            // the counts can be read without further waiting.
            EXPECT_EQ(askedFor("/picture.png"), localOnly ? 0u : 1u);
            EXPECT_EQ(askedFor("/frame"), localOnly ? 0u : 1u);
            const std::optional<bool> remote = load(web, QUrl(QString::fromStdString(origin + "/remote")));
            // Success is expected exactly when the restriction is off; with it on, a failed load
            // and one without an outcome both pass.
            EXPECT_EQ(remote == std::optional<bool>(true), !localOnly);
            EXPECT_EQ(askedFor("/remote"), localOnly ? 0u : 1u);
        }
        EXPECT_EQ(WebEngineSupport::localPagesOnly(), localOnly);
    }
    server.stop();
    // Which addresses are the application's own.
    const std::pair<const char*, bool> addresses[] = {
        {"file:///media/ann/HARBOUR/Stratoharbor/Picasa/index.htm", true},
        {"data:text/html,<p>x</p>", true},
        {"about:blank", true},
        {"qrc:/page.htm", true},
        {"https://www.facebook.example/dialog/oauth", false},
        {"http://127.0.0.1/", false},
        {"ws://127.0.0.1/", false},
        {"ftp://example.invalid/", false},
        {"about:srcdoc", false},
    };
    // The scheme alone does not decide: about:blank counts as local while about:srcdoc does not,
    // and a loopback address is still the network.
    for (const auto& [address, local] : addresses)
        EXPECT_EQ(WebEngineSupport::isLocalPage(QUrl(QString::fromLatin1(address))), local) << address;
}

}  // namespace
