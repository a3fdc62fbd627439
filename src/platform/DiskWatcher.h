#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One entry of the device tree above a disk, as it was when the disk was
// described: the entry's bus and its "idVendor" attribute (USB devices carry
// it as the kernel shows it, four hex digits such as "0951"), and the link to
// its parent. The disk's own entry is the first of the chain.
struct DeviceTreeEntry {
    std::string subsystem;
    std::optional<std::string> idVendor;
    std::shared_ptr<const DeviceTreeEntry> parent;
};

// What is known of one disk (a whole disk or one of its partitions).
struct DiskDescription {
    // Kernel name of the block device ("sdb1"); the key of a disk.
    std::string bsdName;
    // Where its volume is mounted; nothing while it is not mounted.
    std::optional<std::string> volumePath;
    // The file system's label, as written on the volume (blanks kept).
    std::optional<std::string> volumeName;
    // The file system's short name ("vfat", "ntfs", "exfat").
    std::optional<std::string> volumeKind;
    // Whether the disk can be taken out (a USB disk, or a medium the kernel
    // calls removable); nothing when it cannot be told.
    std::optional<bool> mediaEjectable;
    // Whether the medium is a memory card (SD, MMC, Memory Stick, ...) in a
    // reader it can be taken out of.
    bool memoryCard = false;
    // Size of the medium in bytes.
    std::optional<std::uint64_t> mediaSize;
    // The device maker's name as the device gives it.
    std::optional<std::string> deviceVendor;
    // The disk's own entry in the device tree; walk its parents for the USB
    // device that holds it.
    std::shared_ptr<const DeviceTreeEntry> media;
};

// Names of the description entries, as handed to descriptionChanged.
extern const char* const kDiskVolumePathKey;      // "DAVolumePath"
extern const char* const kDiskVolumeNameKey;      // "DAVolumeName"
extern const char* const kDiskVolumeKindKey;      // "DAVolumeKind"
extern const char* const kDiskMediaEjectableKey;  // "DAMediaEjectable"
extern const char* const kDiskMediaSizeKey;       // "DAMediaSize"
extern const char* const kDiskDeviceVendorKey;    // "DADeviceVendor"

// The keys whose values differ between two descriptions of one disk, in the
// order above.
std::vector<std::string> changedDiskKeys(const DiskDescription& before, const DiskDescription& after);

// Watches the computer's disks: tells when a disk appears (once for every
// disk already attached when watching starts), disappears, or changes its
// description (mounted elsewhere, unmounted, relabelled). Every callback
// arrives on the main thread (MainThread); a watcher may find things out on a
// thread of its own.
class DiskWatcher {
public:
    struct Handlers {
        std::function<void(const DiskDescription&)> appeared;
        std::function<void(const DiskDescription&)> disappeared;
        std::function<void(const DiskDescription&, const std::vector<std::string>& changedKeys)> descriptionChanged;
    };

    virtual ~DiskWatcher() = default;

    // Starts watching; false (after a console line saying why) when the
    // system's disk events cannot be watched. Then nothing is ever reported.
    virtual bool start(Handlers handlers) = 0;
    // No callback arrives after this returns (those already queued for the
    // main thread are dropped when they come up).
    virtual void stop() = 0;
    // Where the disk's volume is mounted now; nothing when the disk is not
    // known or not mounted.
    virtual std::optional<std::string> currentVolumePath(const std::string& bsdName) = 0;

    using Factory = std::function<std::unique_ptr<DiskWatcher>()>;
    // A new watcher of the installed kind: the udev watcher unless tests
    // installed their own factory.
    static std::unique_ptr<DiskWatcher> create();
    // Installs a factory; an empty one restores the udev watcher.
    static void setFactory(Factory factory);
};
