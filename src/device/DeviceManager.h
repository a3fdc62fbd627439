#pragma once
#include "device/DeviceDetectionSettings.h"
#include "device/DeviceManagerDelegate.h"
#include "device/DeviceStorage.h"
#include "platform/DiskWatcher.h"
#include "platform/MainThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class KTDeviceSettings;

// Notification names the library offers; nothing posts or observes them.
extern const char* const kUSBDeviceAddedNotification;    // "USB_DEVICE_ADDED"
extern const char* const kUSBDeviceRemovedNotification;  // "USB_DEVICE_REMOVED"

// What the delayed check knows of a drive with a volume path, handed to the
// settings builder ("DeviceMountPoint", "TotalSpace", "BSD_NAME",
// "FILE_SYSTEM").
struct DeviceRecord {
    std::string deviceMountPoint;
    // The media size; carried, read by nobody.
    std::optional<std::uint64_t> totalSpace;
    std::string bsdName;
    // The file system's short name, compared with "ntfs" when the drive is prepared.
    std::optional<std::string> fileSystem;
};

// The waits of drive detection. The defaults are the product's; tests
// shorten them. Every wait is a timer on the main thread.
struct DeviceManagerTimings {
    // How long the main loop runs once listening has started, so that the
    // disks already attached are announced before start-up goes on.
    std::chrono::milliseconds listenRun{2000};
    // From a maker disk's appearance to its check.
    std::chrono::milliseconds appearDelay{3000};
    // The check's own wait before it reads the disk's volume path.
    std::chrono::milliseconds checkWait{3000};
    // The further wait for a volume that has no path yet.
    std::chrono::milliseconds mountWait{2000};
};

// The process-wide drive manager. Drive detection: it watches the
// computer's disks (DiskWatcher), recognises the maker's USB flash drives by
// the USB vendor id above them (DeviceDetectionSettings), waits for a new
// drive's volume to be mounted, builds its KTDeviceSettings and reports to
// its delegate the drives found, the disks removed and the volume paths
// that changed, always on the main thread. The drive's files (preparation,
// settings files) are the operations inherited from DeviceStorage.
//
// Each maker disk that appears is kept at the next index of devices() and
// examined appearDelay + checkWait later (plus mountWait when its volume had
// no path yet); it is reported once through deviceManager() when it then has
// a volume path. A disk mounted only after that (or again after an unmount)
// appears anew when the mount comes. Removals of any disk are reported by
// BSD name; a new volume path of a known BSD name is reported as a rename.
class DeviceManager : public DeviceStorage {
public:
    // The single manager, created on first use (thread-safe).
    static DeviceManager* sharedManager();
    // Tests: stops listening, drops the manager with its pending checks;
    // the next sharedManager() makes a new one.
    static void resetSharedManager();

    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Starts listening on the calling thread (the main thread); the
    // argument is not read. A manager listens once: later calls do nothing.
    void loadDevices(const void* object);

    std::vector<DiskDescription> devices() const { return m_pDevices; }
    void setDevices(std::vector<DiskDescription> devices) { m_pDevices = std::move(devices); }
    const std::optional<std::string>& m_pDeviceMountPoint() const { return m_deviceMountPoint; }
    void setM_pDeviceMountPoint(std::optional<std::string> value) { m_deviceMountPoint = std::move(value); }
    const std::optional<std::string>& AKEKey() const { return m_pAKEKey; }
    void setAKEKey(std::optional<std::string> value) { m_pAKEKey = std::move(value); }

    // Set before loadDevices.
    void setTimings(const DeviceManagerTimings& timings) { m_timings = timings; }
    const DeviceManagerTimings& timings() const { return m_timings; }

    // The version written into a new drive's settings: the application's
    // short version text. Replaceable until the application provides its own.
    static std::string applicationShortVersion();
    static void setApplicationShortVersion(std::optional<std::string> version);

private:
    DeviceManager();
    ~DeviceManager() override;

    friend void DiskAppeared(const DiskDescription& disk, void* context);
    friend void DiskDisAppeared(const DiskDescription& disk, void* context);
    friend void DiskDescriptionChanged(const DiskDescription& disk, const std::vector<std::string>& keys,
                                       void* context);

    void startListeningForUSBDevice();
    void addNewlyAppearedVendorDevice(const DiskDescription& description);
    void checkDeviceVendor(const std::string& index);
    std::shared_ptr<KTDeviceSettings> getDeviceSettings(const DeviceRecord& record);
    // [BSD name, volume path]
    void updateWithNewDeviceGUID(const std::vector<std::string>& info);
    void foundDevices(const DeviceManagerDelegate::DeviceList& devices);
    void removeDevice(const DiskDescription& description);

    // The steps of the check after its waits.
    void checkDeviceVendorAfterWait(std::size_t index);
    void reportCheckedDevice(const DiskDescription& description, const std::string& path);
    void changedVolumePath(const DiskDescription& description, const std::string& path);
    // Runs the step after the wait unless the manager has been dropped.
    void after(std::chrono::milliseconds wait, std::function<void()> step);
    // Whether the disk is one of the drives the settings accept.
    bool isMakerDisk(const DiskDescription& disk) const;
    // The disk's volume path now, for a volume that had none.
    std::optional<std::string> volumePathNow(const DiskDescription& disk);
    // One check of the disk is over, reported or not.
    void checkEnded(const std::string& bsdName);
    // Whether the disk's next mount makes it appear.
    bool isAwaitingItsMount(const std::string& bsdName) const;

    std::vector<DiskDescription> m_pDevices;
    std::optional<std::string> m_deviceMountPoint;
    std::optional<std::string> m_pAKEKey;
    std::optional<std::map<std::string, std::string>> _devicesInfo;

    DeviceManagerTimings m_timings;
    std::optional<DeviceDetectionSettings::VendorChoice> m_vendorChoice;
    // The checks under way, by BSD name. A maker disk with neither a check
    // under way nor a reported volume path appears when it is mounted.
    std::map<std::string, int> m_pendingChecks;
    std::unique_ptr<DiskWatcher> m_watcher;
    bool m_listening = false;
    std::set<MainThread::TimerId> m_timers;
    // Cleared when the manager is dropped: timers that still fire do nothing.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

// The disk watcher's callbacks; the context is always null.
void DiskAppeared(const DiskDescription& disk, void* context);
void DiskDisAppeared(const DiskDescription& disk, void* context);
void DiskDescriptionChanged(const DiskDescription& disk, const std::vector<std::string>& keys, void* context);

// Whether an entry of the device tree descends from a device with the
// vendor id: climbs the first-parent chain until an entry's "idVendor"
// equals it or no parent is left.
bool IsChildOfDevice(const DeviceTreeEntry* entry, std::int32_t vendorId);
// Whether a USB device (an entry with a readable vendor id) lies above the entry.
bool IsChildOfUSBDevice(const DeviceTreeEntry* entry);
// Whether a disk counts as a backup drive under the vendor choice: it must be
// ejectable; with a vendor id, it must lie below a USB device carrying it;
// with any vendor, below any USB device, or be a memory card in a reader.
// Internal disks and loop devices are neither.
bool IsAcceptedDisk(const DiskDescription& disk, const std::optional<DeviceDetectionSettings::VendorChoice>& choice);
// The entry's "idVendor" (hexadecimal digits) as a signed 32-bit number;
// false when the entry has none or it is not a number.
bool getVidAndPid(const DeviceTreeEntry* entry, std::int32_t* vendorId);
