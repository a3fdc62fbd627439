#pragma once
// Starting and stopping the HTTP(S) servers of the loopback stand-ins.
#include "LoopbackTls.h"

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <memory>
#include <thread>

// A server on the socket, answering through handle; keep-alive unless the
// stand-in serves one request per connection. The pool must be the
// stand-in's own: a backup in the same process waits for the library's
// default pool to become idle, which server threads never are.
inline std::unique_ptr<Poco::Net::HTTPServer> makeStandInServer(CallbackRequestHandlerFactory::Callback handle,
                                                                Poco::ThreadPool& pool,
                                                                const Poco::Net::ServerSocket& socket, int maxThreads,
                                                                int maxQueued, bool keepAlive = true) {
    auto* params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(maxThreads);
    params->setMaxQueued(maxQueued);
    params->setKeepAlive(keepAlive);
    params->setTimeout(Poco::Timespan(10, 0));
    return std::make_unique<Poco::Net::HTTPServer>(new CallbackRequestHandlerFactory(std::move(handle)), pool, socket,
                                                   params);
}

// Stops the server and its connections, waiting a few seconds at most for
// their threads to let go.
inline void stopStandInServer(Poco::Net::HTTPServer& server) {
    server.stopAll(true);
    for (int i = 0; i < 500 && server.currentConnections() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
