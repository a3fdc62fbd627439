// Hand-run timing of a Gmail mail backup from a real Dovecot on 127.0.0.1
// through the real plug-in (the e2e program) onto an unprotected drive,
// against its yardsticks: mbsync (isync) pulling the same mailboxes over
// IMAPS from the same server into a fresh Maildir on the same volume, once
// with its default per-message fsync and once with "FSync no" followed by
// one sync of the volume (sync -f, so that other writers of the machine are
// not waited for). Pair after pair the three first runs (onto empty
// folders) and then a rerun of each with nothing new run in turn; the
// medians of the pairs' ratios are reported, the reruns' inside the
// application (what a running application pays for a scheduled run) with
// the whole process beside it. Both walls are also set against the yardstick
// beside the 1.0 s the walk waits before it lists the labels (every run waits
// it; no yardstick does). Each side's count of messages is printed; the
// backup's CPU per message and peak RSS are those of the e2e program's own
// process (wait4). Then the sync calls of one more first run. The volume is
// a loop-mounted ext4 image where one can be mounted (BenchDrive.h).
//
//   gmail_backup_bench [messages] [message bytes] [pairs] [folder]
//   (default 2000, 20000, 3; up to 50,000 messages; "folder" is
//   SH_BENCH_DRIVE=folder)
//
// With SH_BENCH_IN_TURN=1, messages is a list of sizes ("2000,50000"): each
// gets its own Dovecot and copy of the application, and their first runs
// alone come in turn, pairs rounds, so that a large account's CPU per
// message is set against the small one's under the same state of the
// machine: the median of each round's ratio is printed.
#include "bench/AlternatingRuns.h"
#include "bench/BenchDrive.h"
#include "E2eSupport.h"

#include "DovecotServer.h"
#include "GmailStandIn.h"
#include "LoopbackTls.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace e2e;

namespace {

const char* const kUser = "bench@example.com";
const char* const kPassword = "bench-Passw0rd";
const char* const kLabels[] = {"INBOX", "Work", "Projects"};
// The wait of the walk's first attempt before it lists the labels: part of
// every run, and of no yardstick.
const double kListingPauseSeconds = 1.0;

std::string loadAverage() {
    std::string text = readAll("/proc/loadavg");
    text = text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
    return text;
}

std::size_t messagesIn(const fs::path& maildir) {
    std::size_t count = 0;
    for (const auto& file : filesBelow(maildir))
        count += file.parent_path().filename() == "cur" || file.parent_path().filename() == "new" ? 1 : 0;
    return count;
}

std::string syncTool() {
    for (const char* candidate : {"/usr/bin/sync", "/bin/sync"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

// An mbsync run, and with finalSync one "sync -f" of the volume after it,
// timed and counted together.
ChildRun mbsyncRun(const std::vector<std::string>& argv, const fs::path& out, const fs::path& volume, bool finalSync) {
    ChildRun run = runMeasured(argv, out);
    if (finalSync && run.exitCode == 0) {
        const ChildRun sync = runMeasured({syncTool(), "-f", volume.string()}, out.string() + ".sync");
        run.wall += sync.wall;
        run.cpu += sync.cpu;
        if (sync.exitCode != 0) run.exitCode = sync.exitCode;
    }
    return run;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Delivers the bench's mailbox: messages over the three labels, a tenth of
// them in a second label too, in batches so that a large account is never
// all in memory. The count of second copies.
int deliverMailbox(DovecotServer& server, int messages, int bytes) {
    int copies = 0;
    constexpr int kBatch = 10000;
    for (int from = 0; from < messages; from += kBatch) {
        std::vector<std::vector<std::string>> perLabel(3);
        for (int i = from; i < std::min(messages, from + kBatch); ++i) {
            const std::string body(static_cast<std::size_t>(bytes), static_cast<char>('a' + i % 26));
            const std::string m =
                DovecotServer::message("Sender <s" + std::to_string(i) + "@example.com>", kUser,
                                       "Mon, 1 Jun 2020 09:00:00 +0000", "Bench " + std::to_string(i), body);
            perLabel[static_cast<std::size_t>(i % 3)].push_back(m);
            if (i % 10 == 0) {
                perLabel[static_cast<std::size_t>((i + 1) % 3)].push_back(m);
                ++copies;
            }
        }
        for (std::size_t l = 0; l < 3; ++l) server.deliver(kUser, kLabels[l], perLabel[l]);
    }
    return copies;
}

// Points the copy's Gmail plug-in at the server and the sign-in stand-in.
void pointAt(AppCopy& app, const DovecotServer& server, const GmailStandIn& standIn, const fs::path& caFile) {
    const fs::path config = app.path() / "PlugIns/Gmail.bundle/Gmail_plugin_config.xml";
    setPluginSetting(config, "plugin.autheticationUrl", standIn.signInUrl());
    setPluginSetting(config, "plugin.dataUrl", standIn.feedUrl());
    setPluginSetting(config, "plugin.caFile", caFile.string());
    setPluginSetting(config, "plugin.imapHost", "127.0.0.1");
    setPluginSetting(config, "plugin.imapPort", std::to_string(server.port()));
}

struct InTurnAccount {
    int messages = 0;
    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<AppCopy> app;
    PerItemCpu cpu;
    double peakRssMiB = 0;
};

int measureInTurn(const std::vector<int>& sizes, int bytes, int rounds) {
    GmailStandIn standIn;
    standIn.setAccount(kUser, kPassword, "DQAAAGmailBenchToken0123456789");
    TempDir work;
    std::vector<InTurnAccount> accounts;
    std::string authorities = readAll(standIn.caFile());
    int largest = 0;
    for (const int messages : sizes) {
        InTurnAccount account;
        account.messages = messages;
        account.server = std::make_unique<DovecotServer>();
        account.server->keepRawLog(false);
        account.server->addUser(kUser, kPassword);
        account.server->start();
        deliverMailbox(*account.server, messages, bytes);
        authorities += readAll(account.server->caFile());
        largest = std::max(largest, messages);
        accounts.push_back(std::move(account));
    }
    writeAll(work / "ca.pem", authorities);
    for (auto& account : accounts) {
        account.app = std::make_unique<AppCopy>();
        pointAt(*account.app, *account.server, standIn, work / "ca.pem");
    }
    setenv("STRATOHARBOR_E2E_TIMEOUT", "3600", 1);
    const fs::path services = work / "services.txt";
    writeAll(services, std::string("service\tGmail\t") + kUser + "\t" + kPassword + "\n");
    const BenchVolume volume(work.path(), static_cast<std::uintmax_t>(largest) * (bytes + 4096) * 2);
    volume.print();
    auto firstRun = [&](const InTurnAccount& account, const fs::path& out) {
        const fs::path drive = volume / "drive";
        fs::remove_all(drive);
        settleWrites();
        fs::create_directories(drive);
        return runMeasured({SH_E2E_PROGRAM, account.app->path().string(), drive.string(), services.string()}, out);
    };
    // Dovecot moves new mail into cur/ and builds its indexes at the first
    // session: an untimed run first, so that no measured run pays for it.
    for (const auto& account : accounts) {
        if (firstRun(account, work / "warm-up.txt").exitCode != 0) {
            std::cerr << "the warm-up run failed:\n" << readAll(work / "warm-up.txt");
            return 1;
        }
    }
    std::printf("in turn:");
    for (const auto& account : accounts) std::printf(" %d", account.messages);
    std::printf(" messages of %d bytes (+ a tenth in a second label), first runs only, %d rounds\n", bytes, rounds);
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d: load %s\n", round, loadAverage().c_str());
        for (auto& account : accounts) {
            const ChildRun run = firstRun(account, work / "first.txt");
            if (run.exitCode != 0) {
                std::cerr << "first run failed:\n" << readAll(work / "first.txt");
                return 1;
            }
            account.cpu.add(run, account.messages);
            account.peakRssMiB = std::max(account.peakRssMiB, run.peakRssMiB);
            std::printf("  %6d messages: %.2f s, CPU %.2f s (system %.2f s), %.3f ms per message, peak RSS %.1f MiB\n",
                        account.messages, run.wall, run.cpu, run.systemCpu, account.cpu.all.back(), run.peakRssMiB);
            std::fflush(stdout);
        }
        if (accounts.size() > 1) ratios.push_back(accounts.back().cpu.all.back() / accounts.front().cpu.all.back());
    }
    fs::remove_all(volume / "drive");
    for (const auto& account : accounts)
        std::printf("in turn, %d messages: CPU per message, median of %zu: %.3f ms; peak RSS %.1f MiB\n",
                    account.messages, account.cpu.all.size(), medianOf(account.cpu.all), account.peakRssMiB);
    if (!ratios.empty())
        std::printf("in turn, CPU per message of %d against %d messages, median of %zu rounds: %.3f\n",
                    accounts.back().messages, accounts.front().messages, ratios.size(), medianOf(ratios));
    if (accounts.size() > 1) printUserSpaceRatio("message", accounts.front().cpu, accounts.back().cpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int bytes = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (argc > 4 && std::string(argv[4]) == "folder") setenv("SH_BENCH_DRIVE", "folder", 1);
    if (!DovecotServer::available()) {
        std::cerr << "needs root and dovecot\n";
        return 2;
    }
    if (const char* inTurn = std::getenv("SH_BENCH_IN_TURN"); inTurn != nullptr && std::string(inTurn) == "1") {
        std::vector<int> sizes;
        std::istringstream list(argc > 1 ? argv[1] : "2000,50000");
        for (std::string size; std::getline(list, size, ',');)
            if (std::atoi(size.c_str()) > 0) sizes.push_back(std::atoi(size.c_str()));
        if (sizes.empty()) return 2;
        return measureInTurn(sizes, bytes, pairs);
    }
    const std::string mbsync = ::access("/usr/bin/mbsync", X_OK) == 0 ? "/usr/bin/mbsync" : "";
    const bool withYardstick = !mbsync.empty() && yardstickWanted() && !syncTool().empty();

    DovecotServer server;
    server.keepRawLog(false);
    server.addUser(kUser, kPassword);
    server.start();
    const int copies = deliverMailbox(server, messages, bytes);

    GmailStandIn standIn;
    standIn.setAccount(kUser, kPassword, "DQAAAGmailBenchToken0123456789");
    AppCopy app;
    TempDir work;
    writeAll(work / "ca.pem", readAll(server.caFile()) + readAll(standIn.caFile()));
    pointAt(app, server, standIn, work / "ca.pem");
    setenv("STRATOHARBOR_E2E_TIMEOUT", "3600", 1);
    const fs::path services = work / "services.txt";
    writeAll(services, std::string("service\tGmail\t") + kUser + "\t" + kPassword + "\n");

    // The backup and both Maildirs at one time.
    const BenchVolume volume(work.path(), static_cast<std::uintmax_t>(messages + copies) * (bytes + 4096) * 3);
    volume.print();

    const std::string rcBody = "IMAPAccount bench\nHost localhost\nPort " + std::to_string(server.port()) + "\nUser " +
                               kUser + "\nPass " + kPassword + "\nSSLType IMAPS\nCertificateFile " +
                               (work / "ca.pem").string() +
                               "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath MAILDIR/\nInbox "
                               "MAILDIR/INBOX\nSubFolders Verbatim\n\nChannel bench\nFar :remote:\nNear "
                               ":local:\nPatterns INBOX Work Projects\nCreate Near\nSync Pull\nSyncState *\n";
    // One configuration file per Maildir; fsync false: "FSync no".
    auto mbsyncArgs = [&](const fs::path& maildir, bool fsync, const std::string& name) {
        std::string text = (fsync ? "" : "FSync no\n\n") + rcBody;
        for (std::size_t at = text.find("MAILDIR"); at != std::string::npos; at = text.find("MAILDIR", at))
            text.replace(at, 7, maildir.string());
        writeAll(work / name, text);
        fs::create_directories(maildir);
        return std::vector<std::string>{mbsync, "-q", "-c", (work / name).string(), "-a"};
    };
    if (mbsync.empty()) std::printf("mbsync not installed (isync): no yardstick\n");

    // Dovecot moves new mail into cur/ and builds its indexes at the first
    // session: an untimed pull first (off the volume), so that no run pays for it.
    if (!mbsync.empty()) {
        const fs::path warm = work / "warm-up";
        runMeasured(mbsyncArgs(warm, false, "mbsyncrc-warm"), work / "warm.txt");
        fs::remove_all(warm);
    }

    std::vector<double> firstRatios, firstNoSyncRatios, cpuRatios, cpuNoSyncRatios;
    std::vector<double> firstNoSyncBesidePause, rerunNoSyncBesidePause;
    std::vector<double> rerunWhole, rerunInApp, mbRerun, mbNoSyncRerun, firstInApp, firstCpu, firstWall;
    double peakRss = 0;
    bool ok = true;
    std::printf("messages %d (+%d in a second label), %d bytes each; load before: %s\n", messages, copies, bytes,
                loadAverage().c_str());
    for (int pair = 1; pair <= pairs; ++pair) {
        const fs::path drive = volume / ("drive-" + std::to_string(pair));
        fs::create_directories(drive);
        const std::vector<std::string> e2eArgs = {SH_E2E_PROGRAM, app.path().string(), drive.string(),
                                                  services.string()};
        settleWrites();
        const ChildRun first = runMeasured(e2eArgs, work / "first.txt");
        const std::string firstOutput = readAll(work / "first.txt");
        if (first.exitCode != 0) std::cerr << "first run failed:\n" << firstOutput;
        ok = ok && first.exitCode == 0;
        std::size_t stored = 0;
        for (const auto& file : filesBelow(drive)) stored += file.extension() == ".eml" ? 1 : 0;
        firstWall.push_back(first.wall);
        firstCpu.push_back(first.cpu);
        firstInApp.push_back(backupsSecondsIn(firstOutput));
        peakRss = std::max(peakRss, first.peakRssMiB);

        ChildRun mbFirst, mbNoSyncFirst, mbSecond, mbNoSyncSecond;
        std::size_t pulled = 0, pulledNoSync = 0;
        const fs::path maildir = volume / ("maildir-" + std::to_string(pair));
        const fs::path maildirNoSync = volume / ("maildir-nosync-" + std::to_string(pair));
        std::vector<std::string> mbArgs, mbNoSyncArgs;
        if (withYardstick) {
            mbArgs = mbsyncArgs(maildir, true, "mbsyncrc");
            mbNoSyncArgs = mbsyncArgs(maildirNoSync, false, "mbsyncrc-nosync");
            settleWrites();
            mbFirst = mbsyncRun(mbArgs, work / "mb1.txt", volume.path(), false);
            if (mbFirst.exitCode != 0) std::cerr << "mbsync failed:\n" << readAll(work / "mb1.txt");
            pulled = messagesIn(maildir);
            settleWrites();
            mbNoSyncFirst = mbsyncRun(mbNoSyncArgs, work / "mbn1.txt", volume.path(), true);
            if (mbNoSyncFirst.exitCode != 0) std::cerr << "mbsync (FSync no) failed:\n" << readAll(work / "mbn1.txt");
            pulledNoSync = messagesIn(maildirNoSync);
        }

        settleWrites();
        const auto start = std::chrono::steady_clock::now();
        const ChildRun second = runMeasured(e2eArgs, work / "second.txt");
        rerunWhole.push_back(secondsSince(start));
        rerunInApp.push_back(backupsSecondsIn(readAll(work / "second.txt")));
        if (second.exitCode != 0) std::cerr << "second run failed:\n" << readAll(work / "second.txt");
        ok = ok && second.exitCode == 0 && (!withYardstick || (mbFirst.exitCode == 0 && mbNoSyncFirst.exitCode == 0));
        if (withYardstick) {
            settleWrites();
            mbSecond = mbsyncRun(mbArgs, work / "mb2.txt", volume.path(), false);
            settleWrites();
            mbNoSyncSecond = mbsyncRun(mbNoSyncArgs, work / "mbn2.txt", volume.path(), true);
            mbRerun.push_back(mbSecond.wall);
            mbNoSyncRerun.push_back(mbNoSyncSecond.wall);
        }
        if (pair == pairs) holdForProfiling(e2eArgs);

        firstRatios.push_back(ratio(first.wall, mbFirst.wall));
        firstNoSyncRatios.push_back(ratio(first.wall, mbNoSyncFirst.wall));
        firstNoSyncBesidePause.push_back(ratio(first.wall - kListingPauseSeconds, mbNoSyncFirst.wall));
        rerunNoSyncBesidePause.push_back(ratio(rerunInApp.back() - kListingPauseSeconds, mbNoSyncSecond.wall));
        cpuRatios.push_back(ratio(first.cpu, mbFirst.cpu));
        cpuNoSyncRatios.push_back(ratio(first.cpu, mbNoSyncFirst.cpu));
        std::printf("pair %d: load %s\n", pair, loadAverage().c_str());
        std::printf(
            "  first run  plug-in %8.2f s (in the application %.2f s), CPU %.2f s (%.3f ms per message), "
            "peak RSS %.1f MiB, %zu messages stored\n",
            first.wall, firstInApp.back(), first.cpu, 1000.0 * first.cpu / messages, first.peakRssMiB, stored);
        if (withYardstick) {
            std::printf(
                "             mbsync (fsync per message)   %8.2f s, CPU %.2f s, %zu messages pulled; "
                "ratio wall %.2f, CPU %.2f\n",
                mbFirst.wall, mbFirst.cpu, pulled, firstRatios.back(), cpuRatios.back());
            std::printf(
                "             mbsync (FSync no, one sync)  %8.2f s, CPU %.2f s, %zu messages pulled; "
                "ratio wall %.2f, CPU %.2f\n",
                mbNoSyncFirst.wall, mbNoSyncFirst.cpu, pulledNoSync, firstNoSyncRatios.back(), cpuNoSyncRatios.back());
        }
        std::printf("  rerun      plug-in %8.3f s whole process, %.3f s in the application", rerunWhole.back(),
                    rerunInApp.back());
        if (withYardstick)
            std::printf("; mbsync %.3f s, mbsync (FSync no, one sync) %.3f s", mbSecond.wall, mbNoSyncSecond.wall);
        std::printf("\n");
        std::fflush(stdout);
        // The next pair starts on empty folders; the space is given back.
        fs::remove_all(drive);
        fs::remove_all(maildir);
        fs::remove_all(maildirNoSync);
    }
    std::printf(
        "first run, median: %.2f s wall, CPU (user+system of the e2e program) %.2f s, %.3f ms per message "
        "of the account (%d)\n",
        medianOf(firstWall), medianOf(firstCpu), 1000.0 * medianOf(firstCpu) / messages, messages);
    std::printf("peak RSS of the e2e program (ru_maxrss of that child, wait4), largest first run: %.1f MiB\n", peakRss);
    std::printf("rerun, in the application, median of %d: %.3f s; whole process %.3f s\n", pairs, medianOf(rerunInApp),
                medianOf(rerunWhole));
    if (syncCountWanted()) {
        const fs::path drive = volume / "drive-sync-count";
        fs::create_directories(drive);
        settleWrites();
        printSyncCalls("one first run",
                       countSyncCalls({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()},
                                      work / "sync-count.txt"));
        fs::remove_all(drive);
    }
    if (withYardstick) {
        std::printf("median over %d pairs, plug-in / mbsync (fsync per message): first run wall %.2f, CPU %.2f\n",
                    pairs, medianOf(firstRatios), medianOf(cpuRatios));
        std::printf("median over %d pairs, plug-in / mbsync (FSync no, one sync): first run wall %.2f, CPU %.2f\n",
                    pairs, medianOf(firstNoSyncRatios), medianOf(cpuNoSyncRatios));
        std::printf(
            "median over %d pairs, beside the %.1f s pause before the listing, plug-in / mbsync (FSync no, one "
            "sync): first run wall %.2f, rerun in the application %.2f\n",
            pairs, kListingPauseSeconds, medianOf(firstNoSyncBesidePause), medianOf(rerunNoSyncBesidePause));
        std::printf(
            "median rerun, plug-in in the application / mbsync: %.2f (whole process %.2f); / mbsync "
            "(FSync no, one sync): %.2f (whole process %.2f)\n",
            ratio(medianOf(rerunInApp), medianOf(mbRerun)), ratio(medianOf(rerunWhole), medianOf(mbRerun)),
            ratio(medianOf(rerunInApp), medianOf(mbNoSyncRerun)), ratio(medianOf(rerunWhole), medianOf(mbNoSyncRerun)));
    }
    return ok ? 0 : 1;
}
