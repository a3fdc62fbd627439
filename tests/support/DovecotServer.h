#pragma once
// A real Dovecot IMAPS server on 127.0.0.1 for the Gmail tests, with its own
// configuration, a throw-away test CA and seeded mailboxes. Needs root (the
// mail belongs to the "dovecot" system user) and the dovecot binaries;
// available() tells whether both are there so tests can skip otherwise.

#include "TempDir.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

class DovecotServer {
public:
    // Users are added before start(). A refusal text makes the server turn
    // that user's correct login down with the text.
    DovecotServer();
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    static bool available();

    void addUser(const std::string& name, const std::string& password, const std::string& refusal = {});
    // Dovecot writes every session's bytes to its raw log (what
    // clientCommands reads), on by default. Benches turn it off before the
    // first start: a first run of 50,000 messages writes a gigabyte to it.
    void keepRawLog(bool keep) { m_rawLog = keep; }
    // Writes the configuration (on first start) and starts the server; throws
    // when it does not come up.
    void start();
    void stop();
    bool running() const { return m_running; }

    std::uint16_t port() const { return m_port; }
    // The CA file that trusts the server's certificate.
    std::filesystem::path caFile() const { return m_dir.path() / "ca.pem"; }
    const std::filesystem::path& dir() const { return m_dir.path(); }

    // Seeding through doveadm (the server must run).
    void createMailbox(const std::string& user, const std::string& mailbox);
    // Deletes the mailbox with its messages (made again, it gets a new UIDVALIDITY).
    void deleteMailbox(const std::string& user, const std::string& mailbox);
    void save(const std::string& user, const std::string& mailbox, const std::string& message);
    // Many messages at once, written straight into the mailbox's Maildir
    // (the server indexes them when the mailbox is next opened).
    void deliver(const std::string& user, const std::string& mailbox, const std::vector<std::string>& messages);
    // The same, the messages received (their INTERNALDATE) at that time.
    void deliverReceivedAt(const std::string& user, const std::string& mailbox,
                           const std::vector<std::string>& messages, std::time_t receivedAt);
    // What clients sent to the server for the user so far, every session's
    // commands in one text (Dovecot's raw log).
    std::string clientCommands(const std::string& user) const;
    // Copies every message of one mailbox matching the header search into another.
    void copyBySubject(const std::string& user, const std::string& from, const std::string& to,
                       const std::string& subject);
    int messageCount(const std::string& user, const std::string& mailbox);

    // A plain message with the given headers and body; empty values leave a
    // header out.
    static std::string message(const std::string& from, const std::string& deliveredTo, const std::string& date,
                               const std::string& subject, const std::string& body);

private:
    void doveadm(const std::vector<std::string>& args, const std::string& stdinText = {});
    std::string config() const;
    std::string checkScript() const;
    struct User {
        std::string name;
        std::string password;
        std::string refusal;
    };
    std::vector<User> m_users;

    TempDir m_dir;
    std::uint16_t m_port = 0;
    bool m_running = false;
    bool m_rawLog = true;
    bool m_configured = false;
    std::vector<std::string> m_passwdLines;
};
