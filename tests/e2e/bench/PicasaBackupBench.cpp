// Hand-run timing of a Picasa backup: 2,000 photos of 50 KB in 20 albums from
// the loopback stand-in onto an unprotected temp drive with the e2e program,
// then a second run with nothing new (its share of the first run's time is
// printed), and the same photos and thumbnails fetched by curl from the same
// stand-in as the baseline.
//
//   picasa_backup_bench [albums] [photos per album] [body bytes]
#include "E2eSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string findCurl() {
    for (const char* candidate : {"/usr/bin/curl", "/usr/local/bin/curl", "/bin/curl"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    PicasaStandIn::Options account;
    account.albums = argc > 1 ? std::atoi(argv[1]) : 20;
    account.photosPerAlbum = argc > 2 ? std::atoi(argv[2]) : 100;
    account.bodyBytes = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 50 * 1024;
    account.pageSize = 100;
    account.withVideo = false;
    const int photos = account.albums * account.photosPerAlbum;

    TempDir work;
    // Keep the user's own settings and logs out of it.
    setenv("HOME", (work / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "home/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (work / "home/state").c_str(), 1);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "3600", 1);

    PicasaStandIn standIn(account);
    standIn.start();
    AppCopy app;
    if (!app.hasPicasa()) {
        std::cerr << "the Picasa bundle is not built\n";
        return 2;
    }
    app.pointAt(standIn);
    const fs::path drive = work / "drive";
    fs::create_directories(drive);

    auto start = Clock::now();
    auto first = runBackup(app, drive, account, {}, work.path());
    const double firstSeconds = secondsSince(start);
    const std::size_t fetched = standIn.requestsUnder(PicasaStandIn::kMediaPrefix).size();
    standIn.clearRequests();

    start = Clock::now();
    auto second = runBackup(app, drive, account, {}, work.path());
    const double secondSeconds = secondsSince(start);
    const std::size_t refetched = standIn.requestsUnder(PicasaStandIn::kMediaPrefix).size();

    std::printf("photos: %d x %zu bytes in %d albums\n", photos, account.bodyBytes, account.albums);
    std::printf("first run:  exit %d, %.2f s, %zu photo requests, %.1f photos/s\n", first.exitCode, firstSeconds,
                fetched, photos / firstSeconds);
    std::printf("second run: exit %d, %.2f s, %zu photo requests\n", second.exitCode, secondSeconds, refetched);
    std::printf("rerun / first run time ratio: %.3f\n", secondSeconds / firstSeconds);
    if (first.exitCode != 0) std::printf("first run output:\n%s\n", first.output.c_str());

    const std::string curl = findCurl();
    if (curl.empty()) {
        std::printf("curl baseline: curl is not installed\n");
        return first.exitCode == 0 && second.exitCode == 0 ? 0 : 1;
    }
    // The same transfers (photos and thumbnails), one curl process, into a folder.
    const fs::path into = work / "curl";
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
    writeAll(work / "curl.cfg", list);
    start = Clock::now();
    int rc = runProgram({curl, "--silent", "--fail", "--cacert", standIn.caFile().string(), "--config",
                         (work / "curl.cfg").string()},
                        work / "curl.log");
    const double curlSeconds = secondsSince(start);
    std::printf("curl:       exit %d, %.2f s, %.1f photos/s\n", rc, curlSeconds, photos / curlSeconds);
    std::printf("backup / curl time ratio: %.2f\n", firstSeconds / curlSeconds);
    return first.exitCode == 0 && second.exitCode == 0 ? 0 : 1;
}
