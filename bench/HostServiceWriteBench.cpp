// Writes one file through the device file service in 8 KiB chunks, the way
// the plug-in channel does (createFile, writeFileV2 per chunk with the type
// fix-up flag set, closeFile), to an unprotected and to a protected temp
// drive. Sizes of 8, 32 and 64 MiB show whether the cost grows linearly.
//
// The yardsticks write the same bytes in the same 8 KiB chunks to the same
// kind of folder: `dd` as a child process (bs=8k from /dev/zero), and a
// plain write() loop in this process. Each is run without and with a sync
// at the end. closeFile syncs nothing for a new file: it writes out a
// protected file's last cipher block, closes the descriptor and marks the
// drive unsynced; the bytes reach the drive at the service's next
// syncWrites (one syncfs of the drive before the rows of the files written
// since are committed), which this bench never calls. While the chunks
// arrive, writeFileV2 only starts the write-back of every 4 MiB
// (sync_file_range, no waiting). Only a file that replaces an earlier one
// holding other bytes is fdatasync'ed at its close, before it is renamed
// over it; here every file is new (the one before is deleted). So plain dd
// and the plain write loop are the like-for-like figures; their synced
// forms show what one sync per file would add.
#include "common/HostService.h"
#include "MountedFolder.h"
#include "platform/AppPaths.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <any>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr std::size_t kChunk = 8 * 1024;
const std::string kCek = "5C3F7A2E-9B1D-4E6F-8A0C-2D4B6E8F1A3C";

IHostService::Buffer randomChunk() {
    IHostService::Buffer chunk(kChunk);
    std::mt19937 gen(7);
    for (auto& b : chunk) b = static_cast<std::uint8_t>(gen());
    chunk[0] = 0;  // no image signature: the type test keeps the name
    return chunk;
}

std::size_t totalBytesOf(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
}

void writeFileThroughService(benchmark::State& state) {
    AppPaths::setApplicationDir(SH_APP_DIR);  // the security settings live in its resources
    HostService::setRecheckDelay(std::chrono::milliseconds(0));
    const std::size_t totalBytes = totalBytesOf(state);
    const bool locked = state.range(1) != 0;

    TempDir drive;
    MountedFolder mounted(drive.path());  // a temp folder stands for the drive
    const std::filesystem::path folder = drive.path() / "Stratoharbor" / "Picasa";
    std::filesystem::create_directories(folder);
    HostService service(kCek, drive.path().string(), locked, "/nowhere/IndexTemplate.htm");
    const std::string path = (folder / "video.mp4").string();
    const IHostService::Buffer chunk = randomChunk();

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
        if (service.closeFile(record->handle()).statusCode() != 1) {
            state.SkipWithError("closeFile failed");
            return;
        }
        record.reset();
        state.PauseTiming();
        service.deleteFile(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(totalBytes));
    state.SetLabel(locked ? "protected" : "unprotected");
}

// dd bs=8k count=<chunks> if=/dev/zero of=<file>, with conv=fsync when asked.
void ddYardstick(benchmark::State& state) {
    const std::size_t totalBytes = totalBytesOf(state);
    const bool sync = state.range(1) != 0;
    TempDir drive;
    const std::string target = (drive.path() / "video.mp4").string();
    std::vector<std::string> args = {"dd",
                                     "if=/dev/zero",
                                     "of=" + target,
                                     "bs=" + std::to_string(kChunk),
                                     "count=" + std::to_string(totalBytes / kChunk),
                                     "status=none"};
    if (sync) args.push_back("conv=fsync");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "dd", &actions, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("dd failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(target);
        state.ResumeTiming();
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(totalBytes));
    state.SetLabel(sync ? "dd conv=fsync" : "dd");
}

// The same chunks with write() in this process: the floor of what any
// appending writer pays.
void plainWriteLoop(benchmark::State& state) {
    const std::size_t totalBytes = totalBytesOf(state);
    const bool sync = state.range(1) != 0;
    TempDir drive;
    const std::string target = (drive.path() / "video.mp4").string();
    const IHostService::Buffer chunk = randomChunk();
    for (auto _ : state) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = fd >= 0;
        for (std::size_t written = 0; ok && written < totalBytes; written += kChunk)
            ok = ::write(fd, chunk.data(), kChunk) == static_cast<ssize_t>(kChunk);
        if (ok && sync) ok = ::fdatasync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(totalBytes));
    state.SetLabel(sync ? "write loop + fdatasync" : "write loop");
}

}  // namespace

BENCHMARK(writeFileThroughService)
    ->ArgNames({"MiB", "protected"})
    ->ArgsProduct({{8, 32, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ddYardstick)
    ->ArgNames({"MiB", "sync"})
    ->ArgsProduct({{8, 32, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(plainWriteLoop)
    ->ArgNames({"MiB", "sync"})
    ->ArgsProduct({{8, 32, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
