#pragma once
#include "platform/DateFormat.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One-line media summary of a backed-up service folder.
struct MediaSummary {
    std::string mediaItems;      // "3 Photo(s) (1.5MB) ..." or "0 Item(s)"
    int totalMediaItems = 0;     // sum of the six kinds' counts
    std::string totalMediaSize;  // size text of the statistics' total
    std::string updatedDate;     // latest item date in "LLL d, yyyy", or ""
};

// Class-level helpers of the Utility library: the fixed date texts of drive
// status, size texts, file and volume sizes, the drive-full tests, the size
// of the product folder on a drive, the application's login item, the
// internet probe and an error-text lookup. No state; any thread.
//
// Dates are formatted in the user's locale and time zone (DateFormat's
// defaults). Unit words come from the "Localizable" strings table.
class Utilities {
public:
    // Path format kept for compatibility; nothing reads it.
    static constexpr const char* DEVICE_BACKUP_PATH = "%@/%@/%@";
    // The product folder directly under a drive's mount point.
    static constexpr const char* PRODUCT_FOLDER = "Stratoharbor";

    // 1 January of year 1, local time: the date of a drive never backed up.
    static std::optional<SHDate> getDeviceDefaultBackupDate();
    // "MM/dd/yyyy"; empty without a date.
    static std::string getDeviceBackupSuccessfullDateToString(const std::optional<SHDate>& date);
    // "MMM dd, yyyy"; empty without a date. Twelve month names, when given,
    // name the month instead of the locale's.
    static std::string getTopBarLastSuccessFullBackupDateToString(const std::optional<SHDate>& date,
                                                                  std::vector<std::string> shortMonthNames = {});
    // The current time in "MM/dd/yyyy HH:mm:ss".
    static std::string getDeviceStatusUpdatedDateTimeString();

    // Localised text of "Error_<code>" from "Localizable" (the key itself
    // when missing).
    static std::string getErrorStringForCode(const std::string& code);
    static std::string getErrorStringForCode(long long code);

    // Short size text in steps of 1000: "512.0B", "1.5KB" (unit words,
    // bytes' too, from the strings table, no blank).
    static std::string fileSizeInFormattedString(double bytes);
    // Capacity text: "999 B ", "1 KB ", "1.5 MB ", "1.50 GB ", "2.00 TB ".
    static std::string getStringSize(double bytes);

    // Size of the item at the path (a link's own size); 0 when unreadable.
    static std::uint64_t sizeOfFile(const std::filesystem::path& path);
    // Free (or total) bytes of the volume holding the path; nothing when its
    // attributes cannot be read.
    static std::optional<std::uint64_t> getSpaceAtVolumePath(const std::filesystem::path& path, bool isFreeSpace);
    // Full below 504,000 free bytes; a volume that cannot be read is full.
    static bool isDeviceFull(const std::filesystem::path& path);
    // 95 % or more of the volume used; NO when its total is 0 or unreadable.
    static bool isDevice95PercentFull(const std::filesystem::path& mountPoint);
    // Bytes of the files under <mount point>/Stratoharbor, its top-level
    // "Settings/" folder excluded.
    static std::uint64_t getBackupDirectorySizeAtPath(const std::filesystem::path& mountPoint);

    // Whether the application is one of the user's login items.
    static bool isAppSetToRunAtLogon();
    // YES: add the application as a hidden login item; NO: remove it when it
    // is one. Answers the registry's success; NO when there was nothing to
    // remove.
    static bool addApplicationToLoginItems(bool startAtLogin);

    // One GET of the probe page (UtilitySettings), 5 s time-out, on the
    // calling thread; YES when an HTTP answer came back.
    static bool hasInternet();

    // Media summary of <mount point>/Stratoharbor/<service folder>; nothing
    // on failure.
    static std::optional<MediaSummary> getMediasForService(const std::string& serviceFolder,
                                                           const std::filesystem::path& mountPoint, bool isEncrypted,
                                                           const std::string& data);

    Utilities() = delete;
};
