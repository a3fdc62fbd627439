/*
 * Runs a real IMAP server out of one temporary folder and fills its mailboxes for tests. Users are
 * collected beforehand; the first start turns them into a passwd-file with uid and home and a
 * shell script that checks passwords, and later starts reuse those files and the port. Mail gets
 * in through doveadm or as files written straight into a user's Maildir. The test runs as root
 * while the mail belongs to the dovecot account, so folders and messages made here are handed over
 * with chown.
 */
#include "DovecotServer.h"

#include "LoopbackTls.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char* const kDovecot = "/usr/sbin/dovecot";
const char* const kDoveadm = "/usr/bin/doveadm";

// Binding to port 0 lets the system choose a free port, which is read back before the socket
// closes. Nothing holds the port afterwards, so another process can take it before dovecot binds
// it; start() picks a new one in that case.
std::uint16_t freePort() {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::uint16_t port = socket.address().port();
    socket.close();
    return port;
}

// Runs a program with stdin text and answers its standard output; throws on
// failure.
std::string runWithInput(const std::vector<std::string>& argv, const std::string& input) {
    // Two pipes, each with its read end at index 0 and its write end at index 1: "in" feeds the
    // child's standard input, "out" carries its standard output back.
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The 1 is the write-only open mode. Error output is dropped, so a failure shows up
        // through the exit status alone.
        const int devnull = ::open("/dev/null", 1);
        if (devnull >= 0) dup2(devnull, 2);
        // The child must give up its own write end of the input pipe, or it would never see the
        // end of its input.
        close(in[1]);
        close(out[0]);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        // execv takes a null-terminated array. The pointers refer to the strings in argv, which
        // stay alive in the child until the program is replaced.
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers inherited from
        // the test process, and the status 127 makes the parent throw.
        _exit(127);
    }
    // The parent drops the child's ends. With the write end of "out" still open here, the read
    // loop below would wait for ever after the child has ended.
    close(in[0]);
    close(out[1]);
    std::size_t written = 0;
    // A pipe may take less than was offered, so the loop goes on from what was written. On an
    // error the rest stays unsent and the exit status decides whether the call failed.
    while (written < input.size()) {
        const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // Closing the write end is what tells the child that its input is complete.
    close(in[1]);
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    // Also collects the ended child, which would otherwise stay behind as a zombie.
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed too, as does each exit status other than 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("command failed: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : ""));
    }
    return output;
}

}  // namespace

// The folder is opened to mode 0755 since server processes running under other accounts must be
// able to reach the files in it. The certificates are made here, so caFile() can be used before
// start().
DovecotServer::DovecotServer() {
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_read |
                                                   std::filesystem::perms::others_exec);
    makeTestCertificates(m_dir.path(), "Stratoharbor Dovecot Test CA");
}

// stop() can throw when a file can't be read or a command can't be run, and an exception leaving a
// destructor would end the test program.
DovecotServer::~DovecotServer() {
    try {
        stop();
    } catch (...) {
        // The folder goes with the fixture anyway.
    }
}

bool DovecotServer::available() {
    return geteuid() == 0 && access(kDovecot, X_OK) == 0 && access(kDoveadm, X_OK) == 0 &&
           getpwnam("dovecot") != nullptr;
}

// The line has the passwd form name:password:uid:gid:gecos:home:shell:extra. With uid and gid 97,
// alice becomes "alice::97:97::", her home and "::". The password field stays empty because
// check.sh does the checking, from m_users. All users share the dovecot uid and differ by home.
// Both files are written at the first start, so a user added later doesn't reach the server.
void DovecotServer::addUser(const std::string& name, const std::string& password, const std::string& refusal) {
    const passwd* dovecot = getpwnam("dovecot");
    if (dovecot == nullptr) throw std::runtime_error("no dovecot user");
    const std::string home = (m_dir.path() / "mail" / name).string();
    m_passwdLines.push_back(name + "::" + std::to_string(dovecot->pw_uid) + ":" + std::to_string(dovecot->pw_gid) +
                            "::" + home + "::");
    m_users.push_back({name, password, refusal});
}

namespace {

// A single-quoted shell word.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the word is closed, a quote escaped by a
        // backslash is added and the word is opened again: it's becomes 'it'\''s'.
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

// Builds one if block per user from m_users. A NUL ends each value on the descriptor, which bash's
// read takes with an empty delimiter, hence the bash line at the top. A matching block replaces
// the script by the reply program, so the final exit 1 is reached only when no name and password
// pair fits.
std::string DovecotServer::checkScript() const {
    // Dovecot's checkpassword protocol: "user\0password\0" on descriptor 3;
    // success execs the reply program, with extra fields (a refusal's
    // nologin and reason, which may hold blanks) named in EXTRA.
    std::string script =
        "#!/bin/bash\n"
        "IFS= read -r -d '' user <&3\n"
        "IFS= read -r -d '' pass <&3\n";
    for (const User& user : m_users) {
        script += "if [ \"$user\" = " + shellQuoted(user.name) + " ] && [ \"$pass\" = " + shellQuoted(user.password) +
                  " ]; then\n";
        // The refusal comes after the password has matched, and the reply program still runs: the
        // password is accepted and the login is turned down by the extra fields.
        if (!user.refusal.empty()) {
            script += "  export nologin=y reason=" + shellQuoted(user.refusal) + " EXTRA='nologin reason'\n";
        }
        script += "  export USER=\"$user\"\n  exec \"$@\"\nfi\n";
    }
    return script + "exit 1\n";
}

// A "<" before a path makes Dovecot read the value from that file. The low first_valid_uid admits
// the dovecot system account as mail owner. LAYOUT=fs with the separator "/" keeps a mailbox in a
// plain subfolder of Maildir, which is the path deliver() builds. Port 0 turns the unencrypted
// imap listener off, leaving the TLS one on m_port; m_port must therefore be chosen before this is
// called.
std::string DovecotServer::config() const {
    const std::string d = m_dir.path().string();
    return "base_dir = " + d +
           "/run\n"
           "state_dir = " +
           d +
           "/state\n"
           "log_path = " +
           d +
           "/dovecot.log\n"
           "listen = 127.0.0.1\n"
           "protocols = imap\n"
           "ssl = required\n"
           "ssl_cert = <" +
           d +
           "/server.pem\n"
           "ssl_key = <" +
           d +
           "/server.key\n"
           "first_valid_uid = 1\n"
           "mail_location = maildir:~/Maildir:LAYOUT=fs\n"
           "auth_failure_delay = 0\n"
           "shutdown_clients = yes\n" +
           (m_rawLog ? "rawlog_dir = " + d + "/rawlog/%u\n" : std::string()) +
           "namespace inbox {\n  inbox = yes\n  separator = /\n}\n"
           "passdb {\n  driver = checkpassword\n  args = " +
           d +
           "/check.sh\n}\n"
           "userdb {\n  driver = passwd-file\n  args = " +
           d +
           "/passwd\n}\n"
           "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
           "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " +
           std::to_string(m_port) + "\n    ssl = yes\n  }\n}\n";
}

void DovecotServer::start() {
    if (m_running) return;
    const passwd* dovecot = getpwnam("dovecot");
    // Remembered before m_configured is set below, because only a first start may move to another
    // port.
    const bool firstStart = !m_configured;
    if (!m_configured) {
        std::filesystem::create_directories(m_dir.path() / "mail");
        std::filesystem::create_directories(m_dir.path() / "run");
        std::filesystem::create_directories(m_dir.path() / "state");
        // One folder per user, matching the %u in rawlog_dir, and owned by the account the
        // sessions run under so that they can write there.
        if (m_rawLog) {
            for (const User& user : m_users) {
                const fs::path rawlog = m_dir.path() / "rawlog" / user.name;
                std::filesystem::create_directories(rawlog);
                if (dovecot != nullptr && chown(rawlog.c_str(), dovecot->pw_uid, dovecot->pw_gid) != 0)
                    throw std::runtime_error("chown failed");
            }
        }
        std::string passwdText;
        for (const std::string& line : m_passwdLines) passwdText += line + "\n";
        writeTextFile(m_dir.path() / "passwd", passwdText);
        writeTextFile(m_dir.path() / "check.sh", checkScript());
        chmod((m_dir.path() / "check.sh").c_str(), 0755);
        // Must come before config(), which writes the port into the text.
        m_port = freePort();
        writeTextFile(m_dir.path() / "dovecot.conf", config());
        if (dovecot != nullptr) {
            if (chown((m_dir.path() / "mail").c_str(), dovecot->pw_uid, dovecot->pw_gid) != 0) {
                throw std::runtime_error("chown failed");
            }
        }
        chmod((m_dir.path() / "server.key").c_str(), 0600);
        m_configured = true;
    }
    // Tries at most five ports. A first start that fails because the address is taken rewrites
    // only the configuration with a new port; a failure of another kind, a fifth failure or a
    // failed restart throws with the log.
    for (int attempt = 1; runProgram({kDovecot, "-c", (m_dir.path() / "dovecot.conf").string()}) != 0; ++attempt) {
        const std::string log = readTextFile(m_dir.path() / "dovecot.log");
        // The port was free when it was picked; a test running beside this
        // one may have taken it since. A restart keeps its port: clients
        // hold it.
        if (!firstStart || attempt >= 5 || log.find("Address already in use") == std::string::npos) {
            throw std::runtime_error("dovecot did not start: " + log);
        }
        m_port = freePort();
        writeTextFile(m_dir.path() / "dovecot.conf", config());
    }
    // Ready when the listener accepts.
    for (int i = 0; i < 200; ++i) {
        try {
            Poco::Net::StreamSocket probe;
            probe.connect(Poco::Net::SocketAddress("127.0.0.1", m_port), Poco::Timespan(0, 200000));
            probe.close();
            m_running = true;
            return;
        } catch (const Poco::Exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    throw std::runtime_error("dovecot did not listen on " + std::to_string(m_port));
}

void DovecotServer::stop() {
    if (!m_running) return;
    // Cleared first, so a stop that throws isn't run a second time by the destructor.
    m_running = false;
    // Read while the server still runs, since the pid file may be gone once the master has ended.
    const std::string pidText = readTextFile(m_dir.path() / "run" / "master.pid");
    const pid_t master = static_cast<pid_t>(std::atoi(pidText.c_str()));
    // Sessions first: a stopping master may leave running ones behind.
    runProgram({kDoveadm, "-c", (m_dir.path() / "dovecot.conf").string(), "kick", "*"});
    runProgram({kDoveadm, "-c", (m_dir.path() / "dovecot.conf").string(), "stop"});
    // Gone when the master has ended: it ends its client sessions first.
    for (int i = 0; master > 0 && i < 400; ++i) {
        if (kill(master, 0) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// Runs doveadm against this server's configuration. Its output is dropped, and a non-zero exit
// status reaches the caller as an exception from runWithInput.
void DovecotServer::doveadm(const std::vector<std::string>& args, const std::string& stdinText) {
    std::vector<std::string> argv = {kDoveadm, "-c", (m_dir.path() / "dovecot.conf").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    runWithInput(argv, stdinText);
}

void DovecotServer::createMailbox(const std::string& user, const std::string& mailbox) {
    doveadm({"mailbox", "create", "-u", user, mailbox});
}

void DovecotServer::deleteMailbox(const std::string& user, const std::string& mailbox) {
    doveadm({"mailbox", "delete", "-u", user, mailbox});
}

// The message text goes in over standard input.
void DovecotServer::save(const std::string& user, const std::string& mailbox, const std::string& message) {
    doveadm({"save", "-u", user, "-m", mailbox}, message);
}

void DovecotServer::deliver(const std::string& user, const std::string& mailbox,
                            const std::vector<std::string>& messages) {
    const passwd* dovecot = getpwnam("dovecot");
    fs::path maildir = m_dir.path() / "mail" / user / "Maildir";
    // INBOX is the Maildir folder itself; other mailboxes are subfolders of it.
    if (mailbox != "INBOX") maildir /= mailbox;
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
    // Shared by all servers in the process and never reset, so no two delivered files get the same
    // name. The first is "1700000001.seed1", the second "1700000002.seed2".
    static int serial = 0;
    for (const std::string& message : messages) {
        ++serial;
        const fs::path file =
            maildir / "new" / (std::to_string(1700000000 + serial) + ".seed" + std::to_string(serial));
        std::ofstream out(file, std::ios::binary);
        out << message;
    }
    // The files were made by root, and the sessions that index them and move them from new to cur
    // run as the dovecot user.
    if (dovecot != nullptr) {
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.path() / "mail" / user)) {
            if (chown(entry.path().c_str(), dovecot->pw_uid, dovecot->pw_gid) != 0) {
                throw std::runtime_error("chown failed");
            }
        }
        // The recursive iterator yields what is inside the folder but not the folder itself.
        if (chown((m_dir.path() / "mail" / user).c_str(), dovecot->pw_uid, dovecot->pw_gid) != 0) {
            throw std::runtime_error("chown failed");
        }
    }
}

void DovecotServer::deliverReceivedAt(const std::string& user, const std::string& mailbox,
                                      const std::vector<std::string>& messages, std::time_t receivedAt) {
    fs::path maildir = m_dir.path() / "mail" / user / "Maildir";
    if (mailbox != "INBOX") maildir /= mailbox;
    // The files already waiting in "new" are noted so that only those added by this call get the
    // time stamp.
    std::vector<fs::path> before;
    if (fs::exists(maildir / "new"))
        for (const auto& entry : fs::directory_iterator(maildir / "new")) before.push_back(entry.path());
    // The time is carried over as an age, because the file clock and the system clock may count
    // from different starting points: a receivedAt one hour before the system clock's now becomes
    // one hour before the file clock's now.
    deliver(user, mailbox, messages);
    // Maildir keeps the receipt time as the file's modification time.
    const auto stamp = fs::file_time_type::clock::now() -
                       std::chrono::duration_cast<fs::file_time_type::duration>(
                           std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(receivedAt));
    for (const auto& entry : fs::directory_iterator(maildir / "new"))
        if (std::find(before.begin(), before.end(), entry.path()) == before.end())
            fs::last_write_time(entry.path(), stamp);
}

// Joins the ".in" files, which hold the client's side. Directory order isn't defined, so lines
// keep their order within one file but sessions may come in any order. Without a raw log folder
// the answer is empty.
std::string DovecotServer::clientCommands(const std::string& user) const {
    std::string text;
    const fs::path folder = m_dir.path() / "rawlog" / user;
    if (!fs::exists(folder)) return text;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".in") text += readTextFile(entry.path());
    return text;
}

// doveadm copy takes the target first and then a search query, which here picks the source mailbox
// and the Subject header. The header search matches part of a subject too.
void DovecotServer::copyBySubject(const std::string& user, const std::string& from, const std::string& to,
                                  const std::string& subject) {
    doveadm({"copy", "-u", user, to, "mailbox", from, "header", "Subject", subject});
}

// The flow format prints fields as key=value, so the number starts 9 characters after the start of
// "messages=": "messages=12" gives 12. The answer is -1 when the field isn't in the output; a
// failing command throws instead.
int DovecotServer::messageCount(const std::string& user, const std::string& mailbox) {
    std::vector<std::string> argv = {
        kDoveadm,   "-c",   (m_dir.path() / "dovecot.conf").string(), "-f", "flow", "mailbox", "status", "-u", user,
        "messages", mailbox};
    const std::string output = runWithInput(argv, "");
    const std::size_t at = output.find("messages=");
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + 9);
}

std::string DovecotServer::message(const std::string& from, const std::string& deliveredTo, const std::string& date,
                                   const std::string& subject, const std::string& body) {
    std::string text;
    if (!deliveredTo.empty()) text += "Delivered-To: " + deliveredTo + "\r\n";
    if (!from.empty()) text += "From: " + from + "\r\n";
    text += "To: alice@example.com\r\n";
    if (!date.empty()) text += "Date: " + date + "\r\n";
    if (!subject.empty()) text += "Subject: " + subject + "\r\n";
    // The blank line after Content-Type ends the headers, and the body starts right behind it.
    text += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
    return text;
}
