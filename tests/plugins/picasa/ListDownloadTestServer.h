/*
 * Serves canned HTTP answers from background threads while the test scripts them and reads back
 * what arrived. A request is first copied into a record; one locked step then stores that record
 * and picks the reply, which is sent after the lock is released. Script and records share one
 * mutex, so replies can be added while the server runs. For HTTPS the certificate maker at the end
 * runs first, and its server key and certificate paths go to the server's constructor; a client
 * that verifies the peer has to trust its CA file.
 */
#pragma once
// A scripted HTTP(S) server on 127.0.0.1 for the sign-in and list-download
// tests: each path answers a fixed status and body (or a queue of them), and
// every request is recorded. HTTPS uses a key and certificate made at test
// time by the openssl command-line tool (ListDownloadTestCa).

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The defaults also make it default-constructible, which m_fixed[path] in set() needs for a path
// not seen before.
struct ScriptedReply {
    ScriptedReply(int s = 200, std::string b = {}, std::string loc = {})
        : status(s), body(std::move(b)), location(std::move(loc)) {}
    int status;
    std::string body;
    std::string location;  // Location header for redirects
};

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
    // Names must match exactly, case included, as the client sent them. An absent header and an
    // empty one both give an empty string.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class ListDownloadTestServer {
public:
    // Plain HTTP when certFile is empty.
    explicit ListDownloadTestServer(const std::string& keyFile = {}, const std::string& certFile = {}) {
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(4);
        if (certFile.empty()) {
            // Port 0 lets the system pick a free port, so servers running side by side don't
            // collide; the real number is read back below.
            m_socket = std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 0));
        } else {
            Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::SERVER_USE, keyFile, certFile,
                                                                     "", Poco::Net::Context::VERIFY_NONE);
            m_socket =
                std::make_unique<Poco::Net::SecureServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 0), 64, context);
        }
        m_port = m_socket->address().port();
        // HTTPServer takes ownership of the factory. The socket goes in as a plain ServerSocket,
        // but Poco socket objects share their implementation, so a SecureServerSocket still speaks
        // TLS.
        m_server = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), m_pool, *m_socket, params);
        m_server->start();
        m_scheme = certFile.empty() ? "http" : "https";
    }
    // Waits for the handlers: none may still be answering (and reading this
    // server) after it is gone, or when the process's statics go at exit.
    ~ListDownloadTestServer() {
        // Open connections are aborted first, so that joinAll() doesn't sit out the keep-alive
        // timeout of an idle client.
        m_server->stopAll(true);
        m_pool.joinAll();
    }

    std::string origin() const { return m_scheme + "://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }

    // The same reply every time.
    void set(const std::string& path, ScriptedReply reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fixed[path] = std::move(reply);
    }
    // Replies given once each, in order, before the fixed one.
    void queue(const std::string& path, ScriptedReply reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued[path].push_back(std::move(reply));
    }
    // Returns a copy, so the caller can walk it while handlers append more.
    std::vector<RecordedRequest> requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::size_t countFor(const std::string& path) const {
        std::size_t n = 0;
        // requests() takes the lock itself; holding m_mutex here as well would deadlock, since
        // std::mutex isn't recursive.
        for (const auto& r : requests())
            if (r.path == path) ++n;
        return n;
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(ListDownloadTestServer& owner) : m_owner(owner) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
            RecordedRequest rec;
            rec.method = request.getMethod();
            rec.target = request.getURI();
            // The query is left out for matching: a request for "/list?page=2" gets the reply
            // scripted for "/list".
            rec.path = Poco::URI(request.getURI()).getPath();
            for (const auto& [name, value] : request) rec.headers[name] = value;
            // Read before the lock is taken, so a slow upload doesn't hold up the other handlers.
            Poco::StreamCopier::copyToString(request.stream(), rec.body);
            ScriptedReply reply{404, "not found", ""};
            {
                std::lock_guard<std::mutex> lock(m_owner.m_mutex);
                // Recorded before the reply goes out, so a client that has its answer will find
                // its request in requests().
                m_owner.m_requests.push_back(rec);
                auto q = m_owner.m_queued.find(rec.path);
                // With a 503 queued and a 200 set for one path, the first request gets 503 and
                // later ones get 200. With no fixed reply, an emptied queue falls back to the 404
                // above.
                if (q != m_owner.m_queued.end() && !q->second.empty()) {
                    reply = q->second.front();
                    q->second.pop_front();
                } else if (auto f = m_owner.m_fixed.find(rec.path); f != m_owner.m_fixed.end()) {
                    reply = f->second;
                }
            }
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
            if (!reply.location.empty()) response.set("Location", reply.location);
            response.setContentType("application/atom+xml");
            response.setContentLength(static_cast<std::streamsize>(reply.body.size()));
            response.send() << reply.body;
        }

    private:
        ListDownloadTestServer& m_owner;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(ListDownloadTestServer& owner) : m_owner(owner) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            return new Handler(m_owner);
        }

    private:
        ListDownloadTestServer& m_owner;
    };

    // Guards the two reply maps and the request list; mutable so that the const requests() can
    // lock it.
    mutable std::mutex m_mutex;
    std::map<std::string, ScriptedReply> m_fixed;
    std::map<std::string, std::deque<ScriptedReply>> m_queued;
    std::vector<RecordedRequest> m_requests;
    // The server's own threads, declared before it so that they outlive it.
    Poco::ThreadPool m_pool{1, 8};
    std::unique_ptr<Poco::Net::ServerSocket> m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    int m_port = 0;
    std::string m_scheme;
};

// A throw-away CA and a server certificate for 127.0.0.1, made with the
// openssl command-line tool in the given folder.
struct ListDownloadTestCa {
    std::string caFile, caKey, serverCert, serverKey;
    // Stays false if the extension file can't be opened or a command fails, so check it before
    // using the paths.
    bool ok = false;

    static int run(const std::vector<std::string>& args) {
        Poco::Process::Args a(args.begin(), args.end());
        Poco::Pipe outPipe;
        Poco::ProcessHandle ph = Poco::Process::launch("/usr/bin/openssl", a, nullptr, &outPipe, &outPipe);
        Poco::PipeInputStream in(outPipe);
        std::string ignored;
        // Drained to the end before waiting: openssl would block on a full pipe, and wait() would
        // then never return.
        Poco::StreamCopier::copyToString(in, ignored);
        return ph.wait();
    }

    // The name prefixes each file, so CAs with different names can share a folder.
    ListDownloadTestCa(const std::filesystem::path& dir, const std::string& name = "ca") {
        caFile = (dir / (name + ".pem")).string();
        caKey = (dir / (name + ".key")).string();
        serverCert = (dir / (name + "-server.pem")).string();
        serverKey = (dir / (name + "-server.key")).string();
        const std::string csr = (dir / (name + "-server.csr")).string();
        const std::string ext = (dir / (name + "-ext.cnf")).string();
        {
            std::FILE* f = std::fopen(ext.c_str(), "w");
            if (f == nullptr) return;
            std::fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\n", f);
            std::fclose(f);
        }
        // The order matters: signing needs the CA pair from the first command and the request from
        // the second, and && stops at the first failure. -nodes leaves the keys unencrypted, so
        // openssl doesn't prompt for a passphrase.
        ok = run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", caFile, "-days", "2",
                  "-subj", "/CN=Picasa Test CA " + name}) == 0 &&
             run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", serverKey, "-out", csr, "-subj",
                  "/CN=127.0.0.1"}) == 0 &&
             run({"x509", "-req", "-in", csr, "-CA", caFile, "-CAkey", caKey, "-CAcreateserial", "-out", serverCert,
                  "-days", "2", "-extfile", ext}) == 0;
    }
};
