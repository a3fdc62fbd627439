// Hand-run timing of a Picasa backup from the loopback stand-in onto an
// unprotected temp drive with the e2e program: a first run, then a second run
// with nothing new, against curl fetching the same photos and thumbnails from
// the same stand-in, once over one reused connection and once with a new
// connection (and TLS handshake) per file. Without arguments it measures
// 2,000 photos of 50 KB in 20 albums and 4,000 in 40 albums. With
// --rerun-only the curl baselines are left out: only the first run and the
// rerun with nothing new, whose ratio is the rerun figure.
//
//   picasa_backup_bench [--rerun-only] [albums] [photos per album] [body bytes]
#include "E2eSupport.h"

#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string findCurl() {
    for (const char* candidate : {"/usr/bin/curl", "/usr/local/bin/curl", "/bin/curl"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

// The largest resident set of any child waited for so far, in MiB: the e2e
// program, as long as it is asked before curl runs.
// CPU seconds (user and system) of every child waited for so far.
double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakChildRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct BackupFigures {
    int exitCode = -1;
    double seconds = 0;
    double cpuSeconds = 0;  // of the e2e program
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

// One account size, measured from a fresh drive; true when both runs succeeded.
bool measure(int albums, int photosPerAlbum, std::size_t bodyBytes, bool withCurl) {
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
    const fs::path drive = work / "drive";
    fs::create_directories(drive);

    BackupFigures first, second;
    double cpuBefore = childCpuSeconds();
    auto start = Clock::now();
    auto result = runBackup(app, drive, account, {}, work.path());
    first.seconds = secondsSince(start);
    first.cpuSeconds = childCpuSeconds() - cpuBefore;
    first.exitCode = result.exitCode;
    first.photoRequests = standIn.requestsUnder(PicasaStandIn::kMediaPrefix).size();
    if (result.exitCode != 0) std::printf("first run output:\n%s\n", result.output.c_str());
    const std::size_t firstConnections = standIn.connectionsAccepted();
    standIn.clearRequests();

    cpuBefore = childCpuSeconds();
    start = Clock::now();
    result = runBackup(app, drive, account, {}, work.path());
    second.seconds = secondsSince(start);
    second.cpuSeconds = childCpuSeconds() - cpuBefore;
    second.exitCode = result.exitCode;
    second.photoRequests = standIn.requestsUnder(PicasaStandIn::kMediaPrefix).size();
    const double peakRss = peakChildRssMiB();

    std::printf("\n== %d photos x %zu bytes in %d albums\n", photos, bodyBytes, albums);
    std::printf("first run:   exit %d, %8.2f s, %zu photo requests, %zu connections, %.1f photos/s\n", first.exitCode,
                first.seconds, first.photoRequests, firstConnections, photos / first.seconds);
    std::printf("rerun:       exit %d, %8.2f s, %zu photo requests, %.1f %% of the first run\n", second.exitCode,
                second.seconds, second.photoRequests, 100.0 * second.seconds / first.seconds);
    std::printf("CPU of the e2e program: first run %.2f s, rerun %.2f s, %.1f %% of the first run\n", first.cpuSeconds,
                second.cpuSeconds, 100.0 * second.cpuSeconds / first.cpuSeconds);
    std::printf("peak RSS of the e2e program: %.1f MiB\n", peakRss);

    const std::string curl = findCurl();
    if (!withCurl) {
        std::printf("curl baselines: left out (--rerun-only)\n");
    } else if (curl.empty()) {
        std::printf("curl baselines: curl is not installed\n");
    } else {
        const CurlFigures reused = curlAll(curl, standIn, work.path(), false);
        const CurlFigures fresh = curlAll(curl, standIn, work.path(), true);
        std::printf("curl, one reused connection:     exit %d, %8.2f s, %.1f photos/s\n", reused.exitCode,
                    reused.seconds, photos / reused.seconds);
        std::printf("curl, new connection per file:   exit %d, %8.2f s, %.1f photos/s\n", fresh.exitCode, fresh.seconds,
                    photos / fresh.seconds);
        std::printf("backup / curl (reused connection):   %.2f\n", first.seconds / reused.seconds);
        std::printf("backup / curl (connection per file): %.2f\n", first.seconds / fresh.seconds);
    }
    return first.exitCode == 0 && second.exitCode == 0;
}

}  // namespace

int main(int argc, char** argv) {
    TempDir home;
    // Keep the user's own settings and logs out of it.
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "home/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "home/state").c_str(), 1);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "3600", 1);

    std::vector<std::string> args(argv + 1, argv + argc);
    bool withCurl = true;
    if (!args.empty() && args.front() == "--rerun-only") {
        withCurl = false;
        args.erase(args.begin());
    }
    const std::size_t bodyBytes = args.size() > 2 ? static_cast<std::size_t>(std::atol(args[2].c_str())) : 50 * 1024;
    if (!args.empty()) {
        return measure(std::atoi(args[0].c_str()), args.size() > 1 ? std::atoi(args[1].c_str()) : 100, bodyBytes,
                       withCurl)
                   ? 0
                   : 1;
    }
    bool ok = measure(20, 100, bodyBytes, withCurl);
    ok = measure(40, 100, bodyBytes, withCurl) && ok;
    return ok ? 0 : 1;
}
