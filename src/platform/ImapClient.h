#pragma once

#include <Poco/Net/SecureStreamSocket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A small IMAP4rev1 client (RFC 3501) over TLS from the first byte.
//
// The peer is verified like every other TLS client of the application
// (TlsClient): its chain against the configured CA file or the system's
// authorities, and its certificate against the host name it was asked for.
//
// Every operation answers success or failure and never throws; a failure
// leaves a text in lastErrorText(), which callers search for these phrases:
// - "failReason: 2": the host was not found or refused the connection;
// - "failReason: 7": a time-out (connect or read);
// - "Error sending on socket" ("Failed to send Login command" for LOGIN): a
//   command could not be sent, the connection being closed or broken;
// - "Failed to receive data on the TCP socket": a read failed or the server
//   closed the connection;
// - otherwise the server's own NO or BAD text, verbatim.
// A refused certificate carries none of the phrases above. No error text
// holds the LOGIN command or the password.
//
// Mailbox names cross this class as UTF-8; on the wire they are modified
// UTF-7. Message bytes are returned exactly as the server sent them.
class ImapClient {
public:
    struct Settings {
        std::string host;
        std::uint16_t port = 993;
        // PEM file of the authorities to trust; empty: the system's.
        std::string caFile;
        std::chrono::milliseconds connectTimeout{30000};
        std::chrono::milliseconds readTimeout{60000};
    };

    // The header of one message of a FETCH, with the message's UID and the
    // server's INTERNALDATE text ("17-Jul-1996 02:44:25 -0700"; empty when
    // the server gave none).
    struct Header {
        std::uint32_t sequence = 0;
        std::uint32_t uid = 0;
        std::string text;
        std::string internalDate;
    };

    explicit ImapClient(Settings settings);
    ~ImapClient();
    ImapClient(const ImapClient&) = delete;
    ImapClient& operator=(const ImapClient&) = delete;

    // Opens the connection and reads the greeting.
    bool connect();
    bool isConnected() const { return m_socket != nullptr; }
    bool login(const std::string& user, const std::string& password);
    // LIST "" "*": every mailbox name in the server's order; none on failure.
    std::optional<std::vector<std::string>> listMailboxes();
    // SELECT; numMessages() then gives its EXISTS count and uidValidity() its
    // UIDVALIDITY (0 when the server gave none).
    bool selectMailbox(const std::string& name);
    std::uint32_t numMessages() const { return m_exists; }
    std::uint32_t uidValidity() const { return m_uidValidity; }
    // FETCH first:last (UID INTERNALDATE BODY.PEEK[HEADER]) for up to count messages from
    // the sequence number first on; none on failure.
    std::optional<std::vector<Header>> fetchSequenceHeaders(std::uint32_t first, std::uint32_t count);
    // UID FETCH uid BODY.PEEK[]: the whole message; none on failure or when
    // the server has no such message.
    std::optional<std::string> fetchSingle(std::uint32_t uid);
    // Takes one message's bytes as its answer arrives; false abandons the
    // fetch. The bytes may be moved from.
    using BodySink = std::function<bool(std::uint32_t uid, std::string& body)>;
    // UID FETCH set BODY.PEEK[] in one command for the messages of uids: each
    // message goes to sink as it arrives, one held in memory at a time, in the
    // server's order; one the server does not send is not named. True when
    // the server answered OK. False on a NO or BAD (its text, the messages it
    // sent handed on), a broken connection, or when sink abandoned the fetch:
    // the connection is then closed, since the rest of the answer would have
    // to be read first. An exception from sink passes on, the connection
    // closed likewise.
    bool fetchBodies(const std::vector<std::uint32_t>& uids, const BodySink& sink);
    // LOGOUT when connected, then closes the connection.
    void disconnect();

    const std::string& lastErrorText() const { return m_lastError; }

    // Modified UTF-7 of a UTF-8 mailbox name and back (RFC 3501, 5.1.3).
    // decode gives the text unchanged when it is not valid modified UTF-7,
    // and always well-formed UTF-8: a stray 8-bit byte is read as Latin-1.
    // selectMailbox takes a listed name by the server's own form of it.
    static std::string encodeMailboxName(const std::string& utf8);
    static std::string decodeMailboxName(const std::string& utf7);

    // One response of the server: its text with each literal replaced by
    // "{n}" and the literals in order.
    struct Response {
        std::string text;
        std::vector<std::string> literals;
    };

private:
    enum class Outcome { Ok, No, Failed };
    // Sends one tagged command made of parts; a part marked as a string is
    // sent as a quoted string or a literal, as its content needs.
    struct Part {
        std::string text;
        bool isString = false;
    };
    // Without onUntagged the untagged responses are gathered in untagged;
    // with it each is handed on as it arrives, and a false from it abandons
    // the command (the connection closed).
    using ResponseSink = std::function<bool(Response&)>;
    Outcome command(const std::vector<Part>& parts, std::vector<Response>& untagged, const char* sendFailure,
                    const ResponseSink& onUntagged = {});
    bool readResponse(Response& response);
    bool readLine(std::string& line);
    bool readBytes(std::size_t count, std::string& bytes);
    bool sendAll(const std::string& bytes);
    void failRead(const std::string& detail, bool timedOut);
    void closeSocket();
    Outcome fetch(const std::string& commandText, std::vector<Response>& untagged);

    Settings m_settings;
    std::unique_ptr<Poco::Net::SecureStreamSocket> m_socket;
    std::string m_buffer;
    std::size_t m_bufferPos = 0;
    std::string m_lastError;
    std::uint32_t m_exists = 0;
    std::uint32_t m_uidValidity = 0;
    // Names listed whose wire form is not their encoding, by their text.
    std::map<std::string, std::string> m_wireNames;
    unsigned m_tag = 0;
};
