#pragma once

#include "platform/NetworkTraffic.h"
#include "plugincore/PluginCoreExport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class Settings;

namespace Kelvoda_Plugin_Core {

// The decision of bandwidth politeness for one watched run. At each look it
// takes the machine's traffic since the last look, removes what the run
// itself moved, and turns the rest into kilobits per second: the traffic of
// other applications. When that stays above the threshold for a few looks in
// a row the run should pause; once paused, when it stays at or below the
// threshold for a few looks it should resume. One busy second alone never
// pauses a run, and one quiet second never resumes it.
//
// The run's own bytes are those its downloads wrote (the per-backup total
// size); the count misses HTTP and TLS framing, TCP acknowledgements and
// feed pages, so a tenth more is taken off as the run's own.
//
// Not thread-safe: one owner calls it (PluginBase, from its sampling ticks).
class KTRV_CORE_API BandwidthMonitor {
public:
    using Clock = std::chrono::steady_clock;
    enum class Decision { None, Pause, Resume };

    static constexpr double kDefaultThresholdKbps = 256.0;
    static constexpr double kOwnOverhead = 0.1;

    struct Options {
        double thresholdKbps = kDefaultThresholdKbps;
        // Looks in a row above the threshold before a pause.
        int samplesToPause = 3;
        // Looks in a row at or below the threshold before a resume.
        int samplesToResume = 3;
    };

    // Whether politeness is on ("backup.politeness" is "true") and its
    // threshold ("backup.politenessThreshhold_kbps", a positive number;
    // otherwise the default).
    static bool politenessOn(const Settings* appSettings);
    static Options optionsFrom(const Settings* appSettings);

    // ownBytes gives the run's bytes so far; it may start again from 0 (a
    // new per-backup record), which counts as a new start, not as a loss.
    BandwidthMonitor(std::shared_ptr<TrafficSampler> sampler, std::function<double()> ownBytes, Options options);

    // One look, at `now`. The first look only sets the starting point. A look
    // whose counters cannot be read counts as quiet: without evidence of
    // other traffic a paused run is not kept waiting.
    Decision tick(Clock::time_point now);

    bool paused() const { return m_paused; }
    // Other applications' traffic at the last look; nothing before two looks.
    std::optional<double> lastOtherKbps() const { return m_lastOtherKbps; }
    const Options& options() const { return m_options; }

private:
    std::shared_ptr<TrafficSampler> m_sampler;
    std::function<double()> m_ownBytes;
    Options m_options;

    std::optional<TrafficSnapshot> m_lastSnapshot;
    double m_lastOwnBytes = 0;
    std::optional<Clock::time_point> m_lastTime;
    std::optional<double> m_lastOtherKbps;
    int m_streak = 0;
    bool m_paused = false;
};

}  // namespace Kelvoda_Plugin_Core
