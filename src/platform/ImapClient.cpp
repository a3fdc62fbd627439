/*
 * Talks IMAP over one blocking TLS socket: it logs in, lists and selects mailboxes, and fetches
 * headers and bodies. Public methods hand their text as parts to command, which sends them under a
 * fresh tag and reads responses through readResponse, readLine and readBytes until that tag
 * returns. They share the socket, the receive buffer with its read position, and m_lastError,
 * which describes the latest failure. A failed send or read closes the socket, so connect must
 * succeed again first, while a refusal by the server leaves it open. The expected order is
 * connect, login, selectMailbox, then the fetches. Mailbox names are UTF-8 for callers and
 * modified UTF-7 on the wire.
 */
#include "platform/ImapClient.h"

#include "platform/TextEncoding.h"
#include "platform/TlsClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/X509Certificate.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The largest literal accepted from the server; a bigger one ends the
// connection rather than exhausting memory.
constexpr std::size_t kMaxLiteral = 256u * 1024u * 1024u;

// These texts open m_lastError. login passes its own to command, so a failed send there can be
// told from one in a later command.
const char* const kSendFailure = "Error sending on socket";
const char* const kLoginSendFailure = "Failed to send Login command";
const char* const kReceiveFailure = "Failed to receive data on the TCP socket";

// Timespan counts microseconds: 1500 ms becomes 1500000.
Poco::Timespan toTimespan(std::chrono::milliseconds value) {
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(value.count()) * 1000);
}

// Only the text is folded, so word must be given in upper case; a lower-case letter in it would
// never match. Folding covers ASCII alone and does not depend on the locale. A text too short for
// the word gives false.
bool startsWithNoCase(const std::string& text, std::size_t at, const std::string& word) {
    if (text.size() < at + word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

// A number at position pos; advances pos past it. False when there is none.
bool readNumber(const std::string& text, std::size_t& pos, std::uint64_t& value) {
    const std::size_t start = pos;
    value = 0;
    // Nineteen digits always fit in 64 bits, so the value cannot overflow; further digits are left
    // unread at pos.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 19) {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        ++pos;
    }
    return pos > start;
}

// A quoted string starting at pos (at the opening quote); advances past it.
bool readQuoted(const std::string& text, std::size_t& pos, std::string& value) {
    // Without a closing quote the result is false, with pos at the end of the text and value
    // holding what was gathered so far.
    if (pos >= text.size() || text[pos] != '"') return false;
    value.clear();
    for (++pos; pos < text.size(); ++pos) {
        // A backslash makes the next character plain content, so "a\"b" reads as a"b and the inner
        // quote does not end the string.
        if (text[pos] == '\\' && pos + 1 < text.size()) {
            value += text[++pos];
        } else if (text[pos] == '"') {
            ++pos;
            return true;
        } else {
            value += text[pos];
        }
    }
    return false;
}

// A string value (quoted, literal "{n}" or NIL) at pos; literalIndex counts
// the literals already taken from the response.
bool readStringValue(const ImapClient::Response& response, std::size_t& pos, std::size_t& literalIndex,
                     std::string& value) {
    const std::string& text = response.text;
    if (pos < text.size() && text[pos] == '"') return readQuoted(text, pos, value);
    if (pos < text.size() && text[pos] == '{') {
        const std::size_t close = text.find('}', pos);
        if (close == std::string::npos || literalIndex >= response.literals.size()) return false;
        // The bytes were already taken off the wire by readResponse; the text holds only the "{n}"
        // marker, which is skipped. Markers and literals pair up by order, so the caller must
        // carry one literalIndex through the whole response.
        value = response.literals[literalIndex++];
        pos = close + 1;
        return true;
    }
    // NIL comes out as an empty string, so a caller cannot tell it from "".
    if (startsWithNoCase(text, pos, "NIL")) {
        value.clear();
        pos += 3;
        return true;
    }
    return false;
}

// Code points of UTF-8 text; false on malformed input.
bool utf8ToCodePoints(const std::string& text, std::vector<char32_t>& out) {
    // The lead byte gives the number of following bytes, and each of those adds six bits: C3 A9
    // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9. On false, out may already hold the characters
    // before the bad byte.
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // i + extra is the index of the character's last byte, so a sequence cut off by the end of
        // the text is refused before it is read.
        if (i + static_cast<std::size_t>(extra) >= text.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// The inverse of the decoding above: 0xE9 becomes C3 A9. Surrogates are not checked here;
// decodeModifiedUtf7 has to keep them out.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Modified UTF-7 has "," where ordinary base64 has "/". The order must agree with base64Value,
// which computes the same positions from character ranges.
const char* const kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// -1 marks a character outside the alphabet, which makes decodeModifiedUtf7 give up on the whole
// name.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

}  // namespace

ImapClient::ImapClient(Settings settings) : m_settings(std::move(settings)) {}

// Closes without LOGOUT, so destruction does not wait for a server's answer; disconnect is the
// orderly end.
ImapClient::~ImapClient() { closeSocket(); }

// The buffer is cleared along with the socket, so leftovers of one connection cannot be read as
// answers on the next. Without a socket only the buffer is reset.
void ImapClient::closeSocket() {
    if (m_socket) {
        try {
            m_socket->close();
        } catch (const Poco::Exception&) {
            // Already broken: nothing left to release.
        }
        m_socket.reset();
    }
    m_buffer.clear();
    m_bufferPos = 0;
}

// Drops any earlier connection first. The new socket stays in a local variable until the handshake
// and the certificate's name have passed, so a failure on the way leaves m_socket empty and the
// object disconnected.
bool ImapClient::connect() {
    closeSocket();
    m_lastError.clear();
    m_exists = 0;
    const std::string peer = m_settings.host + ":" + std::to_string(m_settings.port);
    Poco::Net::SocketAddress address;
    // Resolving is kept apart from connecting, so an unknown host gets an error text of its own.
    try {
        address = Poco::Net::SocketAddress(m_settings.host, m_settings.port);
    } catch (const Poco::Exception& e) {
        m_lastError = "Connect failed: failReason: 2 (host " + m_settings.host + " not found: " + e.message() + ")";
        return false;
    }
    Poco::Net::Context::Ptr context;
    try {
        context = TlsClient::clientContext(m_settings.caFile);
    } catch (const Poco::Exception& e) {
        m_lastError = "TLS setup failed: " + e.displayText();
        return false;
    }
    auto socket = std::make_unique<Poco::Net::SecureStreamSocket>(context);
    try {
        // The name must be set before connecting, because the TLS handshake uses it. The handlers
        // below go from specific to general: Poco::Exception is the base of the others and would
        // catch them all if it came first.
        socket->setPeerHostName(m_settings.host);
        socket->connect(address, toTimespan(m_settings.connectTimeout));
    } catch (const Poco::TimeoutException&) {
        m_lastError = "Connect to " + peer + " failed: failReason: 7 (timed out)";
        return false;
    } catch (const Poco::Net::SSLException& e) {
        // The peer was reached but not trusted (or the handshake broke).
        m_lastError = "TLS handshake with " + peer + " refused: " + e.message();
        return false;
    } catch (const Poco::Net::ConnectionRefusedException&) {
        m_lastError = "Connect to " + peer + " failed: failReason: 2 (connection refused)";
        return false;
    } catch (const Poco::Exception& e) {
        m_lastError = "Connect to " + peer + " failed: failReason: 2 (" + e.message() + ")";
        return false;
    }
    try {
        // A certificate from an accepted authority may still belong to another host, so the name
        // is compared too, before any login is sent.
        const Poco::Net::X509Certificate certificate = socket->peerCertificate();
        if (!TlsClient::matchesHost(certificate, m_settings.host)) {
            m_lastError = "TLS peer " + peer + " refused: certificate of " + certificate.subjectName() +
                          " is not valid for the name " + m_settings.host;
            socket->close();
            return false;
        }
    } catch (const Poco::Exception& e) {
        m_lastError = "TLS peer " + peer + " refused: no usable certificate: " + e.message();
        return false;
    }
    try {
        // The limit applies to each single receive or send, not to a whole answer: a long download
        // may take far longer as long as bytes keep coming.
        socket->setReceiveTimeout(toTimespan(m_settings.readTimeout));
        socket->setSendTimeout(toTimespan(m_settings.readTimeout));
    } catch (const Poco::Exception&) {
        // Defaults stay; the connection itself works.
    }
    // readResponse works on m_socket, so the socket has to be handed over before the greeting is
    // read. The greeting must be taken here, or it would turn up among the first command's
    // untagged responses.
    m_socket = std::move(socket);
    Response greeting;
    if (!readResponse(greeting)) return false;
    // PREAUTH means the server already regards the session as logged in. Other greetings are
    // refusals: "* BYE busy" leaves "BYE busy" as the error.
    if (greeting.text.rfind("* OK", 0) == 0 || greeting.text.rfind("* PREAUTH", 0) == 0) return true;
    m_lastError = greeting.text.size() > 2 ? greeting.text.substr(2) : greeting.text;
    closeSocket();
    return false;
}

// The detail is used only when the read did not time out. Closing is needed because after a broken
// read nobody knows where the next response would begin.
void ImapClient::failRead(const std::string& detail, bool timedOut) {
    m_lastError = std::string(kReceiveFailure) + (timedOut ? " (failReason: 7, timed out)" : " (" + detail + ")");
    closeSocket();
}

// Returns one line without its CRLF. What was received beyond it stays in m_buffer from
// m_bufferPos on, for the next readLine or readBytes.
bool ImapClient::readLine(std::string& line) {
    if (!m_socket) {
        m_lastError = std::string(kReceiveFailure) + " (not connected)";
        return false;
    }
    while (true) {
        // The search restarts at the unread part after each receive, so a CR and LF that arrive in
        // separate pieces are still found together.
        const std::size_t end = m_buffer.find("\r\n", m_bufferPos);
        if (end != std::string::npos) {
            line.assign(m_buffer, m_bufferPos, end - m_bufferPos);
            m_bufferPos = end + 2;
            return true;
        }
        // Bounds a line that never ends; otherwise the buffer would grow for as long as the server
        // sends.
        if (m_buffer.size() - m_bufferPos > kMaxLiteral) {
            failRead("line too long", false);
            return false;
        }
        // Used bytes are dropped only when more must be received, so taking many short lines out
        // of one chunk moves no memory.
        if (m_bufferPos > 0) {
            m_buffer.erase(0, m_bufferPos);
            m_bufferPos = 0;
        }
        char chunk[16384];
        int received = 0;
        try {
            received = m_socket->receiveBytes(chunk, sizeof chunk);
        } catch (const Poco::TimeoutException&) {
            failRead("", true);
            return false;
        } catch (const Poco::Exception& e) {
            failRead(e.message(), false);
            return false;
        }
        // Zero means the peer closed its side in order.
        if (received <= 0) {
            failRead("connection closed by the server", false);
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(received));
    }
}

// Takes exactly count bytes, line ends included, as a literal's content may hold any byte.
// Buffered bytes are used first, and a count of 0 succeeds without touching the socket.
bool ImapClient::readBytes(std::size_t count, std::string& bytes) {
    bytes.clear();
    while (m_buffer.size() - m_bufferPos < count) {
        if (!m_socket) {
            m_lastError = std::string(kReceiveFailure) + " (not connected)";
            return false;
        }
        if (m_bufferPos > 0) {
            m_buffer.erase(0, m_bufferPos);
            m_bufferPos = 0;
        }
        char chunk[65536];
        int received = 0;
        try {
            received = m_socket->receiveBytes(chunk, sizeof chunk);
        } catch (const Poco::TimeoutException&) {
            failRead("", true);
            return false;
        } catch (const Poco::Exception& e) {
            failRead(e.message(), false);
            return false;
        }
        if (received <= 0) {
            failRead("connection closed by the server", false);
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(received));
    }
    bytes.assign(m_buffer, m_bufferPos, count);
    m_bufferPos += count;
    return true;
}

// Joins a response that literals split over several lines. "* 1 FETCH (BODY[] {5}", the bytes
// "hello" and then ")" give the text "* 1 FETCH (BODY[] {5})" and one literal, "hello". Callers
// thus search the text without running into content sent as a literal.
bool ImapClient::readResponse(Response& response) {
    response.text.clear();
    response.literals.clear();
    std::string line;
    while (true) {
        if (!readLine(line)) return false;
        response.text += line;
        // A line ending in "{n}" announces n bytes that follow it.
        if (line.empty() || line.back() != '}') return true;
        const std::size_t open = line.rfind('{');
        if (open == std::string::npos) return true;
        std::size_t pos = open + 1;
        std::uint64_t size = 0;
        // The digits must reach right up to the closing brace. For a line ending in "{12}" pos
        // stops on its last character; "{abc}" is ordinary text and ends the response.
        if (!readNumber(line, pos, size) || pos != line.size() - 1) return true;
        // Checked before any of the announced bytes are read. The connection has to end here,
        // since those bytes would otherwise be taken for the next lines.
        if (size > kMaxLiteral) {
            failRead("literal too large", false);
            return false;
        }
        std::string literal;
        if (!readBytes(static_cast<std::size_t>(size), literal)) return false;
        response.literals.push_back(std::move(literal));
    }
}

// sendBytes may accept only part of the data, hence the loop. It sets no error text itself;
// command does that with the text chosen by its caller.
bool ImapClient::sendAll(const std::string& bytes) {
    if (!m_socket) return false;
    try {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = m_socket->sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Ok and No mean the server answered in full and the connection can go on. Failed means it is
// closed, or was never open. With onUntagged given, untagged responses go to it one by one and the
// vector stays empty.
ImapClient::Outcome ImapClient::command(const std::vector<Part>& parts, std::vector<Response>& untagged,
                                        const char* sendFailure, const ResponseSink& onUntagged) {
    untagged.clear();
    char tagText[16];
    // The counter wraps within four digits, so A9999 is followed by A0000. Reuse does no harm
    // because each command is finished before the next one starts.
    std::snprintf(tagText, sizeof tagText, "A%04u", ++m_tag % 10000u);
    const std::string tag = tagText;
    auto sendFailed = [&]() {
        // The socket is looked at before closeSocket resets it; the other way round, each failure
        // would read "not connected".
        m_lastError = std::string(sendFailure) + (m_socket ? "" : " (not connected)");
        closeSocket();
        return Outcome::Failed;
    };
    if (!m_socket) return sendFailed();

    std::string pending = tag + " ";
    for (const Part& part : parts) {
        // Parts that are not strings go out untouched, so they must be protocol text. Values from
        // outside belong in string parts, where quoting or a literal keeps them from ending the
        // command line.
        if (!part.isString) {
            pending += part.text;
            continue;
        }
        // A quoted string cannot carry CR, LF or NUL, and bytes from 0x80 up are not allowed in it
        // without an extension, so such values go as literals, as do those over 1000 bytes.
        bool needsLiteral = part.text.size() > 1000;
        for (unsigned char c : part.text) {
            if (c == '\r' || c == '\n' || c == 0 || c >= 0x80) needsLiteral = true;
        }
        if (!needsLiteral) {
            pending += '"';
            for (char c : part.text) {
                // Quotes and backslashes are escaped, so a"b is sent as "a\"b".
                if (c == '"' || c == '\\') pending += '\\';
                pending += c;
            }
            pending += '"';
            continue;
        }
        // A synchronising literal: the server must invite the bytes.
        pending += "{" + std::to_string(part.text.size()) + "}\r\n";
        // Everything up to the "{n}" line has to be out before waiting, because the server answers
        // only once it has seen the announcement.
        if (!sendAll(pending)) return sendFailed();
        pending.clear();
        Response invitation;
        if (!readResponse(invitation)) return Outcome::Failed;
        if (invitation.text.rfind("+", 0) != 0) {
            // For "A0001 NO Login failed" the search starts at index 6, finds the space after NO
            // and keeps "Login failed".
            const std::size_t space = invitation.text.find(' ', tag.size() + 1);
            m_lastError = space == std::string::npos ? invitation.text : invitation.text.substr(space + 1);
            return Outcome::No;
        }
        // The value follows the invitation byte for byte, with nothing added, and the next part is
        // appended straight after it.
        pending = part.text;
    }
    pending += "\r\n";
    if (!sendAll(pending)) return sendFailed();

    while (true) {
        Response response;
        if (!readResponse(response)) return Outcome::Failed;
        // Only a line with this command's own tag ends the exchange; whatever precedes it is
        // untagged.
        if (response.text.rfind(tag + " ", 0) == 0) {
            const std::size_t statusAt = tag.size() + 1;
            if (startsWithNoCase(response.text, statusAt, "OK")) return Outcome::Ok;
            // NO or BAD: the server's text, verbatim.
            const std::size_t space = response.text.find(' ', statusAt);
            m_lastError = space == std::string::npos ? response.text : response.text.substr(space + 1);
            return Outcome::No;
        }
        // Lines that are neither tagged nor untagged, such as a late "+", are passed over.
        if (response.text.rfind("* ", 0) != 0) continue;
        if (!onUntagged) {
            untagged.push_back(std::move(response));
            continue;
        }
        // Left mid-answer, the connection could serve no further command.
        bool goOn = false;
        // An exception from the receiver reaches the caller unchanged, but only after the
        // connection is closed; a false result becomes Failed in the same way.
        try {
            goOn = onUntagged(response);
        } catch (...) {
            m_lastError = "Fetch abandoned";
            closeSocket();
            throw;
        }
        if (!goOn) {
            m_lastError = "Fetch abandoned";
            closeSocket();
            return Outcome::Failed;
        }
    }
}

// Both values go as strings, so spaces, quotes and non-ASCII characters survive. A value that
// needs a literal costs an extra round trip.
bool ImapClient::login(const std::string& user, const std::string& password) {
    std::vector<Response> untagged;
    return command({{"LOGIN ", false}, {user, true}, {" ", false}, {password, true}}, untagged, kLoginSendFailure) ==
           Outcome::Ok;
}

// Returns nothing only when the command fails; a line that does not parse is skipped and the rest
// are kept. It also fills m_wireNames, which selectMailbox consults.
std::optional<std::vector<std::string>> ImapClient::listMailboxes() {
    std::vector<Response> untagged;
    if (command({{"LIST \"\" \"*\"", false}}, untagged, kSendFailure) != Outcome::Ok) return std::nullopt;
    std::vector<std::string> names;
    for (const Response& response : untagged) {
        if (!startsWithNoCase(response.text, 2, "LIST ")) continue;
        // In * LIST (\HasNoChildren) "/" "INBOX" the attribute list opens at index 7, right after
        // "* LIST ".
        std::size_t pos = 7;
        if (pos >= response.text.size() || response.text[pos] != '(') continue;
        pos = response.text.find(')', pos);
        if (pos == std::string::npos) continue;
        pos += 2;  // ") "
        std::size_t literalIndex = 0;
        std::string delimiter;
        // The delimiter is read only to get past it. If it came as a literal, literalIndex moves
        // on, so that the name gets the right one.
        if (!readStringValue(response, pos, literalIndex, delimiter)) continue;
        if (pos >= response.text.size() || response.text[pos] != ' ') continue;
        ++pos;
        std::string name;
        // An unquoted name is the rest of the line. It bypasses readStringValue, so a mailbox
        // called NIL keeps its name instead of becoming empty.
        if (pos < response.text.size() && (response.text[pos] == '"' || response.text[pos] == '{')) {
            if (!readStringValue(response, pos, literalIndex, name)) continue;
        } else {
            name = response.text.substr(pos);
        }
        std::string decoded = decodeMailboxName(name);
        // A name that does not come back to its wire form (raw 8-bit bytes,
        // text that is not modified UTF-7) is selected by that form.
        if (encodeMailboxName(decoded) != name) m_wireNames[decoded] = name;
        names.push_back(std::move(decoded));
    }
    return names;
}

// Both figures are reset first, so a failed selection does not leave those of the previous mailbox
// behind.
bool ImapClient::selectMailbox(const std::string& name) {
    m_exists = 0;
    m_uidValidity = 0;
    std::vector<Response> untagged;
    // A form remembered by listMailboxes wins, since encoding the decoded name would not give back
    // what the server calls it. Other names are simply encoded.
    const auto wire = m_wireNames.find(name);
    const std::string wireName = wire != m_wireNames.end() ? wire->second : encodeMailboxName(name);
    if (command({{"SELECT ", false}, {wireName, true}}, untagged, kSendFailure) != Outcome::Ok) {
        return false;
    }
    for (const Response& response : untagged) {
        std::size_t pos = 2;
        std::uint64_t count = 0;
        // In "* 23 EXISTS" the number starts at index 2 and leaves pos on the space before the
        // word.
        if (readNumber(response.text, pos, count) && startsWithNoCase(response.text, pos, " EXISTS")) {
            m_exists = static_cast<std::uint32_t>(count);
        }
        pos = 2;
        std::uint64_t validity = 0;
        if (startsWithNoCase(response.text, pos, "OK [UIDVALIDITY ")) {
            // The prefix is 16 characters long, so pos now stands on the number. A value beyond 32
            // bits is ignored and m_uidValidity stays 0.
            pos += 16;
            if (readNumber(response.text, pos, validity) && validity <= 0xFFFFFFFFu)
                m_uidValidity = static_cast<std::uint32_t>(validity);
        }
    }
    return true;
}

// The text is sent as it stands, without quoting, and all responses are gathered in memory;
// fetchBodies goes to command directly to avoid that.
ImapClient::Outcome ImapClient::fetch(const std::string& commandText, std::vector<Response>& untagged) {
    return command({{commandText, false}}, untagged, kSendFailure);
}

// Works with sequence numbers, which start at 1 and refer to the selected mailbox; hence 0 is
// refused.
std::optional<std::vector<ImapClient::Header>> ImapClient::fetchSequenceHeaders(std::uint32_t first,
                                                                                std::uint32_t count) {
    if (first == 0 || count == 0) {
        m_lastError = "Invalid message range";
        return std::nullopt;
    }
    // Added in 64 bits so that a large count cannot wrap. First 5 and count 10 ask for 5 to 14,
    // cut to 5:8 when the mailbox holds 8 messages.
    std::uint64_t last = static_cast<std::uint64_t>(first) + count - 1;
    if (m_exists > 0 && last > m_exists) last = m_exists;
    std::vector<Response> untagged;
    // PEEK keeps the server from marking the messages as read.
    const std::string text =
        "FETCH " + std::to_string(first) + ":" + std::to_string(last) + " (UID INTERNALDATE BODY.PEEK[HEADER])";
    if (fetch(text, untagged) != Outcome::Ok) return std::nullopt;
    std::vector<Header> headers;
    for (const Response& response : untagged) {
        std::size_t pos = 2;
        std::uint64_t sequence = 0;
        if (!readNumber(response.text, pos, sequence) || !startsWithNoCase(response.text, pos, " FETCH ")) continue;
        // The server may send the items in any order, so each is looked up by name. A response
        // without UID or header is left out of the result.
        const std::size_t uidAt = response.text.find("UID ", pos);
        const std::size_t bodyAt = response.text.find("BODY[HEADER] ", pos);
        if (uidAt == std::string::npos || bodyAt == std::string::npos) continue;
        Header header;
        header.sequence = static_cast<std::uint32_t>(sequence);
        std::size_t uidPos = uidAt + 4;
        std::uint64_t uid = 0;
        if (!readNumber(response.text, uidPos, uid)) continue;
        header.uid = static_cast<std::uint32_t>(uid);
        const std::size_t dateAt = response.text.find("INTERNALDATE \"", pos);
        if (dateAt != std::string::npos) {
            // The searched text is 14 characters long with the quote as its last, so the quote is
            // at dateAt + 13. A missing date leaves the field empty but keeps the header.
            const std::size_t open = dateAt + 13;
            const std::size_t close = response.text.find('"', open + 1);
            if (close != std::string::npos) header.internalDate = response.text.substr(open + 1, close - open - 1);
        }
        std::size_t bodyPos = bodyAt + 13;
        std::size_t literalIndex = 0;
        if (!readStringValue(response, bodyPos, literalIndex, header.text)) continue;
        headers.push_back(std::move(header));
    }
    return headers;
}

// Returns the whole message, or nothing both when the command fails and when no body came back;
// m_lastError tells the two apart.
std::optional<std::string> ImapClient::fetchSingle(std::uint32_t uid) {
    std::vector<Response> untagged;
    if (fetch("UID FETCH " + std::to_string(uid) + " (BODY.PEEK[])", untagged) != Outcome::Ok) return std::nullopt;
    for (const Response& response : untagged) {
        const std::size_t bodyAt = response.text.find("BODY[] ");
        if (bodyAt == std::string::npos) continue;
        std::size_t pos = bodyAt + 7;
        std::size_t literalIndex = 0;
        std::string body;
        if (readStringValue(response, pos, literalIndex, body)) return body;
    }
    // A server answers OK for a UID that does not exist and merely sends no message, so absence
    // shows only here.
    m_lastError = "No message with UID " + std::to_string(uid);
    return std::nullopt;
}

// Hands each body over as it arrives, so the messages are not all held in memory at once. The
// order is the server's. True does not mean that each UID was delivered: those the mailbox lacks
// are simply missing. A sink that returns false costs the connection.
bool ImapClient::fetchBodies(const std::vector<std::uint32_t>& uids, const BodySink& sink) {
    std::vector<std::uint32_t> wanted(uids);
    // unique, the ranges and the binary search below all rely on this order. 0 is removed because
    // UIDs start at 1: 7, 3, 4, 0, 4 becomes 3, 4, 7.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    wanted.erase(std::remove(wanted.begin(), wanted.end(), 0u), wanted.end());
    if (wanted.empty()) return true;
    // Runs of consecutive UIDs as ranges: a:b names only those that exist.
    std::string set;
    for (std::size_t i = 0; i < wanted.size();) {
        std::size_t last = i;
        while (last + 1 < wanted.size() && wanted[last + 1] == wanted[last] + 1) ++last;
        if (!set.empty()) set += ',';
        // 3, 4, 7 is written as "3:4,7"; a single UID gets no colon.
        set += std::to_string(wanted[i]);
        if (last > i) set += ":" + std::to_string(wanted[last]);
        i = last + 1;
    }
    // Runs parallel to wanted: entry k tells whether that UID's body has gone to the sink.
    std::vector<bool> handed(wanted.size(), false);
    auto onResponse = [&](Response& response) {
        // Returning true here means carry on, also for responses of no interest; only the sink can
        // ask to stop.
        std::size_t pos = 2;
        std::uint64_t sequence = 0;
        if (!readNumber(response.text, pos, sequence) || !startsWithNoCase(response.text, pos, " FETCH ")) return true;
        const std::size_t uidAt = response.text.find("UID ", pos);
        const std::size_t bodyAt = response.text.find("BODY[] ", pos);
        // Flag changes and the like carry no body.
        if (uidAt == std::string::npos || bodyAt == std::string::npos) return true;
        std::size_t uidPos = uidAt + 4;
        std::uint64_t uid = 0;
        if (!readNumber(response.text, uidPos, uid)) return true;
        const auto at = std::lower_bound(wanted.begin(), wanted.end(), uid);
        // A body for a UID that was not asked for is ignored, and so is a second one for the same
        // UID.
        if (at == wanted.end() || *at != uid) return true;
        const std::size_t index = static_cast<std::size_t>(at - wanted.begin());
        if (handed[index]) return true;
        // The body's literal is the response's only one unless other items
        // carrying literals come before it.
        std::size_t literalIndex = 0;
        for (std::size_t k = response.text.find('{', pos); k != std::string::npos && k < bodyAt;
             k = response.text.find('{', k + 1))
            ++literalIndex;
        std::size_t bodyPos = bodyAt + 7;
        std::string body;
        if (bodyPos < response.text.size() && response.text[bodyPos] == '{' &&
            literalIndex < response.literals.size()) {
            // Moved, not copied, so a large message is not held twice. The other branch handles a
            // quoted or NIL body.
            body = std::move(response.literals[literalIndex]);
        } else if (!readStringValue(response, bodyPos, literalIndex, body)) {
            return true;
        }
        // Set before the sink runs, so the sink gets each UID once at most.
        handed[index] = true;
        return sink(static_cast<std::uint32_t>(uid), body);
    };
    std::vector<Response> unused;
    return command({{"UID FETCH " + set + " (BODY.PEEK[])", false}}, unused, kSendFailure, onResponse) == Outcome::Ok;
}

// The outcome of LOGOUT does not matter, as the socket is closed either way. A failure there can
// still replace m_lastError.
void ImapClient::disconnect() {
    if (m_socket) {
        std::vector<Response> untagged;
        command({{"LOGOUT", false}}, untagged, kSendFailure);
    }
    closeSocket();
}

// Printable ASCII stays as it is, "&" becomes "&-", and other characters are gathered into runs of
// UTF-16 units written in base64 between "&" and "-". U+00E9 has the bits 000000 001110 1001,
// filled up to 36 at the end, which gives "&AOk-". Malformed UTF-8 is returned unchanged.
std::string ImapClient::encodeMailboxName(const std::string& utf8) {
    std::vector<char32_t> points;
    if (!utf8ToCodePoints(utf8, points)) return utf8;
    std::string out;
    std::vector<char16_t> run;
    auto flush = [&]() {
        if (run.empty()) return;
        out += '&';
        std::uint32_t bits = 0;
        int count = 0;
        for (char16_t unit : run) {
            // At most four bits are waiting here, so 20 are in use after the shift; what falls off
            // the top was written before.
            bits = (bits << 16) | unit;
            count += 16;
            while (count >= 6) {
                count -= 6;
                out += kBase64[(bits >> count) & 0x3F];
            }
        }
        // The remaining two or four bits are filled with zeros on the right. This form has no "="
        // padding.
        if (count > 0) out += kBase64[(bits << (6 - count)) & 0x3F];
        out += '-';
        run.clear();
    };
    for (char32_t cp : points) {
        if (cp >= 0x20 && cp <= 0x7E) {
            // The open run must be written before the plain character, or the order would change.
            // Neighbouring non-ASCII characters thus share one run.
            flush();
            out += static_cast<char>(cp);
            if (cp == '&') out += '-';
        } else if (cp >= 0x10000) {
            // Characters above 0xFFFF need two units: U+1F600 leaves 0xF600, which splits into
            // D83D and DE00.
            const char32_t v = cp - 0x10000;
            run.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            run.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            run.push_back(static_cast<char16_t>(cp));
        }
    }
    // Writes a run that reaches to the end of the name.
    flush();
    return out;
}

namespace {

// Modified UTF-7 decoded; the text unchanged when it is not valid modified
// UTF-7.
std::string decodeModifiedUtf7(const std::string& utf7) {
    // A fault anywhere gives back the whole input, not the part decoded so far, so the result is
    // either fully decoded or untouched.
    std::string out;
    for (std::size_t i = 0; i < utf7.size(); ++i) {
        if (utf7[i] != '&') {
            out += utf7[i];
            continue;
        }
        const std::size_t end = utf7.find('-', i + 1);
        if (end == std::string::npos) return utf7;
        if (end == i + 1) {
            out += '&';
            i = end;
            continue;
        }
        std::vector<char16_t> units;
        std::uint32_t bits = 0;
        int count = 0;
        for (std::size_t k = i + 1; k < end; ++k) {
            const int v = base64Value(utf7[k]);
            if (v < 0) return utf7;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            count += 6;
            // A unit is complete at 16 bits. "AOk" carries 18: one unit, 0x00E9, and two filler
            // bits that are dropped unchecked. A name with odd filler does not encode back to
            // itself, which listMailboxes notices.
            if (count >= 16) {
                count -= 16;
                units.push_back(static_cast<char16_t>((bits >> count) & 0xFFFF));
            }
        }
        for (std::size_t k = 0; k < units.size(); ++k) {
            char32_t cp = units[k];
            if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
                units[k + 1] <= 0xDFFF) {
                // Joins a surrogate pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
                // The second unit is then skipped.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[k + 1] - 0xDC00);
                ++k;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                // A lone surrogate has no UTF-8 form.
                return utf7;
            }
            appendUtf8(out, cp);
        }
        // i now stands on the closing "-", and the loop's own step moves past it.
        i = end;
    }
    return out;
}

// Well-formed UTF-8: a byte that starts no well-formed character (a server
// sending raw 8-bit names) stands for the Latin-1 character of its value.
std::string wellFormedUtf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length = TextEncoding::decodeUtf8(text, i, codePoint);
        if (length == 0) {
            // A lone byte E9 becomes C3 A9. Moving on by a single byte lets decoding resume at the
            // next character.
            appendUtf8(out, static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace

// The base64 runs are decoded first; raw 8-bit bytes pass through that step and are only then
// turned into UTF-8. This loses the original bytes, which is why listMailboxes keeps the wire form
// of such names.
std::string ImapClient::decodeMailboxName(const std::string& utf7) { return wellFormedUtf8(decodeModifiedUtf7(utf7)); }
