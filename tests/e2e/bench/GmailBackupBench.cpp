// Hand-run timing of a Gmail mail backup from a real Dovecot on 127.0.0.1
// through the real plug-in (the e2e program) onto an unprotected temp drive:
// a first run, then a second run with nothing new. Baseline in the same run:
// mbsync (isync) pulling the same mailboxes over IMAPS from the same server
// into a fresh Maildir, then resyncing with nothing new.
//
//   gmail_backup_bench [messages] [message bytes]      (default 2000, 20000)
#include "E2eSupport.h"

#include "DovecotServer.h"
#include "GmailStandIn.h"
#include "LoopbackTls.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kUser = "bench@example.com";
const char* const kPassword = "bench-Passw0rd";
const char* const kLabels[] = {"INBOX", "Work", "Projects"};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double timed(const std::vector<std::string>& argv, const fs::path& out, int& code) {
    const auto start = Clock::now();
    code = runProgram(argv, out);
    return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int bytes = argc > 2 ? std::atoi(argv[2]) : 20000;
    if (!DovecotServer::available()) {
        std::cerr << "needs root and dovecot\n";
        return 2;
    }
    const std::string mbsync = ::access("/usr/bin/mbsync", X_OK) == 0 ? "/usr/bin/mbsync" : "";

    DovecotServer server;
    server.addUser(kUser, kPassword);
    server.start();
    std::vector<std::vector<std::string>> perLabel(3);
    int copies = 0;
    for (int i = 0; i < messages; ++i) {
        const std::string body(static_cast<std::size_t>(bytes), static_cast<char>('a' + i % 26));
        const std::string m =
            DovecotServer::message("Sender <s" + std::to_string(i) + "@example.com>", kUser,
                                   "Mon, 1 Jun 2020 09:00:00 +0000", "Bench " + std::to_string(i), body);
        perLabel[static_cast<std::size_t>(i % 3)].push_back(m);
        // A tenth of them also carry a second label.
        if (i % 10 == 0) {
            perLabel[static_cast<std::size_t>((i + 1) % 3)].push_back(m);
            ++copies;
        }
    }
    for (std::size_t l = 0; l < 3; ++l) server.deliver(kUser, kLabels[l], perLabel[l]);

    GmailStandIn standIn;
    standIn.setAccount(kUser, kPassword, "DQAAAGmailBenchToken0123456789");
    AppCopy app;
    TempDir work;
    writeAll(work / "ca.pem", readAll(server.caFile()) + readAll(standIn.caFile()));
    const fs::path config = app.path() / "PlugIns/Gmail.bundle/Gmail_plugin_config.xml";
    setPluginSetting(config, "plugin.autheticationUrl", standIn.signInUrl());
    setPluginSetting(config, "plugin.dataUrl", standIn.feedUrl());
    setPluginSetting(config, "plugin.caFile", (work / "ca.pem").string());
    setPluginSetting(config, "plugin.imapHost", "127.0.0.1");
    setPluginSetting(config, "plugin.imapPort", std::to_string(server.port()));
    setenv("STRATOHARBOR_E2E_TIMEOUT", "3600", 1);
    const fs::path drive = work / "drive";
    fs::create_directories(drive);
    writeAll(work / "services.txt", std::string("service\tGmail\t") + kUser + "\t" + kPassword + "\n");
    const std::vector<std::string> e2eArgs = {SH_E2E_PROGRAM, app.path().string(), drive.string(),
                                              (work / "services.txt").string()};
    int code = 0;
    const double first = timed(e2eArgs, work / "first.txt", code);
    if (code != 0) std::cerr << "first run failed:\n" << readAll(work / "first.txt");
    std::size_t stored = 0;
    for (const auto& file : filesBelow(drive)) stored += file.extension() == ".eml" ? 1 : 0;
    const double second = timed(e2eArgs, work / "second.txt", code);
    if (code != 0) std::cerr << "second run failed:\n" << readAll(work / "second.txt");

    std::printf("messages %d (+%d in a second label), %d bytes each, stored %zu files\n", messages, copies, bytes,
                stored);
    std::printf("plug-in first run   %8.2f s  %8.1f messages/s\n", first, messages / first);
    std::printf("plug-in second run  %8.2f s\n", second);

    if (mbsync.empty()) {
        std::printf("mbsync not installed (isync): no baseline\n");
        return 0;
    }
    const fs::path maildir = work / "maildir";
    fs::create_directories(maildir);
    std::string rc = "IMAPAccount bench\nHost localhost\nPort " + std::to_string(server.port()) + "\nUser " + kUser +
                     "\nPass " + kPassword + "\nSSLType IMAPS\nCertificateFile " + (work / "ca.pem").string() +
                     "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " + maildir.string() +
                     "/\nInbox " + (maildir / "INBOX").string() +
                     "\nSubFolders Verbatim\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns INBOX Work "
                     "Projects\nCreate Near\nSync Pull\nSyncState *\n";
    writeAll(work / "mbsyncrc", rc);
    const std::vector<std::string> mbArgs = {mbsync, "-q", "-c", (work / "mbsyncrc").string(), "-a"};
    const double mbFirst = timed(mbArgs, work / "mb1.txt", code);
    if (code != 0) std::cerr << "mbsync failed:\n" << readAll(work / "mb1.txt");
    const double mbSecond = timed(mbArgs, work / "mb2.txt", code);
    std::size_t pulled = 0;
    for (const auto& file : filesBelow(maildir))
        pulled += file.parent_path().filename() == "cur" || file.parent_path().filename() == "new" ? 1 : 0;
    std::printf("mbsync first run    %8.2f s  %8.1f messages/s (%zu files)\n", mbFirst, messages / mbFirst, pulled);
    std::printf("mbsync second run   %8.2f s\n", mbSecond);
    std::printf("ratios plug-in/mbsync: first run time %.2f, second run time %.2f\n", first / mbFirst,
                second / mbSecond);
    return 0;
}
