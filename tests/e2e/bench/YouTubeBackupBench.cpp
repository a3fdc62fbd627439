// Hand-run timing of a YouTube backup from the loopback stand-in onto an
// unprotected drive with the e2e program (the web session in the real
// web engine, offscreen): first runs, each onto a fresh drive, in turn with
// curl fetching the same content with the same session cookie and token
// (the feed pages, the video page once, every video and thumbnail) over kept
// connections (median ratio of the pairs); then reruns with nothing new,
// judged inside the application with the whole process beside it; then the
// sync calls of one more first run. The drive and curl's folder are on a
// loop-mounted ext4 image where one can be mounted (BenchDrive.h). Each
// first run's peak RSS is that of the e2e program's own process (wait4).
// The first pair checks that curl got the very videos and thumbnails the
// backup stored. Without arguments: 20 videos of 20 MB.
//
//   youtube_backup_bench [videos] [video bytes]
#include "bench/AlternatingRuns.h"
#include "bench/BenchDrive.h"
#include "E2eSupport.h"
#include "YouTubeStandIn.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

// The bodies of the files below a folder whose name ends so.
std::multiset<std::string> bodiesBelow(const fs::path& folder, const std::string& ending) {
    std::multiset<std::string> out;
    for (const auto& f : filesBelow(folder)) {
        const std::string name = f.filename().string();
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            out.insert(readAll(f));
    }
    return out;
}

std::size_t thumbnailRequests(const YouTubeStandIn& standIn) {
    std::size_t count = 0;
    for (const auto& request : standIn.requests())
        if (request.path.rfind("/vi/", 0) == 0) ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    TempDir home;
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "home/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "home/state").c_str(), 1);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "3600", 1);

    YouTubeStandIn::Options account;
    account.videos = argc > 1 ? std::atoi(argv[1]) : 20;
    account.videoBytes = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 20 * 1024 * 1024;
    account.pageSize = 25;

    TempDir work;
    YouTubeStandIn standIn(account);
    AppCopy app;
    const fs::path config = app.path() / "PlugIns/YouTube.bundle/Youtube_plugin_config.xml";
    if (!fs::exists(config)) {
        std::cerr << "the YouTube bundle is not built\n";
        return 1;
    }
    const std::string curl = findCurl();
    if (curl.empty()) {
        std::cerr << "curl is not installed\n";
        return 1;
    }
    setPluginSetting(config, "plugin.autheticationUrl", standIn.signInUrl());
    setPluginSetting(config, "plugin.dataUrl", standIn.feedUrl());
    setPluginSetting(config, "plugin.webSignInOrigin", standIn.accountOrigin());
    setPluginSetting(config, "plugin.siteHostOrigin", standIn.siteOrigin());
    setPluginSetting(config, "plugin.siteDomainOrigin", standIn.siteOrigin());
    setPluginSetting(config, "plugin.caFile", standIn.caFile().string());
    const fs::path services = work / "services.txt";
    writeAll(services, "service\tYouTube\t" + standIn.options().account + "\t" + standIn.options().password + "\n");
    auto e2eArgs = [&](const fs::path& drive) {
        return std::vector<std::string>{SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()};
    };
    // A drive and curl's copy at one time, with their file systems' share.
    const BenchVolume volume(work.path(),
                             static_cast<std::uintmax_t>(account.videos) * (account.videoBytes + 64 * 1024) * 2);
    volume.print();

    // What the backup needs of the service, fetched by one curl process: the
    // feed pages (with the token), the video page once, every video and
    // thumbnail (with the session cookie).
    const fs::path into = volume / "curl";
    {
        std::string list;
        int n = 0;
        auto add = [&](const std::string& url, const std::string& ending) {
            list += "url = \"" + url + "\"\noutput = \"" + (into / (std::to_string(n++) + ending)).string() + "\"\n";
        };
        const int pages = (account.videos + account.pageSize - 1) / account.pageSize;
        for (int page = 1; page <= std::max(1, pages); ++page)
            add(page == 1 ? standIn.feedUrl() : standIn.feedUrl() + "?page=" + std::to_string(page), ".xml");
        add(standIn.siteOrigin() + "/my_videos", ".htm");
        for (const auto& video : standIn.videos()) {
            add(standIn.siteOrigin() + "/download_my_video?v=" + video.id, ".mp4");
            add(standIn.thumbnailUrl(video.id), ".jpg");
        }
        writeAll(work / "curl.cfg", list);
    }
    const std::string cookie = "Cookie: LOGIN_INFO=" + standIn.grantSession();
    const std::string token = "Authorization: GoogleLogin auth=" + standIn.options().token;

    std::printf("\n== %d videos x %zu bytes\n", account.videos, account.videoBytes);
    FreshDrives drives(volume.path());
    std::vector<double> firstCpu, firstInApplication;
    double peakRss = 0;
    bool sameContent = true;
    const AlternatingFigures pairs = alternate(
        benchPairs(), "first run",
        [&] {
            const fs::path& drive = drives.next();
            standIn.clearRequests();
            const ChildRun run = runMeasured(e2eArgs(drive), work / "out.txt");
            const int exit = run.exitCode;
            const double seconds = run.wall;
            firstCpu.push_back(run.cpu);
            firstInApplication.push_back(backupsSecondsIn(readAll(work / "out.txt")));
            peakRss = std::max(peakRss, run.peakRssMiB);
            std::printf("first run: exit %d, %zu downloads, %zu thumbnails, %.1f MB/s, CPU %.2f s\n", exit,
                        standIn.requestsTo("/download_my_video").size(), thumbnailRequests(standIn),
                        account.videos * static_cast<double>(account.videoBytes) / 1e6 / seconds, firstCpu.back());
            if (exit != 0) {
                std::printf("backup output:\n%s\n", readAll(work / "out.txt").c_str());
                return -1.0;
            }
            return seconds;
        },
        "curl (kept connections)",
        [&] {
            // A fresh folder: files written over on ext4 are flushed at their close.
            fs::remove_all(into);
            fs::create_directories(into);
            const auto start = Clock::now();
            const int exit = runProgram({curl, "--silent", "--fail", "--cacert", standIn.caFile().string(), "-H",
                                         cookie, "-H", token, "--config", (work / "curl.cfg").string()},
                                        work / "curl.log");
            const double seconds = secondsSince(start);
            if (exit != 0) return -1.0;
            if (drives.count() == 1) {
                const fs::path service = drives.last() / "Stratoharbor" / "YouTube";
                sameContent = bodiesBelow(into, ".mp4") == bodiesBelow(service, ".mp4") &&
                              bodiesBelow(into, ".jpg") == bodiesBelow(service / "Thumbnails", ".jpg");
                std::printf("curl fetched the videos and thumbnails the backup stored: %s\n",
                            sameContent ? "yes" : "NO");
            }
            fs::remove_all(into);
            return seconds;
        });
    // Reruns with nothing new on the last drive.
    standIn.clearRequests();
    std::vector<double> rerunCpu;
    const RerunFigures reruns = rerunTimes(benchReruns(), [&](std::string& output) {
        const ChildRun run = runMeasured(e2eArgs(drives.last()), work / "out.txt");
        output = readAll(work / "out.txt");
        rerunCpu.push_back(run.cpu);
        return run.exitCode;
    });
    std::printf("reruns: %s, CPU median %.2f s, %zu downloads\n", reruns.ok ? "all exit 0" : "FAILED",
                medianOf(rerunCpu), standIn.requestsTo("/download_my_video").size());
    printReruns(reruns, pairs.medianProduct(), medianOf(firstInApplication));
    std::printf("peak RSS of the e2e program (ru_maxrss of that child, wait4), largest first run: %.1f MiB\n", peakRss);
    holdForProfiling(e2eArgs(drives.last()));
    if (syncCountWanted())
        printSyncCalls("one first run", countSyncCalls(e2eArgs(drives.next()), work / "sync-count.txt"));
    std::printf("first run / curl (kept connections), median of %zu pairs: %.2f\n", pairs.ratios.size(),
                pairs.medianRatio());
    return pairs.ok && sameContent && reruns.ok ? 0 : 1;
}
