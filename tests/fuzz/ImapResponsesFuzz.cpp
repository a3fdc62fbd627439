// The IMAP client's reading of what a server sends: the greeting, literals,
// and the LIST, SELECT and FETCH answers. The input is the whole server side
// of one conversation, sent over a loopback TLS connection (test CA made at
// start-up) to a client that connects, signs in, lists, selects, fetches
// headers and fetches one message. Every listed name that was decoded is
// UTF-8, a fetched message is a literal's bytes as sent (or a quoted
// string's), and no error text holds the password.
//
// Input: the server's bytes, after its greeting.
#include "FuzzSupport.h"

#include "ImapClient.h"
#include "LoopbackTls.h"
#include "TextEncoding.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const std::string kPassword = "Pa55-w0rd-kept";

// A one-connection-at-a-time server that sends the current script, then
// drains what the client sends until it closes or goes quiet.
class ScriptServer {
public:
    ScriptServer() {
        const auto dir = fuzzScratch() / "imap-tls";
        std::filesystem::create_directories(dir);
        makeTestCertificates(dir, "IMAP Fuzz Test CA");
        m_caFile = (dir / "ca.pem").string();
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::SERVER_USE, (dir / "server.key").string(),
                                   (dir / "server.pem").string(), "", Poco::Net::Context::VERIFY_NONE, 9, false,
                                   "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        m_socket = std::make_unique<Poco::Net::SecureServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 0), 8,
                                                                    context);
        m_port = m_socket->address().port();
        m_thread = std::thread([this] { serve(); });
        m_thread.detach();
    }
    std::uint16_t port() const { return m_port; }
    const std::string& caFile() const { return m_caFile; }
    void setScript(std::string script) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script = std::move(script);
    }
    // Waits until the connection of the current script is closed.
    void waitIdle() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_busy; });
    }
    void markBusy() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = true;
    }

private:
    void serve() {
        while (true) {
            try {
                Poco::Net::StreamSocket plain = m_socket->acceptConnection();
                Poco::Net::SecureStreamSocket peer(plain);
                std::string script;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    script = m_script;
                }
                try {
                    std::size_t sent = 0;
                    while (sent < script.size()) {
                        const int n = peer.sendBytes(script.data() + sent, static_cast<int>(script.size() - sent));
                        if (n <= 0) break;
                        sent += static_cast<std::size_t>(n);
                    }
                    char chunk[4096];
                    while (peer.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ)) {
                        if (peer.receiveBytes(chunk, sizeof chunk) <= 0) break;
                    }
                } catch (const Poco::Exception&) {
                    // The client went away: the conversation is over.
                }
                try {
                    peer.close();
                } catch (const Poco::Exception&) {
                }
            } catch (const Poco::Exception&) {
                // A refused handshake: wait for the next client.
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = false;
            m_idle.notify_all();
        }
    }

    std::unique_ptr<Poco::Net::SecureServerSocket> m_socket;
    std::uint16_t m_port = 0;
    std::string m_caFile;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::string m_script;
    bool m_busy = false;
};

ScriptServer& server() {
    static ScriptServer* instance = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return new ScriptServer();
    }();
    return *instance;
}

void checkError(const ImapClient& client, const std::string& script) {
    if (script.find(kPassword) != std::string::npos) return;  // the server's own text may hold it
    FUZZ_CHECK(client.lastErrorText().find(kPassword) == std::string::npos,
               "an error text holds the password: " + client.lastErrorText());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScriptServer& tls = server();
    const std::string script = "* OK IMAP4rev1 ready\r\n" + fuzzText(data, size);
    // Past the script, a literal no client takes ends the conversation at
    // once (unless the script left the client inside a literal: then the
    // server's silence ends it).
    tls.setScript(script + "\r\n* {99999999999}\r\n");
    tls.markBusy();

    ImapClient::Settings settings;
    settings.host = "127.0.0.1";
    settings.port = tls.port();
    settings.caFile = tls.caFile();
    settings.connectTimeout = std::chrono::milliseconds(5000);
    settings.readTimeout = std::chrono::milliseconds(5000);
    ImapClient client(settings);
    if (client.connect()) {
        client.login("fuzz@example.com", kPassword);
        checkError(client, script);
        if (const auto names = client.listMailboxes()) {
            for (const std::string& name : *names) {
                FUZZ_CHECK(script.find(name) != std::string::npos || TextEncoding::isValidUtf8(name),
                           "a decoded mailbox name is not UTF-8: " + name);
            }
        }
        checkError(client, script);
        client.selectMailbox("INBOX");
        client.fetchSequenceHeaders(1, 5);
        if (const auto message = client.fetchSingle(7)) {
            FUZZ_CHECK(message->empty() || script.find(*message) != std::string::npos ||
                           script.find("BODY[] \"") != std::string::npos,
                       "a message the server never sent");
        }
        checkError(client, script);
        client.disconnect();
    }
    checkError(client, script);
    tls.waitIdle();
    return 0;
}
