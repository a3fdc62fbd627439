#include "LoopbackTls.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/ThreadPool.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

class CallbackHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit CallbackHandler(const CallbackRequestHandlerFactory::Callback& callback) : m_callback(callback) {}
    void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) override {
        m_callback(req, resp);
    }

private:
    // A reference into the factory, not a copy: the factory has to outlive each handler it makes.
    const CallbackRequestHandlerFactory::Callback& m_callback;
};

}  // namespace

Poco::Net::HTTPRequestHandler* CallbackRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest&) {
    // Poco takes ownership of the handler and deletes it once the request is answered.
    return new CallbackHandler(m_callback);
}

// A program that cannot be executed still gives a process id: the child then ends with status 127.
// The caller has to wait for the id, or the ended child stays as a zombie.
pid_t startProgram(const std::vector<std::string>& argv, const fs::path& outFile) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    // The pointers lead into argv's own strings. The array is built before the fork because
    // allocating in the child could hang on a heap lock that another thread held at that moment.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int out = outFile.empty() ? ::open("/dev/null", O_WRONLY)
                                  : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If the file could not be opened, the program still runs, with the stdout and stderr it
        // inherited.
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(out);
        }
        // The child must not keep the stand-in's listening socket (or any
        // other descriptor) open: a stopped server has to refuse connections.
        ::close_range(3, ~0U, 0);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

int runProgram(const std::vector<std::string>& argv, const fs::path& outFile) {
    pid_t pid = startProgram(argv, outFile);
    if (pid < 0) return -1;
    int status = 0;
    // A signal arriving in this process can interrupt the wait, which then has to be resumed, or
    // the child would be left unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // An exit with 3 gives 3, a program that could not be executed gives 127, and one killed by a
    // signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string findOpenssl() {
    for (const char* candidate : {"/usr/bin/openssl", "/usr/local/bin/openssl", "/bin/openssl"})
        if (::access(candidate, X_OK) == 0) return candidate;
    throw std::runtime_error("the openssl tool is not installed");
}

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open is caught here too, since writing to an unopened stream leaves it in a failed
    // state.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void openssl(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> argv{findOpenssl()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Each run truncates the log, so the exception's text holds the output of this step alone.
    if (runProgram(argv, log) != 0) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        throw std::runtime_error("openssl " + args.front() + " failed: " + text.str());
    }
}

// A CA and a server certificate for 127.0.0.1 (and "localhost", so that a
// client that wrongly follows a link there is seen in the request log).
}  // namespace

void makeTestCertificates(const fs::path& dir, const std::string& caName) {
    const fs::path log = dir / "openssl.log";
    writeFile(dir / "ca.cnf",
              "[req]\ndistinguished_name=dn\nprompt=no\nx509_extensions=ca_ext\n"
              "[dn]\nCN=" +
                  caName +
                  "\n"
                  "[ca_ext]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                  "subjectKeyIdentifier=hash\n");
    // The [srv] section is not used by the request; the signing step below picks it by name. Its
    // keyid line relies on the subject key identifier that the CA certificate carries.
    writeFile(dir / "server.cnf",
              "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=127.0.0.1\n"
              "[srv]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
              "authorityKeyIdentifier=keyid\n");
    const std::string d = dir.string() + "/";
    // Makes the self-signed CA first, as the last step signs with its key. The keys are written
    // without a passphrase, so the server can load them unattended.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-config", d + "ca.cnf"},
            log);
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             d + "server.key", "-out", d + "server.csr", "-config", d + "server.cnf"},
            log);
    openssl({"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key", "-set_serial",
             "4242", "-days", "2", "-out", d + "server.pem", "-extfile", d + "server.cnf", "-extensions", "srv"},
            log);
}

// The stem names all files written, so "ca" would overwrite the CA's own key, and "server" the
// pair makeTestCertificates made.
void makeServerCertificate(const fs::path& dir, const std::string& stem, const std::string& commonName,
                           const std::string& subjectAltNames) {
    const fs::path log = dir / "openssl.log";
    const fs::path config = dir / (stem + ".cnf");
    std::string text =
        "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=" + commonName +
        "\n[srv]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\nauthorityKeyIdentifier=keyid\n";
    // Appended last so that it lands in [srv], the section still open at the end of the text.
    if (!subjectAltNames.empty()) text += "subjectAltName=" + subjectAltNames + "\n";
    writeFile(config, text);
    const std::string d = dir.string() + "/";
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             d + stem + ".key", "-out", d + stem + ".csr", "-config", config.string()},
            log);
    openssl({"x509", "-req", "-in", d + stem + ".csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key", "-set_serial",
             "4343", "-days", "2", "-out", d + stem + ".pem", "-extfile", config.string(), "-extensions", "srv"},
            log);
}

struct LoopbackHttpsServer::Impl {
    Poco::Net::Context::Ptr context;
    // The server's own threads: the destructor waits for them, so no handler
    // outlives the server and each thread's TLS state is released while
    // OpenSSL is still up, not left behind at process exit.
    Poco::ThreadPool pool{1, 4};
    std::unique_ptr<Poco::Net::SecureServerSocket> socket;
    // Declared last, so destroyed first, while the pool its connections run on still exists.
    std::unique_ptr<Poco::Net::HTTPServer> server;
};

LoopbackHttpsServer::LoopbackHttpsServer(const fs::path& keyFile, const fs::path& certFile,
                                         CallbackRequestHandlerFactory::Callback callback, Poco::UInt16 port)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->context = new Poco::Net::Context(Poco::Net::Context::SERVER_USE, keyFile.string(), certFile.string(), "",
                                             Poco::Net::Context::VERIFY_NONE);
    // The socket is bound and listening from here on, so a port chosen by the system for 0 is
    // already known before the server starts.
    m_impl->socket = std::make_unique<Poco::Net::SecureServerSocket>(Poco::Net::SocketAddress("127.0.0.1", port), 16,
                                                                     m_impl->context);
    auto* params = new Poco::Net::HTTPServerParams;
    // Two connections can be served at once, so the callback may run on two threads together and
    // has to guard the state it shares.
    params->setMaxThreads(2);
    m_impl->server = std::make_unique<Poco::Net::HTTPServer>(new CallbackRequestHandlerFactory(std::move(callback)),
                                                             m_impl->pool, *m_impl->socket, params);
    m_impl->server->start();
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    // Closes the open connections first; joining the pool before that could wait on a client that
    // keeps its connection alive. What the callback uses must stay valid until this destructor
    // ends.
    m_impl->server->stopAll(true);
    m_impl->pool.joinAll();
}

Poco::UInt16 LoopbackHttpsServer::port() const { return m_impl->socket->address().port(); }

PeerNameCertificates::PeerNameCertificates(const std::string& caName) {
    makeTestCertificates(trusted.path(), caName);
    makeServerCertificate(trusted.path(), "other", "other.example", "DNS:other.example");
    makeServerCertificate(trusted.path(), "iponly", "iponly", "IP:127.0.0.1");
    makeTestCertificates(untrusted.path(), "Untrusted Test CA");
}

std::vector<PeerNameCase> PeerNameCertificates::cases() const {
    // The paths point into the two temp folders, and each stem must be one the constructor issued
    // in that folder.
    return {
        {"address in the IP names", trusted.path(), "iponly", "127.0.0.1", ""},
        {"another name, by address", trusted.path(), "other", "127.0.0.1", "is not valid for the name 127.0.0.1"},
        {"another name, by localhost", trusted.path(), "other", "localhost", "is not valid for the name localhost"},
        {"untrusted authority", untrusted.path(), "server", "127.0.0.1", "unable to get local issuer certificate"},
    };
}
