#pragma once
// The page the plug-ins read after a failure to tell whether the network is
// up, served on loopback and named in the application folder's channel
// settings: the network is up, so a run reports the failure of its item
// rather than an outage.
#include "E2eSupport.h"
#include "LoopbackTls.h"

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>

#include <memory>
#include <string>

namespace e2e {

class NetworkCheckPage {
public:
    NetworkCheckPage() {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 16);
        m_port = socket.address().port();
        auto* params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(2);
        m_server = std::make_unique<Poco::Net::HTTPServer>(
            new CallbackRequestHandlerFactory([](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& resp) {
                resp.setContentType("text/html; charset=utf-8");
                resp.send() << "<html><body>up</body></html>";
            }),
            socket, params);
        m_server->start();
    }
    ~NetworkCheckPage() { m_server->stopAll(true); }
    NetworkCheckPage(const NetworkCheckPage&) = delete;
    NetworkCheckPage& operator=(const NetworkCheckPage&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // Names the page in the application folder's channel settings.
    void pointAt(const AppCopy& app) const {
        setPluginSetting(app.path() / "Resources/KTH/ChannelSettings.xml", "channel.networkCheckURL", url());
    }

private:
    unsigned short m_port = 0;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

}  // namespace e2e
