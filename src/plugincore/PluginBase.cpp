/*
 * Keeps a run's inputs for a later resume, and pauses or resumes the run as other applications'
 * traffic rises and falls. monitorBandwidth builds a watch with a fresh generation number; its
 * timer and observer carry that number, so a late callback from an ended watch is dropped.
 * bandwidthTick decides under m_bandwidthMutex and acts after releasing it, because pausing and
 * resuming take the same lock again. A pause raises the stop flag, and a resume passes through
 * unholdWaitingCondition to the condition that waitInPause sleeps on. The kept inputs have a mutex
 * of their own, m_valuesMutex.
 */
#include "plugincore/PluginBase.h"

#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "common/Settings.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/NetworkTraffic.h"
#include "plugincore/HostServiceUsageParams.h"
#include "utility/KTNotificationController.h"

#include <cmath>
#include <optional>
#include <utility>

namespace Kelvoda_Plugin_Core {

namespace {

std::mutex s_setupMutex;
PluginBase::BandwidthWatchSetup s_setup;

// Copies the setup under the lock and fills the gaps in the copy, so s_setup keeps its empty
// fields and a running watch is not touched by a later setBandwidthWatchSetup.
PluginBase::BandwidthWatchSetup currentSetup() {
    PluginBase::BandwidthWatchSetup setup;
    {
        std::lock_guard<std::mutex> lock(s_setupMutex);
        setup = s_setup;
    }
    if (!setup.makeSampler) {
        setup.makeSampler = [] { return std::make_shared<ProcNetDevSampler>(); };
    }
    if (!setup.ownBytes) {
        setup.ownBytes = [] { return HostServiceUsageParams::getInstance()->getTotalSize(); };
    }
    // A zero or negative interval counts as unset: 0 ms becomes 1000 ms, while 5 ms is kept.
    if (setup.interval.count() <= 0) {
        setup.interval = std::chrono::milliseconds(1000);
    }
    return setup;
}

}  // namespace

// The politeness state of one watched run. Fields change under the owner's
// m_bandwidthMutex only.
struct PluginBase::BandwidthWatch {
    // Set before the watch is published and not changed afterwards. Counting starts at 1, so 0
    // matches no started watch.
    std::uint64_t generation = 0;
    std::unique_ptr<BandwidthMonitor> monitor;
    // Empty until monitorBandwidth has started the timer and found its watch still current.
    std::optional<MainThread::TimerId> timer;
    // Off once the preferences turned politeness off during the run.
    bool politeness = true;
    // The traffic has fallen; the resume waits until the run waits.
    bool resumePending = false;

    // Ends the timer and the observer; never under the owner's lock (the
    // observer's removal waits for a handler that takes it).
    static void finish(const std::shared_ptr<BandwidthWatch>& watch, std::optional<MainThread::TimerId> timer) {
        if (!watch) {
            return;
        }
        if (timer) {
            MainThread::instance().cancelTimer(*timer);
        }
        // The watch's address is the observer's key, so the caller must hold the watch until this
        // returns.
        KTNotificationController::removeObserver(watch.get());
    }
};

void PluginBase::setBandwidthWatchSetup(BandwidthWatchSetup setup) {
    std::lock_guard<std::mutex> lock(s_setupMutex);
    s_setup = std::move(setup);
}

PluginBase::PluginBase() = default;

// The timer and observer callbacks capture this, so both must be gone before the members are
// destroyed.
PluginBase::~PluginBase() {
    std::unique_lock<std::mutex> lock(m_bandwidthMutex);
    endBandwidthWatch(lock);
}

// Expects the lock held and returns with it held, but releases it in between. Other threads can
// change the bandwidth fields in that gap, so a caller must not rely on what it read before the
// call.
void PluginBase::endBandwidthWatch(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<BandwidthWatch> old = std::exchange(m_bandwidthWatch, nullptr);
    // Read while the lock is still held, since monitorBandwidth writes the timer under it.
    const std::optional<MainThread::TimerId> timer = old ? old->timer : std::nullopt;
    lock.unlock();
    BandwidthWatch::finish(old, timer);
    lock.lock();
}

void PluginBase::setBaseAppSettings(std::shared_ptr<Settings> appSettings) {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_baseAppSettings = std::move(appSettings);
}

void PluginBase::setBaseServiceSettings(std::shared_ptr<KTServiceSettings> serviceSettings) {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_baseServiceSettings = std::move(serviceSettings);
}

void PluginBase::setBaseDeviceSettings(std::shared_ptr<KTDeviceSettings> deviceSettings) {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_baseDeviceSettings = std::move(deviceSettings);
}

void PluginBase::setBaseAKEKey(const std::string& AKEKey) {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_baseAKEKey = AKEKey;
}

void PluginBase::setBaseBackupMetaDataConnectionString(const std::string& connectionString) {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_baseBackupMetaDataConnectionString = connectionString;
}

// The returned shared_ptr is a copy, so the settings stay alive for the caller even when a setter
// replaces them meanwhile.
std::shared_ptr<Settings> PluginBase::baseAppSettings() const {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_baseAppSettings;
}

std::shared_ptr<KTServiceSettings> PluginBase::baseServiceSettings() const {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_baseServiceSettings;
}

std::shared_ptr<KTDeviceSettings> PluginBase::baseDeviceSettings() const {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_baseDeviceSettings;
}

std::string PluginBase::baseAKEKey() const {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_baseAKEKey;
}

std::string PluginBase::baseBackupMetaDataConnectionString() const {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_baseBackupMetaDataConnectionString;
}

void PluginBase::setMountpoint(const std::string& mountpoint) {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_mountpoint = mountpoint;
}

std::string PluginBase::mountpoint() const {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_mountpoint;
}

// Works in three steps: publish a new watch under the lock, start its observer and timer without
// the lock, then take the lock again to record the timer if the watch is still the current one.
void PluginBase::monitorBandwidth() {
    const bool polite = BandwidthMonitor::politenessOn(baseAppSettings().get());
    std::shared_ptr<BandwidthWatch> watch;
    BandwidthWatchSetup setup;
    {
        std::unique_lock<std::mutex> lock(m_bandwidthMutex);
        endBandwidthWatch(lock);
        // Set after endBandwidthWatch, because that call lets go of the lock and a last tick of
        // the old watch could still mark a pause.
        m_monitoringBandwidth = true;
        m_pausedForBandwidth = false;
        // With politeness off the run counts as monitored but gets no watch: isMonitoringBandwidth
        // answers true and isSamplingBandwidth false.
        if (!polite) {
            return;
        }
        setup = currentSetup();
        watch = std::make_shared<BandwidthWatch>();
        watch->generation = ++m_bandwidthGeneration;
        // makeSampler runs with m_bandwidthMutex held, so a custom one must not call back into
        // methods that take that lock.
        watch->monitor = std::make_unique<BandwidthMonitor>(setup.makeSampler(), setup.ownBytes,
                                                            BandwidthMonitor::optionsFrom(baseAppSettings().get()));
        // Published before the observer and timer exist, so their first callback already finds a
        // matching generation.
        m_bandwidthWatch = watch;
    }

    const std::uint64_t generation = watch->generation;
    KTNotificationController::registerObserver(
        watch.get(),
        [this, generation](const KTNotification& notification) {
            // A notification without a POLITENESS flag changes nothing.
            if (const auto on = notification.info().value("POLITENESS").flag()) {
                politenessChanged(generation, *on);
            }
        },
        kPolitenessSettingsUpdateNotification);
    const MainThread::TimerId timer =
        MainThread::instance().startTimer(setup.interval, true, [this, generation] { bandwidthTick(generation); });
    // The first look sets the starting point.
    bandwidthTick(generation);

    std::unique_lock<std::mutex> lock(m_bandwidthMutex);
    // If stopMonitorBandwidth ran since the watch was published, it found no timer to cancel. The
    // timer is then still running and has to be ended below.
    if (m_bandwidthWatch == watch) {
        watch->timer = timer;
        return;
    }
    // Stopped or watched anew meanwhile: this watch ends here.
    lock.unlock();
    BandwidthWatch::finish(watch, timer);
}

void PluginBase::stopMonitorBandwidth() {
    std::unique_lock<std::mutex> lock(m_bandwidthMutex);
    // Both flags go down before endBandwidthWatch releases the lock, so a tick caught in that gap
    // gets false from pauseForBandwidth and posts nothing.
    m_monitoringBandwidth = false;
    m_pausedForBandwidth = false;
    endBandwidthWatch(lock);
}

bool PluginBase::isSamplingBandwidth() const {
    std::lock_guard<std::mutex> lock(m_bandwidthMutex);
    return m_bandwidthWatch && m_bandwidthWatch->timer.has_value();
}

// Picks an action under the lock and carries it out afterwards. For example, a Resume decision
// that comes before the run waits only sets resumePending; a later tick that finds m_bIsWaiting
// raised then resumes the run.
void PluginBase::bandwidthTick(std::uint64_t generation) {
    enum class Act { None, Pause, Resume };
    Act act = Act::None;
    std::optional<double> otherKbps;
    {
        std::lock_guard<std::mutex> lock(m_bandwidthMutex);
        const std::shared_ptr<BandwidthWatch> watch = m_bandwidthWatch;
        if (!watch || watch->generation != generation) {
            return;
        }
        // With politeness off the monitor is not asked, so no new Pause decision can cancel the
        // resume that politenessChanged left pending.
        if (watch->politeness) {
            switch (watch->monitor->tick(Clock::steady())) {
                case BandwidthMonitor::Decision::Pause:
                    // Traffic rose again before the run was resumed, so the pending resume is
                    // withdrawn and the pause goes on.
                    watch->resumePending = false;
                    if (!m_pausedForBandwidth) {
                        act = Act::Pause;
                        otherKbps = watch->monitor->lastOtherKbps();
                    }
                    break;
                case BandwidthMonitor::Decision::Resume:
                    watch->resumePending = true;
                    break;
                case BandwidthMonitor::Decision::None:
                    break;
            }
        }
        // A Resume decision without a pause must not linger, or it would end a later pause too
        // early.
        if (!m_pausedForBandwidth) {
            watch->resumePending = false;
        } else if (watch->resumePending && m_bIsWaiting) {
            // Only a run that already waits is resumed: a release before the
            // run has raised its waiting flag would be overwritten by it.
            watch->resumePending = false;
            act = Act::Resume;
        }
    }

    if (act == Act::Pause) {
        // The lock was released since the decision, so pauseForBandwidth checks again; a stop in
        // between means no pause and no notification.
        if (pauseForBandwidth()) {
            // Rounded to whole units: 812.6 is posted as "813 kbps", and a missing measurement as
            // "0 kbps".
            const long long kbps = std::llround(otherKbps.value_or(0));
            NotificationInfo::Dictionary info{{"DEVICE", baseDeviceSettings()},
                                              {"SERVICE", baseServiceSettings()},
                                              {"BANDWIDTH", std::to_string(kbps) + " kbps"}};
            KTNotificationController::postServiceNotification(kBackupStartWaitingNotification, this, info);
        }
    } else if (act == Act::Resume) {
        NotificationInfo::Dictionary info{{"DEVICE", baseDeviceSettings()}, {"SERVICE", baseServiceSettings()}};
        KTNotificationController::postServiceNotification(kBackupAwakeFromWaitingNotification, this, info);
        resumeAfterBandwidthPause();
    }
}

void PluginBase::politenessChanged(std::uint64_t generation, bool on) {
    std::lock_guard<std::mutex> lock(m_bandwidthMutex);
    if (!m_bandwidthWatch || m_bandwidthWatch->generation != generation) {
        return;
    }
    m_bandwidthWatch->politeness = on;
    if (!on && m_pausedForBandwidth) {
        // The next tick resumes the run once it waits.
        m_bandwidthWatch->resumePending = true;
    }
}

bool PluginBase::shouldBackupPauseForBandwidth() {
    std::lock_guard<std::mutex> lock(m_bandwidthMutex);
    return m_monitoringBandwidth && m_pausedForBandwidth;
}

bool PluginBase::isMonitoringBandwidth() const {
    std::lock_guard<std::mutex> lock(m_bandwidthMutex);
    return m_monitoringBandwidth;
}

// Check and mark happen under one lock, so of two simultaneous callers one pauses and the other
// gets false. The mark precedes pauseBackup so that a run which sees the stop flag already gets
// true from shouldBackupPauseForBandwidth.
bool PluginBase::pauseForBandwidth() {
    {
        std::lock_guard<std::mutex> lock(m_bandwidthMutex);
        if (!m_monitoringBandwidth || m_pausedForBandwidth) {
            return false;
        }
        m_pausedForBandwidth = true;
    }
    // Outside the lock: the facade's pauseBackup stops its core, which may
    // take a while and may ask about bandwidth itself.
    pauseBackup();
    return true;
}

// Leaves m_pausedForBandwidth up; monitorBandwidth and stopMonitorBandwidth are what lower it. It
// does not check that the run is waiting, which bandwidthTick does before calling.
void PluginBase::resumeAfterBandwidthPause() {
    {
        std::lock_guard<std::mutex> lock(m_bandwidthMutex);
        if (!m_pausedForBandwidth) {
            return;
        }
    }
    unholdWaitingCondition();
}

// PluginBase raises this flag but never lowers it.
void PluginBase::pauseBackup() { m_bIsStopped = true; }

void PluginBase::unholdWaitingCondition() { releaseBackupWaitConditionForResume(true); }

void PluginBase::releaseBackupWaitConditionForResume(bool resume) {
    // Written before the waiting flag goes down: the run may leave its wait the moment that flag
    // drops, and reads this one next.
    m_bShouldResume = resume;
    // The flag goes down before the signal, so a run that has not yet made
    // its condition sees the release when it checks the flag.
    m_bIsWaiting = false;
    signalPauseCondition();
}

bool PluginBase::waitInPause() {
    auto condition = std::make_shared<PauseCondition>();
    if (!m_pPauseCondition.storeIfEmpty(condition)) {
        return false;
    }
    condition->lock();
    // The flag is checked with the condition locked, and the signal is sent under the same lock,
    // so a release cannot slip between check and wait. The loop goes back to waiting after a
    // wake-up with the flag still up, and is skipped when the release came first.
    while (m_bIsWaiting) {
        condition->wait();
    }
    condition->unlock();
    // Empties the slot for the next pause; while it is filled, another waitInPause returns false.
    m_pPauseCondition.store(nullptr);
    return true;
}

void PluginBase::signalPauseCondition() {
    // A copy of the pointer keeps the condition alive while it is signalled,
    // even when the woken run drops it at that moment.
    if (const auto condition = m_pPauseCondition.load()) {
        condition->lock();
        condition->signal();
        condition->unlock();
    }
}

}  // namespace Kelvoda_Plugin_Core
