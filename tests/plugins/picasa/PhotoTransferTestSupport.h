#pragma once
// What the photo transfer tests share: a small HTTP server on 127.0.0.1 that
// serves image bodies by path (with switches for status, declared length,
// a short body and a hook run half-way through the body), tiny image bodies,
// and a temp drive with the real channel, device file service and a copy of
// the shipped item database.
#include "PluginChannelServerTestDrive.h"

#include "platform/AppPaths.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/URI.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace photo_transfer_test {

// A JPEG of the given size: SOI, a JFIF APP0 segment, filler, EOI.
inline std::string jpegBody(std::size_t size, char fill = 'j') {
    std::string body("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    while (body.size() + 2 < size) body.push_back(static_cast<char>(fill + body.size() % 7));
    body += "\xFF\xD9";
    body.resize(size);
    return body;
}

// A PNG of the given size: signature, the start of an IHDR chunk, filler.
inline std::string pngBody(std::size_t size) {
    std::string body("\x89PNG\r\n\x1a\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02", 26);
    while (body.size() < size) body.push_back(static_cast<char>('p' + body.size() % 5));
    body.resize(size);
    return body;
}

struct Route {
    int status = 200;
    std::string body;
    // Bytes of the body actually sent (the rest is cut off); all by default.
    std::size_t sendBytes = std::string::npos;
    // Declare no length: the body ends when the connection closes.
    bool undeclaredLength = false;
    // Run on the server's thread after this many bytes went out.
    std::size_t hookAt = std::string::npos;
    std::function<void()> hook;
};

class ImageServer {
public:
    ImageServer() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        auto* params = new Poco::Net::HTTPServerParams;
        params->setKeepAlive(false);
        params->setMaxThreads(4);
        m_server = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), m_socket, params);
        m_server->start();
    }
    ~ImageServer() { m_server->stopAll(true); }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_socket.address().port()) + path;
    }
    void serve(const std::string& path, Route route) {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(route);
    }
    int requests(const std::string& path) const {
        std::lock_guard lock(m_mutex);
        auto it = m_counts.find(path);
        return it == m_counts.end() ? 0 : it->second;
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(ImageServer& server) : m_server(server) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
            const std::string path = Poco::URI(request.getURI()).getPath();
            Route route;
            bool found = false;
            {
                std::lock_guard lock(m_server.m_mutex);
                ++m_server.m_counts[path];
                auto it = m_server.m_routes.find(path);
                if (it != m_server.m_routes.end()) {
                    route = it->second;
                    found = true;
                }
            }
            response.setKeepAlive(false);
            if (!found) {
                response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
                response.send();
                return;
            }
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(route.status));
            if (!route.undeclaredLength) response.setContentLength64(static_cast<Poco::Int64>(route.body.size()));
            std::ostream& out = response.send();
            const std::size_t total = std::min(route.sendBytes, route.body.size());
            try {
                const std::size_t first = std::min(route.hookAt, total);
                out.write(route.body.data(), static_cast<std::streamsize>(first));
                out.flush();
                if (route.hook && route.hookAt != std::string::npos) route.hook();
                out.write(route.body.data() + first, static_cast<std::streamsize>(total - first));
                out.flush();
            } catch (...) {
                // The client went away.
            }
        }

    private:
        ImageServer& m_server;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(ImageServer& server) : m_server(server) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            return new Handler(m_server);
        }

    private:
        ImageServer& m_server;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::map<std::string, int> m_counts;
    Poco::Net::ServerSocket m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

// A server hook that waits until the client has written its first chunk
// (the channel has counted its bytes), then takes the drive away, so the
// next write meets a drive that is gone.
inline std::function<void()> removeDriveAfterFirstChunk(const std::string& mount) {
    return [mount] {
        auto* params = Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance();
        for (int i = 0; i < 10000 && params->getTotalSize() < 8192; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::filesystem::remove_all(mount);
    };
}

// The drive with its album folder ("Album" with "Miniatures" inside, the
// fr-FR thumbnail folder), the channel open on it, three attempts per
// transfer and the item database copied from the shipped empty one.
class TransferFixture {
public:
    TransferFixture() {
        using Kelvoda_Plugin_Core::HostServiceUsageParams;
        _releasePluginChannel();
        HostServiceUsageParams::release();
        m_networkProbeSeam.emplace([] { return true; });
        params().setParams(drive.root, channel_test::kCEK, false, 1, drive.mount);
        params().setCulture("fr-FR");
        params().setKeywords("fr-FR");
        params().setServiceName("Picasa");
        params().setRetryAttempts("3");
        client.connect();
        std::filesystem::create_directories(drive.at("Album/Miniatures"));

        dbPath = drive.product + "/Settings/PIC-01.db";
        std::filesystem::create_directories(drive.product + "/Settings");
        std::filesystem::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
        Poco::Data::SQLite::Connector::registerConnector();
    }
    ~TransferFixture() {
        Poco::Data::SQLite::Connector::unregisterConnector();
        _releasePluginChannel();
        m_networkProbeSeam.reset();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
    }
    TransferFixture(const TransferFixture&) = delete;
    TransferFixture& operator=(const TransferFixture&) = delete;

    static Kelvoda_Plugin_Core::HostServiceUsageParams& params() {
        return *Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance();
    }
    static std::pair<int, std::string> recordedError() {
        std::pair<int, std::string> out;
        params().getErrorDetails(out.first, out.second);
        return out;
    }

    // Every file under the album folder, relative to it, sorted.
    std::vector<std::string> albumFiles() const {
        std::vector<std::string> out;
        const std::filesystem::path album = drive.at("Album");
        if (!std::filesystem::exists(album)) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(album))
            if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), album).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Rows of backupmetadata: ItemId, ItemName, DerivedItemName,
    // DerivedContainerName, OriginalItemId, ItemType, MetaDataHash,
    // ImageExtension, ItemUpdatedOn.
    std::vector<std::vector<std::string>> rows() const {
        Poco::Data::Session session("SQLite", dbPath);
        Poco::Data::Statement select(session);
        select << "SELECT ItemId, ItemName, DerivedItemName, DerivedContainerName, OriginalItemId, ItemType, "
                  "MetaDataHash, ImageExtension, ItemUpdatedOn FROM backupmetadata ORDER BY rowid";
        select.execute();
        Poco::Data::RecordSet set(select);
        std::vector<std::vector<std::string>> out;
        for (std::size_t r = 0; r < set.rowCount(); ++r) {
            std::vector<std::string> row;
            for (std::size_t c = 0; c < set.columnCount(); ++c) {
                const Poco::Dynamic::Var v = set.value(c, r);
                row.push_back(v.isEmpty() ? std::string() : v.convert<std::string>());
            }
            out.push_back(row);
        }
        return out;
    }

    channel_test::TestDrive drive;
    Kelvoda_Plugin_Core::HostServiceClientMac client;
    ImageServer server;
    std::string dbPath;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
};

}  // namespace photo_transfer_test
