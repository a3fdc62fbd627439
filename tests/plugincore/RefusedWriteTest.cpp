// Downloads the drive refuses, on a temp drive with the real channel and
// device file service: a declared length over what the drive's file system
// holds is refused before the body is read, with code 156 for that item; the
// connection it came on is dropped with the rest of the body unread; and the
// exception handler leaves the refusal as the channel recorded it.
#include "plugincore/RefusedWrite.h"

#include "common/DriveFileSystem.h"
#include "CommonSeams.h"
#include "exception/KTRVLogger.h"
#include "LoopbackTls.h"
#include "OversizedBody.h"
#include "PluginChannelServerTestDrive.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/HttpConnections.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "TempDir.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceClientMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::HttpConnections;
using Kelvoda_Plugin_Core::RefusedWrite;
using namespace channel_test;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFat32Limit = 0xFFFFFFFFull;  // 4 GiB less one byte
constexpr std::uint64_t kCipherRoom = 4096;           // a protected drive's cipher header and padding
constexpr std::uint64_t kPhotoOver4GiB = (4ull << 30) + (1ull << 20);

class RefusedWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        _releasePluginChannel();
        HostServiceUsageParams::release();
        params()->setParams(drive.root, kCEK, false, 1, drive.mount);
        params()->setCulture("en-US");
        params()->setRetryAttempts("3");
    }
    void TearDown() override {
        _releasePluginChannel();
        HostServiceUsageParams::release();
        m_driveTypeQuerySeam.reset();
        m_deviceTypeQuerySeam.reset();
        m_networkProbeSeam.reset();
    }
    static HostServiceUsageParams* params() { return HostServiceUsageParams::getInstance(); }
    void injectFileSystem(std::uint64_t statfsType, std::optional<std::string> onDevice = std::nullopt) {
        m_driveTypeQuerySeam.emplace(
            [statfsType](const std::string&) { return std::optional<std::uint64_t>(statfsType); });
        m_deviceTypeQuerySeam.emplace([onDevice](const std::string&) { return onDevice; });
    }
    static std::pair<int, std::string> recordedError() {
        std::pair<int, std::string> out;
        params()->getErrorDetails(out.first, out.second);
        return out;
    }
    static std::string errorLog() {
        return fs::exists(KTRVLogger::errorLogPath()) ? readTextFile(KTRVLogger::errorLogPath()) : std::string();
    }

    TestDrive drive;
    HostServiceClientMac client;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedDeviceTypeQuery> m_deviceTypeQuerySeam;
    std::optional<ScopedDriveTypeQuery> m_driveTypeQuerySeam;
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
};

TEST_F(RefusedWriteTest, DeclaredLengthsAgainstWhatTheDriveHolds) {
    struct Case {
        const char* what;
        std::uint64_t statfsType;
        std::optional<std::string> onDevice;
        bool protectedDrive;
        std::uint64_t declared;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"FAT32, the largest file", DriveFileSystem::kMsdosSuperMagic, {}, false, kFat32Limit, false},
        {"FAT32, one byte more", DriveFileSystem::kMsdosSuperMagic, {}, false, kFat32Limit + 1, true},
        {"FAT32, a photo over 4 GiB", DriveFileSystem::kMsdosSuperMagic, {}, false, kPhotoOver4GiB, true},
        // The cipher's room counts on a protected drive.
        {"FAT32 protected, the largest file",
         DriveFileSystem::kMsdosSuperMagic,
         {},
         true,
         kFat32Limit - kCipherRoom,
         false},
        {"FAT32 protected, one byte more",
         DriveFileSystem::kMsdosSuperMagic,
         {},
         true,
         kFat32Limit - kCipherRoom + 1,
         true},
        {"FAT32 through FUSE", DriveFileSystem::kFuseSuperMagic, "vfat", false, kPhotoOver4GiB, true},
        {"exFAT", DriveFileSystem::kExfatSuperMagic, {}, false, kPhotoOver4GiB, false},
        {"exFAT through FUSE, protected", DriveFileSystem::kFuseSuperMagic, "exfat", true, kPhotoOver4GiB, false},
        {"ext4", 0xEF53, {}, false, 1ull << 40, false},
        {"FAT32, an empty body", DriveFileSystem::kMsdosSuperMagic, {}, false, 0, false},
    };
    long handle = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        _releasePluginChannel();
        HostServiceUsageParams::release();
        params()->setParams(drive.root, kCEK, c.protectedDrive, 1, drive.mount);
        params()->setRetryAttempts("3");
        injectFileSystem(c.statfsType, c.onDevice);
        client.connect();
        const std::string name = "photo-" + std::to_string(++handle) + ".jpg";
        std::string result, status, error;
        client.openFile(name, handle, result, status, error);
        ASSERT_EQ(status, "SUC") << error;
        const std::string logBefore = errorLog();

        client.checkFileLength(handle, c.declared, result, status, error);
        EXPECT_EQ(status, c.refused ? "EXP" : "SUC") << error;
        EXPECT_EQ(recordedError().first, c.refused ? 156 : 0) << recordedError().second;
        EXPECT_EQ(error.rfind("156_", 0) == 0, c.refused) << error;
        EXPECT_FALSE(params()->isBackupStopped()) << "the item fails alone";
        const std::string logged = errorLog().substr(logBefore.size());
        EXPECT_EQ(logged.find("Backup Info 156 : The file is too large for the file system of the drive.") !=
                      std::string::npos,
                  c.refused)
            << logged;
        // Nothing is written either way; a file that fits takes its bytes.
        const std::string chunk = "first bytes";
        client.writeFileV2(static_cast<int>(handle), chunk.data(), static_cast<int>(chunk.size()), false, result,
                           status, error);
        EXPECT_EQ(status, "SUC") << error;
        client.deleteFile(handle, result, status, error);
    }
}

// A loopback HTTPS server whose "/big" answer declares more than 4 GiB and
// sends it until the client goes away (at most OversizedBodies::kCap), and
// whose "/small" answer is whole.
class BigAnswerServer {
public:
    BigAnswerServer() {
        makeTestCertificates(m_certs.path(), "Refused Write Test CA");
        m_bodies.declare("big", kPhotoOver4GiB);
        m_server = std::make_unique<LoopbackHttpsServer>(
            m_certs / "server.key", m_certs / "server.pem",
            [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                std::string ignored;
                Poco::StreamCopier::copyToString(request.stream(), ignored);
                if (request.getURI() == "/big") {
                    m_bodies.send("big", response, "image/jpeg", "\xFF\xD8\xFF\xE0 a large photo");
                    m_bigDone = true;
                    return;
                }
                response.setContentType("text/plain");
                response.sendBuffer("ok", 2);
            });
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_server->port()) + path;
    }
    fs::path caFile() const { return m_certs / "ca.pem"; }
    // Waits (polling, a few seconds at most) until the big answer's handler
    // let go, and answers the body bytes it got out.
    std::uint64_t bigBytesSent() const {
        for (int i = 0; i < 1000 && !m_bigDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(m_bigDone) << "the server still sends the big body";
        return m_bodies.sent("big");
    }

private:
    TempDir m_certs;
    OversizedBodies m_bodies;
    std::atomic<bool> m_bigDone{false};
    std::unique_ptr<LoopbackHttpsServer> m_server;
};

TEST_F(RefusedWriteTest, ABodyDeclaredTooLargeIsNeverReadAndItsConnectionIsDropped) {
    injectFileSystem(DriveFileSystem::kMsdosSuperMagic);
    client.connect();
    std::string result, status, error;
    client.openFile("large.jpg", 50, result, status, error);
    ASSERT_EQ(status, "SUC") << error;

    BigAnswerServer server;
    HttpConnections::Settings settings;
    settings.caFile = server.caFile().string();
    settings.timeout = Poco::Timespan(20, 0);
    HttpConnections connections(settings);
    HttpConnections::Run run(connections);
    const auto get = [&](const std::string& path, const HttpConnections::BodyReader& read) {
        const Poco::URI uri(server.url(path));
        Poco::Net::HTTPRequest request = HttpConnections::getRequest(uri);
        return connections.exchange(uri, request, {}, read);
    };
    const auto readAll = [](const Poco::Net::HTTPResponse&, std::istream& body) {
        HttpConnections::readBounded(body, 1024);
    };
    ASSERT_EQ(get("/small", readAll), 200);
    ASSERT_EQ(connections.connectsMade(), 1u);

    // The reader a download loop runs: the refusal comes before any byte.
    std::size_t read = 0;
    EXPECT_THROW(get("/big",
                     [&](const Poco::Net::HTTPResponse& response, std::istream& body) {
                         Kelvoda_Plugin_Core::refuseDeclaredLength(client, 50, response);
                         char buffer[8192];
                         while (body.read(buffer, sizeof buffer) || body.gcount() > 0)
                             read += static_cast<std::size_t>(body.gcount());
                     }),
                 RefusedWrite);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(recordedError().first, 156) << recordedError().second;
    EXPECT_EQ(fs::file_size(drive.at("large.jpg")), 0u);
    // The server could get out what the connection's buffers hold, no more:
    // nobody read the body.
    EXPECT_LT(server.bigBytesSent(), OversizedBodies::kCap);

    // The connection went with the refusal: the next request has a new one.
    ASSERT_EQ(get("/small", readAll), 200);
    EXPECT_EQ(connections.connectsMade(), 2u);
}

TEST_F(RefusedWriteTest, TheExceptionHandlerLeavesARefusedWriteAsTheChannelRecordedIt) {
    int probes = 0;
    m_networkProbeSeam.emplace([&probes] {
        ++probes;
        return false;  // no internet behind the check, as in a loopback run
    });
    const int last = params()->getRetryAttempts();
    params()->setErrorDetails(156, "156_The file is too large for the file system of the drive.");
    ExceptionHandlerMac("Picasa").handleException(RefusedWrite("156_The file is too large"), "download()", last);
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(recordedError().first, 156);
    EXPECT_FALSE(params()->isBackupStopped()) << "the item fails alone";

    // Any other failure is recorded and checked against the network.
    ExceptionHandlerMac("Picasa").handleException(Poco::IOException("cut"), "download()", last);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(recordedError().first, 357);
}

}  // namespace
