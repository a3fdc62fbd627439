// Hand-run timing of a Google Docs backup from the loopback stand-in onto an
// unprotected temp drive with the e2e program: a first run, then a second run
// with nothing new, each against curl fetching the same feed pages (and, for
// the first run, the same exports) from the same stand-in over one reused
// connection. Without arguments it measures 2,000 documents of 20 KB in 100
// folders, feeds in pages of 100. The second run's time as a share of the
// first's is the rerun figure; --rerun-only leaves the curl baselines out.
//
//   googledocs_backup_bench [--rerun-only] [documents] [folders] [body bytes]
#include "GoogleDocsE2eSupport.h"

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

const char* const kAccount = "docs.user@example.com";
const char* const kPassword = "p&ss=w+rd%1";

// CPU seconds (user and system) of every child waited for so far.
double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string findCurl() {
    for (const char* candidate : {"/usr/bin/curl", "/usr/local/bin/curl", "/bin/curl"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

// Every page of both feeds (as the backup asks for them), and every export
// when asked, fetched by one curl process over one reused connection.
double curlFetch(const std::string& curl, const GoogleDocsStandIn& standIn, const GoogleDocsStandIn::Options& o,
                 const fs::path& work, bool withExports, int& exitCode) {
    const std::string name = withExports ? "curl-feeds-exports" : "curl-feeds";
    const fs::path into = work / name;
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
    return secondsSince(start);
}

bool measure(int documents, int folders, std::size_t bodyBytes, bool withCurl) {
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
    const fs::path drive = work / "drive";
    fs::create_directories(drive);

    double cpuBefore = childCpuSeconds();
    auto start = Clock::now();
    auto first = runGoogleDocsBackup(app, drive, kAccount, kPassword, {}, work.path());
    const double firstSeconds = secondsSince(start);
    const double firstCpu = childCpuSeconds() - cpuBefore;
    const std::size_t firstExports = standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size();
    if (first.exitCode != 0) std::printf("first run output:\n%s\n", first.output.c_str());
    standIn.clearRequests();

    cpuBefore = childCpuSeconds();
    start = Clock::now();
    auto second = runGoogleDocsBackup(app, drive, kAccount, kPassword, {}, work.path());
    const double secondSeconds = secondsSince(start);
    const double secondCpu = childCpuSeconds() - cpuBefore;
    const std::size_t secondExports = standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size();

    std::printf("\n== %d documents x %zu bytes in %d folders, pages of %d\n", documents, bodyBytes, folders,
                options.pageSize);
    std::printf("first run:  exit %d, %8.2f s, %zu exports, %.1f documents/s\n", first.exitCode, firstSeconds,
                firstExports, documents / firstSeconds);
    std::printf("second run: exit %d, %8.2f s, %zu exports, %.1f %% of the first run\n", second.exitCode, secondSeconds,
                secondExports, 100.0 * secondSeconds / firstSeconds);
    std::printf("CPU of the e2e program: first run %.2f s, second run %.2f s, %.1f %% of the first run\n", firstCpu,
                secondCpu, 100.0 * secondCpu / firstCpu);

    const std::string curl = findCurl();
    if (!withCurl) {
        std::printf("curl baselines: left out (--rerun-only)\n");
    } else if (curl.empty()) {
        std::printf("curl baselines: curl is not installed\n");
    } else {
        int feedsAndExportsExit = -1, feedsExit = -1;
        const double feedsAndExports = curlFetch(curl, standIn, options, work.path(), true, feedsAndExportsExit);
        const double feeds = curlFetch(curl, standIn, options, work.path(), false, feedsExit);
        std::printf("curl, feed pages and exports: exit %d, %8.2f s, %.1f documents/s; first run / curl: %.2f\n",
                    feedsAndExportsExit, feedsAndExports, documents / feedsAndExports, firstSeconds / feedsAndExports);
        std::printf("curl, feed pages only:        exit %d, %8.2f s; second run / curl: %.2f\n", feedsExit, feeds,
                    secondSeconds / feeds);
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
    const int documents = args.size() > 0 ? std::atoi(args[0].c_str()) : 2000;
    const int folders = args.size() > 1 ? std::atoi(args[1].c_str()) : 100;
    const std::size_t bodyBytes = args.size() > 2 ? static_cast<std::size_t>(std::atol(args[2].c_str())) : 20 * 1024;
    return measure(documents, folders, bodyBytes, withCurl) ? 0 : 1;
}
