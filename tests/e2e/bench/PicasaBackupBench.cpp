// Hand-run timing of a Picasa backup from the loopback stand-in onto an
// unprotected temp drive with the e2e program: first runs, each onto a fresh
// drive, in turn with curl fetching the same photos and thumbnails from the
// same stand-in over one reused connection (median ratio of the pairs); then
// reruns with nothing new, timed whole and inside the application, and curl
// with a new connection (and TLS handshake) per file. Without arguments it measures
// 2,000 photos of 50 KB in 20 albums and 4,000 in 40 albums.
//
//   picasa_backup_bench [albums] [photos per album] [body bytes]
#include "bench/AlternatingRuns.h"
#include "E2eSupport.h"

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

struct BackupFigures {
    int exitCode = -1;
    double seconds = 0;
    std::size_t photoRequests = 0;
};

struct CurlFigures {
    int exitCode = -1;
    double seconds = 0;
};

// Every photo and thumbnail of the account, fetched by one curl process into
// a folder; newConnections: a new connection and a full handshake per file.
CurlFigures curlAll(const std::string& curl, const PicasaStandIn& standIn, const fs::path& work, bool newConnections) {
    const std::string name = newConnections ? "curl-new" : "curl-reused";
    const fs::path into = work / name;
    // A fresh folder: files written over on ext4 are flushed at their close.
    fs::remove_all(into);
    fs::create_directories(into);
    std::string list;
    int n = 0;
    for (const auto& album : standIn.albums())
        for (const auto& item : album.items) {
            list += "url = \"" + standIn.origin() + PicasaStandIn::kMediaPrefix + album.id + "/" + item.id + "/" +
                    item.title + "?imgmax=1600\"\noutput = \"" + (into / ("p" + std::to_string(n))).string() + "\"\n";
            list += "url = \"" + standIn.origin() + PicasaStandIn::kThumbPrefix + album.id + "/" + item.id +
                    ".jpg\"\noutput = \"" + (into / ("t" + std::to_string(n))).string() + "\"\n";
            ++n;
        }
    writeAll(work / (name + ".cfg"), list);
    std::vector<std::string> argv{curl, "--silent", "--fail", "--cacert", standIn.caFile().string()};
    if (newConnections) {
        // The server closes after every answer; no TLS session is resumed.
        argv.insert(argv.end(), {"--header", "Connection: close", "--no-sessionid"});
    }
    argv.insert(argv.end(), {"--config", (work / (name + ".cfg")).string()});
    CurlFigures figures;
    const auto start = Clock::now();
    figures.exitCode = runProgram(argv, work / (name + ".log"));
    figures.seconds = secondsSince(start);
    return figures;
}

// One account size: first runs, each onto a fresh drive, in turn with curl
// over one kept connection; then a rerun with nothing new. True when every
// run succeeded.
bool measure(int albums, int photosPerAlbum, std::size_t bodyBytes) {
    PicasaStandIn::Options account;
    account.albums = albums;
    account.photosPerAlbum = photosPerAlbum;
    account.bodyBytes = bodyBytes;
    account.pageSize = 100;
    account.withVideo = false;
    const int photos = account.albums * account.photosPerAlbum;

    TempDir work;
    PicasaStandIn standIn(account);
    standIn.start();
    AppCopy app;
    if (!app.hasPicasa()) {
        std::cerr << "the Picasa bundle is not built\n";
        return false;
    }
    app.pointAt(standIn);
    const std::string curl = findCurl();
    if (curl.empty()) {
        std::cerr << "curl is not installed\n";
        return false;
    }

    std::printf("\n== %d photos x %zu bytes in %d albums\n", photos, bodyBytes, albums);
    FreshDrives drives(work.path());
    BackupFigures first;
    std::vector<double> firstCpu;
    std::vector<double> firstInApplication;
    const AlternatingFigures pairs = alternate(
        benchPairs(), "first run",
        [&] {
            const fs::path& drive = drives.next();
            standIn.clearRequests();
            const std::size_t connectionsBefore = standIn.connectionsAccepted();
            const double cpuBefore = childCpuSeconds();
            const auto start = Clock::now();
            const auto result = runBackup(app, drive, account, {}, work.path());
            const double seconds = secondsSince(start);
            firstCpu.push_back(childCpuSeconds() - cpuBefore);
            firstInApplication.push_back(backupsSecondsIn(result.output));
            first.exitCode = result.exitCode;
            first.photoRequests = standIn.requestsUnder(PicasaStandIn::kMediaPrefix).size();
            std::printf(
                "first run:   exit %d, %zu photo requests, %zu connections, %.1f photos/s, CPU %.2f ms per photo\n",
                result.exitCode, first.photoRequests, standIn.connectionsAccepted() - connectionsBefore,
                photos / seconds, 1000.0 * firstCpu.back() / photos);
            if (result.exitCode != 0) {
                std::printf("first run output:\n%s\n", result.output.c_str());
                return -1.0;
            }
            return seconds;
        },
        "curl (one kept connection)",
        [&] {
            const CurlFigures reused = curlAll(curl, standIn, work.path(), false);
            return reused.exitCode == 0 ? reused.seconds : -1.0;
        });
    first.seconds = pairs.medianProduct();

    // Reruns with nothing new on the last drive.
    standIn.clearRequests();
    BackupFigures second;
    const double cpuBefore = childCpuSeconds();
    const RerunFigures reruns = rerunTimes(benchReruns(), [&](std::string& output) {
        const auto result = runBackup(app, drives.last(), account, {}, work.path());
        output = result.output;
        return result.exitCode;
    });
    const double rerunCpu = (childCpuSeconds() - cpuBefore) / static_cast<double>(reruns.whole.size());
    std::sort(firstCpu.begin(), firstCpu.end());
    const double medianCpu = firstCpu.empty() ? 0.0 : firstCpu[firstCpu.size() / 2];
    std::printf("first run CPU, median: %.2f ms per photo; rerun CPU, mean, %.1f %% of it\n",
                1000.0 * medianCpu / photos, medianCpu > 0 ? 100.0 * rerunCpu / medianCpu : 0.0);
    second.photoRequests = standIn.requestsUnder(PicasaStandIn::kMediaPrefix).size();
    const double peakRss = peakChildRssMiB();
    std::printf("reruns:      %s, %zu photo requests\n", reruns.ok ? "all exit 0" : "FAILED", second.photoRequests);
    printReruns(reruns, first.seconds, medianOf(firstInApplication));
    std::printf("peak RSS of the e2e program: %.1f MiB\n", peakRss);

    const CurlFigures fresh = curlAll(curl, standIn, work.path(), true);
    std::printf("curl, new connection per file:   exit %d, %8.2f s; median first run / it: %.2f\n", fresh.exitCode,
                fresh.seconds, first.seconds / fresh.seconds);
    std::printf("backup / curl (one kept connection), median of %zu pairs: %.2f\n", pairs.ratios.size(),
                pairs.medianRatio());
    holdForProfiling({SH_E2E_PROGRAM, app.path().string(), drives.last().string(), (work / "services.txt").string()});
    return pairs.ok && reruns.ok && fresh.exitCode == 0;
}

}  // namespace

int main(int argc, char** argv) {
    TempDir home;
    // Keep the user's own settings and logs out of it.
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "home/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "home/state").c_str(), 1);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "3600", 1);

    const std::size_t bodyBytes = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 50 * 1024;
    if (argc > 1) {
        return measure(std::atoi(argv[1]), argc > 2 ? std::atoi(argv[2]) : 100, bodyBytes) ? 0 : 1;
    }
    bool ok = measure(20, 100, bodyBytes);
    ok = measure(40, 100, bodyBytes) && ok;
    return ok ? 0 : 1;
}
