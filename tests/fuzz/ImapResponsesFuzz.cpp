// The IMAP client's reading of what a server sends: the greeting, literals,
// and the LIST, SELECT and FETCH answers. The input is the whole server side
// of one conversation, sent over a loopback TLS connection (test CA made at
// start-up) to a client that connects, signs in, lists, selects, fetches
// headers and fetches one message. Every listed name that was decoded (and
// every line of the script read as a modified UTF-7 name) is UTF-8, a
// fetched message is a literal's bytes as sent (or a quoted string's), and
// no error text holds the password.
//
// Input: the server's bytes, after its greeting.
#include "FuzzSupport.h"

#include "LoopbackTls.h"
#include "platform/ImapClient.h"
#include "platform/TextEncoding.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

const std::string kPassword = "Pa55-w0rd-kept";

// A one-connection-at-a-time server that sends the current script and then
// ends its side of the TLS session (close_notify), so the client reads the
// end of the conversation at once instead of waiting for a silence; it then
// reads what the client still sends until the client closes, so nothing the
// client has not read is ever cut off by a reset. Plain OpenSSL, as Poco's
// shutdown would also shut the TCP connection for reading.
class ScriptServer {
public:
    ScriptServer() {
        const auto dir = fuzzScratch() / "imap-tls";
        std::filesystem::create_directories(dir);
        makeTestCertificates(dir, "IMAP Fuzz Test CA");
        m_caFile = (dir / "ca.pem").string();
        m_context = SSL_CTX_new(TLS_server_method());
        if (!m_context || SSL_CTX_use_certificate_chain_file(m_context, (dir / "server.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_context, (dir / "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the test certificate does not load");
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback port");
        m_port = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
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
            const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            std::string script;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                script = m_script;
            }
            // The client sends one command after another while the server,
            // its script sent, has nothing to answer with: a delayed
            // acknowledgement would hold each next command back by 40 ms
            // (Nagle on the client's side). Acknowledge at once instead.
            const int on = 1;
            ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(peer, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            SSL* ssl = SSL_new(m_context);
            SSL_set_fd(ssl, peer);
            // A refused handshake is a conversation that ends at once.
            if (SSL_accept(ssl) == 1) {
                std::size_t sent = 0;
                while (sent < script.size()) {
                    const int n = SSL_write(ssl, script.data() + sent, static_cast<int>(script.size() - sent));
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
                SSL_shutdown(ssl);
                char chunk[4096];
                do {
                    // Quick acknowledgement is not kept by the system: renewed.
                    ::setsockopt(peer, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
                } while (SSL_read(ssl, chunk, sizeof chunk) > 0);
            }
            SSL_free(ssl);
            ::close(peer);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = false;
            m_idle.notify_all();
        }
    }

    SSL_CTX* m_context = nullptr;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::string m_caFile;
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

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c > 0x7f) return false;
    return true;
}

// The decoder on its own: whatever ASCII a server's line holds, what it
// decodes to is UTF-8.
void checkDecoder(const std::string& script) {
    std::size_t start = 0;
    for (int lines = 0; start < script.size() && lines < 64; ++lines) {
        std::size_t end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        const std::string line = script.substr(start, end - start);
        if (isAscii(line)) {
            const std::string decoded = ImapClient::decodeMailboxName(line);
            FUZZ_CHECK(TextEncoding::isValidUtf8(decoded), "'" + line + "' decodes to text that is not UTF-8");
        }
        start = end + 1;
    }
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
    checkDecoder(script);
    // The server's close_notify after the script ends the conversation.
    tls.setScript(script);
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
            // A name the server sent with bytes outside ASCII is no modified
            // UTF-7 and comes back as sent (unescaped, so not always a piece
            // of the script); only from an ASCII script is every byte above
            // 0x7f the decoder's, which must make UTF-8.
            if (isAscii(script)) {
                for (const std::string& name : *names)
                    FUZZ_CHECK(TextEncoding::isValidUtf8(name), "a decoded mailbox name is not UTF-8: " + name);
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
