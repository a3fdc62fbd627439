// The one download rule of the plug-ins, on a temp drive with the real
// channel and device file service, against a loopback HTTPS server that
// answers as services do: whole, chunked, empty, cut short, stalled, too large
// for the drive, over a bound; with the user's stop and the drive's going
// landing in the middle of a body. And which failed attempts are made again.
#include "plugincore/ChannelDownload.h"

#include "common/DriveFileSystem.h"
#include "CommonSeams.h"
#include "LoopbackTls.h"
#include "PluginChannelServerTestDrive.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/HttpConnections.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "TempDir.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Kelvoda_Plugin_Core {
// Outcomes by name in the failure messages.
void PrintTo(ChannelDownload::Outcome outcome, std::ostream* out) {
    // The value of the outcome is the index, so the names must stand in the order of the
    // enumeration, and a new outcome needs its name here too. The function lives in the namespace
    // of ChannelDownload because that is where gtest looks for it.
    static const char* const names[] = {"Stored", "Failed", "Refused", "Stopped"};
    *out << names[static_cast<int>(outcome)];
}
}  // namespace Kelvoda_Plugin_Core

using Kelvoda_Plugin_Core::ChannelDownload;
using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceClientMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::HttpConnections;
using Outcome = ChannelDownload::Outcome;
using namespace channel_test;
namespace fs = std::filesystem;

namespace {

// The expected counts rest on the download handing bodies to the channel in pieces of this size:
// 20000 bytes go as 8192, 8192 and 3616.
constexpr std::size_t kChunk = 8192;
// One MiB past 4 GiB, where the largest file FAT32 can hold is 4 GiB less one byte. The size is
// declared in a header and not sent.
constexpr std::uint64_t kOver4GiB = (4ull << 30) + (1ull << 20);

// Asks for the instance at every use, because freshDrive() releases the record between rows and a
// pointer kept from before would be out of date.
HostServiceUsageParams* params() { return HostServiceUsageParams::getInstance(); }

// The code last recorded for the run; rows that expect nothing to be recorded compare it with 0,
// which a fresh record gives.
int recordedCode() {
    int code = 0;
    std::string text;
    params()->getErrorDetails(code, text);
    return code;
}

std::string recordedText() {
    int code = 0;
    std::string text;
    params()->getErrorDetails(code, text);
    return text;
}

// The body a service sends: bytes that start like a PNG image.
std::string bodyOf(std::size_t size) {
    // After the eight signature bytes each letter follows from its position, so position 8 holds
    // 'i'. The alphabet does not fit evenly into a chunk (8192 = 315 * 26 + 2), so a chunk lost or
    // written twice shifts the letters and fails the comparison of the stored file.
    std::string body = "\x89PNG\r\n\x1a\n";
    while (body.size() < size) body += static_cast<char>('a' + body.size() % 26);
    // Sizes below eight cut the signature itself; 0 gives an empty body.
    body.resize(size);
    return body;
}

// Polls (bounded) until the condition holds; answers whether it did.
bool eventually(const std::function<bool()>& condition) {
    // The 5000 waits of at least 1 ms make five seconds or more. That must stay longer than the
    // client's read time-out of one second, or a stalled answer would end by itself before the
    // client gives up on it.
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

// What the server does in the middle of a body, once the client has written
// its first chunk.
enum class Midway { Nothing, UserStops, DriveGoes };

// How the server answers the row's request.
struct Answer {
    std::size_t bytes = 0;                  // body bytes sent
    std::optional<std::uint64_t> declared;  // Content-Length; none: chunked
    bool stall = false;                     // after the bytes, no more until the client goes
    Midway midway = Midway::Nothing;        // after the first chunk
};

// The server, its certificates and the client's connections last for a whole test, while
// freshDrive() renews the drive, the channel and the record for each row. The server's handler
// runs on a thread of its own and reads m_answer, m_release and m_drive, so a row sets these
// before it makes its request.
class ChannelDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Several rows make the client drop the connection while the server still writes. Such a
        // write can raise SIGPIPE, which by default ends the whole test process; ignored, it
        // becomes an error of that one write.
        std::signal(SIGPIPE, SIG_IGN);
        // The certificates come first: the server loads its key and certificate from these files,
        // and the client is given the CA from the same folder.
        makeTestCertificates(m_certs.path(), "Channel Download Test CA");
        m_server = std::make_unique<LoopbackHttpsServer>(
            m_certs / "server.key", m_certs / "server.pem",
            [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                std::string ignored;
                // Takes the request's body off the connection, so that no leftover bytes stand
                // before the next request on a connection that is kept.
                Poco::StreamCopier::copyToString(request.stream(), ignored);
                // The path picks the answer: /missing fails with a 404, /small is the short
                // request connectionKept() makes, and any other path gets what the row put in
                // m_answer.
                if (request.getURI() == "/missing") {
                    response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
                    response.sendBuffer("no", 2);
                    return;
                }
                if (request.getURI() == "/small") {
                    response.setContentType("text/plain");
                    response.sendBuffer("ok", 2);
                    return;
                }
                serve(response);
            });
        HttpConnections::Settings settings;
        settings.caFile = (m_certs / "ca.pem").string();
        // A stalled answer fails its read after this long.
        settings.timeout = Poco::Timespan(1, 0);
        m_connections = std::make_unique<HttpConnections>(settings);
        m_run = std::make_unique<HttpConnections::Run>(*m_connections);
        // Answers that the network is up, so that a failed download is put down to its item and
        // not to the network, and counts how often it was asked.
        m_networkProbeSeam.emplace([this] {
            ++m_probes;
            return true;
        });
    }
    // The order matters. Raising m_release first lets a handler that still waits in serve()
    // return. The server goes before the channel, the record and the fixture's members, because
    // its handler uses them through this. The run goes before the connections it was made on,
    // which are left to the fixture's end.
    void TearDown() override {
        m_release = true;
        m_run.reset();
        m_server.reset();
        _releasePluginChannel();
        HostServiceUsageParams::release();
        m_driveTypeQuerySeam.reset();
        m_deviceTypeQuerySeam.reset();
        m_networkProbeSeam.reset();
    }

    // A fresh drive, channel and record for a row; with fat32, the drive's
    // file system reads as FAT32.
    void freshDrive(bool fat32 = false) {
        // Cleared for every row, or the row after a FAT32 one would still see a FAT32 drive.
        m_driveTypeQuerySeam.reset();
        if (fat32)
            m_driveTypeQuerySeam.emplace(
                [](const std::string&) { return std::optional<std::uint64_t>(DriveFileSystem::kMsdosSuperMagic); });
        // The old channel and record are let go before the new drive is made, so nothing counted
        // or recorded in one row reaches the next: total size, error details and the stop flags
        // all start anew.
        _releasePluginChannel();
        HostServiceUsageParams::release();
        m_drive = std::make_unique<TestDrive>();
        params()->setParams(m_drive->root, kCEK, false, 1, m_drive->mount);
        params()->setCulture("en-US");
        // The limit that OnlyAFailedAttemptIsMadeAgain counts on: three attempts in all, the first
        // one included.
        params()->setRetryAttempts("3");
        // Comes last, when the record already names the new drive's root and mount.
        m_client.connect();
    }

    // Sends the answer the row describes, in up to two writes with the midway event between them.
    // A row with a midway event needs at least kChunk body bytes: the first write takes that many
    // without looking, and the size of the second is what remains after them.
    void serve(Poco::Net::HTTPServerResponse& response) {
        const Answer answer = m_answer;
        const std::string body = bodyOf(answer.bytes);
        response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
        response.setContentType("image/png");
        if (answer.declared) {
            response.setContentLength64(*answer.declared);
            // An answer cut short ends with its connection, as a server's does.
            if (*answer.declared != answer.bytes) response.setKeepAlive(false);
        } else {
            // Without a declared length the end of the body is marked by the last chunk of the
            // encoding, which lets the connection be used again.
            response.setChunkedTransferEncoding(true);
        }
        std::ostream& out = response.send();
        std::size_t sent = 0;
        if (answer.midway != Midway::Nothing) {
            out.write(body.data(), static_cast<std::streamsize>(kChunk)).flush();
            sent = kChunk;
            // Once the client has written its first chunk, and before it
            // reads the next one.
            eventually([] { return params()->getTotalSize() >= static_cast<double>(kChunk); });
            if (answer.midway == Midway::UserStops) {
                // The stop is set on the record directly, while the client waits for its next
                // bytes, so the download has to notice it between two chunks.
                params()->setBackupState(true);
                params()->setManuallyStopped(true);
            } else {
                // The error code form is used because an exception here would be thrown on the
                // server's thread and not in the test.
                std::error_code ec;
                fs::remove_all(m_drive->mount, ec);
            }
        }
        // Sends the whole body when nothing went before, otherwise what follows the first chunk.
        // After a stop or a lost drive the client may already be gone, and the write then fails.
        out.write(body.data() + sent, static_cast<std::streamsize>(body.size() - sent)).flush();
        // Staying in the handler keeps the answer unfinished and its connection open. Returning
        // would end the body, and the client would see a short answer instead of a stall.
        if (answer.stall) eventually([this] { return m_release.load(); });
    }

    // One attempt at /item as a plug-in makes it: open, exchange with the
    // helper's body reader, close; the half-written file goes on any other
    // outcome.
    Outcome attempt(const ChannelDownload::Options& options, std::string address = {}) {
        if (address.empty()) address = url("/item");
        // A new number for each attempt, so a handle left open by an earlier row cannot be
        // mistaken for this one.
        const long handle = ++m_handle;
        std::string result, status, error;
        m_client.openFile("item.png", handle, result, status, error);
        // A file that could not be opened ends the attempt before any request goes out.
        if (status != "SUC") return Outcome::Refused;
        const ChannelDownload download(m_client, options);
        bool whole = false;
        try {
            const Poco::URI uri(address);
            Poco::Net::HTTPRequest request = HttpConnections::getRequest(uri);
            m_connections->exchange(uri, request, {}, [&](const Poco::Net::HTTPResponse& response, std::istream& in) {
                // Any status but OK throws here, before a byte is written, and is handled below
                // like a broken transfer.
                ChannelDownload::requireOk(response);
                whole = download.writeBody(handle, response, in);
            });
        } catch (const Poco::Exception& e) {
            // The half-written file is deleted whatever the cause. The answer of the call is not
            // looked at, since the drive itself may be gone.
            m_client.deleteFile(handle, result, status, error);
            // The helper turns the exception into the outcome. The rows where the channel refuses
            // a write, as on a FAT32 drive or one that has gone, also come this way and give
            // Refused: a body that merely reports itself as not whole gives Stopped below.
            return ChannelDownload::failed(e, m_handler, ChannelDownload::failureText("Photo \"item.png\"", address, e),
                                           params()->getRetryAttempts());
        }
        if (!whole) {
            m_client.deleteFile(handle, result, status, error);
            return Outcome::Stopped;
        }
        // The file counts as stored once its close succeeds too; a close that fails makes the
        // attempt Failed although every byte was written.
        m_client.closeFile(handle, "", 0, result, status, error);
        return status == "SUC" ? Outcome::Stored : Outcome::Failed;
    }

    // Whether the connection of the last answer served the next request.
    bool connectionKept() {
        // Compares the number of connections made before and after a small request: the same
        // number means that an existing connection served it. A body left partly unread cannot
        // give its connection back, so the next request has to make a new one.
        const std::size_t before = m_connections->connectsMade();
        const Poco::URI uri(url("/small"));
        Poco::Net::HTTPRequest request = HttpConnections::getRequest(uri);
        m_connections->exchange(uri, request, {}, [](const Poco::Net::HTTPResponse& response, std::istream& in) {
            HttpConnections::readBounded(response, in, 1024);
        });
        return m_connections->connectsMade() == before;
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_server->port()) + path;
    }

    TempDir m_certs;
    std::unique_ptr<LoopbackHttpsServer> m_server;
    std::unique_ptr<HttpConnections> m_connections;
    std::unique_ptr<HttpConnections::Run> m_run;
    std::unique_ptr<TestDrive> m_drive;
    HostServiceClientMac m_client;
    ExceptionHandlerMac m_handler{"Test"};
    Answer m_answer;
    // Atomic because the test's thread sets it while a handler on the server's thread waits for
    // it.
    std::atomic<bool> m_release{false};
    std::atomic<int> m_probes{0};
    // Counted up before use, so the first attempt has handle 701.
    long m_handle = 700;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedDeviceTypeQuery> m_deviceTypeQuerySeam;
    std::optional<ScopedDriveTypeQuery> m_driveTypeQuerySeam;
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
};

// Each row runs one attempt on a fresh drive and checks all its traces: the outcome, the recorded
// code and text, the network checks, the bytes the channel took, the file on the drive and whether
// the connection could be used again.
TEST_F(ChannelDownloadTest, OneRuleForEveryBody) {
    struct Case {
        const char* what;
        Answer answer;
        std::uint64_t bound;  // 0: none
        bool fat32;
        Outcome outcome;
        int code;             // recorded for the item
        std::size_t stored;   // bytes in the stored file (when Stored)
        // Tells when the attempt ended, which the outcome alone does not. A declared length over
        // the bound or too large for the drive is refused with 0 bytes written; the same excess in
        // a chunked body shows only while reading, after two chunks (16384).
        std::size_t written;  // bytes the channel took before the end
        bool kept;            // the connection served the next request
        std::string text;     // what the recorded text says (after the item and its host)
    };
    const std::size_t n = 20000;  // three chunks, the last one short
    const std::string item = "Photo \"item.png\" from 127.0.0.1:";
    // A body that ends early still hands over its short last piece, so 10000 bytes sent are 10000
    // written. One that stalls does not: the 1808 bytes after the first chunk wait for a chunk
    // that never fills, and 8192 are written. With 4096 bytes sent before the stall nothing is
    // written at all.
    const std::vector<Case> cases = {
        {"whole, declared", {n, n}, 0, false, Outcome::Stored, 0, n, n, true, ""},
        {"whole, chunked", {n, std::nullopt}, 0, false, Outcome::Stored, 0, n, n, true, ""},
        {"whole, at the bound", {n, n}, n, false, Outcome::Stored, 0, n, n, true, ""},
        {"empty", {0, 0}, 0, false, Outcome::Stored, 0, 0, 0, true, ""},
        {"cut short of its declared length",
         {n / 2, n},
         0,
         false,
         Outcome::Failed,
         502,
         0,
         n / 2,
         false,
         "The answer ended after 10000 of its 20000 bytes"},
        // The channel took the first chunk; the text counts every byte that
        // came before the time-out.
        {"chunked, stalled part-way",
         {n / 2, std::nullopt, true},
         0,
         false,
         Outcome::Failed,
         502,
         0,
         kChunk,
         false,
         "The answer failed after 10000 bytes of its body (no length declared): Timeout"},
        {"declared, stalled within the first chunk",
         {kChunk / 2, n, true},
         0,
         false,
         Outcome::Failed,
         502,
         0,
         0,
         false,
         "The answer failed after 4096 of its 20000 bytes: Timeout"},
        {"declared over the bound",
         {n, n},
         16384,
         false,
         Outcome::Failed,
         502,
         0,
         0,
         false,
         "more than 16384 bytes (20000)"},
        {"chunked over the bound",
         {n, std::nullopt},
         16384,
         false,
         Outcome::Failed,
         502,
         0,
         16384,
         false,
         "more than 16384 bytes (20000)"},
        {"declared too large for FAT32", {1 << 20, kOver4GiB}, 0, true, Outcome::Refused, 156, 0, 0, false, ""},
        {"the user stops mid-body",
         {n, n, false, Midway::UserStops},
         0,
         false,
         Outcome::Stopped,
         0,
         0,
         kChunk,
         false,
         ""},
        {"the drive goes mid-body",
         {n, n, false, Midway::DriveGoes},
         0,
         false,
         Outcome::Refused,
         153,
         0,
         kChunk,
         false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDrive(c.fat32);
        m_answer = c.answer;
        // The row before left this raised; without lowering it a stalling answer would end at
        // once.
        m_release = false;
        int firstChunks = 0;
        std::string firstBytes;
        ChannelDownload::Options options;
        options.maxBytes = c.bound;
        options.firstChunk = [&](const Poco::Buffer<char>& first) {
            ++firstChunks;
            // Takes eight bytes whatever the length of the body, so the buffer has to hold at
            // least that many. For the empty body they are expected to be zeros.
            firstBytes.assign(first.begin(), first.begin() + 8);
        };
        // The counter runs on through all rows, so a row is judged by the difference.
        const int probesBefore = m_probes;

        EXPECT_EQ(attempt(options), c.outcome);
        // Frees a handler that is still stalling, so that it does not hold on for the rest of its
        // five seconds.
        m_release = true;
        EXPECT_EQ(recordedCode(), c.code);
        if (c.outcome == Outcome::Failed) {
            // Found from position 0, so the text must begin with the item and its host; what
            // follows is searched anywhere in the text.
            EXPECT_EQ(recordedText().rfind(item + std::to_string(m_server->port()) + ": ", 0), 0u) << recordedText();
            EXPECT_NE(recordedText().find(c.text), std::string::npos) << recordedText();
        }
        // A refused write is recorded by the channel, without a network check.
        EXPECT_EQ(m_probes - probesBefore, c.outcome == Outcome::Failed ? 1 : 0);
        EXPECT_EQ(static_cast<std::size_t>(params()->getTotalSize()), c.written);
        if (c.outcome == Outcome::Stored) {
            EXPECT_EQ(readTextFile(m_drive->at("item.png")), bodyOf(c.stored));
            // Called once for a stored file, not once per chunk, and also for the empty body.
            EXPECT_EQ(firstChunks, 1);
            EXPECT_EQ(firstBytes, c.stored == 0 ? std::string(8, '\0') : bodyOf(8));
        } else {
            EXPECT_FALSE(fs::exists(m_drive->at("item.png"))) << "a half-written file stays";
        }
        // Comes after the other checks because it makes a request of its own.
        EXPECT_EQ(connectionKept(), c.kept);
    }
}

// A port on 127.0.0.1 where nothing listens: connections to it are refused.
Poco::UInt16 refusedPort() {
    // Port 0 lets the system choose a free port. Closing the socket leaves a number at which no
    // one listens.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const Poco::UInt16 port = socket.address().port();
    socket.close();
    return port;
}

// Tells a fault of one address from a fault of the network. While the network is up the failure
// belongs to the item and the backup goes on; when it is down the text no longer names the item
// and the backup is stopped.
TEST_F(ChannelDownloadTest, AnItemOnAHostThatCannotBeReachedIsThatItemsFailure) {
    struct Case {
        const char* what;
        std::string address;
        bool networkUp;
        int code;
        bool stops;
        std::string text;
    };
    // The names under .invalid in the rows are reserved and do not resolve anywhere, so no row
    // depends on an outside host.
    const std::string refused = "127.0.0.1:" + std::to_string(refusedPort());
    const std::vector<Case> cases = {
        {"a host that does not resolve", "https://media.example.invalid/p/1.png", true, 301, false,
         "Photo \"item.png\" from media.example.invalid: its host does not resolve"},
        {"a port that refuses", "https://" + refused + "/p/1.png", true, 353, false,
         "Photo \"item.png\" from " + refused + ": the connection was refused"},
        {"a plain address where only https goes", "http://media.example.invalid/p/1.png", true, 301, false,
         "Photo \"item.png\" from media.example.invalid: Net Exception: Unsupported address scheme"},
        {"a host that does not resolve, network down", "https://media.example.invalid/p/1.png", false, 357, true,
         "Either network is down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDrive();
        // Replaces the fixture's counting probe: emplace ends the old seam before it makes the new
        // one. The flag is copied into the closure, which outlives the loop's row.
        m_networkProbeSeam.emplace([up = c.networkUp] { return up; });
        EXPECT_EQ(attempt({}, c.address), Outcome::Failed);
        EXPECT_EQ(recordedCode(), c.code);
        EXPECT_EQ(recordedText().rfind(c.text, 0), 0u) << recordedText();
        EXPECT_EQ(params()->isBackupStopped(), c.stops);
        EXPECT_FALSE(fs::exists(m_drive->at("item.png"))) << "a half-written file stays";
    }
}

TEST_F(ChannelDownloadTest, AnAnswerThatIsNotTheBodySaysWhatCame) {
    freshDrive();
    EXPECT_EQ(attempt({}, url("/missing")), Outcome::Failed);
    EXPECT_EQ(recordedCode(), 502);
    // Compared as a whole, so the item, the host with its port, and the status line must all be
    // there, in this order.
    EXPECT_EQ(recordedText(), "Photo \"item.png\" from 127.0.0.1:" + std::to_string(m_server->port()) +
                                  ": NetworkException: The server answered 404 Not Found");
}

// Covers writeBytes(), which has no exchange around it: the test opens and closes the file itself,
// as attempt() does for a body from the server.
TEST_F(ChannelDownloadTest, BytesInMemoryGoInChunksUntilAStopOrARefusal) {
    struct Case {
        const char* what;
        std::size_t size;
        bool stopFirst;
        bool driveGone;
        Outcome outcome;
        std::size_t written;
    };
    const std::vector<Case> cases = {
        {"three chunks, the last one short", 20000, false, false, Outcome::Stored, 20000},
        {"exactly one chunk", kChunk, false, false, Outcome::Stored, kChunk},
        {"nothing", 0, false, false, Outcome::Stored, 0},
        {"stopped before", 20000, true, false, Outcome::Stopped, 0},
        {"the drive gone", 20000, false, true, Outcome::Refused, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDrive();
        const long handle = ++m_handle;
        std::string result, status, error;
        m_client.openFile("item.png", handle, result, status, error);
        ASSERT_EQ(status, "SUC");
        // Raised before the call, so the expected 0 bytes show that the stop is looked at before
        // the first chunk too.
        if (c.stopFirst) params()->setBackupState(true);
        if (c.driveGone) {
            std::error_code ec;
            // The drive goes after the file was opened, so the refusal comes from the write and
            // not from the open.
            fs::remove_all(m_drive->mount, ec);
        }
        const std::string bytes = bodyOf(c.size);
        EXPECT_EQ(ChannelDownload(m_client).writeBytes(handle, bytes), c.outcome);
        EXPECT_EQ(static_cast<std::size_t>(params()->getTotalSize()), c.written);
        // A file not stored stays open here; it goes when the next row, or TearDown, releases the
        // channel.
        if (c.outcome != Outcome::Stored) continue;
        m_client.closeFile(handle, "", 0, result, status, error);
        ASSERT_EQ(status, "SUC");
        EXPECT_EQ(readTextFile(m_drive->at("item.png")), bytes);
    }
}

// Runs the retry loop with scripted outcomes instead of downloads: a failure is tried again up to
// the limit, while Stored, Refused and Stopped end the loop at once.
TEST_F(ChannelDownloadTest, OnlyAFailedAttemptIsMadeAgain) {
    struct Case {
        const char* what;
        std::vector<Outcome> answers;  // of the attempts in turn (the last one repeats)
        int stopBeforeAttempt;         // the user stops before this attempt; 0 never
        Outcome outcome;
        int attempts;
    };
    const std::vector<Case> cases = {
        {"stored at once", {Outcome::Stored}, 0, Outcome::Stored, 1},
        {"stored on the third attempt", {Outcome::Failed, Outcome::Failed, Outcome::Stored}, 0, Outcome::Stored, 3},
        {"failed on every attempt", {Outcome::Failed}, 0, Outcome::Failed, 3},
        {"refused", {Outcome::Refused}, 0, Outcome::Refused, 1},
        {"refused after a failure", {Outcome::Failed, Outcome::Refused}, 0, Outcome::Refused, 2},
        {"stopped during the attempt", {Outcome::Stopped}, 0, Outcome::Stopped, 1},
        {"stopped before the first attempt", {Outcome::Failed}, 1, Outcome::Stopped, 0},
        {"stopped after a failure", {Outcome::Failed}, 2, Outcome::Stopped, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDrive();
        // A stop before the first attempt has to be set out here, since the attempt's own function
        // is then not called at all.
        if (c.stopBeforeAttempt == 1) params()->setBackupState(true);
        int made = 0;
        const Outcome outcome = ChannelDownload::attempts([&](int n) {
            // Attempts are numbered from 1.
            EXPECT_EQ(n, made + 1);
            ++made;
            // The count was just raised, so the first attempt takes entry 0. With {Failed,
            // Refused} the second takes entry 1; with {Failed} alone the third still takes entry
            // 0.
            const Outcome answer = c.answers[std::min<std::size_t>(made, c.answers.size()) - 1];
            // Sets the stop while the attempt before is ending. With 2, the first attempt still
            // answers Failed, and the loop must give Stopped instead of making the second.
            if (made + 1 == c.stopBeforeAttempt) params()->setBackupState(true);
            return answer;
        });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(made, c.attempts);
    }
}

}  // namespace
