// What adding one item to a folder's catalogue costs as the folder grows.
// The folder's Data.xml stays in memory for the run: each entry is appended
// to the folder's journal; Data.xml and index.htm (which embeds the whole
// Data.xml) are rewritten from memory now and then, so the cost per entry
// includes its share of those rewrites.
//
// The drive is a temp folder below $TMPDIR; bench/DataXmlArrival.sh runs the
// arrival case on a loop-mounted ext4 image and counts its sync calls.
#include "common/HostService.h"

#include "MountedFolder.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A media entry the size the plug-ins write (about 400 bytes).
std::string mediaEntry(int index) {
    const std::string id = "5738291047" + std::to_string(index);
    return "<entry id=\"" + id +
           "\" template=\"Media\">\n"
           "<physicalFileName><![CDATA[" +
           id +
           ".jpg]]></physicalFileName>\n"
           "<name><![CDATA[IMG_" +
           std::to_string(index) +
           "]]></name>\n"
           "<type><![CDATA[Image]]></type>\n"
           "<thumbnail><![CDATA[Thumbnails/" +
           id +
           ".jpg]]></thumbnail>\n"
           "<caption><![CDATA[A day at the beach with friends~~and the dog]]></caption>\n"
           "<dateTaken><![CDATA[3/5/2011]]></dateTaken>\n"
           "<latestUpdatedDate><![CDATA[3/5/2011]]></latestUpdatedDate>\n"
           "<tags><![CDATA[beach, sea, sun]]></tags>\n"
           "</entry>";
}

std::string dataXmlWith(int count) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ItemData>";
    for (int i = 0; i < count; ++i) text += mediaEntry(i);
    return text + "</ItemData>\n";
}

// An unprotected (or protected) temp drive with one album folder.
struct BenchDrive {
    explicit BenchDrive(bool locked) {
        AppPaths::setApplicationDir(SH_APP_DIR);
        folder = drive / "Stratoharbor" / "Picasa" / "Album";
        fs::create_directories(folder);
        dataPath = (folder / (locked ? "RGF0YQ==.xml" : "Data.xml")).string();
        service = std::make_shared<HostService>("9E1F3A2B-4C5D-4E6F-8A7B-0C1D2E3F4A5B", drive.path().string(), locked,
                                                (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string());
    }
    void write(const std::string& entry) {
        KTResult result = service->writeDataFile(dataPath, entry, entry.size());
        if (result.statusCode() != 1) throw std::runtime_error(result.toString());
    }

    TempDir drive;
    MountedFolder mounted{drive.path()};  // a temp folder stands for the drive
    fs::path folder;
    std::string dataPath;
    std::shared_ptr<HostService> service;
};

// Adding one new entry to a folder that already holds N entries (range 0),
// in a run that has the folder open; range 1 selects a protected drive. The
// time per entry includes the rewrites the adds cause (their
// count is reported); the folder grows by the entries added.
void BM_AddEntryToFolderWith(benchmark::State& state) {
    const int existing = static_cast<int>(state.range(0));
    BenchDrive drive(state.range(1) != 0);
    const std::string base = dataXmlWith(existing);
    if (drive.service->replaceFileContents(drive.dataPath, base).statusCode() != 1) {
        state.SkipWithError("the folder could not be made");
        return;
    }
    // The run's first entry opens the folder and rewrites it at once.
    drive.write(mediaEntry(existing));
    int next = existing + 1;
    long rewrites = 0;
    for (auto _ : state) {
        const auto before = std::filesystem::last_write_time(drive.dataPath);
        drive.write(mediaEntry(next++));
        if (std::filesystem::last_write_time(drive.dataPath) != before) ++rewrites;
    }
    // The end of the run, after the timed loop.
    if (drive.service->flushDataFiles().statusCode() != 1) state.SkipWithError("the end of the run failed");
    state.counters["DataXmlBytes"] = static_cast<double>(base.size());
    state.counters["rewrites"] = static_cast<double>(rewrites);
    state.SetLabel(state.range(1) ? "protected" : "unprotected");
}
BENCHMARK(BM_AddEntryToFolderWith)
    ->ArgsProduct({{100, 1000, 5000, 20000}, {0, 1}})
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 5,000 entries added one by one to one new folder on an unprotected drive:
// the whole run once, with the cost of the 100th and of the 5,000th
// addition and the mean per entry.
void BM_FillFolderOneByOne(benchmark::State& state) {
    const int total = static_cast<int>(state.range(0));
    for (auto _ : state) {
        BenchDrive drive(false);
        double at100 = 0;
        double atLast = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < total; ++i) {
            const auto before = std::chrono::steady_clock::now();
            drive.write(mediaEntry(i));
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
            if (i + 1 == 100) at100 = ms;
            if (i + 1 == total) atLast = ms;
        }
        if (drive.service->flushDataFiles().statusCode() != 1) throw std::runtime_error("the end of the run failed");
        const double totalMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.counters["entry100_ms"] = at100;
        state.counters["entryLast_ms"] = atLast;
        state.counters["meanPerEntry_ms"] = totalMs / total;
        state.counters["pageBytes"] = static_cast<double>(fs::file_size(drive.folder / "index.htm"));
    }
}
BENCHMARK(BM_FillFolderOneByOne)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The catalogue's clock in the arrival case: the real steady time plus the
// time the plug-in spends between two entries (fetching the next item),
// skipped instead of slept. What the catalogue itself takes still shows.
class ArrivalClock : public Clock {
public:
    WallTime wallNow() const override {
        return std::chrono::system_clock::now() + std::chrono::duration_cast<WallTime::duration>(idle());
    }
    SteadyTime steadyNow() const override { return std::chrono::steady_clock::now() + idle(); }
    void sleepFor(Duration duration) override {
        std::lock_guard lock(m_mutex);
        m_idle += duration;
    }

private:
    Duration idle() const {
        std::lock_guard lock(m_mutex);
        return m_idle;
    }
    mutable std::mutex m_mutex;
    Duration m_idle{};
};

struct ArrivalRun {
    std::vector<double> entryMs;  // each entry's writeDataFile
    double flushMs = 0;           // the end of the run
    long rewrites = 0;
    double meanPerEntry() const {
        double total = flushMs;
        for (double ms : entryMs) total += ms;
        return total / static_cast<double>(entryMs.size());
    }
    // The mean cost of the entries that took the folder from n/2 to n:
    // wide enough to hold its share of rewrites whatever their cadence.
    double marginalAt(std::size_t n) const {
        double total = 0;
        for (std::size_t i = n / 2; i < n; ++i) total += entryMs[i];
        return total / static_cast<double>(n - n / 2);
    }
};

// One run that adds `total` entries to a new folder on an unprotected drive,
// one every 1/rate s of the plug-in's own time.
ArrivalRun runArriving(int total, int perSecond) {
    auto clock = std::make_shared<ArrivalClock>();
    ScopedClock installed(clock);
    BenchDrive drive(false);
    // What the run before left to write back is not this run's cost.
    if (const int fd = ::open(drive.drive.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
    ArrivalRun run;
    run.entryMs.reserve(static_cast<std::size_t>(total));
    const auto gap = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(1.0 / perSecond));
    std::filesystem::file_time_type lastWrite{};
    for (int i = 0; i < total; ++i) {
        clock->sleepFor(gap);
        const auto before = std::chrono::steady_clock::now();
        drive.write(mediaEntry(i));
        run.entryMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(drive.dataPath, ec);
        if (!ec && written != lastWrite) {
            ++run.rewrites;
            lastWrite = written;
        }
    }
    const auto before = std::chrono::steady_clock::now();
    if (drive.service->flushDataFiles().statusCode() != 1) throw std::runtime_error("the end of the run failed");
    run.flushMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    return run;
}

// Entries arriving at a real pace (range 0: entries per second) into one new
// folder: a run to 100 entries and a run to range 1 entries. Reported: the
// mean cost per entry of each run (the end of the run included) and their
// ratio, the marginal cost (mean of the entries that took the folder from
// n/2 to n) at 100 and at the end and their ratio, and the rewrites.
void BM_EntriesArrivingAtARate(benchmark::State& state) {
    const int perSecond = static_cast<int>(state.range(0));
    const int total = static_cast<int>(state.range(1));
    for (auto _ : state) {
        const ArrivalRun small = runArriving(100, perSecond);
        const ArrivalRun large = runArriving(total, perSecond);
        state.counters["perEntry100_ms"] = small.meanPerEntry();
        state.counters["perEntryN_ms"] = large.meanPerEntry();
        state.counters["perEntryRatio"] = large.meanPerEntry() / small.meanPerEntry();
        state.counters["marginal100_ms"] = large.marginalAt(100);
        state.counters["marginalN_ms"] = large.marginalAt(large.entryMs.size());
        state.counters["marginalRatio"] = large.marginalAt(large.entryMs.size()) / large.marginalAt(100);
        state.counters["rewritesN"] = static_cast<double>(large.rewrites);
        state.counters["entries"] = static_cast<double>(total + 100);
    }
}
BENCHMARK(BM_EntriesArrivingAtARate)
    ->ArgsProduct({{80, 265}, {20000}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
