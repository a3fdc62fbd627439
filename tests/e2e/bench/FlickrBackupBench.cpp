// Hand-run timing of a Flickr backup from the loopback stand-in onto an
// unprotected drive with the e2e program: 2,000 photos of 50 KB with their
// thumbnails in four sets (one of 1,200) and 200 items in no set; first
// runs, each onto a fresh drive, in turn with curl fetching the same media,
// thumbnails and REST replies from the same stand-in over one reused
// connection (median ratio of the pairs); then reruns with nothing new,
// judged inside the application (what a running application pays for a
// scheduled run) with the whole process beside it, and the REST calls each
// makes; then the sync calls of one more first run. The drive and curl's
// folder are on a loop-mounted ext4 image where one can be mounted
// (BenchDrive.h).
//
//   flickr_backup_bench [body bytes]
#include "bench/AlternatingRuns.h"
#include "bench/BenchDrive.h"
#include "FlickrE2eSupport.h"

#include "platform/AppPaths.h"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<FlickrStandIn::Item> items(const std::string& prefix, int count) {
    std::vector<FlickrStandIn::Item> out;
    for (int i = 0; i < count; ++i) {
        FlickrStandIn::Item item;
        item.id = prefix + std::to_string(100000 + i);
        item.title = "Photo " + std::to_string(i);
        item.ext = "jpg";
        item.updated = 1300000000 + i;
        out.push_back(item);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // The key settings the stand-in's credentials are enciphered with.
    AppPaths::setApplicationDir(SH_APP_DIR);
    TempDir home;
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "home/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "home/state").c_str(), 1);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "3600", 1);

    FlickrStandIn::Options options;
    options.bodyBytes = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 50 * 1024;
    options.loosePageSize = 100;
    FlickrStandIn standIn(options);
    std::vector<FlickrStandIn::Set> sets;
    const int sizes[] = {1200, 267, 267, 266};
    for (int s = 0; s < 4; ++s) {
        FlickrStandIn::Set set;
        set.id = "7215760000000100" + std::to_string(s);
        set.title = "Set " + std::to_string(s + 1);
        set.items = items(std::to_string(s + 1), sizes[s]);
        sets.push_back(set);
    }
    standIn.setSets(sets);
    standIn.setLooseItems(items("9", 200));
    standIn.start();

    TempDir work;
    AppCopy app;
    if (!hasFlickr(app)) {
        std::cerr << "the Flickr bundle is not built\n";
        return 1;
    }
    pointFlickrAt(app, standIn);
    const int total = 2000 + 200;
    const std::string curl = findCurl();
    if (curl.empty()) {
        std::cerr << "curl is not installed\n";
        return 1;
    }

    // What a first run fetches: its REST replies (the same lists and sizes
    // every run asks for) and every media body and thumbnail. The list is
    // made from the first run's own requests.
    // A drive and curl's copy at one time, with their file systems' share.
    const BenchVolume volume(work.path(), static_cast<std::uintmax_t>(total) * (options.bodyBytes + 16 * 1024) * 2);
    volume.print();
    const fs::path into = volume / "curl";
    int files = 0;
    auto curlList = [&](const std::vector<FlickrStandIn::Request>& requests) {
        std::string list;
        auto add = [&](const std::string& url) {
            list += "url = \"" + url + "\"\noutput = \"" + (into / std::to_string(files++)).string() + "\"\n";
        };
        for (const auto& r : requests)
            if (!r.method.empty()) add(standIn.origin() + r.path + "?" + r.rawQuery);
        for (const auto& set : standIn.sets())
            for (const auto& item : set.items) {
                add(standIn.origin() + "/media/" + set.id + "/" + item.id + "/0");
                add(standIn.origin() + "/thumb/" + set.id + "/" + item.id + "/0");
            }
        for (const auto& item : standIn.looseItems()) {
            add(standIn.origin() + "/media/none/" + item.id + "/0");
            add(standIn.origin() + "/thumb/none/" + item.id + "/0");
        }
        writeAll(work / "curl.cfg", list);
    };

    std::printf("\n== %d items x %zu bytes (4 sets, one of 1200, and 200 in no set)\n", total, options.bodyBytes);
    FreshDrives drives(volume.path());
    std::vector<double> firstInApplication;
    const AlternatingFigures pairs = alternate(
        benchPairs(), "first run",
        [&] {
            const fs::path& drive = drives.next();
            standIn.clearRequests();
            const auto start = Clock::now();
            const auto first = runFlickrBackup(app, drive, standIn, {}, work.path());
            const double seconds = secondsSince(start);
            firstInApplication.push_back(backupsSecondsIn(first.output));
            std::printf("first run:  exit %d, %zu media and thumbnail requests, %.1f items/s\n", first.exitCode,
                        standIn.mediaRequests(), total / seconds);
            if (first.exitCode != 0) {
                std::printf("first run output:\n%s\n", first.output.c_str());
                return -1.0;
            }
            if (drives.count() == 1) curlList(standIn.requests());
            return seconds;
        },
        "curl (one kept connection)",
        [&] {
            // A fresh folder: files written over on ext4 are flushed at their close.
            fs::remove_all(into);
            fs::create_directories(into);
            const auto start = Clock::now();
            const int exit = runProgram({curl, "--silent", "--fail", "--cacert", standIn.caFile().string(), "--config",
                                         (work / "curl.cfg").string()},
                                        work / "curl.log");
            const double seconds = secondsSince(start);
            fs::remove_all(into);
            return exit == 0 ? seconds : -1.0;
        });

    standIn.clearRequests();
    const RerunFigures reruns = rerunTimes(benchReruns(), [&](std::string& output) {
        const auto second = runFlickrBackup(app, drives.last(), standIn, {}, work.path());
        output = second.output;
        return second.exitCode;
    });
    std::size_t restCalls = 0;
    for (const auto& r : standIn.requests()) restCalls += r.method.empty() ? 0 : 1;
    std::printf("reruns:     %s, %zu requests each, %zu of them REST calls (media fetched: %s)\n",
                reruns.ok ? "all exit 0" : "FAILED", standIn.requests().size() / reruns.whole.size(),
                restCalls / reruns.whole.size(), standIn.mediaRequests() == 0 ? "none" : "SOME");
    printReruns(reruns, pairs.medianProduct(), medianOf(firstInApplication));
    holdForProfiling({SH_E2E_PROGRAM, app.path().string(), drives.last().string(), (work / "services.txt").string()});
    if (syncCountWanted())
        printSyncCalls("one first run", countSyncCalls({SH_E2E_PROGRAM, app.path().string(), drives.next().string(),
                                                        (work / "services.txt").string()},
                                                       work / "sync-count.txt"));
    std::printf("first run / curl (one kept connection), median of %zu pairs: %.2f\n", pairs.ratios.size(),
                pairs.medianRatio());
    return pairs.ok && reruns.ok ? 0 : 1;
}
