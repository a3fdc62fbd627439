// Hand-run timing of a Facebook backup from the loopback stand-in onto an
// unprotected drive with the e2e program (the query pause set to 0): first
// runs, each onto a fresh drive, in turn with curl fetching what the backup
// fetched from the same stand-in over one reused connection: every distinct
// request of the first run, the list answers as well as the photos,
// thumbnails, videos and video thumbnails (median ratio of the pairs); then
// reruns with nothing new, judged inside the application (what a running
// application pays for a scheduled run) with the whole process beside it;
// then the sync calls of one more first run. The drive and curl's folder are
// on a loop-mounted ext4 image where one can be mounted (BenchDrive.h).
// Without arguments: 2,000 photos of 50 KB in 20 albums and 20 videos of 1 MB.
//
//   facebook_backup_bench [albums] [photos per album] [photo bytes] [videos] [video bytes]
#include "bench/AlternatingRuns.h"
#include "bench/BenchDrive.h"
#include "E2eSupport.h"
#include "FacebookStandIn.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> e2eArgs(const AppCopy& app, const fs::path& drive, const fs::path& work,
                                 const std::string& token) {
    writeAll(work / "services.txt", "service\tFacebook\tbench\tunused\t" + token + "\n");
    return {SH_E2E_PROGRAM, app.path().string(), drive.string(), (work / "services.txt").string()};
}

int runOnce(const AppCopy& app, const fs::path& drive, const fs::path& work, const std::string& token) {
    return runProgram(e2eArgs(app, drive, work, token), work / "out.txt");
}

}  // namespace

int main(int argc, char** argv) {
    TempDir home;
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "home/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "home/state").c_str(), 1);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "3600", 1);

    FacebookStandIn::Options account;
    account.albums = argc > 1 ? std::atoi(argv[1]) : 20;
    account.photosPerAlbum = argc > 2 ? std::atoi(argv[2]) : 100;
    account.bodyBytes = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 50 * 1024;
    account.videos = argc > 4 ? std::atoi(argv[4]) : 20;
    account.videoBytes = argc > 5 ? static_cast<std::size_t>(std::atol(argv[5])) : 1024 * 1024;
    const int photos = account.albums * account.photosPerAlbum;

    TempDir work;
    FacebookStandIn standIn(account);
    standIn.start();
    AppCopy app;
    const fs::path config = app.path() / "PlugIns/Facebook.bundle/Facebook_plugin_config.xml";
    if (!fs::exists(config)) {
        std::cerr << "the Facebook bundle is not built\n";
        return 1;
    }
    setPluginSetting(config, "plugin.dataURL", standIn.dataUrl());
    setPluginSetting(config, "plugin.caFile", standIn.caFile().string());
    setPluginSetting(config, "plugin.queryPauseMs", "0");
    if (::access("/usr/bin/curl", X_OK) != 0) {
        std::cerr << "curl is not installed\n";
        return 1;
    }
    // A drive and curl's copy at one time, with their file systems' share.
    const BenchVolume volume(work.path(), static_cast<std::uintmax_t>(photos) * (account.bodyBytes + 16 * 1024) * 2 +
                                              static_cast<std::uintmax_t>(account.videos) * account.videoBytes * 2);
    volume.print();
    const fs::path into = volume / "curl";
    // The yardstick's list: each distinct request of the first run once, in
    // the order it was sent; made from the first backup, before any curl run.
    std::vector<std::string> targets;
    auto listRequests = [&] {
        std::set<std::string> seen;
        std::vector<std::string> sent;
        int media = 0;
        for (const auto& request : standIn.requests()) {
            if (!seen.insert(request.rawTarget).second) continue;
            sent.push_back(request.rawTarget);
            if (request.path.rfind("/media/", 0) == 0) ++media;
        }
        if (targets.empty()) {
            targets = sent;
            std::string list;
            int n = 0;
            for (const auto& target : targets) {
                std::string quoted;
                for (const char c : standIn.origin() + target) {
                    if (c == '"' || c == '\\') quoted += '\\';
                    quoted += c;
                }
                list += "url = \"" + quoted + "\"\noutput = \"" + (into / std::to_string(n++)).string() + "\"\n";
            }
            writeAll(work / "curl.cfg", list);
            std::printf("curl fetches the %zu distinct requests of the first run (%d media, %zu list queries)\n",
                        targets.size(), media, targets.size() - static_cast<std::size_t>(media));
        } else if (std::set<std::string>(sent.begin(), sent.end()) !=
                   std::set<std::string>(targets.begin(), targets.end())) {
            std::printf("this first run sent other requests than the one curl repeats\n");
        }
    };

    std::printf("\n== %d photos x %zu bytes in %d albums, %d videos x %zu bytes\n", photos, account.bodyBytes,
                account.albums, account.videos, account.videoBytes);
    FreshDrives drives(volume.path());
    std::vector<double> firstInApplication;
    const AlternatingFigures pairs = alternate(
        benchPairs(), "first run",
        [&] {
            const fs::path& drive = drives.next();
            standIn.clearRequests();
            const auto start = Clock::now();
            const int first = runOnce(app, drive, work.path(), standIn.token());
            const double seconds = secondsSince(start);
            firstInApplication.push_back(backupsSecondsIn(readAll(work / "out.txt")));
            std::printf("first run: exit %d, %zu requests, %d media requests, %.1f photos/s\n", first,
                        standIn.requests().size(), standIn.mediaRequests(), photos / seconds);
            listRequests();
            if (first != 0) {
                std::printf("first run output:\n%s\n", readAll(work / "out.txt").c_str());
                return -1.0;
            }
            return seconds;
        },
        "curl (one kept connection)",
        [&] {
            // A fresh folder: files written over on ext4 are flushed at their close.
            fs::remove_all(into);
            fs::create_directories(into);
            const auto start = Clock::now();
            const int curl = runProgram({"/usr/bin/curl", "--silent", "--fail", "--globoff", "--cacert",
                                         standIn.caFile().string(), "--config", (work / "curl.cfg").string()},
                                        work / "curl.log");
            const double seconds = secondsSince(start);
            fs::remove_all(into);
            return curl == 0 ? seconds : -1.0;
        });

    standIn.clearRequests();
    const RerunFigures reruns = rerunTimes(benchReruns(), [&](std::string& output) {
        const int exitCode = runOnce(app, drives.last(), work.path(), standIn.token());
        output = readAll(work / "out.txt");
        return exitCode;
    });
    std::printf("reruns:    %s, %d media requests, %zu requests in all\n", reruns.ok ? "all exit 0" : "FAILED",
                standIn.mediaRequests(), standIn.requests().size());
    printReruns(reruns, pairs.medianProduct(), medianOf(firstInApplication));
    {
        // What the reruns asked for, by table (list queries) or "media".
        std::map<std::string, int> asked;
        for (const auto& request : standIn.requests()) {
            std::string table = "media";
            if (request.path.rfind("/media/", 0) != 0) {
                std::string lower = request.query;
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const auto from = lower.find("from ");
                table = from == std::string::npos ? request.path
                                                  : lower.substr(from + 5, lower.find(' ', from + 5) - from - 5);
            }
            ++asked[table];
        }
        std::string line;
        for (const auto& [table, count] : asked) line += " " + table + " " + std::to_string(count);
        std::printf("rerun requests by table, over %zu reruns:%s\n", reruns.inApplication.size(), line.c_str());
    }
    holdForProfiling(e2eArgs(app, drives.last(), work.path(), standIn.token()));
    if (syncCountWanted())
        printSyncCalls("one first run", countSyncCalls(e2eArgs(app, drives.next(), work.path(), standIn.token()),
                                                       work / "sync-count.txt"));
    std::printf("backup / curl (one kept connection), median of %zu pairs: %.2f\n", pairs.ratios.size(),
                pairs.medianRatio());
    return pairs.ok && reruns.ok ? 0 : 1;
}
