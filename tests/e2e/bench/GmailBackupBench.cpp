// Hand-run timing of a Gmail mail backup from a real Dovecot on 127.0.0.1
// through the real plug-in (the e2e program) onto an unprotected drive,
// against its yardstick: mbsync (isync) pulling the same mailboxes over
// IMAPS from the same server into a fresh Maildir on the same kind of drive.
// The two run in turn, pair after pair (a first run of each onto empty
// folders, then a second run of each with nothing new), and the median of
// the pairs' ratios is reported. The drive is a loop-mounted ext4 image when
// the bench can mount one (root, mkfs.ext4, a loop device), so that syncs
// are the drive's own; a temp folder otherwise.
//
//   gmail_backup_bench [messages] [message bytes] [pairs] [folder]
//   (default 2000, 20000, 3; "folder" writes into a temp folder even where an
//   image could be mounted)
#include "bench/AlternatingRuns.h"
#include "E2eSupport.h"

#include "DovecotServer.h"
#include "GmailStandIn.h"
#include "LoopbackTls.h"
#include "LoopDriveImage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kUser = "bench@example.com";
const char* const kPassword = "bench-Passw0rd";
const char* const kLabels[] = {"INBOX", "Work", "Projects"};

struct Timing {
    double wall = 0;
    double cpu = 0;
};

Timing timed(const std::vector<std::string>& argv, const fs::path& out, int& code) {
    const auto start = Clock::now();
    const double cpuBefore = childCpuSeconds();
    code = runProgram(argv, out);
    return {secondsSince(start), childCpuSeconds() - cpuBefore};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string loadAverage() {
    std::string text = readAll("/proc/loadavg");
    text = text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int bytes = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const bool folderOnly = argc > 4 && std::string(argv[4]) == "folder";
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
    writeAll(work / "services.txt", std::string("service\tGmail\t") + kUser + "\t" + kPassword + "\n");

    // Both write onto the same volume.
    fs::path volume = work / "volume";
    std::unique_ptr<LoopDriveImage> image;
    {
        const std::size_t imageBytes =
            std::max<std::size_t>(256u << 20, static_cast<std::size_t>(messages) * (bytes + 4096) * 3);
        auto candidate = std::make_unique<LoopDriveImage>(work / "volume.img", imageBytes);
        if (!folderOnly && !candidate->skipReason() && candidate->format() && candidate->mountAt(volume)) {
            image = std::move(candidate);
        } else {
            fs::create_directories(volume);
        }
    }
    std::printf("drive: %s\n", image ? "loop-mounted ext4 image" : "temp folder (no loop mount)");

    std::string rc;
    if (!mbsync.empty()) {
        rc = "IMAPAccount bench\nHost localhost\nPort " + std::to_string(server.port()) + "\nUser " + kUser +
             "\nPass " + kPassword + "\nSSLType IMAPS\nCertificateFile " + (work / "ca.pem").string() +
             "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath MAILDIR/\nInbox MAILDIR/INBOX"
             "\nSubFolders Verbatim\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns INBOX Work "
             "Projects\nCreate Near\nSync Pull\nSyncState *\n";
    } else {
        std::printf("mbsync not installed (isync): no yardstick\n");
    }

    // Dovecot moves new mail into cur/ and builds its indexes at the first
    // session: an untimed pull first, so that no pair pays for it.
    if (!mbsync.empty()) {
        const fs::path warm = work / "warm-up";
        fs::create_directories(warm);
        std::string text = rc;
        for (std::size_t at = text.find("MAILDIR"); at != std::string::npos; at = text.find("MAILDIR", at))
            text.replace(at, 7, warm.string());
        writeAll(work / "mbsyncrc", text);
        int code = 0;
        timed({mbsync, "-q", "-c", (work / "mbsyncrc").string(), "-a"}, work / "warm.txt", code);
        fs::remove_all(warm);
    }

    std::vector<double> firstRatios, secondRatios, cpuRatios;
    std::printf("messages %d (+%d in a second label), %d bytes each; load before: %s\n", messages, copies, bytes,
                loadAverage().c_str());
    std::printf("pair  plug-in 1st  mbsync 1st  ratio   plug-in 2nd  mbsync 2nd  ratio   stored  pulled  load\n");
    for (int pair = 1; pair <= pairs; ++pair) {
        int code = 0;
        const fs::path drive = volume / ("drive-" + std::to_string(pair));
        fs::create_directories(drive);
        const std::vector<std::string> e2eArgs = {SH_E2E_PROGRAM, app.path().string(), drive.string(),
                                                  (work / "services.txt").string()};
        const Timing first = timed(e2eArgs, work / "first.txt", code);
        if (code != 0) std::cerr << "first run failed:\n" << readAll(work / "first.txt");
        std::size_t stored = 0;
        for (const auto& file : filesBelow(drive)) stored += file.extension() == ".eml" ? 1 : 0;

        Timing mbFirst, mbSecond;
        std::size_t pulled = 0;
        const fs::path maildir = volume / ("maildir-" + std::to_string(pair));
        std::vector<std::string> mbArgs;
        if (!mbsync.empty()) {
            fs::create_directories(maildir);
            std::string text = rc;
            for (std::size_t at = text.find("MAILDIR"); at != std::string::npos; at = text.find("MAILDIR", at))
                text.replace(at, 7, maildir.string());
            writeAll(work / "mbsyncrc", text);
            mbArgs = {mbsync, "-q", "-c", (work / "mbsyncrc").string(), "-a"};
            mbFirst = timed(mbArgs, work / "mb1.txt", code);
            if (code != 0) std::cerr << "mbsync failed:\n" << readAll(work / "mb1.txt");
            for (const auto& file : filesBelow(maildir))
                pulled += file.parent_path().filename() == "cur" || file.parent_path().filename() == "new" ? 1 : 0;
        }

        const Timing second = timed(e2eArgs, work / "second.txt", code);
        if (code != 0) std::cerr << "second run failed:\n" << readAll(work / "second.txt");
        if (!mbsync.empty()) mbSecond = timed(mbArgs, work / "mb2.txt", code);
        if (pair == pairs) holdForProfiling(e2eArgs);

        const double firstRatio = mbFirst.wall > 0 ? first.wall / mbFirst.wall : 0;
        const double secondRatio = mbSecond.wall > 0 ? second.wall / mbSecond.wall : 0;
        const double cpuRatio = mbFirst.cpu > 0 ? first.cpu / mbFirst.cpu : 0;
        firstRatios.push_back(firstRatio);
        secondRatios.push_back(secondRatio);
        cpuRatios.push_back(cpuRatio);
        std::printf("%4d  %9.2f s  %8.2f s  %5.2f   %9.2f s  %8.2f s  %5.2f   %6zu  %6zu  %s\n", pair, first.wall,
                    mbFirst.wall, firstRatio, second.wall, mbSecond.wall, secondRatio, stored, pulled,
                    loadAverage().c_str());
        std::printf("      first run CPU (user+system): plug-in %.2f s, mbsync %.2f s, ratio %.2f\n", first.cpu,
                    mbFirst.cpu, cpuRatio);
        std::fflush(stdout);
        // The next pair starts on empty folders; the space is given back.
        fs::remove_all(drive);
        fs::remove_all(maildir);
    }
    if (!mbsync.empty()) {
        std::printf("median ratio plug-in/mbsync over %d pairs: first run %.2f, second run %.2f, first run CPU %.2f\n",
                    pairs, median(firstRatios), median(secondRatios), median(cpuRatios));
    }
    return 0;
}
