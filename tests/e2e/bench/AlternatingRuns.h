#pragma once
// Runs a backup and its yardstick in turn (A B A B ...), so that a change of
// the machine's load falls on both alike, and reports the median ratio.
// SH_BENCH_PAIRS sets the number of pairs (at least 3 by default);
// SH_BENCH_RERUNS the number of reruns with nothing new (5 by default);
// SH_BENCH_YARDSTICK=0 leaves the yardstick out (a large account's CPU and
// memory figures need no yardstick, and its output would need the space).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace e2e {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The curl program of the yardsticks; empty when none is installed.
inline std::string findCurl() {
    for (const char* candidate : {"/usr/bin/curl", "/usr/local/bin/curl", "/bin/curl"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

// CPU seconds (user and system) of the children waited for so far.
inline double childCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The largest resident set of any child waited for so far, in MiB.
inline double peakChildRssMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline int benchPairs() {
    const char* value = std::getenv("SH_BENCH_PAIRS");
    const int pairs = value != nullptr ? std::atoi(value) : 3;
    return pairs < 1 ? 1 : pairs;
}

inline bool yardstickWanted() {
    const char* value = std::getenv("SH_BENCH_YARDSTICK");
    return value == nullptr || std::string(value) != "0";
}

inline int benchReruns() {
    const char* value = std::getenv("SH_BENCH_RERUNS");
    const int reruns = value != nullptr ? std::atoi(value) : 5;
    return reruns < 1 ? 1 : reruns;
}

// How long the backups took inside the application, as the e2e program
// reports it ("BACKUPS seconds=..."); negative when the output has no such line.
inline double backupsSecondsIn(const std::string& output) {
    constexpr std::string_view kKey = "BACKUPS seconds=";
    const std::size_t at = output.rfind(kKey);
    if (at == std::string::npos) return -1;
    return std::atof(output.c_str() + at + kKey.size());
}

// What earlier runs left for the kernel to write back is written now, outside
// any timing: otherwise the next run's own syncs pay for it (a rerun after
// curl's hundreds of megabytes, a backup after the yardstick's output).
inline void settleWrites() { ::sync(); }

// Drive folders below a work folder: a new empty one for each first run, so
// that every pair starts from the same state. The one before it goes (and
// its removal is written out) first, so that a large account fits.
class FreshDrives {
public:
    explicit FreshDrives(std::filesystem::path work) : m_work(std::move(work)) {}
    const std::filesystem::path& next() {
        if (!m_last.empty()) {
            std::filesystem::remove_all(m_last);
            settleWrites();
        }
        m_last = m_work / ("drive" + std::to_string(++m_runs));
        std::filesystem::create_directories(m_last);
        return m_last;
    }
    // The drive of the latest first run.
    const std::filesystem::path& last() const { return m_last; }
    int count() const { return m_runs; }

private:
    std::filesystem::path m_work;
    std::filesystem::path m_last;
    int m_runs = 0;
};

inline double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct AlternatingFigures {
    std::vector<double> product;
    std::vector<double> yardstick;
    std::vector<double> ratios;
    // False when any run of either failed.
    bool ok = true;

    double medianProduct() const { return medianOf(product); }
    double medianYardstick() const { return medianOf(yardstick); }
    double medianRatio() const { return medianOf(ratios); }
};

// product and yardstick each run once per pair and answer their seconds, or a
// negative figure when the run failed.
inline AlternatingFigures alternate(int pairs, const char* productName, const std::function<double()>& product,
                                    const char* yardstickName, const std::function<double()>& yardstick) {
    AlternatingFigures figures;
    const bool withYardstick = yardstickWanted();
    for (int pair = 1; pair <= pairs; ++pair) {
        settleWrites();
        const double a = product();
        settleWrites();
        const double b = withYardstick ? yardstick() : 0.0;
        if (a < 0 || b < 0) figures.ok = false;
        figures.product.push_back(a);
        figures.yardstick.push_back(b);
        figures.ratios.push_back(b > 0 ? a / b : 0);
        if (!withYardstick) {
            std::printf("pair %d: %s %8.2f s (no yardstick)\n", pair, productName, a);
            std::fflush(stdout);
            continue;
        }
        std::printf("pair %d: %s %8.2f s, %s %8.2f s, ratio %.2f\n", pair, productName, a, yardstickName, b,
                    figures.ratios.back());
        std::fflush(stdout);
    }
    if (withYardstick)
        std::printf("median of %d pairs: %s %.2f s, %s %.2f s, ratio %.2f\n", pairs, productName,
                    figures.medianProduct(), yardstickName, figures.medianYardstick(), figures.medianRatio());
    else
        std::printf("median of %d runs: %s %.2f s\n", pairs, productName, figures.medianProduct());
    return figures;
}

// Reruns with nothing new, each timed whole (process start to exit) and as
// the application spends it (the e2e program's own figure).
struct RerunFigures {
    std::vector<double> whole;
    std::vector<double> inApplication;
    bool ok = true;
};

// run answers its exit status and output; each rerun starts with the writes
// before it settled.
inline RerunFigures rerunTimes(int reruns, const std::function<int(std::string&)>& run) {
    RerunFigures figures;
    for (int n = 0; n < reruns; ++n) {
        settleWrites();
        std::string output;
        const auto start = std::chrono::steady_clock::now();
        const int exitCode = run(output);
        figures.whole.push_back(secondsSince(start));
        figures.inApplication.push_back(backupsSecondsIn(output));
        if (exitCode != 0 || figures.inApplication.back() < 0) figures.ok = false;
    }
    return figures;
}

// The rerun lines: medians, and their share of the first runs' medians.
inline void printReruns(const RerunFigures& reruns, double firstWhole, double firstInApplication) {
    const double whole = medianOf(reruns.whole);
    const double inApplication = medianOf(reruns.inApplication);
    std::printf("rerun, whole process, median of %zu: %.3f s, %.1f %% of the first run's (%.2f s)\n",
                reruns.whole.size(), whole, 100.0 * whole / firstWhole, firstWhole);
    std::printf("rerun, in the application, median of %zu: %.3f s, %.1f %% of the first run's (%.2f s)\n",
                reruns.inApplication.size(), inApplication, 100.0 * inApplication / firstInApplication,
                firstInApplication);
    std::fflush(stdout);
}

// With SH_BENCH_HOLD_SECONDS set, prints the command of a rerun and keeps the
// stand-in up that long, so that a profiler can run it by hand.
inline void holdForProfiling(const std::vector<std::string>& rerun) {
    const char* value = std::getenv("SH_BENCH_HOLD_SECONDS");
    if (value == nullptr) return;
    std::string line;
    for (const auto& arg : rerun) line += (line.empty() ? "" : " ") + arg;
    std::printf("holding %s s; rerun with:\n%s\n", value, line.c_str());
    std::fflush(stdout);
    ::sleep(static_cast<unsigned>(std::atoi(value)));
}

}  // namespace e2e
