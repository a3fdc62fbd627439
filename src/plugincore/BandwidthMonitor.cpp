/*
 * Estimates the traffic of other applications from two successive looks and decides when a run
 * should pause or resume. optionsFrom supplies the threshold, and tick does the rest, keeping the
 * last snapshot, own total and time for the next look. A decision is returned once, at the look
 * where the state flips; the other looks give None.
 */
#include "plugincore/BandwidthMonitor.h"

#include "common/Settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace Kelvoda_Plugin_Core {

namespace {

constexpr const char* kPolitenessKey = "backup.politeness";
constexpr const char* kThresholdKey = "backup.politenessThreshhold_kbps";

// Only the whole word counts, in any letter case: "True" is on, while "1", "yes" and " true" are
// off.
bool isTrueText(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "true";
}

}  // namespace

bool BandwidthMonitor::politenessOn(const Settings* appSettings) {
    if (appSettings == nullptr) {
        return false;
    }
    const auto value = appSettings->textValue(kPolitenessKey);
    return value && isTrueText(*value);
}

BandwidthMonitor::Options BandwidthMonitor::optionsFrom(const Settings* appSettings) {
    Options options;
    if (appSettings == nullptr) {
        return options;
    }
    if (const auto text = appSettings->textValue(kThresholdKey)) {
        double value = 0;
        const char* begin = text->data();
        const char* end = begin + text->size();
        const auto [stop, ec] = std::from_chars(begin, end, value);
        // Trailing text such as "512kb" stops the parse before the end and leaves the default;
        // isfinite is needed because from_chars also accepts "inf" and "nan".
        if (ec == std::errc() && stop == end && std::isfinite(value) && value > 0) {
            options.thresholdKbps = value;
        }
    }
    return options;
}

BandwidthMonitor::BandwidthMonitor(std::shared_ptr<TrafficSampler> sampler, std::function<double()> ownBytes,
                                   Options options)
    : m_sampler(std::move(sampler)), m_ownBytes(std::move(ownBytes)), m_options(options) {}

BandwidthMonitor::Decision BandwidthMonitor::tick(Clock::time_point now) {
    std::optional<TrafficSnapshot> snapshot = m_sampler ? m_sampler->sample() : std::nullopt;
    const double own = m_ownBytes ? std::max(0.0, m_ownBytes()) : 0.0;

    std::optional<double> otherKbps;
    if (snapshot && m_lastSnapshot && m_lastTime && now > *m_lastTime) {
        const double seconds = std::chrono::duration<double>(now - *m_lastTime).count();
        // A total that went back belongs to a new per-backup record.
        const double ownMoved = own >= m_lastOwnBytes ? own - m_lastOwnBytes : own;
        const double machine = static_cast<double>(bytesBetween(*m_lastSnapshot, *snapshot));
        // Example: in 2 seconds the machine moved 500000 bytes and the run 200000. Less 220000 for
        // the run, 280000 remain, which makes 1120 kbps. The floor of 0 covers an own share larger
        // than the counters saw.
        const double other = std::max(0.0, machine - ownMoved * (1.0 + kOwnOverhead));
        otherKbps = other * 8.0 / 1000.0 / seconds;
    }
    const bool hadStart = m_lastTime.has_value();
    // Stored even when the counters could not be read, so the look after an unreadable one has
    // nothing to compare with and gives no figure either.
    m_lastSnapshot = std::move(snapshot);
    m_lastOwnBytes = own;
    m_lastTime = now;
    m_lastOtherKbps = otherKbps;
    if (!hadStart) {
        return Decision::None;
    }

    // Unreadable counters count as quiet.
    const bool busy = otherKbps && *otherKbps > m_options.thresholdKbps;
    // The streak counts looks that contradict the present state; a single agreeing look starts it
    // over. With three needed, busy, busy, quiet, busy leaves it at 1.
    if (busy != m_paused) {
        ++m_streak;
    } else {
        m_streak = 0;
    }
    const int needed = m_paused ? m_options.samplesToResume : m_options.samplesToPause;
    // At least one contrary look is required: with a count of 0 the state would flip at every
    // look.
    if (m_streak < std::max(1, needed)) {
        return Decision::None;
    }
    m_streak = 0;
    m_paused = !m_paused;
    return m_paused ? Decision::Pause : Decision::Resume;
}

}  // namespace Kelvoda_Plugin_Core
