// Writes one file through the device file service in 8 KiB chunks, the way
// the plug-in channel does (createFile, writeFileV2 per chunk with the type
// fix-up flag set, closeFile), to an unprotected and to a protected temp
// drive. Sizes of 8, 32 and 64 MiB show whether the cost grows linearly.
#include "AppPaths.h"
#include "HostService.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <any>
#include <filesystem>
#include <random>

namespace {

constexpr std::size_t kChunk = 8 * 1024;
const std::string kCek = "5C3F7A2E-9B1D-4E6F-8A0C-2D4B6E8F1A3C";

void writeFileThroughService(benchmark::State& state) {
    AppPaths::setApplicationDir(SH_APP_DIR);  // the security settings live in its resources
    HostService::setRecheckDelay(std::chrono::milliseconds(0));
    const std::size_t totalBytes = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    const bool locked = state.range(1) != 0;

    TempDir drive;
    const std::filesystem::path folder = drive.path() / "Stratoharbor" / "Picasa";
    std::filesystem::create_directories(folder);
    HostService service(kCek, drive.path().string(), locked, "/nowhere/IndexTemplate.htm");
    const std::string path = (folder / "video.mp4").string();

    IHostService::Buffer chunk(kChunk);
    std::mt19937 gen(7);
    for (auto& b : chunk) b = static_cast<std::uint8_t>(gen());
    chunk[0] = 0;  // no image signature: the type test keeps the name

    for (auto _ : state) {
        KTResult created = service.createFile(path);
        if (created.statusCode() != 1) {
            state.SkipWithError("createFile failed");
            break;
        }
        auto record = std::make_shared<FileHandle>(std::any_cast<PlatformFileHandle>(created.extra()), path);
        for (std::size_t written = 0; written < totalBytes; written += kChunk) {
            KTResult r = service.writeFileV2(record, chunk, static_cast<std::int64_t>(kChunk), true, nullptr);
            if (r.statusCode() != 1) {
                state.SkipWithError("writeFileV2 failed");
                return;
            }
            record = std::any_cast<std::shared_ptr<FileHandle>>(r.extra());
        }
        service.closeFile(record->handle());
        record.reset();
        state.PauseTiming();
        service.deleteFile(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(totalBytes));
    state.SetLabel(locked ? "protected" : "unprotected");
}

}  // namespace

BENCHMARK(writeFileThroughService)
    ->ArgNames({"MiB", "protected"})
    ->ArgsProduct({{8, 32, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
