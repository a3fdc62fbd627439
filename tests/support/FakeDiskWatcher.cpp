/*
 * Keeps a table of simulated disks and reports their arrival, change and removal through the
 * handlers given at start, so disk-watching code can run without hardware. Edits to the table also
 * update MountTable, so that a disk's volume path and the declared mounts move together. Handlers
 * are not called directly: they are posted to MainThread along with a shared flag that marks the
 * current run. Disks can be attached before start, which then reports them as if they had just
 * appeared. The table and the run's state are guarded by one mutex.
 */
#include "FakeDiskWatcher.h"

#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/MountTable.h"

#include <atomic>
#include <cstdio>

namespace {

// Stands for the shared fake inside the one-owner DiskWatcher::create.
class FakeDiskWatcherHandle : public DiskWatcher {
public:
    // Ownership is shared, so a test can keep its own pointer and go on driving the fake after the
    // code under test has received this handle as its sole owner.
    explicit FakeDiskWatcherHandle(std::shared_ptr<FakeDiskWatcher> fake) : m_fake(std::move(fake)) {}
    bool start(Handlers handlers) override { return m_fake->start(std::move(handlers)); }
    void stop() override { m_fake->stop(); }
    std::optional<std::string> currentVolumePath(const std::string& bsdName) override {
        return m_fake->currentVolumePath(bsdName);
    }

private:
    std::shared_ptr<FakeDiskWatcher> m_fake;
};

}  // namespace

bool FakeDiskWatcher::start(Handlers handlers) {
    std::vector<DiskDescription> present;
    std::shared_ptr<std::atomic<bool>> alive;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked before anything is altered: a refused start leaves the flag and handlers of an
        // earlier run as they were.
        if (m_failsToStart) {
            Console::log("Disk watching is not available: the fake watcher was told to fail");
            return false;
        }
        // Clearing the old flag cancels callbacks still queued from the previous run. The new run
        // needs a flag of its own, since setting the old one back to true would revive them.
        if (m_alive) *m_alive = false;
        m_alive = std::make_shared<std::atomic<bool>>(true);
        m_handlers = std::move(handlers);
        for (const auto& [name, disk] : m_disks) present.push_back(disk);
        alive = m_alive;
    }
    auto appeared = m_handlers.appeared;
    for (const auto& disk : present)
        if (appeared)
            MainThread::instance().post([alive, appeared, disk]() {
                // The flag is read when the callback runs, not when it is posted. A disk attached
                // just before stop is therefore not reported if stop comes first.
                if (*alive) appeared(disk);
            });
    return true;
}

void FakeDiskWatcher::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The queued callbacks hold their own reference to the flag, so it must be set to false before
    // the pointer is dropped; the reset alone would not silence them.
    if (m_alive) *m_alive = false;
    m_alive.reset();
}

// Gives nullopt both for an unknown disk and for a known one that has no volume path.
std::optional<std::string> FakeDiskWatcher::currentVolumePath(const std::string& bsdName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_disks.find(bsdName);
    if (it == m_disks.end()) return std::nullopt;
    return it->second.volumePath;
}

// Affects later calls of start only; a run already under way continues.
void FakeDiskWatcher::setFailsToStart(bool fails) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failsToStart = fails;
}

bool FakeDiskWatcher::isStarted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_alive != nullptr;
}

DiskDescription FakeDiskWatcher::usbDisk(const std::string& bsdName, std::int32_t usbVendorId,
                                         std::optional<std::string> volumePath, std::optional<std::string> volumeName) {
    char vid[16];
    // At least four lower-case hex digits, zero-padded: 10 becomes "000a". A negative id converts
    // to eight digits (-1 gives "ffffffff"), which still fits the buffer.
    std::snprintf(vid, sizeof vid, "%04x", static_cast<unsigned>(usbVendorId));
    // The device chain is built from the root down because each entry holds its parent: block,
    // then scsi, then usb. The vendor id sits only on the usb entry, two steps above the medium,
    // so a reader has to walk up to find it.
    auto usb = std::make_shared<DeviceTreeEntry>(DeviceTreeEntry{"usb", std::string(vid), nullptr});
    auto scsi = std::make_shared<DeviceTreeEntry>(DeviceTreeEntry{"scsi", std::nullopt, usb});
    DiskDescription d;
    d.bsdName = bsdName;
    d.volumePath = std::move(volumePath);
    d.volumeName = std::move(volumeName);
    d.volumeKind = "vfat";
    d.mediaEjectable = true;
    d.mediaSize = 1000000000ULL;
    d.deviceVendor = "Fake Vendor";
    d.media = std::make_shared<DeviceTreeEntry>(DeviceTreeEntry{"block", std::nullopt, scsi});
    return d;
}

DiskDescription FakeDiskWatcher::internalDisk(const std::string& bsdName, std::optional<std::string> volumePath) {
    // The chain has no usb entry and no vendor id, which together with the non-ejectable medium
    // sets this disk apart from one made by usbDisk.
    auto pci = std::make_shared<DeviceTreeEntry>(DeviceTreeEntry{"pci", std::nullopt, nullptr});
    DiskDescription d;
    d.bsdName = bsdName;
    d.volumePath = std::move(volumePath);
    d.volumeKind = "ext4";
    d.mediaEjectable = false;
    d.mediaSize = 256000000000ULL;
    d.media = std::make_shared<DeviceTreeEntry>(DeviceTreeEntry{"block", std::nullopt, pci});
    return d;
}

void FakeDiskWatcher::attach(DiskDescription disk) {
    std::shared_ptr<std::atomic<bool>> alive;
    std::function<void(const DiskDescription&)> appeared;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto old = m_disks.find(disk.bsdName);
        // Attaching under a name already in use replaces that disk without a disappeared callback.
        // The old path is withdrawn before the new one is declared; in the reverse order,
        // attaching again at the same path would withdraw the mount just declared.
        if (old != m_disks.end() && old->second.volumePath) MountTable::withdrawMounted(*old->second.volumePath);
        if (disk.volumePath) MountTable::declareMounted(*disk.volumePath);
        m_disks[disk.bsdName] = disk;
        alive = m_alive;
        appeared = m_handlers.appeared;
    }
    // With no run active the disk is only stored, and the next successful start reports it.
    if (alive && appeared)
        MainThread::instance().post([alive, appeared, disk]() {
            if (*alive) appeared(disk);
        });
}

void FakeDiskWatcher::detach(const std::string& bsdName) {
    std::shared_ptr<std::atomic<bool>> alive;
    std::function<void(const DiskDescription&)> disappeared;
    DiskDescription disk;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_disks.find(bsdName);
        if (it == m_disks.end()) return;
        // Copied before the erase, because the callback needs the description, with its last
        // volume path, after the table entry is gone.
        disk = it->second;
        if (disk.volumePath) MountTable::withdrawMounted(*disk.volumePath);
        m_disks.erase(it);
        alive = m_alive;
        disappeared = m_handlers.disappeared;
    }
    if (alive && disappeared)
        MainThread::instance().post([alive, disappeared, disk]() {
            if (*alive) disappeared(disk);
        });
}

void FakeDiskWatcher::change(const std::string& bsdName, const std::function<void(DiskDescription&)>& edit) {
    std::shared_ptr<std::atomic<bool>> alive;
    std::function<void(const DiskDescription&, const std::vector<std::string>&)> changed;
    DiskDescription after;
    std::vector<std::string> keys;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_disks.find(bsdName);
        if (it == m_disks.end()) return;
        after = it->second;
        // The edit works on a copy so that the old description remains for comparison. It runs
        // with the mutex held, so it must not call back into this object.
        edit(after);
        keys = changedDiskKeys(it->second, after);
        if (it->second.volumePath != after.volumePath) {
            if (it->second.volumePath) MountTable::withdrawMounted(*it->second.volumePath);
            if (after.volumePath) MountTable::declareMounted(*after.volumePath);
        }
        it->second = after;
        alive = m_alive;
        changed = m_handlers.descriptionChanged;
    }
    // The table has been updated by now even if no callback follows. An edit that yields no
    // changed keys, such as setting the name a volume already has, is not reported.
    if (keys.empty() || !alive || !changed) return;
    MainThread::instance().post([alive, changed, after, keys]() {
        if (*alive) changed(after, keys);
    });
}

// Passing nullopt acts as an unmount: the path is withdrawn from MountTable, but the disk stays
// attached and is reported as changed, not as disappeared.
void FakeDiskWatcher::setVolumePath(const std::string& bsdName, std::optional<std::string> path) {
    change(bsdName, [&](DiskDescription& d) { d.volumePath = path; });
}

void FakeDiskWatcher::setVolumeName(const std::string& bsdName, std::optional<std::string> name) {
    change(bsdName, [&](DiskDescription& d) { d.volumeName = name; });
}

DiskWatcher::Factory FakeDiskWatcher::factoryFor(const std::shared_ptr<FakeDiskWatcher>& fake) {
    // The factory holds a reference to the fake, and each call wraps that same fake in a new
    // handle, so watchers made by it share one disk table and one run.
    return [fake]() -> std::unique_ptr<DiskWatcher> { return std::make_unique<FakeDiskWatcherHandle>(fake); };
}
