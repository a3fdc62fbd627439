// The export walk over a protected service folder made here the way a
// protected drive holds one (names encoded, files in the content cipher):
// 2,000 files of 50 KB, and one file of 256 MiB. The yardstick is `cp -r`
// of the same encrypted folder, run in turn with the export (export, copy,
// export, copy, ...), so both meet the same machine state; the ratio of
// each pair shows what decoding and decrypting cost over copying the bytes,
// and the median ratio is the figure to report. The large export also
// reports the peak resident memory seen while it runs (the security
// service decrypts a file in blocks, so it should stay near one block).
//
// The argument of each case is the number of pairs.
#include "appcore/ExportWalk.h"
#include "common/KTSecurity.h"
#include "platform/AppPaths.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kCek = "5C3F7A2E-9B1D-4E6F-8A0C-2D4B6E8F1A3C";

Crypto::Bytes randomBytes(std::size_t size, unsigned seed) {
    Crypto::Bytes bytes(size);
    std::mt19937 gen(seed);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
    return bytes;
}

void writeEncrypted(const fs::path& folder, const std::string& name, const Crypto::Bytes& plain) {
    AppPaths::setApplicationDir(SH_APP_DIR);  // the security settings live in its resources
    const KTSecurity& security = KTSecurity::sharedInstance();
    const fs::path plainName(name);
    const std::string encoded =
        *security.pathToBase64String(plainName.stem().string()) + plainName.extension().string();
    auto cipher = security.encryptedDataV2(plain, std::nullopt, kCek, 128, 1);
    fs::create_directories(folder);
    std::ofstream(folder / encoded, std::ios::binary)
        .write(reinterpret_cast<const char*>(cipher->data()), static_cast<std::streamsize>(cipher->size()));
}

// A drive with "<drive>/Stratoharbor/Picasa/<album>/..." and the page resources.
struct Source {
    TempDir dir;
    fs::path service() const { return dir / "Stratoharbor" / "Picasa"; }
};

void fillSmallFiles(Source& s) {
    {
        const Crypto::Bytes body = randomBytes(50 * 1000, 1);
        const KTSecurity& security = KTSecurity::sharedInstance();
        for (int album = 0; album < 20; ++album) {
            const fs::path folder = s.service() / *security.pathToBase64String("Album " + std::to_string(album));
            for (int i = 0; i < 100; ++i) writeEncrypted(folder, "IMG_" + std::to_string(i) + ".jpg", body);
        }
        fs::create_directories(s.dir / "Stratoharbor" / "Settings" / "Resources");
    }
}

Source& smallFiles() {
    static Source source;
    static bool filled = (fillSmallFiles(source), true);
    (void)filled;
    return source;
}

Source& largeFile() {
    static Source source;
    static bool filled = [] {
        Source& s = source;
        writeEncrypted(s.service() / *KTSecurity::sharedInstance().pathToBase64String("Videos"), "movie.mp4",
                       randomBytes(256u << 20, 2));
        fs::create_directories(s.dir / "Stratoharbor" / "Settings" / "Resources");
        return true;
    }();
    (void)filled;
    return source;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

using Seconds = std::chrono::duration<double>;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// User and system CPU seconds so far, of this process or of its waited-for children.
struct Cpu {
    double user = 0;
    double system = 0;
    Cpu operator-(const Cpu& other) const { return {user - other.user, system - other.system}; }
    double total() const { return user + system; }
};

Cpu cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Each timed run starts with no dirty pages of the one before it.
void settle() { ::sync(); }

struct RunFigures {
    double seconds = -1;  // negative: the run failed
    Cpu cpu;
};

struct ExportFigures : RunFigures {
    int files = 0;
    long peakKiB = 0;
    bool ok = false;
};

ExportFigures exportOnce(Source& source, TempDir& out, bool samplePeak) {
    ExportFigures figures;
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{true};
    const long before = residentKiB();
    std::thread sampler;
    if (samplePeak)
        sampler = std::thread([&] {
            while (running) {
                figures.peakKiB = std::max(figures.peakKiB, residentKiB() - before);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    settle();
    const Cpu cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    ExportWalk walk(source.service(), out / "Picasa", kCek, cancel, {});
    figures.ok = walk.exportContents() && !walk.driveGone() && walk.noOfFiles() > 0;
    figures.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    figures.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    figures.files = walk.noOfFiles();
    running = false;
    if (sampler.joinable()) sampler.join();
    return figures;
}

RunFigures copyOnce(Source& source, TempDir& out) {
    const std::string from = source.service().string();
    const std::string to = (out / "Picasa").string();
    std::vector<char*> argv = {const_cast<char*>("cp"), const_cast<char*>("-r"), const_cast<char*>(from.c_str()),
                               const_cast<char*>(to.c_str()), nullptr};
    RunFigures figures;
    settle();
    const Cpu cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
        status != 0)
        return figures;
    figures.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    figures.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    return figures;
}

// Export and copy in turn, state.range(0) pairs per iteration. The folders
// they write stay until all pairs are done: files deleted just before a run
// make the file system search longer for free inodes, by chance more for
// one of the two. CPU figures (user
// and system) are given beside the wall times: they vary less on a machine
// shared with other work.
void exportAgainstCopy(benchmark::State& state, const char* label, Source& source, bool samplePeak) {
    std::vector<double> exports;
    std::vector<double> copies;
    std::vector<double> ratios;
    std::vector<double> exportCpu;
    std::vector<double> copyCpu;
    long peak = 0;
    int files = 0;
    std::vector<std::unique_ptr<TempDir>> outputs;
    for (auto _ : state) {
        double total = 0;
        for (int pair = 0; pair < state.range(0); ++pair) {
            const ExportFigures exported =
                exportOnce(source, *outputs.emplace_back(std::make_unique<TempDir>()), samplePeak);
            const RunFigures copied = copyOnce(source, *outputs.emplace_back(std::make_unique<TempDir>()));
            if (!exported.ok || copied.seconds <= 0) {
                state.SkipWithError(!exported.ok ? "export failed" : "cp failed");
                return;
            }
            exports.push_back(exported.seconds);
            copies.push_back(copied.seconds);
            ratios.push_back(exported.seconds / copied.seconds);
            exportCpu.push_back(exported.cpu.total());
            copyCpu.push_back(copied.cpu.total());
            peak = std::max(peak, exported.peakKiB);
            files = exported.files;
            total += exported.seconds + copied.seconds;
            std::fprintf(stderr,
                         "%s pair %d: export %.1f ms (CPU user %.1f, system %.1f), cp %.1f ms (CPU user %.1f, "
                         "system %.1f), ratio %.2f\n",
                         label, pair + 1, exported.seconds * 1e3, exported.cpu.user * 1e3, exported.cpu.system * 1e3,
                         copied.seconds * 1e3, copied.cpu.user * 1e3, copied.cpu.system * 1e3, ratios.back());
        }
        state.SetIterationTime(total);
    }
    state.counters["files"] = files;
    state.counters["export_ms"] = median(exports) * 1e3;
    state.counters["cp_ms"] = median(copies) * 1e3;
    state.counters["ratio"] = median(ratios);
    state.counters["export_cpu_ms"] = median(exportCpu) * 1e3;
    state.counters["cp_cpu_ms"] = median(copyCpu) * 1e3;
    if (samplePeak) state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}

void BM_Export2000FilesVsCp(benchmark::State& state) { exportAgainstCopy(state, "2,000 files", smallFiles(), false); }
void BM_Export256MiBVsCp(benchmark::State& state) { exportAgainstCopy(state, "256 MiB", largeFile(), true); }

}  // namespace

BENCHMARK(BM_Export2000FilesVsCp)->Arg(7)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export256MiBVsCp)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
