#pragma once
#include "platform/DateFormat.h"
#include "utility/Utilities.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The backup schedule as the application configuration keeps it, in English
// texts: "backup.backupFrequency" ("Day", "Week", "Month" or empty),
// "backup.weeklyBackupDay" ("Sunday".."Saturday" or "1st".."28th") and
// "backup.dayTime" ("0:00 AM".."11:00 PM").
class KTApplicationLinksSettings;
class KTDeviceSettings;

struct KTSchedule {
    std::string backupFrequency;
    std::string weeklyBackupDay;
    std::string dayTime;

    // The three keys read afresh from the application configuration; a
    // missing key or value reads as empty.
    static KTSchedule fromConfiguration();
};

// The application's schedule and date operations. Each operation that reads
// the configuration or the clock has a pure form that takes the schedule
// values and "now" explicitly; the plain form reads the configuration and
// KTUtilities::now(). Calendar fields are taken in DateFormat's default time
// zone; the fixed numeric texts are read and written in "en_US_POSIX".
class KTUtilities {
public:
    // The schedule text form: "Dec 16, 2026 3:00 PM".
    static constexpr const char* kScheduleTextPattern = "MMM d, yyyy h:mm a";

    // The time the plain forms read: the installed Clock's (tests install
    // their own).
    static SHDate now();

    // The 24-hour hour of a "backup.dayTime" text ("0:00 AM" 0, "12:00 PM"
    // 12, "11:00 PM" 23), or nothing when it has no colon, no blank, no
    // number or no "AM"/"PM" half.
    static std::optional<int> scheduledHour(const std::string& dayTime);
    // The minutes of a "backup.dayTime" text.
    static std::optional<int> scheduledMinutes(const std::string& dayTime);

    // The next scheduled backup as a schedule text, or nothing.
    static std::optional<std::string> getScheduledBackupDate();
    static std::optional<std::string> getScheduledBackupDate(const KTSchedule& schedule, SHDate now);

    // The next scheduled backup as an instant (seconds zero), or nothing.
    static std::optional<SHDate> scheduledBackupDate();
    static std::optional<SHDate> scheduledBackupDate(const KTSchedule& schedule, SHDate now);

    // Today's occurrence of the scheduled whole hour, or tomorrow's when it
    // has passed.
    static std::optional<SHDate> getScheduledBackupDateForDayFrequencyTime(const std::string& dayTime);
    static std::optional<SHDate> getScheduledBackupDateForDayFrequencyTime(const std::string& dayTime, SHDate now);

    // The calendar day ("MM/dd/yyyy") at the scheduled whole hour.
    static std::optional<SHDate> getBackupSuccessDateAsPerScheduledTime(const std::string& day);
    static std::optional<SHDate> getBackupSuccessDateAsPerScheduledTime(const std::string& day,
                                                                        const std::string& dayTime);

    // Same year, month and day in the default time zone.
    static bool isSameDay(SHDate date, SHDate otherDay);

    static bool isSchedulingEnabled();
    static bool isSchedulingEnabled(const KTSchedule& schedule);

    // The last backup run ("dd/MM/yyyy"; "01/01/0001" means never and the
    // release day stands in) started 40 or more days before now.
    static bool isBackupTakenBefore40Days();
    static bool isBackupTakenBefore40Days(const std::optional<std::string>& lastBackupDate,
                                          const std::optional<std::string>& releaseDate, SHDate now);

    // Writes today ("dd/MM/yyyy") as "backup.lastBackupDate" of the
    // application configuration.
    static void updateApplicationLastBackupDateToNow();

    // "MM/dd/yyyy" to the start of that day, and a date to "MM/dd/yyyy".
    static std::optional<SHDate> convertToDateString(const std::string& day);
    static std::optional<std::string> convertToStringDate(SHDate date);

    // "Sunday" 0 .. "Saturday" 6; nothing for another text.
    static std::optional<int> weekdayNumber(const std::string& englishName);

    // The application's web links for the current culture; nothing on failure.
    static std::shared_ptr<KTApplicationLinksSettings> applicationLinks();
    // The splash image's name: "G-SPLASH_" + "app.culture" + ".png" ("en-US"
    // when the culture is empty).
    static std::string getSplashScreenImage();
    // One value of the application configuration, read afresh; nothing when
    // the key or its value is missing.
    static std::optional<std::string> applicationConfigValue(const std::string& key);
    // The drive's one-line status text for the status item's tooltip
    // (set-up hint, not yet backed up, last success or failure with date,
    // progress with size and count, or a waiting hint); possibly empty.
    static std::string statusTooltipMessageForDevice(const std::shared_ptr<KTDeviceSettings>& device);

    // --- Services as the windows show them ---------------------------------------
    // The main window's settings page kind of the service ("Picasa" 5 ..
    // "YouTube" 11); -1 for any other name.
    static int getServiceTypeFromName(const std::string& serviceName);
    // The service's display name from the language table; nothing for an
    // unknown service or a missing text.
    static std::optional<std::string> localizedServiceBackupName(const std::string& serviceName);
    // The "settings of <service>" link text.
    static std::string localizedServiceSettingsName(const std::string& serviceName);
    // The service's icon image name; nothing for an unknown service.
    static std::optional<std::string> getIconForService(const std::string& serviceName);
    // "app.culture" as read the first time ("en-US" when it has no text);
    // later changes are seen after a restart.
    static std::string getApplicationCulture();
    // Tests: forgets the culture read before.
    static void resetApplicationCulture();
    // What a service folder on the drive holds, for the export pane: the
    // localised per-kind listing, the item total, the size text and the
    // newest item's day. `data` is the folder's deciphered Data.xml on a
    // protected drive. Nothing on failure.
    static std::optional<MediaSummary> getMediasForService(const std::string& serviceFolder,
                                                           const std::string& mountPoint, bool isEncrypted,
                                                           const std::optional<std::string>& data);
};
