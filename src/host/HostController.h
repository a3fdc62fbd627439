#pragma once
#include "common/Settings.h"
#include "device/DeviceManagerDelegate.h"
#include "host/HostControllerDelegate.h"
#include "platform/DateFormat.h"
#include "platform/MainThread.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class BackupError;
class KTDeviceSettings;
class KTNotification;
class KTServiceSettings;
class ServiceFacade;

// Key sizes and drive paths of the host library.
constexpr int AES_CBC_128 = 128;
constexpr int AES_CBC_256 = 256;
extern const char* const KEYSTOREXML_PATH;                   // "Stratoharbor/Settings/KeyStore.xml"
extern const char* const DEVICE_SERVICE_CONFIGSETTING_PATH;  // "Stratoharbor/Settings"
// The host salt. It is a setting (KTSecuritySettings, "security.hostSalt"),
// not a value in the code; empty when the security settings cannot be read.
std::string hostAppSecuritySalt();

// The host library's process-wide view of the drives. It starts the engine,
// answers the drive detection (it is the DeviceManager's delegate), keeps the
// attached maker drives in the order they were reported, the current drive
// the application works on and the device password last typed, announces
// drives that come ("DEVICE_ADDED"), go ("DEVICE_REMOVED") or change their
// mount point ("USB_MOUNT_POINT_CHANGED"), derives the drive keys, and keeps
// each drive's backup status, error list and status time up to date in
// memory and in its Device_config.xml.
//
// Threads: the drive reports, the notification handlers and the application
// call it on the main thread; the drive detection and backup requests ask
// for keys on other threads. The drive list, the current drive and the
// password are guarded by one lock and handed out as copies. The status keys
// of Device_config.xml (backup start and end, service configured, service
// terminated) are written by one ordered worker per drive, off the main
// thread; every write of a drive's Device_config.xml made here holds that
// drive's file lock, so no two rewrite the file at once.
class HostController : public DeviceManagerDelegate {
public:
    using DeviceList = std::vector<std::shared_ptr<KTDeviceSettings>>;
    using ErrorList = std::vector<std::shared_ptr<BackupError>>;

    // The single instance, created on first use (thread-safe).
    static HostController* sharedInstance();
    // Tests: waits for pending status writes, drops the instance (its
    // notification handlers and schedule timer with it); the next
    // sharedInstance() makes a new one, as after a restart.
    static void resetSharedInstance();

    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // Starts the engine (loads the plug-ins) and drive detection, with this
    // object as the drive manager's delegate.
    void startApplication();

    DeviceList devices() const;
    void setDevices(DeviceList devices);
    std::shared_ptr<KTDeviceSettings> currentDevice() const;
    void setCurrentDevice(std::shared_ptr<KTDeviceSettings> device);
    std::optional<std::string> userPassword() const;
    void setUserPassword(std::optional<std::string> password);
    HostControllerDelegate* delegate() const;
    void setDelegate(HostControllerDelegate* delegate);

    // Takes the first drive with that BSD name out of the list; posts nothing.
    void removeDeviceOfBSDName(const std::string& bsdName);

    // --- Keys -----------------------------------------------------------
    // Which password goes in is decided here; DeviceKeys derives the keys.
    // The AKEK of the listed drive at the mount point, or the key of the
    // default pass phrase with the host salt when it has none.
    std::optional<std::string> getAKEKWithDriveLetter(const std::string& mountPoint);
    // The user password (or the built-in pass phrase) derived with the host
    // salt, 256 bytes as text (one character per byte, Latin-1 into UTF-8).
    std::optional<std::string> generateAKEK();
    // The device-level content key: the password derived with the
    // content-key salt (as generateAKEK's text form), or the built-in
    // content key when the password is empty. The mount point is not used.
    std::optional<std::string> generateNewCEK(const std::optional<std::string>& password,
                                              const std::string& mountPoint);

    // --- Settings files -------------------------------------------------
    // Writes the service's settings file on the listed drive at the mount
    // point and refreshes that drive's (and the current drive's) services.
    // Answers whether the file was written.
    bool saveDeviceServiceSettings(const std::string& mountPoint, const std::shared_ptr<KTServiceSettings>& service);
    // Writes the listed drive's Device_config.xml; false when no listed drive
    // has the mount point or the write failed.
    bool saveDeviceSettings(const std::string& mountPoint);
    // Changes one key of the Device_config.xml of the configured drive at the
    // mount point, on the calling thread, under the drive's file lock (held
    // only for that one read-modify-write).
    void updateDeviceSettings(const std::string& mountPoint, const std::string& key, const std::string& value);
    // Refreshes the configured services of the listed drive at the mount point.
    void getDeviceServiceSettings(const std::string& mountPoint);
    // Stores the value in the settings dictionary of the listed drive (and of
    // the current drive) at the mount point.
    void setDeviceSettings(const std::string& mountPoint, const std::string& key, const SettingValue& value);
    // The value under the key in the listed drive's settings dictionary; the
    // null marker when there is none.
    SettingValue getDeviceSettings(const std::string& mountPoint, const std::string& key);
    // Queues the drive's pending backups (inert: nothing writes them).
    void startPendingBackups(const std::shared_ptr<KTDeviceSettings>& device);
    bool isApplicationRunning() const { return true; }
    // Tells the delegate the drive list.
    void didLoadDevices();

    // --- DeviceManagerDelegate ------------------------------------------
    void deviceManager(DeviceManager* manager, const DeviceList& devices) override;
    void deviceManagerDidRemoveDevice(DeviceManager* manager, const std::string& bsdName) override;
    void deviceManagerDidRenameDevices(DeviceManager* manager, const RenameMap& devices) override;
    std::optional<std::string> deviceManagerDidGetCEKWithMountPoint(DeviceManager* manager, const std::string& cek,
                                                                    const std::string& mountPoint) override;
    std::optional<std::string> deviceManagerDidGetAKEK(DeviceManager* manager, const std::string& mountPoint) override;
    std::optional<std::string> getPKEKForService(const std::string& serviceId) override;
    std::optional<std::string> getServiceNameFromServiceSettings(
        const std::string& serviceId, const std::shared_ptr<KTDeviceSettings>& controller) override;
    std::optional<std::string> applicationCulture() override;
    std::optional<std::string> cultureForDevice(const std::string& mountPoint) override;

    // Post "DEVICE_REMOVED" (the BSD name) / "USB_MOUNT_POINT_CHANGED".
    void notifyDeviceRemoved(const std::string& bsdName);
    void notifyDeviceRenamed(const RenameMap& info);

    // --- Drive status and errors ----------------------------------------
    // Handlers of "BACKUP_START", "BACKUP_STOPPED_FOR_ALL_SERVICES" and
    // "SERVICE_CONFIGURED" (registered when the instance is created).
    void didBackupStartForDevice(const KTNotification& notification);
    void didBackupFinishWithAllServices(const KTNotification& notification);
    void didConfigureService(const KTNotification& notification);

    // Queues the status keys of the drive on its ordered writer and returns:
    // replaces the listed drive with the same mount point by this object and
    // writes "device.backupInProgress" (and at the end of a run the error
    // list, the status and the success date) and the status time.
    void updateRequiredSettingsForDevice(const std::shared_ptr<KTDeviceSettings>& device, bool backupStart);

    // Merges a run's errors into the current drive's error list and decides
    // its status (1 without errors, 2 with).
    void decideDeviceBackupStatusWithErrors(const ErrorList& errors);
    // The same on a given drive (a run's own drive).
    void decideDeviceBackupStatusWithErrors(const ErrorList& errors, const std::shared_ptr<KTDeviceSettings>& device);
    // Replaces the service's entry in the current drive's error list and drops
    // the entries of services that no longer fail.
    void replacingOriginalErrorWithCurrentError(const BackupError& error);
    // Whether the entry names a configured service of the current drive that
    // is in status 2 (a fresh read of the drive's service settings).
    bool checkIfServiceIsFailed(const std::string& entry);

    // The user terminated the service: drops it from the current drive and
    // cleans the error list (status 4 when no service is left).
    void updateDeviceOnServicetermination(const std::shared_ptr<KTServiceSettings>& service);

    // Changes one key of the service's settings file on every listed drive at
    // the mount point, addressed with the plug-in's salt. The password key is
    // not used.
    void updateService(const std::string& serviceId, const std::string& mountPoint, const std::string& value,
                       const std::string& key, const std::optional<std::string>& passwordKey);

    // The error texts come from DriveErrorTexts, filled with the current
    // drive's volume name.
    // The current drive's error list as one localised text, or nothing.
    std::optional<std::string> getErrorCodeString();
    // The localised text of an error code with the service name filled in;
    // empty when the code has no text.
    std::string replaceErrorCodeWithErrorValue(const std::string& code, const std::optional<std::string>& serviceName);
    // Fills "{0}" (and "{1}") of an error text.
    std::string replaceVariablesInErrorString(const std::optional<std::string>& text,
                                              const std::optional<std::string>& serviceName);

    // --- Schedule check -------------------------------------------------
    // Arms a one-shot timer for the schedule date text ("MMM d, yyyy h:mm a",
    // en_US medium date and short time) when it lies in the future.
    void monitorScheduledBackup(const std::string& scheduleDate);
    // The timer's check: tells the delegate whether a scheduled backup is due.
    void startScheduledBackup(SHDate scheduleDate, bool isTriggedOnSchedule);

    // Returns when every status write queued so far has been done. The
    // application waits only when it quits; tests wait before they look.
    void waitForStatusWrites();

private:
    HostController();
    ~HostController() override;

    class StatusWriters;

    std::shared_ptr<KTDeviceSettings> firstDeviceWithMountPoint(const std::string& mountPoint) const;
    void refreshConfiguredServices(const std::shared_ptr<KTDeviceSettings>& device);
    void writeRequiredSettings(const std::shared_ptr<KTDeviceSettings>& device, bool backupStart);
    void replacingOriginalErrorWithCurrentError(const BackupError& error,
                                                const std::shared_ptr<KTDeviceSettings>& device);
    bool checkIfServiceIsFailed(const std::string& entry, const std::shared_ptr<KTDeviceSettings>& device);
    // Queues single-key writes of the drive's Device_config.xml, in order, on
    // the drive's writer.
    void queueDeviceWrites(const std::string& mountPoint, std::vector<std::pair<std::string, std::string>> writes);
    // The lock held while the drive's Device_config.xml is rewritten.
    std::shared_ptr<std::mutex> fileLock(const std::string& mountPoint);

    mutable std::mutex m_mutex;
    std::optional<std::string> m_userPassword;
    std::shared_ptr<KTDeviceSettings> m_currentDevice;
    HostControllerDelegate* m_delegate = nullptr;
    DeviceList m_devices;
    ServiceFacade* m_serviceFacade = nullptr;

    std::map<std::string, std::shared_ptr<std::mutex>> m_fileLocks;
    std::unique_ptr<StatusWriters> m_statusWriters;
    std::set<MainThread::TimerId> m_scheduleTimers;
};
