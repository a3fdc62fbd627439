// The export walk over a protected service folder made here the way a
// protected drive holds one (names encoded, files in the content cipher):
// 2,000 files of 50 KB, and one file of 256 MiB. The yardstick is `cp -r`
// of the same encrypted folder in the same run, so the ratio shows what
// decoding and decrypting cost over copying the bytes. The large export
// also reports the peak resident memory seen while it runs (the security
// service decrypts a file in blocks, so it should stay near one block).
#include "appcore/ExportWalk.h"
#include "common/KTSecurity.h"
#include "platform/AppPaths.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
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

void exportOnce(benchmark::State& state, Source& source, bool samplePeak) {
    long peak = 0;
    int files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir out;
        std::atomic<bool> cancel{false};
        std::atomic<bool> running{true};
        const long before = residentKiB();
        std::thread sampler;
        if (samplePeak)
            sampler = std::thread([&] {
                while (running) {
                    peak = std::max(peak, residentKiB() - before);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        state.ResumeTiming();
        ExportWalk walk(source.service(), out / "Picasa", kCek, cancel, {});
        if (!walk.exportContents() || walk.driveGone() || walk.noOfFiles() == 0) state.SkipWithError("export failed");
        state.PauseTiming();
        files = walk.noOfFiles();
        running = false;
        if (sampler.joinable()) sampler.join();
        state.ResumeTiming();
    }
    state.counters["files"] = files;
    if (samplePeak) state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}

void copyOnce(benchmark::State& state, Source& source) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir out;
        const std::string from = source.service().string();
        const std::string to = (out / "Picasa").string();
        state.ResumeTiming();
        std::vector<char*> argv = {const_cast<char*>("cp"), const_cast<char*>("-r"), const_cast<char*>(from.c_str()),
                                   const_cast<char*>(to.c_str()), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
            status != 0)
            state.SkipWithError("cp failed");
    }
}

void BM_Export2000Files(benchmark::State& state) { exportOnce(state, smallFiles(), false); }
void BM_Cp2000Files(benchmark::State& state) { copyOnce(state, smallFiles()); }
void BM_Export256MiB(benchmark::State& state) { exportOnce(state, largeFile(), true); }
void BM_Cp256MiB(benchmark::State& state) { copyOnce(state, largeFile()); }

}  // namespace

BENCHMARK(BM_Export2000Files)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Cp2000Files)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Export256MiB)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Cp256MiB)->Unit(benchmark::kMillisecond)->Iterations(2);
