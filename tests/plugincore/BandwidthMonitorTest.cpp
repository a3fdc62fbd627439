// The politeness decision over scripted looks at the machine's traffic.
#include "plugincore/BandwidthMonitor.h"

#include "common/Settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Kelvoda_Plugin_Core::BandwidthMonitor;
using Decision = BandwidthMonitor::Decision;

namespace {

// Plays back machine counters, one per look; nothing stands for counters
// that could not be read.
class ScriptedSampler : public TrafficSampler {
public:
    std::vector<std::optional<TrafficSnapshot>> looks;
    std::size_t next = 0;
    std::optional<TrafficSnapshot> sample() override { return next < looks.size() ? looks[next++] : std::nullopt; }
};

// One second of traffic: what the machine moved and what of it was the
// backup's own download (both in kilobits, to read against the threshold).
struct Second {
    double machineKbit;
    double ownKbit = 0;
    bool readable = true;
};

// Runs the seconds through a monitor with a 1000 kbps threshold and gives
// the decision of every look after the first.
std::vector<Decision> decide(const std::vector<Second>& seconds, BandwidthMonitor::Options options = {1000.0, 3, 3}) {
    auto sampler = std::make_shared<ScriptedSampler>();
    // The received counter starts near a 32-bit wrap, as such counters often are.
    std::uint64_t received = 4294000000ULL;
    std::uint64_t sent = 0;
    double own = 0;
    std::vector<double> ownAt = {own};
    sampler->looks.push_back(TrafficSnapshot{{"eth0", {received, sent}}});
    for (const Second& s : seconds) {
        // Half received, half sent: both directions are traffic.
        const auto bytes = static_cast<std::uint64_t>(s.machineKbit * 1000 / 8);
        received = (received + bytes / 2) % (std::uint64_t{1} << 32);
        sent += bytes - bytes / 2;
        sampler->looks.push_back(
            s.readable ? std::optional<TrafficSnapshot>(TrafficSnapshot{{"eth0", {received, sent}}}) : std::nullopt);
        own += s.ownKbit * 1000 / 8;
        ownAt.push_back(own);
    }
    std::size_t look = 0;
    BandwidthMonitor monitor(
        sampler, [&] { return ownAt[look]; }, options);
    const auto start = BandwidthMonitor::Clock::time_point{} + std::chrono::hours(1);
    std::vector<Decision> decisions;
    EXPECT_EQ(monitor.tick(start), Decision::None) << "the first look only starts";
    for (look = 1; look < sampler->looks.size(); ++look) {
        decisions.push_back(monitor.tick(start + std::chrono::seconds(look)));
    }
    return decisions;
}

constexpr Decision N = Decision::None;
constexpr Decision P = Decision::Pause;
constexpr Decision R = Decision::Resume;

}  // namespace

TEST(BandwidthMonitorTest, DecidesOnlyOnTrafficThatStaysAboveOrBelowTheThreshold) {
    const Second quiet{200};
    const Second busy{5000};
    struct Case {
        const char* what;
        std::vector<Second> seconds;
        std::vector<Decision> expected;
    };
    const std::vector<Case> cases = {
        {"stays below", {quiet, quiet, quiet, quiet, quiet}, {N, N, N, N, N}},
        {"exactly at the threshold is not above", {{1000}, {1000}, {1000}, {1000}}, {N, N, N, N}},
        {"one spike", {quiet, busy, quiet, quiet}, {N, N, N, N}},
        {"two spikes apart", {busy, busy, quiet, busy, busy, quiet}, {N, N, N, N, N, N}},
        {"sustained above pauses on the third look", {busy, busy, busy, busy}, {N, N, P, N}},
        {"falls: resumes after three quiet looks",
         {busy, busy, busy, quiet, quiet, quiet, busy},
         {N, N, P, N, N, R, N}},
        {"a quiet spike does not resume",
         {busy, busy, busy, quiet, busy, quiet, quiet, busy},
         {N, N, P, N, N, N, N, N}},
        {"the backup's own download is not other traffic",
         {{9000, 8000}, {9000, 8000}, {9000, 8000}, {9000, 8000}},
         {N, N, N, N}},
        {"other traffic beside the backup's own", {{9000, 2000}, {9000, 2000}, {9000, 2000}}, {N, N, P}},
        {"the own count's framing allowance", {{1105, 100}, {1105, 100}, {1105, 100}}, {N, N, N}},
        {"unreadable counters count as quiet", {busy, busy, {0, 0, false}, busy, busy}, {N, N, N, N, N}},
        {"unreadable while paused lets the run go",
         {busy, busy, busy, {0, 0, false}, {0, 0, false}, busy, busy},
         {N, N, P, N, N, R, N}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide(c.seconds), c.expected) << c.what;
    }
}

TEST(BandwidthMonitorTest, RateUsesTheTimeBetweenLooks) {
    // 2000 kbit in each of two-second gaps is 1000 kbps: not above.
    auto sampler = std::make_shared<ScriptedSampler>();
    for (std::uint64_t i = 0; i < 5; ++i) {
        sampler->looks.push_back(TrafficSnapshot{{"eth0", {i * 250000, 0}}});
    }
    BandwidthMonitor monitor(sampler, [] { return 0.0; }, {1000.0, 1, 1});
    const auto start = BandwidthMonitor::Clock::time_point{};
    EXPECT_EQ(monitor.tick(start), Decision::None);
    EXPECT_EQ(monitor.tick(start + std::chrono::seconds(2)), Decision::None);
    EXPECT_DOUBLE_EQ(monitor.lastOtherKbps().value_or(-1), 1000.0);
    // The same bytes in one second are 2000 kbps.
    EXPECT_EQ(monitor.tick(start + std::chrono::seconds(3)), Decision::Pause);
    EXPECT_DOUBLE_EQ(monitor.lastOtherKbps().value_or(-1), 2000.0);
    EXPECT_TRUE(monitor.paused());
    // A look at the same instant tells nothing (and divides by nothing).
    EXPECT_EQ(monitor.tick(start + std::chrono::seconds(3)), Decision::Resume);
    EXPECT_FALSE(monitor.lastOtherKbps().has_value());
}

TEST(BandwidthMonitorTest, OwnCountStartingAgainIsANewStartNotALoss) {
    // The per-backup record is made anew: the own total drops from 10 MB to
    // 100 kB while the machine moved 100 kB: all of it the backup's own.
    auto sampler = std::make_shared<ScriptedSampler>();
    sampler->looks = {TrafficSnapshot{{"eth0", {0, 0}}}, TrafficSnapshot{{"eth0", {100000, 0}}}};
    std::vector<double> own = {10000000, 100000};
    std::size_t look = 0;
    BandwidthMonitor monitor(sampler, [&] { return own[look]; }, {100.0, 1, 1});
    const auto start = BandwidthMonitor::Clock::time_point{};
    monitor.tick(start);
    look = 1;
    EXPECT_EQ(monitor.tick(start + std::chrono::seconds(1)), Decision::None);
    EXPECT_DOUBLE_EQ(monitor.lastOtherKbps().value_or(-1), 0.0);
}

TEST(BandwidthMonitorTest, PolitenessAndThresholdComeFromTheApplicationSettings) {
    struct Case {
        std::optional<std::string> politeness;
        std::optional<std::string> threshold;
        bool on;
        double kbps;
    };
    const double fallback = BandwidthMonitor::kDefaultThresholdKbps;
    const std::vector<Case> cases = {
        {"true", "512", true, 512},       {"True", "64.5", true, 64.5},
        {"false", "512", false, 512},     {std::nullopt, std::nullopt, false, fallback},
        {"true", "0", true, fallback},    {"true", "-5", true, fallback},
        {"true", "fast", true, fallback}, {"true", "512kbps", true, fallback},
        {"yes", "", false, fallback},
    };
    for (const Case& c : cases) {
        Settings settings;
        if (c.politeness) settings.settings()["backup.politeness"] = *c.politeness;
        if (c.threshold) settings.settings()["backup.politenessThreshhold_kbps"] = *c.threshold;
        const std::string what = c.politeness.value_or("-") + "/" + c.threshold.value_or("-");
        EXPECT_EQ(BandwidthMonitor::politenessOn(&settings), c.on) << what;
        EXPECT_DOUBLE_EQ(BandwidthMonitor::optionsFrom(&settings).thresholdKbps, c.kbps) << what;
    }
    EXPECT_FALSE(BandwidthMonitor::politenessOn(nullptr));
    EXPECT_DOUBLE_EQ(BandwidthMonitor::optionsFrom(nullptr).thresholdKbps, fallback);
}
