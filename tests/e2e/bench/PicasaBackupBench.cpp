// Hand-run timing of a Picasa backup from the loopback stand-in onto an
// unprotected drive with the e2e program: first runs, each onto a fresh
// drive, in turn with curl fetching the same photos and thumbnails from the
// same stand-in over one reused connection (median ratio of the pairs); then
// reruns with nothing new, timed inside the application (what a running
// application pays for each scheduled run) and whole, and curl with a new
// connection (and TLS handshake) per file; then the sync calls of one more
// first run. Each first run's CPU per photo and peak RSS are those of the e2e
// program's own process (wait4). The drive and curl's folder are on a
// loop-mounted ext4 image where one can be mounted (BenchDrive.h).
//
//   picasa_backup_bench [photos[,photos...]] [body bytes]
//   (photos in albums of 100, up to 50,000; by default 2000,4000 of 50 KB)
//
// With SH_BENCH_IN_TURN=1 the sizes are first runs only, taken in turn (the
// first size, the second, ..., then again, SH_BENCH_PAIRS rounds), so that a
// large account's CPU per photo is set against the small one's under the
// same state of the machine: the median of each round's ratio is printed.
#include "bench/AlternatingRuns.h"
#include "bench/BenchDrive.h"
#include "E2eSupport.h"

#include <sys/resource.h>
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
using Clock = std::chrono::steady_clock;

namespace {

struct CurlFigures {
    int exitCode = -1;
    double seconds = 0;
};

// Every photo and thumbnail of the account, fetched by one curl process into
// a folder on the volume; newConnections: a new connection and a full
// handshake per file.
CurlFigures curlAll(const std::string& curl, const PicasaStandIn& standIn, const fs::path& work, const fs::path& volume,
                    bool newConnections) {
    const std::string name = newConnections ? "curl-new" : "curl-reused";
    const fs::path into = volume / name;
    // A fresh folder: files written over on ext4 are flushed at their close.
    fs::remove_all(into);
    fs::create_directories(into);
    settleWrites();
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
    // The space goes back before the next run.
    fs::remove_all(into);
    return figures;
}

// The bench's account of about that many photos: albums of 100, no video.
PicasaStandIn::Options benchAccount(int photos, std::size_t bodyBytes) {
    PicasaStandIn::Options account;
    account.photosPerAlbum = std::min(photos, 100);
    account.albums = std::max(1, (photos + account.photosPerAlbum - 1) / account.photosPerAlbum);
    account.bodyBytes = bodyBytes;
    account.pageSize = 100;
    account.withVideo = false;
    return account;
}

// One account size: first runs, each onto a fresh drive, in turn with curl
// over one kept connection; then reruns with nothing new. True when every
// run succeeded.
bool measure(int photos, std::size_t bodyBytes) {
    const PicasaStandIn::Options account = benchAccount(photos, bodyBytes);
    photos = account.albums * account.photosPerAlbum;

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

    std::printf("\n== %d photos x %zu bytes in %d albums\n", photos, bodyBytes, account.albums);
    // A drive and curl's copy at one time, with their file systems' share.
    const BenchVolume volume(work.path(), static_cast<std::uintmax_t>(photos) * (bodyBytes + 16 * 1024) * 2);
    volume.print();
    const fs::path services = work / "services.txt";
    writeAll(services, "service\tPicasa\t" + account.accountId + "\t" + account.password + "\n");
    auto e2eArgs = [&](const fs::path& drive) {
        return std::vector<std::string>{SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()};
    };
    const fs::path out = work / "e2e-output.txt";

    FreshDrives drives(volume.path());
    std::vector<double> firstCpu, firstInApplication, firstRss;
    const AlternatingFigures pairs = alternate(
        benchPairs(), "first run",
        [&] {
            const fs::path& drive = drives.next();
            standIn.clearRequests();
            const std::size_t connectionsBefore = standIn.connectionsAccepted();
            const ChildRun run = runMeasured(e2eArgs(drive), out);
            const std::string output = readAll(out);
            firstCpu.push_back(run.cpu);
            firstRss.push_back(run.peakRssMiB);
            firstInApplication.push_back(backupsSecondsIn(output));
            const std::size_t photoRequests = standIn.requestsUnder(PicasaStandIn::kMediaPrefix).size();
            std::printf(
                "first run:   exit %d, %zu photo requests, %zu connections, %.1f photos/s, CPU %.3f ms per photo, "
                "peak RSS %.1f MiB\n",
                run.exitCode, photoRequests, standIn.connectionsAccepted() - connectionsBefore, photos / run.wall,
                1000.0 * run.cpu / photos, run.peakRssMiB);
            if (run.exitCode != 0) {
                std::printf("first run output:\n%s\n", output.c_str());
                return -1.0;
            }
            return run.wall;
        },
        "curl (one kept connection)",
        [&] {
            const CurlFigures reused = curlAll(curl, standIn, work.path(), volume.path(), false);
            return reused.exitCode == 0 ? reused.seconds : -1.0;
        });

    // Reruns with nothing new on the last drive.
    standIn.clearRequests();
    std::vector<double> rerunCpu;
    const RerunFigures reruns = rerunTimes(benchReruns(), [&](std::string& output) {
        const ChildRun run = runMeasured(e2eArgs(drives.last()), out);
        output = readAll(out);
        rerunCpu.push_back(run.cpu);
        return run.exitCode;
    });
    const double medianCpu = medianOf(firstCpu);
    std::printf("first run CPU (user+system of the e2e program), median: %.3f ms per photo (%.2f s)\n",
                1000.0 * medianCpu / photos, medianCpu);
    std::printf("peak RSS of the e2e program (ru_maxrss of that child, wait4), largest first run: %.1f MiB\n",
                *std::max_element(firstRss.begin(), firstRss.end()));
    std::printf("rerun CPU, median: %.3f s, %.1f %% of the first run's\n", medianOf(rerunCpu),
                medianCpu > 0 ? 100.0 * medianOf(rerunCpu) / medianCpu : 0.0);
    const std::size_t rerunPhotoRequests = standIn.requestsUnder(PicasaStandIn::kMediaPrefix).size();
    std::printf("reruns:      %s, %zu photo requests\n", reruns.ok ? "all exit 0" : "FAILED", rerunPhotoRequests);
    printReruns(reruns, pairs.medianProduct(), medianOf(firstInApplication));
    holdForProfiling(e2eArgs(drives.last()));

    bool freshOk = true;
    if (yardstickWanted()) {
        settleWrites();
        const CurlFigures fresh = curlAll(curl, standIn, work.path(), volume.path(), true);
        freshOk = fresh.exitCode == 0;
        std::printf("curl, new connection per file:   exit %d, %8.2f s; median first run / it: %.2f\n", fresh.exitCode,
                    fresh.seconds, pairs.medianProduct() / fresh.seconds);
    }
    if (syncCountWanted()) {
        const fs::path& drive = drives.next();
        printSyncCalls("one first run", countSyncCalls(e2eArgs(drive), out));
    }
    if (yardstickWanted())
        std::printf("backup / curl (one kept connection), median of %zu pairs: %.2f\n", pairs.ratios.size(),
                    pairs.medianRatio());
    return pairs.ok && reruns.ok && freshOk;
}

// One account of the in-turn rounds: its stand-in, its copy of the
// application and what its first runs measured.
struct InTurnAccount {
    int photos = 0;
    std::unique_ptr<PicasaStandIn> standIn;
    std::unique_ptr<AppCopy> app;
    fs::path services;
    PerItemCpu cpu;
    double peakRssMiB = 0;
};

bool measureInTurn(const std::vector<int>& sizes, std::size_t bodyBytes) {
    TempDir work;
    std::vector<InTurnAccount> accounts;
    int largest = 0;
    for (const int wanted : sizes) {
        const PicasaStandIn::Options options = benchAccount(wanted, bodyBytes);
        InTurnAccount account;
        account.photos = options.albums * options.photosPerAlbum;
        account.standIn = std::make_unique<PicasaStandIn>(options);
        account.standIn->start();
        account.app = std::make_unique<AppCopy>();
        if (!account.app->hasPicasa()) {
            std::cerr << "the Picasa bundle is not built\n";
            return false;
        }
        account.app->pointAt(*account.standIn);
        account.services = work / ("services-" + std::to_string(accounts.size()) + ".txt");
        writeAll(account.services, "service\tPicasa\t" + options.accountId + "\t" + options.password + "\n");
        largest = std::max(largest, account.photos);
        accounts.push_back(std::move(account));
    }
    std::printf("\n== in turn:");
    for (const auto& account : accounts) std::printf(" %d", account.photos);
    std::printf(" photos x %zu bytes, first runs only, %d rounds\n", bodyBytes, benchPairs());
    // One drive at a time: the one before goes before the next run.
    const BenchVolume volume(work.path(), static_cast<std::uintmax_t>(largest) * (bodyBytes + 16 * 1024));
    volume.print();
    FreshDrives drives(volume.path());
    const fs::path out = work / "e2e-output.txt";
    // The volume's image is new and sparse: the first run writes where its
    // file has no blocks yet, which costs the host what no drive of a user
    // would. An untimed run of each account first, so that no measured run
    // pays for it.
    for (auto& account : accounts) {
        const ChildRun warm = runMeasured(
            {SH_E2E_PROGRAM, account.app->path().string(), drives.next().string(), account.services.string()}, out);
        if (warm.exitCode != 0) {
            std::printf("the warm-up run of %d photos: exit %d\n%s\n", account.photos, warm.exitCode,
                        readAll(out).c_str());
            return false;
        }
    }
    std::vector<double> ratios;
    bool ok = true;
    for (int round = 1; round <= benchPairs() && ok; ++round) {
        std::printf("round %d: load %s\n", round, readAll("/proc/loadavg").substr(0, 14).c_str());
        for (auto& account : accounts) {
            const fs::path& drive = drives.next();
            const ChildRun run = runMeasured(
                {SH_E2E_PROGRAM, account.app->path().string(), drive.string(), account.services.string()}, out);
            if (run.exitCode != 0) {
                std::printf("first run of %d photos: exit %d\n%s\n", account.photos, run.exitCode,
                            readAll(out).c_str());
                ok = false;
                break;
            }
            account.cpu.add(run, account.photos);
            account.peakRssMiB = std::max(account.peakRssMiB, run.peakRssMiB);
            std::printf("  %6d photos: %.2f s, CPU %.2f s (system %.2f s), %.3f ms per photo, peak RSS %.1f MiB\n",
                        account.photos, run.wall, run.cpu, run.systemCpu, account.cpu.all.back(), run.peakRssMiB);
        }
        if (ok && accounts.size() > 1)
            ratios.push_back(accounts.back().cpu.all.back() / accounts.front().cpu.all.back());
    }
    for (const auto& account : accounts)
        std::printf("in turn, %d photos: CPU per photo, median of %zu: %.3f ms; peak RSS %.1f MiB\n", account.photos,
                    account.cpu.all.size(), medianOf(account.cpu.all), account.peakRssMiB);
    if (!ratios.empty())
        std::printf("in turn, CPU per photo of %d against %d photos, median of %zu rounds: %.3f\n",
                    accounts.back().photos, accounts.front().photos, ratios.size(), medianOf(ratios));
    if (accounts.size() > 1) printUserSpaceRatio("photo", accounts.front().cpu, accounts.back().cpu);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    TempDir home;
    // Keep the user's own settings and logs out of it.
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "home/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "home/state").c_str(), 1);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "3600", 1);

    std::vector<int> sizes{2000, 4000};
    if (argc > 1) {
        sizes.clear();
        std::istringstream list(argv[1]);
        for (std::string size; std::getline(list, size, ',');)
            if (std::atoi(size.c_str()) > 0) sizes.push_back(std::atoi(size.c_str()));
    }
    const std::size_t bodyBytes = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 50 * 1024;
    bool ok = !sizes.empty();
    const char* inTurn = std::getenv("SH_BENCH_IN_TURN");
    if (ok && inTurn != nullptr && std::string(inTurn) == "1") return measureInTurn(sizes, bodyBytes) ? 0 : 1;
    for (const int photos : sizes) ok = measure(photos, bodyBytes) && ok;
    return ok ? 0 : 1;
}
