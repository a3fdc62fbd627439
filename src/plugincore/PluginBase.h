#pragma once

#include "plugincore/BandwidthMonitor.h"
#include "plugincore/PauseCondition.h"
#include "plugincore/PluginCoreExport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class Settings;
class KTServiceSettings;
class KTDeviceSettings;

namespace Kelvoda_Plugin_Core {

// The base of every plug-in facade. A facade derives from PluginBase and
// from IPlugin (IPlugin.h):
//
//   class PicasaPlugin : public Kelvoda_Plugin_Core::PluginBase, public IPlugin
//
// and overrides the IPlugin operations it answers, plus pauseBackup. (IPlugin
// stays a separate base: it is header-only and takes the module's hidden
// visibility, while PluginBase lives in the plug-in core library.)
//
// It keeps the five inputs of the last beginBackup for a resume after a
// pause, the drive's mount point, the halt flags and the pause condition,
// and it carries bandwidth politeness: monitorBandwidth and
// stopMonitorBandwidth open and close its watch over one run, and
// shouldBackupPauseForBandwidth tells a pause it caused (pauseForBandwidth)
// from a stop.
//
// Bandwidth politeness: while a run is watched and "backup.politeness" of
// its application settings is on, a repeating main-thread timer looks at the
// machine's traffic once a second (BandwidthMonitor decides). When other
// applications' traffic stays above the threshold the run is paused through
// pauseBackup and "START_BACKUP_WAITING" is posted with a "BANDWIDTH" entry;
// once the traffic has stayed low and the run waits in its pause,
// "AWAKE_FROM_BACKUP_WAITING" is posted and the run resumes. The timer lives
// from monitorBandwidth to stopMonitorBandwidth (or the next
// monitorBandwidth): never longer than the run. Turning politeness off in
// the preferences ("POLITENESS_SETTINGS_UPDATE") ends a pause at once;
// turning it on takes effect from the next run.
//
// Threads: beginBackup and the pause run on the engine's worker thread,
// stopBackup and the progress timer on the main thread; the flags are atomic
// and the pause condition sits in a guarded slot, so a signaller never
// touches a condition the paused run has already dropped.
class KTRV_CORE_API PluginBase {
public:
    // How politeness looks at the machine, process-wide. Production uses the
    // defaults; tests put in a scripted sampler and the run's byte count (the
    // time is the installed Clock's). An empty field keeps its default.
    struct BandwidthWatchSetup {
        // Default: a ProcNetDevSampler over /proc/net/dev.
        std::function<std::shared_ptr<TrafficSampler>()> makeSampler;
        // Default: the bytes the run's downloads wrote (the per-backup total size).
        std::function<double()> ownBytes;
        std::chrono::milliseconds interval{1000};
    };
    // Applies to watches started from now on; {} restores the defaults.
    static void setBandwidthWatchSetup(BandwidthWatchSetup setup);

    PluginBase();
    virtual ~PluginBase();

    PluginBase(const PluginBase&) = delete;
    PluginBase& operator=(const PluginBase&) = delete;

    // The five inputs of the last beginBackup, given back unchanged.
    void setBaseAppSettings(std::shared_ptr<Settings> appSettings);
    void setBaseServiceSettings(std::shared_ptr<KTServiceSettings> serviceSettings);
    void setBaseDeviceSettings(std::shared_ptr<KTDeviceSettings> deviceSettings);
    // The drive key: kept in memory only, never logged.
    void setBaseAKEKey(const std::string& AKEKey);
    // The item database's path relative to the drive.
    void setBaseBackupMetaDataConnectionString(const std::string& connectionString);
    std::shared_ptr<Settings> baseAppSettings() const;
    std::shared_ptr<KTServiceSettings> baseServiceSettings() const;
    std::shared_ptr<KTDeviceSettings> baseDeviceSettings() const;
    std::string baseAKEKey() const;
    std::string baseBackupMetaDataConnectionString() const;

    // The drive's mount point of the current run.
    void setMountpoint(const std::string& mountpoint);
    std::string mountpoint() const;

    // Bandwidth politeness watches the run from now on; a pause caused by an
    // earlier run is forgotten.
    virtual void monitorBandwidth();
    // Bandwidth politeness stops watching; from now on
    // shouldBackupPauseForBandwidth answers false until the next
    // monitorBandwidth, so a user's stop is never taken for a pause.
    virtual void stopMonitorBandwidth();
    // True only when the stop flag was raised by pauseForBandwidth during the
    // watched run (and stopMonitorBandwidth has not been sent since).
    virtual bool shouldBackupPauseForBandwidth();
    bool isMonitoringBandwidth() const;

    // The politeness decision: while a run is watched, marks the coming stop
    // as a bandwidth pause and sends pauseBackup; answers whether it did.
    // Does nothing unwatched or when a bandwidth pause is already on.
    bool pauseForBandwidth();
    // Ends a bandwidth pause with a resume (unholdWaitingCondition); does
    // nothing when no bandwidth pause is on.
    void resumeAfterBandwidthPause();
    // Whether a politeness timer is running now.
    bool isSamplingBandwidth() const;

    // The facade's side of a pause. pauseBackup raises the stop flag (a
    // facade overrides it to stop its core as well).
    virtual void pauseBackup();
    // Ends a pause with a resume: waiting flag down, resume flag up, signal.
    virtual void unholdWaitingCondition();
    // Ends a pause; the argument becomes the resume flag.
    virtual void releaseBackupWaitConditionForResume(bool resume);

    // The paused run's wait, on the calling thread, once the facade has
    // raised m_bIsWaiting: when a pause condition already exists, returns
    // false at once (another wait is on). Otherwise creates the condition,
    // waits on it while m_bIsWaiting holds, drops it and returns true; the
    // caller then reads m_bShouldResume.
    bool waitInPause();
    // When a pause condition exists: lock, signal, unlock. Call after
    // lowering m_bIsWaiting.
    void signalPauseCondition();

protected:
    // Halt requested; polled by the run.
    std::atomic<bool> m_bIsStopped{false};
    // Exists only while a run waits in a pause.
    PauseConditionHolder m_pPauseCondition;
    // A paused run keeps waiting while this holds.
    std::atomic<bool> m_bIsWaiting{false};
    // When a pause ends: true runs the backup again with the kept inputs.
    std::atomic<bool> m_bShouldResume{false};

private:
    mutable std::mutex m_valuesMutex;
    std::shared_ptr<Settings> m_baseAppSettings;
    std::shared_ptr<KTServiceSettings> m_baseServiceSettings;
    std::shared_ptr<KTDeviceSettings> m_baseDeviceSettings;
    std::string m_baseAKEKey;
    std::string m_baseBackupMetaDataConnectionString;
    std::string m_mountpoint;

    struct BandwidthWatch;
    // One look of the watch of that generation (a tick of an ended watch
    // does nothing).
    void bandwidthTick(std::uint64_t generation);
    void politenessChanged(std::uint64_t generation, bool on);
    // Takes the current watch away; its timer and observer end outside the lock.
    void endBandwidthWatch(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_bandwidthMutex;
    bool m_monitoringBandwidth = false;
    bool m_pausedForBandwidth = false;
    std::shared_ptr<BandwidthWatch> m_bandwidthWatch;
    std::uint64_t m_bandwidthGeneration = 0;
};

}  // namespace Kelvoda_Plugin_Core
