#pragma once
#include "platform/DateFormat.h"
#include "platform/MainThread.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class KTDeviceSettings;
class KTNotification;

// Starts backups without the user: decides which drives are due for a
// scheduled backup and hands them to the backup manager
// (KTBackupManager::startBackupForScheduledDevices), which backs them up one
// after another.
//
// It looks for due drives when the main window has loaded
// (monitorScheduledBackup), when its one-shot timer fires at the next
// scheduled time, and when a drive has been loaded ("DEVICE_ADDED"); a change
// of the schedule preference ("PREFERENCE_SCHEDULED") only re-arms or drops
// the timer. The schedule itself lives in the application configuration and
// is turned into dates by KTUtilities, whose clock (KTUtilities::now) is the
// scheduler's clock too.
//
// Main thread only; the timer runs through MainThread.
class KTBackupScheduler {
public:
    using DeviceList = std::vector<std::shared_ptr<KTDeviceSettings>>;

    // Seconds of one period in the due test.
    static constexpr double kDayPeriod = 86400;
    static constexpr double kWeekPeriod = 604800;
    static constexpr double kMonthPeriod = 2419200;  // 28 days; drives never backed up only
    // A timer waits at most this long in one step: a longer wait is split,
    // and only the last step runs the timer's action. Each step reads the
    // wall clock again, so a computer that slept through the scheduled time
    // (timers do not count while it sleeps) backs up soon after it wakes.
    static constexpr std::chrono::minutes kMaxTimerStep{15};

    // The single scheduler, created on first use (thread-safe); it registers
    // its two observers then.
    static KTBackupScheduler* sharedManager();
    // Tests: drops the scheduler (its timer and observers) so that the next
    // sharedManager() is fresh.
    static void resetSharedManager();

    KTBackupScheduler(const KTBackupScheduler&) = delete;
    KTBackupScheduler& operator=(const KTBackupScheduler&) = delete;

    // Start-up check: without a schedule drops the timer; otherwise hands the
    // due drives over and arms the timer.
    void monitorScheduledBackup();
    // (Re-)arms the one-shot timer for the same-day delay, or else for the
    // next scheduled date; a delay of 0 or less leaves things as they are.
    void restartSheduleUpdater();
    // The timer's action: the due test for the date the timer was armed for
    // (fired), the hand-over, and arming again.
    void scheduledBackupFired(std::optional<SHDate> scheduleDate);

    // The due test: the drives of the host controller (only the one with
    // onlyDevice's BSD name when given) that are due for the scheduled date,
    // in the host's order. Updates the same-day delay.
    DeviceList checkForValidDevicesForScheduledBackupDate(std::optional<SHDate> scheduleDate, bool isFired,
                                                          const std::shared_ptr<KTDeviceSettings>& onlyDevice);
    // True when the drive was set up by a newer version of the application
    // than "app.Version".
    bool checkForHigherVersionDevice(const std::shared_ptr<KTDeviceSettings>& device);
    // The due test for that one drive, not fired.
    DeviceList isDevice(const std::shared_ptr<KTDeviceSettings>& device, std::optional<SHDate> scheduleDate);

    // Notification handlers.
    void deviceAdded(const KTNotification& notification);
    void didPreferenceScheduled(const KTNotification& notification);

    // The armed timer, or none. A timer that has fired keeps its id here
    // until the next arming replaces it.
    std::optional<MainThread::TimerId> scheduledTimer() const { return m_pScheduledTimer; }
    void setScheduledTimer(std::optional<MainThread::TimerId> timer);
    // The timer's user info, "SCHEDULE_DATE": the scheduled date it was armed
    // for (none when there was none).
    std::optional<SHDate> scheduledTimerDate() const { return m_scheduleDate; }
    // When the armed timer's action is due (by KTUtilities::now at arming).
    std::optional<SHDate> scheduledTimerFireDate() const { return m_fireDate; }

    // The same-day delay in seconds; 0 means none.
    double sameDayBackupInterval() const { return m_fSameDayBackupInterval; }
    void setSameDayBackupInterval(double seconds) { m_fSameDayBackupInterval = seconds; }

private:
    KTBackupScheduler();
    ~KTBackupScheduler();

    // Invalidates and forgets the timer.
    void dropTimer();
    // Schedules the next step of a wait that ends at m_fireDate.
    void armStep();
    void timerStepFired(MainThread::TimerId id);
    void handOver(const DeviceList& devices);

    std::optional<MainThread::TimerId> m_pScheduledTimer;
    std::optional<SHDate> m_scheduleDate;
    std::optional<SHDate> m_fireDate;
    double m_fSameDayBackupInterval = 0;
};
