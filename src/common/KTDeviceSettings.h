#pragma once
#include "common/Settings.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class KTServiceSettings;

// The dotted keys of a drive, in copyKeys order.
extern const char* const kVersionKey;             // "device.version"
extern const char* const kLastBackupErrorKey;     // "device.lastBackupError"
extern const char* const kMountPointKey;          // "device.driveletter"
extern const char* const kBackupStatusKey;        // "device.backupStatus"
extern const char* const kPasswordKey;            // "device.password" (never written to the drive)
extern const char* const kConfiguredKey;          // "device.isConfigured"
extern const char* const kSuccessBackupDateKey;   // "device.lastSuccessfulBackupDate"
extern const char* const kDeviceModeKey;          // "device.mode"
extern const char* const kTotalSpaceKey;          // "device.totalSpace"
extern const char* const kFreeSpaceKey;           // "device.freeSpace"
extern const char* const kUsedSpaceKey;           // "device.usedSpace"
extern const char* const kBackupInProgressKey;    // "device.backupInProgress"
extern const char* const kLastStatusUpdatedTime;  // "device.lastStatusUpdateDateTime"
extern const char* const kDeviceCultureKey;       // "device.culture"
extern const char* const kTidestorageFolderName;  // "Tidestorage_FolderName"
extern const char* const kConfiguredDevicesKey;   // "" (not a drive key)

// One of the maker's drives while it is attached: mount point, product
// version and culture, protection mode, how its last backup ended, its
// configured services, and run-time facts never stored on the drive (typed
// password, device key AKEK, unlocked flag, BSD name, file system, space).
//
// lastBackupError is a list of entries "<code>;<service id>" joined by "|";
// a code is a number, "25x", "FAT16", "AppAlreadyRunning", or any other
// text, which is then itself the localisation key.
//
// Backup status codes as for services: 1 success, 2 failure, 3 in progress,
// 4 not yet backed up, 5 waiting, 6 disabled.
//
// Shared by std::shared_ptr; the host writes status keys on its own thread
// while the application reads, so every field access takes the record's
// lock and accessors return copies.
class KTDeviceSettings : public Settings {
public:
    using Text = std::optional<std::string>;
    using ServiceList = std::vector<std::shared_ptr<KTServiceSettings>>;

    // Flags false, status 0, no dates, no texts.
    KTDeviceSettings();
    ~KTDeviceSettings() override = default;
    KTDeviceSettings(const KTDeviceSettings&) = delete;
    KTDeviceSettings& operator=(const KTDeviceSettings&) = delete;

    Text version() const;
    void setVersion(Text v);
    Text lastBackupError() const;
    void setLastBackupError(Text v);
    Text mountPoint() const;
    void setMountPoint(Text v);
    ServiceList configuredServices() const;
    void setConfiguredServices(ServiceList v);
    std::int32_t backupStatus() const;
    void setBackupStatus(std::int32_t v);
    Text password() const;
    void setPassword(Text v);
    bool configured() const;
    void setConfigured(bool v);
    std::optional<SHDate> lastSuccessfullBackupDate() const;
    void setLastSuccessfullBackupDate(std::optional<SHDate> v);
    // false: protected by a device password ("locked"); true: "unlocked".
    bool mode() const;
    void setMode(bool v);
    std::optional<std::int64_t> totalSpace() const;
    void setTotalSpace(std::optional<std::int64_t> v);
    std::optional<std::int64_t> freeSpace() const;
    void setFreeSpace(std::optional<std::int64_t> v);
    std::optional<std::int64_t> usedSpace() const;
    void setUsedSpace(std::optional<std::int64_t> v);
    std::optional<SHDate> lastStatusUpdatedTime() const;
    void setLastStatusUpdatedTime(std::optional<SHDate> v);
    Text culture() const;
    void setCulture(Text v);
    bool lastBackupWasInProgress() const;
    void setLastBackupWasInProgress(bool v);
    Text bSDName() const;
    void setBSDName(Text v);
    Text aKEK() const;
    void setAKEK(Text v);
    bool authenticated() const;
    void setAuthenticated(bool v);
    Text fileSystem() const;
    void setFileSystem(Text v);

    // Stores a value given under a drive key, converted for its field;
    // "Tidestorage_FolderName", the empty key and other keys are ignored.
    // Traces "<key> :: <value>" on the console, never the password.
    void setValue(const SettingValue& value, const std::string& key);
    // setValue for every entry.
    void setValuesForKeysWithDictionary(const SettingsDictionary& values);
    // The value of a drive key (texts, "%d" status, "true"/"false" flags,
    // "unlocked"/"locked", "MM/dd/yyyy" success date, numbers, the status
    // time as a date, "Stratoharbor" for the folder name); the null marker
    // otherwise.
    SettingValue valueForKey(const std::string& key) const;
    // The 15 keys of the drive, in table order.
    static std::vector<std::string> copyKeys();
    // Every copyKeys key mapped to its valueForKey.
    SettingsDictionary dictionaryRepresentation() const;
    // "<mount point>||<BSD name>||<status>".
    std::string description() const;

    // The text of the drive settings file "Device_config.xml"; nothing when
    // it cannot be built.
    std::optional<std::string> getDeviceSettingsXml() const;

    // When a backup was still in progress as the drive's status was last
    // written: stores "153;<id>" (the drive went away) for each of the
    // services, or "153;" without one, as lastBackupError, and status 2.
    void decideLastBackupStatus();
    void decideLastBackupStatus(const std::optional<std::vector<std::string>>& serviceIds);
    // Fills "{0}"/"{1}" of an error text: both present, "{0}" is the drive's
    // volume name and "{1}" empty; "{0}" alone, the service name.
    std::string checkForVariablesInErrorString(const Text& text, const Text& serviceName) const;
    // The localised text of one error code, or the empty text.
    std::string validateErrorCode(const Text& code, const Text& serviceName) const;
    // The localised text of the service's entry in lastBackupError, or
    // nothing when it has none.
    Text getErrorCodeStringForService(const Text& serviceID, const Text& serviceName) const;

private:
    mutable std::mutex m_mutex;
    Text m_version;
    Text m_lastBackupError;
    Text m_mountPoint;
    ServiceList m_configuredServices;
    std::int32_t m_backupStatus = 0;
    Text m_password;
    bool m_configured = false;
    std::optional<SHDate> m_lastSuccessfullBackupDate;
    bool m_mode = false;
    std::optional<std::int64_t> m_totalSpace;
    std::optional<std::int64_t> m_freeSpace;
    std::optional<std::int64_t> m_usedSpace;
    std::optional<SHDate> m_lastStatusUpdatedTime;
    Text m_culture;
    bool m_lastBackupWasInProgress = false;
    Text m_bSDName;
    Text m_aKEK;
    bool m_authenticated = false;
    Text m_fileSystem;
};
