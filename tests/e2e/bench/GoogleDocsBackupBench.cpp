// Hand-run timing of a Google Docs backup from the loopback stand-in onto an
// unprotected drive with the e2e program: first runs, each onto a fresh
// drive, in turn with curl fetching the same feed pages and exports from the
// same stand-in over one reused connection (median ratio of the pairs); then
// second runs with nothing new, timed whole and inside the application,
// against curl fetching the feed pages; and the part of a whole-process
// rerun that is no backup at all; then the sync calls of one more first run.
// The drive and curl's folder are on a loop-mounted ext4 image where one can
// be mounted (BenchDrive.h). Without arguments it measures 2,000
// documents of 20 KB in 100 folders, feeds in pages of 100.
//
//   googledocs_backup_bench [documents] [folders] [body bytes]
#include "bench/AlternatingRuns.h"
#include "bench/BenchDrive.h"
#include "GoogleDocsE2eSupport.h"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kAccount = "docs.user@example.com";
const char* const kPassword = "p&ss=w+rd%1";

// Every page of both feeds (as the backup asks for them), and every export
// when asked, fetched by one curl process over one reused connection.
double curlFetch(const std::string& curl, const GoogleDocsStandIn& standIn, const GoogleDocsStandIn::Options& o,
                 const fs::path& work, const fs::path& volume, bool withExports, int& exitCode) {
    const std::string name = withExports ? "curl-feeds-exports" : "curl-feeds";
    const fs::path into = volume / name;
    // A fresh folder: files written over on ext4 are flushed at their close.
    fs::remove_all(into);
    fs::create_directories(into);
    std::string list;
    int n = 0;
    auto add = [&](const std::string& url) {
        list += "url = \"" + url + "\"\noutput = \"" + (into / std::to_string(n++)).string() + "\"\n";
    };
    const int folderPages = (static_cast<int>(standIn.folders().size()) + o.pageSize - 1) / o.pageSize;
    const int documentPages = (static_cast<int>(standIn.documents().size()) + o.pageSize - 1) / o.pageSize;
    for (int p = 0; p < folderPages; ++p)
        add(standIn.labelDataUrl() + "&start-index=" + std::to_string(1 + p * o.pageSize));
    for (int p = 0; p < documentPages; ++p)
        add(standIn.dataUrl() + "&updated-min=2001-01-01&start-index=" + std::to_string(1 + p * o.pageSize));
    if (withExports)
        for (const auto& d : standIn.documents())
            add(standIn.origin() + GoogleDocsStandIn::kExportPath + "?id=" + d.id + "&exportFormat=doc");
    writeAll(work / (name + ".cfg"), list);
    const std::vector<std::string> argv{curl,
                                        "--silent",
                                        "--fail",
                                        "--cacert",
                                        standIn.caFile().string(),
                                        "--header",
                                        "Authorization: GoogleLogin auth=" + o.token,
                                        "--header",
                                        "GData-Version: 3.0",
                                        "--config",
                                        (work / (name + ".cfg")).string()};
    const auto start = Clock::now();
    exitCode = runProgram(argv, work / (name + ".log"));
    const double seconds = secondsSince(start);
    fs::remove_all(into);
    return seconds;
}

// A process that starts, loads every plug-in, reads the drive's settings and
// finds no service enabled (a drive of its own), then ends: what every
// whole-process rerun pays before and after its backup. Median seconds, or
// a negative figure when a run ended otherwise.
double processFloor(const AppCopy& app, const fs::path& work, int runs) {
    const fs::path drive = work / "drive-without-services";
    const fs::path services = work / "no-services.txt";
    const fs::path out = work / "no-services-output.txt";
    fs::create_directories(drive);
    writeAll(services, "# no service\n");
    std::vector<double> times;
    // The first run prepares the drive and is not timed.
    for (int n = 0; n <= runs; ++n) {
        settleWrites();
        const auto start = Clock::now();
        const int exitCode = runProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()}, out);
        const double seconds = secondsSince(start);
        if (exitCode != 3 || readAll(out).find("no enabled service on the drive") == std::string::npos) {
            std::printf("process without services: exit %d\n%s\n", exitCode, readAll(out).c_str());
            return -1;
        }
        if (n > 0) times.push_back(seconds);
    }
    return medianOf(times);
}

bool measure(int documents, int folders, std::size_t bodyBytes) {
    GoogleDocsStandIn::Options options;
    options.realisticData = false;
    options.generatedDocuments = documents;
    options.generatedFolders = folders;
    options.pageSize = 100;
    options.bodyBytes = bodyBytes;

    TempDir work;
    GoogleDocsStandIn standIn(options);
    standIn.start();
    AppCopy app;
    if (!hasGoogleDocs(app)) {
        std::cerr << "the Google Docs bundle is not built\n";
        return false;
    }
    pointGoogleDocsAt(app, standIn, 3);
    const std::string curl = findCurl();
    if (curl.empty()) {
        std::cerr << "curl is not installed\n";
        return false;
    }

    std::printf("\n== %d documents x %zu bytes in %d folders, pages of %d\n", documents, bodyBytes, folders,
                options.pageSize);
    // A drive and curl's copy at one time, with their file systems' share.
    const BenchVolume volume(work.path(), static_cast<std::uintmax_t>(documents) * (bodyBytes + 16 * 1024) * 2);
    volume.print();
    FreshDrives drives(volume.path());
    std::vector<double> firstInApplication;
    const AlternatingFigures pairs = alternate(
        benchPairs(), "first run",
        [&] {
            const fs::path& drive = drives.next();
            standIn.clearRequests();
            const auto start = Clock::now();
            auto first = runGoogleDocsBackup(app, drive, kAccount, kPassword, {}, work.path());
            const double seconds = secondsSince(start);
            firstInApplication.push_back(backupsSecondsIn(first.output));
            std::printf("first run:  exit %d, %zu exports, %.1f documents/s\n", first.exitCode,
                        standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size(), documents / seconds);
            if (first.exitCode != 0) {
                std::printf("first run output:\n%s\n", first.output.c_str());
                return -1.0;
            }
            return seconds;
        },
        "curl (feed pages and exports, one kept connection)",
        [&] {
            int exitCode = -1;
            const double seconds = curlFetch(curl, standIn, options, work.path(), volume.path(), true, exitCode);
            return exitCode == 0 ? seconds : -1.0;
        });

    standIn.clearRequests();
    const RerunFigures reruns = rerunTimes(benchReruns(), [&](std::string& output) {
        auto second = runGoogleDocsBackup(app, drives.last(), kAccount, kPassword, {}, work.path());
        output = second.output;
        return second.exitCode;
    });
    const std::size_t secondExports = standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size();
    std::printf("second runs: %s, %zu exports\n", reruns.ok ? "all exit 0" : "FAILED", secondExports);
    printReruns(reruns, pairs.medianProduct(), medianOf(firstInApplication));
    const double secondSeconds = medianOf(reruns.whole);
    int feedsExit = -1;
    const double feeds = curlFetch(curl, standIn, options, work.path(), volume.path(), false, feedsExit);
    std::printf("curl, feed pages only:        exit %d, %8.2f s; median second run / curl: %.2f\n", feedsExit, feeds,
                secondSeconds / feeds);
    const double floor = processFloor(app, work.path(), benchReruns());
    std::printf(
        "process that backs up nothing (start, plug-ins, drive's settings), median of %d: %.3f s, %.1f %% of "
        "the first run's\n",
        benchReruns(), floor, 100.0 * floor / pairs.medianProduct());
    holdForProfiling({SH_E2E_PROGRAM, app.path().string(), drives.last().string(), (work / "services.txt").string()});
    if (syncCountWanted()) {
        // With the services file the runs above wrote.
        printSyncCalls("one first run", countSyncCalls({SH_E2E_PROGRAM, app.path().string(), drives.next().string(),
                                                        (work / "services.txt").string()},
                                                       work / "sync-count.txt"));
    }
    std::printf("first run / curl (one kept connection), median of %zu pairs: %.2f\n", pairs.ratios.size(),
                pairs.medianRatio());
    return pairs.ok && reruns.ok && floor > 0;
}

}  // namespace

int main(int argc, char** argv) {
    TempDir home;
    // Keep the user's own settings and logs out of it.
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "home/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "home/state").c_str(), 1);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "3600", 1);
    const int documents = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 100;
    const std::size_t bodyBytes = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 20 * 1024;
    return measure(documents, folders, bodyBytes) ? 0 : 1;
}
