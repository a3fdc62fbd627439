// Hand-run timing of a YouTube backup from the loopback stand-in onto an
// unprotected temp drive with the e2e program (the web session in the real
// web engine, offscreen), against curl fetching the same videos and
// thumbnails with the same session cookie in the same run. Prints the times,
// their ratio and the program's peak memory. Without arguments: 20 videos of
// 20 MB.
//
//   youtube_backup_bench [videos] [video bytes]
#include "E2eSupport.h"
#include "YouTubeStandIn.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs the program; its exit status and peak resident memory in KiB.
int runMeasured(const std::vector<std::string>& argv, const fs::path& out, long& peakKiB) {
    const pid_t pid = startProgram(argv, out);
    if (pid < 0) return -1;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return -1;
    peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    setPluginSetting(config, "plugin.autheticationUrl", standIn.signInUrl());
    setPluginSetting(config, "plugin.dataUrl", standIn.feedUrl());
    setPluginSetting(config, "plugin.webSignInOrigin", standIn.accountOrigin());
    setPluginSetting(config, "plugin.siteHostOrigin", standIn.siteOrigin());
    setPluginSetting(config, "plugin.siteDomainOrigin", standIn.siteOrigin());
    setPluginSetting(config, "plugin.caFile", standIn.caFile().string());
    const fs::path drive = work / "drive";
    fs::create_directories(drive);
    writeAll(work / "services.txt",
             "service\tYouTube\t" + standIn.options().account + "\t" + standIn.options().password + "\n");

    long peakKiB = 0;
    auto start = Clock::now();
    const int first =
        runMeasured({SH_E2E_PROGRAM, app.path().string(), drive.string(), (work / "services.txt").string()},
                    work / "out.txt", peakKiB);
    const double backupSeconds = secondsSince(start);
    if (first != 0) std::printf("backup output:\n%s\n", readAll(work / "out.txt").c_str());
    const std::size_t downloads = standIn.requestsTo("/download_my_video").size();

    std::printf("\n== %d videos x %zu bytes\n", account.videos, account.videoBytes);
    std::printf("backup: exit %d, %8.2f s, %zu downloads, %.1f MB/s, peak memory %.1f MiB\n", first, backupSeconds,
                downloads, account.videos * static_cast<double>(account.videoBytes) / 1e6 / backupSeconds,
                peakKiB / 1024.0);

    if (::access("/usr/bin/curl", X_OK) == 0) {
        const std::string cookie = "LOGIN_INFO=" + standIn.grantSession();
        std::string list;
        int n = 0;
        const fs::path into = work / "curl";
        fs::create_directories(into);
        auto add = [&](const std::string& url) {
            list += "url = \"" + url + "\"\noutput = \"" + (into / std::to_string(n++)).string() + "\"\n";
        };
        for (const auto& video : standIn.videos()) {
            add(standIn.siteOrigin() + "/download_my_video?v=" + video.id);
            add(standIn.thumbnailUrl(video.id));
        }
        writeAll(work / "curl.cfg", list);
        long curlPeak = 0;
        start = Clock::now();
        const int curl = runMeasured({"/usr/bin/curl", "--silent", "--fail", "--cacert", standIn.caFile().string(),
                                      "-H", "Cookie: " + cookie, "--config", (work / "curl.cfg").string()},
                                     work / "curl.log", curlPeak);
        const double curlSeconds = secondsSince(start);
        std::printf("curl, same files and cookie: exit %d, %8.2f s, peak memory %.1f MiB\n", curl, curlSeconds,
                    curlPeak / 1024.0);
        std::printf("backup / curl: %.2f\n", backupSeconds / curlSeconds);
    } else {
        std::printf("curl baseline: curl is not installed\n");
    }
    return first == 0 ? 0 : 1;
}
