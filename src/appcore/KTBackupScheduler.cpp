/*
 * Tests the host's drives against the schedule, gives those that are due to the backup manager and
 * keeps a timer waiting for the next check. The start-up check and the timer's action share one
 * path: due test, hand-over, arming. The order matters, because the due test may leave a same-day
 * delay in the scheduler, and arming prefers that delay to the regular scheduled date. A newly
 * added drive goes through the test and the hand-over but leaves the timer alone. The wait itself
 * is a chain of short timer steps that compare the wall clock with a stored fire date.
 */
#include "appcore/KTBackupScheduler.h"

#include "appcore/KTAutoUpdater.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/KTDeviceSettings.h"
#include "host/HostController.h"
#include "platform/Console.h"
#include "platform/PlatformException.h"
#include "utility/KTNotificationController.h"
#include "utility/Utilities.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// A fixed locale keeps the formatted digits independent of the user's regional settings, so that
// sscanf and the parser can read them back.
const char* const kPosix = "en_US_POSIX";
// Stands for "no backup yet". An empty success text is replaced by it, so both forms take the same
// branch of the due test.
const char* const kNeverBackedUp = "01/01/0001";

// Guards the instance pointer; both functions that touch the pointer hold it.
std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}
KTBackupScheduler*& instancePointer() {
    static KTBackupScheduler* instance = nullptr;
    return instance;
}

// Signed: negative when the first date lies before the second. The due test relies on this for
// times still to come today.
double secondsBetween(SHDate later, SHDate earlier) { return std::chrono::duration<double>(later - earlier).count(); }

// An unknown or missing frequency gives no period. The due test then has no current time either,
// and accepts only never backed up drives with a recorded error or an interrupted backup.
std::optional<double> periodOf(const std::string& frequency) {
    if (frequency == "Day") return KTBackupScheduler::kDayPeriod;
    if (frequency == "Week") return KTBackupScheduler::kWeekPeriod;
    if (frequency == "Month") return KTBackupScheduler::kMonthPeriod;
    return std::nullopt;
}

// The same wall-clock time one calendar month later in the default time
// zone; a day that the next month lacks becomes its last day (31 January ->
// 28 February).
std::optional<SHDate> addOneCalendarMonth(SHDate date) {
    using namespace std::chrono;
    const char* pattern = "yyyy MM dd HH mm ss";
    std::string text = DateFormat(pattern, kPosix).format(date);
    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
    if (std::sscanf(text.c_str(), "%d %d %d %d %d %d", &y, &m, &d, &hh, &mm, &ss) != 6) return std::nullopt;
    // Adding to a year and month carries over the year's end: December 2023 plus one month is
    // January 2024.
    year_month next = year{y} / month{unsigned(m)} + months{1};
    unsigned lastDay = unsigned(year_month_day_last{next.year(), month_day_last{next.month()}}.day());
    // 31 January gives min(31, 28) = 28 in a common year and 29 in a leap year.
    unsigned day = std::min(unsigned(d), lastDay);
    char out[48];
    std::snprintf(out, sizeof out, "%04d %02u %02u %02d %02d %02d", int(next.year()), unsigned(next.month()), day, hh,
                  mm, ss);
    DateFormat format(pattern, kPosix);
    if (auto parsed = format.parse(out)) return parsed;
    // A wall time that the clock skips on that day rolls on past the gap.
    return format.setLenient(true).parse(out);
}

std::string optionalText(const std::optional<SHDate>& date) {
    return date ? DateFormat::formatDate(*date, "yyyy-MM-dd HH:mm:ss Z") : std::string("(null)");
}

}  // namespace

KTBackupScheduler* KTBackupScheduler::sharedManager() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    // The constructor runs with the mutex held. The mutex is not recursive, so nothing in the
    // constructor may call sharedManager().
    if (!instancePointer()) instancePointer() = new KTBackupScheduler();
    return instancePointer();
}

void KTBackupScheduler::resetSharedManager() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    delete instancePointer();
    instancePointer() = nullptr;
}

KTBackupScheduler::KTBackupScheduler() {
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& n) { didPreferenceScheduled(n); }, kPreferenceScheduledNotification);
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& n) { deviceAdded(n); }, kDeviceAddedNotification);
}

KTBackupScheduler::~KTBackupScheduler() {
    // Both observers capture this and were registered under it, so they have to go before the
    // object does.
    KTNotificationController::removeObserver(this);
    dropTimer();
}

void KTBackupScheduler::setScheduledTimer(std::optional<MainThread::TimerId> timer) {
    // Passing the id already held keeps that timer running; another id, or none, cancels the old
    // one first.
    if (m_pScheduledTimer && m_pScheduledTimer != timer) MainThread::instance().cancelTimer(*m_pScheduledTimer);
    m_pScheduledTimer = timer;
}

void KTBackupScheduler::dropTimer() {
    setScheduledTimer(std::nullopt);
    m_scheduleDate.reset();
    m_fireDate.reset();
}

void KTBackupScheduler::restartSheduleUpdater() {
    try {
        // The dates are read before the old timer is dropped, so a failure here leaves that timer
        // armed.
        std::optional<SHDate> scheduleDate = KTUtilities::scheduledBackupDate();
        SHDate now = KTUtilities::now();
        double delay = 0;
        if (m_fSameDayBackupInterval != 0)
            delay = m_fSameDayBackupInterval;
        else if (scheduleDate)
            delay = secondsBetween(*scheduleDate, now);
        if (delay <= 0) return;
        dropTimer();
        // The regular date is kept even when the wait is a same-day delay; the due test receives
        // it when the timer fires.
        m_scheduleDate = scheduleDate;
        m_fireDate = now + std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(delay));
        armStep();
    } catch (const PlatformException& failure) {
        Console::log(std::string("The scheduled backup could not be armed: ") + failure.what());
    }
}

void KTBackupScheduler::armStep() {
    using namespace std::chrono;
    if (!m_fireDate) return;
    milliseconds remaining = *m_fireDate - KTUtilities::now();
    // A wait of 40 minutes runs as steps of 15, 15 and 10 minutes. The lower bound of 1 ms covers
    // a fire date that has passed by the time the step is set up.
    milliseconds step = std::clamp(remaining, milliseconds(1), duration_cast<milliseconds>(kMaxTimerStep));
    // The id is known only once the timer exists; the task reads it back.
    auto id = std::make_shared<MainThread::TimerId>(0);
    *id = MainThread::instance().startTimer(step, false, [this, id] { timerStepFired(*id); });
    // Assigned without cancelling: the previous timer was either dropped by the caller or is the
    // one-shot step that has just fired.
    m_pScheduledTimer = *id;
}

void KTBackupScheduler::timerStepFired(MainThread::TimerId id) {
    // A timer that was replaced or dropped in the meantime does nothing.
    if (m_pScheduledTimer != id || !m_fireDate) return;
    try {
        if (*m_fireDate - KTUtilities::now() > std::chrono::milliseconds(0)) {
            armStep();
            return;
        }
    } catch (const PlatformException&) {
        return;
    }
    // The date is passed by value, since arming again clears the member while the action is still
    // running.
    scheduledBackupFired(m_scheduleDate);
}

void KTBackupScheduler::monitorScheduledBackup() {
    try {
        if (!KTUtilities::isSchedulingEnabled()) {
            dropTimer();
            return;
        }
        handOver(checkForValidDevicesForScheduledBackupDate(KTUtilities::scheduledBackupDate(), false, nullptr));
        restartSheduleUpdater();
    } catch (const PlatformException& failure) {
        Console::log(std::string("The scheduled backup check failed: ") + failure.what());
    }
}

void KTBackupScheduler::scheduledBackupFired(std::optional<SHDate> scheduleDate) {
    try {
        // Being fired makes a never backed up drive due without comparing the clock with the
        // scheduled date, unless its status time is not yet past.
        handOver(checkForValidDevicesForScheduledBackupDate(scheduleDate, true, nullptr));
        restartSheduleUpdater();
    } catch (const PlatformException& failure) {
        Console::log(std::string("The scheduled backup could not start: ") + failure.what());
    }
}

void KTBackupScheduler::handOver(const DeviceList& devices) {
    // An empty list is not passed on, so a check that finds nothing does not reach the manager.
    if (!devices.empty()) KTBackupManager::sharedManager()->startBackupForScheduledDevices(devices);
}

bool KTBackupScheduler::checkForHigherVersionDevice(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return false;
    // A missing version on either side is compared as empty text.
    std::string appVersion = KTUtilities::applicationConfigValue("app.Version").value_or("");
    return KTAutoUpdater::compareVersion(appVersion, device->version().value_or("")) < 0;
}

KTBackupScheduler::DeviceList KTBackupScheduler::isDevice(const std::shared_ptr<KTDeviceSettings>& device,
                                                          std::optional<SHDate> scheduleDate) {
    try {
        return checkForValidDevicesForScheduledBackupDate(scheduleDate, false, device);
    } catch (const PlatformException&) {
        return {};
    }
}

KTBackupScheduler::DeviceList KTBackupScheduler::checkForValidDevicesForScheduledBackupDate(
    std::optional<SHDate> scheduleDate, bool isFired, const std::shared_ptr<KTDeviceSettings>& onlyDevice) {
    DeviceList due;
    try {
        const std::string frequency = KTUtilities::applicationConfigValue("backup.backupFrequency").value_or("");
        // N, P and E exist only for a known frequency; E also needs the date.
        const std::optional<double> period = periodOf(frequency);
        std::optional<SHDate> now;
        std::optional<SHDate> periodStart;
        if (period) {
            // Read once, so that all drives are measured against the same instant.
            now = KTUtilities::now();
            if (scheduleDate)
                periodStart = *scheduleDate - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::duration<double>(*period));
        }

        for (const auto& device : HostController::sharedInstance()->devices()) {
            if (!device) continue;
            if (checkForHigherVersionDevice(device)) continue;
            // Drives are matched by BSD name, not by pointer, so another record of the same drive
            // also matches. A null onlyDevice lets every drive through.
            if (onlyDevice && device->bSDName() != onlyDevice->bSDName()) continue;

            // A drive without any success date has never been backed up.
            const auto success = device->lastSuccessfullBackupDate();
            std::string successText = Utilities::getDeviceBackupSuccessfullDateToString(success);
            if (successText.empty()) successText = kNeverBackedUp;
            const auto statusTime = device->lastStatusUpdatedTime();
            Console::log("Current : " + optionalText(now));
            Console::log("Device updated : " + optionalText(statusTime));

            if (successText == kNeverBackedUp) {
                bool isDue = false;
                // A failed or interrupted first backup is tried again at once, whatever the
                // schedule says; this needs no known frequency.
                if (!device->lastBackupError().value_or("").empty() || device->lastBackupWasInProgress()) {
                    isDue = true;
                } else if (!now) {
                    isDue = false;
                } else if (statusTime && *now <= *statusTime) {
                    isDue = false;
                } else if (isFired) {
                    isDue = true;
                } else if (scheduleDate && *now > *scheduleDate) {
                    isDue = true;
                } else if (periodStart && (!statusTime || *periodStart > *statusTime)) {
                    // Status last written more than one period before the
                    // scheduled date (or never written).
                    isDue = true;
                }
                if (isDue) due.push_back(device);
                continue;
            }

            if (!now) continue;
            // Counting from the scheduled time of the success day keeps a late finish from
            // delaying the next run. With a 10:00 schedule and a backup finished at 10:40, the
            // next day at 10:00 gives 86400 seconds and is due; the real finish time would give
            // only 84000.
            std::optional<SHDate> lastRun = KTUtilities::getBackupSuccessDateAsPerScheduledTime(successText);
            if (!lastRun) lastRun = success;
            std::optional<std::string> todayText = KTUtilities::convertToStringDate(*now);
            std::optional<SHDate> todayRun =
                todayText ? KTUtilities::getBackupSuccessDateAsPerScheduledTime(*todayText) : std::nullopt;
            if (!lastRun || !todayRun) continue;
            const double sinceLast = secondsBetween(*now, *lastRun);    // S
            const double sinceToday = secondsBetween(*now, *todayRun);  // R, negative before today's time

            if (frequency == "Week") {
                if (sinceLast >= kWeekPeriod) {
                    // A week or more has passed, but the drive still waits for today's scheduled
                    // time. At 09:00 with a 10:00 schedule, sinceToday is -3600 and the delay
                    // becomes 3600 seconds.
                    if (sinceToday >= 0) {
                        due.push_back(device);
                        m_fSameDayBackupInterval = 0;
                    } else {
                        m_fSameDayBackupInterval = -sinceToday;
                    }
                } else if (secondsBetween(*todayRun, *lastRun) == kWeekPeriod) {
                    // The week ends later today. Last run on the 1st at 10:00, now the 8th at
                    // 09:00: sinceLast is 601200, which leaves 3600 seconds.
                    m_fSameDayBackupInterval = kWeekPeriod - sinceLast;
                } else {
                    m_fSameDayBackupInterval = 0;
                }
            } else if (frequency == "Day") {
                // Both conditions are needed. Last run on the 1st at 10:00, now the 3rd at 09:00:
                // more than a day has passed, but sinceToday is -3600, so the drive is not due
                // before 10:00.
                if (sinceLast >= kDayPeriod && sinceToday >= 0) {
                    due.push_back(device);
                    m_fSameDayBackupInterval = 0;
                }
            } else if (frequency == "Month") {
                // Real calendar months are used here, not the 28-day period: a run on 31 January
                // comes due on the last day of February.
                auto monthLater = addOneCalendarMonth(*lastRun);
                if (!monthLater) continue;
                if (*now >= *monthLater) {
                    if (sinceToday >= 0) {
                        due.push_back(device);
                        m_fSameDayBackupInterval = 0;
                    } else {
                        m_fSameDayBackupInterval = -sinceToday;
                    }
                } else if (KTUtilities::isSameDay(*monthLater, *now)) {
                    // The month ends later today, so the wait is only the time left until today's
                    // run.
                    m_fSameDayBackupInterval = sinceToday < 0 ? -sinceToday : 0;
                }
            }
        }
    } catch (const PlatformException&) {
        // The drives found due so far are the result.
    }
    return due;
}

void KTBackupScheduler::deviceAdded(const KTNotification& notification) {
    try {
        if (!KTUtilities::isSchedulingEnabled()) return;
        auto device = notification.info().object<KTDeviceSettings>();
        // Tested as not fired, so a never backed up drive has to pass the date comparisons unless
        // an earlier attempt failed or was interrupted.
        handOver(isDevice(device, KTUtilities::scheduledBackupDate()));
    } catch (const PlatformException& failure) {
        Console::log(std::string("The new drive could not be checked for a scheduled backup: ") + failure.what());
    }
}

void KTBackupScheduler::didPreferenceScheduled(const KTNotification& notification) {
    // A notification without a flag counts as scheduling switched off.
    if (notification.info().flag().value_or(false))
        restartSheduleUpdater();
    else
        dropTimer();
}
