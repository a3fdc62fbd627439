#pragma once
// What the loopback HTTPS stand-ins share: running a program (the openssl
// tool), a throw-away test CA with a server certificate for 127.0.0.1, and a
// Poco request-handler factory that hands every request to one function.
#include "TempDir.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

// Starts argv[0] (a full path) with the arguments, stdout and stderr into
// outFile (or nowhere), and no other descriptor of ours; answers its process
// id, or -1 when it could not start.
pid_t startProgram(const std::vector<std::string>& argv, const std::filesystem::path& outFile = {});

// startProgram and wait: the exit status, -1 when it did not run or a signal
// ended it.
int runProgram(const std::vector<std::string>& argv, const std::filesystem::path& outFile = {});

// Writes ca.pem/ca.key and server.pem/server.key (for 127.0.0.1 and
// "localhost") into dir, the CA named caName. Throws when openssl fails.
void makeTestCertificates(const std::filesystem::path& dir, const std::string& caName);

// Issues <stem>.pem/<stem>.key in dir from the CA that makeTestCertificates
// wrote there, with the common name and subject alternative names given
// ("DNS:other.example", "IP:127.0.0.1,DNS:localhost"; empty: none). Throws
// when openssl fails.
void makeServerCertificate(const std::filesystem::path& dir, const std::string& stem, const std::string& commonName,
                           const std::string& subjectAltNames);

// Certificates for the peer-name rule and the cases every HTTPS client must
// answer alike: a peer whose certificate names only its address, one that
// names another host (reached by address and by "localhost"), and one from an
// authority the client does not trust. Made in two temp folders: the trusted
// authority's (its ca.pem is the client's CA file) and the untrusted one's.
struct PeerNameCase {
    const char* name;
    std::filesystem::path certDir;
    std::string stem;    // <stem>.pem / <stem>.key in certDir
    std::string host;    // how the client addresses the peer
    std::string reason;  // empty: accepted; else part of the refusal's reason
};
struct PeerNameCertificates {
    explicit PeerNameCertificates(const std::string& caName);
    std::filesystem::path caFile() const { return trusted.path() / "ca.pem"; }
    std::vector<PeerNameCase> cases() const;
    TempDir trusted;
    TempDir untrusted;
};

// Every request goes to the one function.
class CallbackRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    using Callback = std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;
    explicit CallbackRequestHandlerFactory(Callback callback) : m_callback(std::move(callback)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override;

private:
    Callback m_callback;
};

// An HTTPS server on 127.0.0.1 with the key and certificate given, handing
// every request to the callback; stops when destroyed. Port 0: a free one.
class LoopbackHttpsServer {
public:
    LoopbackHttpsServer(const std::filesystem::path& keyFile, const std::filesystem::path& certFile,
                        CallbackRequestHandlerFactory::Callback callback, Poco::UInt16 port = 0);
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    Poco::UInt16 port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
