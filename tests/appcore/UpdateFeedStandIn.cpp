/*
 * Runs an HTTPS server on a loopback port that answers from a table of paths and logs each
 * request. Tests fill the table and read the log from their own thread while server threads use
 * both, so one mutex guards the two. A path without an entry gets a 404 but is logged all the
 * same. The digest helper at the end uses the openssl program, which gives tests a value computed
 * outside the updater.
 */
#include "UpdateFeedStandIn.h"

#include "LoopbackTls.h"
#include "TempDir.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Timespan.h>

#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace Poco::Net;

class UpdateFeedStandIn::Impl {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string location;
    };

    // The order matters: SSL is set up first, then the certificate files are written, and only
    // then can the context load them for the socket.
    Impl() {
        initializeSSL();
        makeTestCertificates(dir.path(), "Update Stand-in Test CA");
        context = new Context(Context::SERVER_USE, (dir / "server.key").string(), (dir / "server.pem").string(), "",
                              Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        // Port 0 lets the system pick a free port, which is read back below for origin().
        SecureServerSocket socket(SocketAddress("127.0.0.1", 0), 16, context);
        port = socket.address().port();
        auto* params = new HTTPServerParams;
        params->setMaxThreads(4);
        params->setMaxQueued(16);
        params->setTimeout(Poco::Timespan(5, 0));
        // The handler captures this, so the Impl must stay at its address while the server runs.
        // The server takes ownership of the factory and the parameters.
        server = std::make_unique<HTTPServer>(
            new CallbackRequestHandlerFactory(
                [this](HTTPServerRequest& req, HTTPServerResponse& resp) { handle(req, resp); }),
            socket, params);
        server->start();
    }
    ~Impl() {
        // Open connections are dropped and the server is destroyed before the context, and SSL is
        // shut down last, when nothing uses it any more.
        server->stopAll(true);
        server.reset();
        context.reset();
        uninitializeSSL();
    }

    void handle(HTTPServerRequest& req, HTTPServerResponse& resp) {
        // The request URI is the key as it stands, so a query string would make it a different
        // path.
        const std::string path = req.getURI();
        Answer answer{404, "Not found\n", ""};
        {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(path);
            auto found = answers.find(path);
            // The answer is copied under the lock, so sending needs no lock and a later serve()
            // cannot change a reply under way.
            if (found != answers.end()) answer = found->second;
        }
        resp.setStatus(static_cast<HTTPResponse::HTTPStatus>(answer.status));
        if (!answer.location.empty()) resp.set("Location", answer.location);
        resp.setContentType("application/octet-stream");
        resp.setContentLength(static_cast<std::streamsize>(answer.body.size()));
        resp.send().write(answer.body.data(), static_cast<std::streamsize>(answer.body.size()));
    }

    // Declared first and so destroyed last; the CA file that tests read stays on disk as long as
    // the server object.
    TempDir dir;
    Context::Ptr context;
    std::unique_ptr<HTTPServer> server;
    int port = 0;
    mutable std::mutex mutex;
    std::map<std::string, Answer> answers;
    std::vector<std::string> log;
};

UpdateFeedStandIn::UpdateFeedStandIn() : m_impl(std::make_unique<Impl>()) {}
UpdateFeedStandIn::~UpdateFeedStandIn() = default;

std::string UpdateFeedStandIn::origin() const { return "https://127.0.0.1:" + std::to_string(m_impl->port); }
fs::path UpdateFeedStandIn::caFile() const { return m_impl->dir / "ca.pem"; }

void UpdateFeedStandIn::serve(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Replaces an earlier answer for the path, which lets successive tests reuse "/appcast.xml".
    m_impl->answers[path] = {200, body, ""};
}

void UpdateFeedStandIn::serveStatus(const std::string& path, int status, const std::string& location) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->answers[path] = {status, "", location};
}

std::vector<std::string> UpdateFeedStandIn::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Returns a copy, so callers can walk it while the server goes on logging.
    return m_impl->log;
}

int UpdateFeedStandIn::count(const std::string& path) const {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& p : requests()) n += p == path;
    return n;
}

// Needs /usr/bin/openssl and throws if it fails, so a test does not go on with an empty digest.
std::string sha256Hex(const std::string& bytes) {
    TempDir dir;
    writeTextFile(dir / "in.bin", bytes);
    const fs::path out = dir / "out.txt";
    if (runProgram({"/usr/bin/openssl", "dgst", "-sha256", "-r", (dir / "in.bin").string()}, out) != 0)
        throw std::runtime_error("openssl dgst failed");
    std::string text = readTextFile(out);
    // With -r the digest comes first and a space follows it, so the text before the first space is
    // the 64 hex digits.
    return text.substr(0, text.find(' '));
}
