#pragma once
// What the loopback HTTPS stand-ins share: running a program (the openssl
// tool), a throw-away test CA with a server certificate for 127.0.0.1, and a
// Poco request-handler factory that hands every request to one function.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Runs argv[0] (a full path) with the arguments, stdout and stderr into
// outFile (or nowhere); answers the exit status, -1 when it did not run.
int runProgram(const std::vector<std::string>& argv, const std::filesystem::path& outFile = {});

// Writes ca.pem/ca.key and server.pem/server.key (for 127.0.0.1 and
// "localhost") into dir, the CA named caName. Throws when openssl fails.
void makeTestCertificates(const std::filesystem::path& dir, const std::string& caName);

// Every request goes to the one function.
class CallbackRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    using Callback = std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;
    explicit CallbackRequestHandlerFactory(Callback callback) : m_callback(std::move(callback)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override;

private:
    Callback m_callback;
};
