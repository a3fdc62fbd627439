#pragma once
#include "platform/DiskWatcher.h"
#include "platform/MountTable.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What udev tells of one block device, gathered before it is described: its
// properties, the attributes read from sysfs, and the device tree above it.
// Kept apart from libudev so that descriptions can be checked on recorded text.
struct UdevDeviceRecord {
    struct Ancestor {
        std::string subsystem;
        // The ancestor's "idVendor" attribute (USB devices only).
        std::optional<std::string> idVendor;
    };

    // The kernel's name ("sdb1"), used when DEVNAME is missing.
    std::string sysname;
    // udev properties: DEVNAME, DEVTYPE, MAJOR, MINOR, ID_BUS, ID_VENDOR_ID,
    // ID_VENDOR_ENC, ID_FS_LABEL_ENC, ID_FS_TYPE, ...
    std::map<std::string, std::string> properties;
    // sysfs attributes: "size" (in 512-byte sectors) and "removable" (of the
    // whole disk, also for a partition).
    std::map<std::string, std::string> attributes;
    // The parents of the device, nearest first.
    std::vector<Ancestor> ancestors;
};

// Watches block devices (whole disks and partitions) through a udev monitor
// on a thread of its own, and the mount table through /proc/self/mountinfo;
// delivers the DiskWatcher callbacks on the main thread.
//
// A description changes when the device sends a udev "change" (relabelled,
// media changed) or when the mount table changes its mount point.
class UdevDiskWatcher : public DiskWatcher {
public:
    UdevDiskWatcher();
    ~UdevDiskWatcher() override;
    UdevDiskWatcher(const UdevDiskWatcher&) = delete;
    UdevDiskWatcher& operator=(const UdevDiskWatcher&) = delete;

    bool start(Handlers handlers) override;
    void stop() override;
    std::optional<std::string> currentVolumePath(const std::string& bsdName) override;

    // KEY=value lines as `udevadm info --query=property` prints them; also
    // accepts the "E: KEY=value" lines of `udevadm info` and skips its other
    // lines ("P: ", "N: ", "S: ", ...).
    static std::map<std::string, std::string> parseProperties(std::string_view text);
    // Undoes udev's "\xNN" encoding of the *_ENC properties ("MY\x20DRIVE").
    static std::string decodeEncoded(std::string_view value);
    // The device number MAJOR:MINOR of a record.
    static std::optional<std::pair<unsigned, unsigned>> deviceNumber(const UdevDeviceRecord& record);
    // The description of a whole disk or partition with its mount point from
    // the table; nothing for other block devices and records without a name.
    static std::optional<DiskDescription> describe(const UdevDeviceRecord& record,
                                                   const std::vector<MountEntry>& mounts);
    // The file system udev found on the block device major:minor (its
    // ID_FS_TYPE: "vfat", "exfat", ...); nothing when udev does not know the
    // device or keeps no record of it (no udev daemon, as in a container).
    static std::optional<std::string> fileSystemTypeOf(unsigned major, unsigned minor);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
