#pragma once
#include "platform/DiskWatcher.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// A disk watcher whose disks are whatever the test says; temp folders serve
// as the volumes. The test keeps the object and plugs disks in, mounts them
// elsewhere, relabels and removes them; the callbacks reach the handlers on
// the main thread, like those of the real watcher. A volume path it reports
// is declared mounted (MountTable::declareMounted) until the disk goes or is
// mounted elsewhere, so the drive checks take the folder for a drive.
class FakeDiskWatcher : public DiskWatcher {
public:
    FakeDiskWatcher() = default;

    // Announces every disk attached so far; false (with a console line)
    // after setFailsToStart(true).
    bool start(Handlers handlers) override;
    void stop() override;
    std::optional<std::string> currentVolumePath(const std::string& bsdName) override;

    void setFailsToStart(bool fails);
    bool isStarted() const;

    // A disk on a USB device with the vendor id: the disk's entry, below a
    // SCSI entry, below the USB device. Ejectable, 1 GB.
    static DiskDescription usbDisk(const std::string& bsdName, std::int32_t usbVendorId,
                                   std::optional<std::string> volumePath, std::optional<std::string> volumeName);
    // A disk with no USB device above it (an internal disk, a loop device).
    static DiskDescription internalDisk(const std::string& bsdName, std::optional<std::string> volumePath);

    // The disk appears (replacing a disk of the same name without telling).
    void attach(DiskDescription disk);
    // The disk disappears; nothing for a disk not attached.
    void detach(const std::string& bsdName);
    // The disk is mounted at the path, or unmounted with nothing; tells of
    // the change when the path is another one.
    void setVolumePath(const std::string& bsdName, std::optional<std::string> path);
    // The volume is relabelled; tells of the change when the name is another one.
    void setVolumeName(const std::string& bsdName, std::optional<std::string> name);

    // A factory (for DiskWatcher::setFactory) whose watchers all stand for this one.
    static DiskWatcher::Factory factoryFor(const std::shared_ptr<FakeDiskWatcher>& fake);

private:
    void change(const std::string& bsdName, const std::function<void(DiskDescription&)>& edit);

    mutable std::mutex m_mutex;
    std::map<std::string, DiskDescription> m_disks;
    Handlers m_handlers;
    std::shared_ptr<std::atomic<bool>> m_alive;
    bool m_failsToStart = false;
};
