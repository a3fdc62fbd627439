/*
 * Finds block devices through libudev and reports their arrival, change and removal. start() opens
 * the monitor and hands the shared State to a worker thread, which first enumerates the disks
 * already present and then sleeps in poll() until a udev event, a mount change or the stop signal
 * wakes it. A device is copied into a UdevDeviceRecord, turned into a DiskDescription and compared
 * with the one held in State::known; the outcome decides which callback is posted to the main
 * thread. The worker writes that map and currentVolumePath() reads it from the caller's thread, so
 * both lock State::mutex.
 */
#include "platform/UdevDiskWatcher.h"

#include "platform/Console.h"
#include "platform/MainThread.h"

#include <libudev.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Cuts blanks and line ends at both ends. The result is a view into s, so the text behind it must
// outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Gives -1 for a character that is no hex digit; decodeEncoded tests for it before it combines two
// digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An empty value counts as missing, so callers can fall back to another source with a single test.
std::optional<std::string> property(const UdevDeviceRecord& r, const char* key) {
    auto it = r.properties.find(key);
    if (it == r.properties.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// An encoded property when it has a value, else the plain one.
std::optional<std::string> encodedOrPlain(const UdevDeviceRecord& r, const char* encodedKey, const char* plainKey) {
    // Trimming comes after decoding, because padding may itself be written as \x20. A value that
    // is blank throughout falls through to the plain property, and then to nothing.
    if (auto enc = property(r, encodedKey)) {
        std::string decoded = UdevDiskWatcher::decodeEncoded(*enc);
        std::string_view t = trimmed(decoded);
        if (!t.empty()) return std::string(t);
    }
    if (auto plain = property(r, plainKey)) {
        std::string_view t = trimmed(*plain);
        if (!t.empty()) return std::string(t);
    }
    return std::nullopt;
}

// The whole trimmed text must be the number: "8\n" gives 8, while "8x", an empty text or a value
// too large for T gives nothing.
template <typename T>
std::optional<T> number(std::string_view text) {
    text = trimmed(text);
    T value{};
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// libudev returns null for a value it does not have, and a std::string must not be built from
// null.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// Everything libudev tells of one device, taken while the device is at hand.
UdevDeviceRecord recordOf(udev_device* dev) {
    UdevDeviceRecord r;
    r.sysname = text(udev_device_get_sysname(dev));
    for (udev_list_entry* e = udev_device_get_properties_list_entry(dev); e; e = udev_list_entry_get_next(e))
        r.properties[text(udev_list_entry_get_name(e))] = text(udev_list_entry_get_value(e));
    // A device being removed has no sysfs entry left to read.
    if (const char* size = udev_device_get_sysattr_value(dev, "size")) r.attributes["size"] = size;
    // The kernel keeps "removable" on the whole disk, so for sdb1 it is read from the parent sdb.
    // Parents are borrowed from dev and must not be unreferenced here.
    const char* devtype = udev_device_get_devtype(dev);
    udev_device* disk = (devtype && std::strcmp(devtype, "partition") == 0)
                            ? udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk")
                            : dev;
    if (disk)
        if (const char* removable = udev_device_get_sysattr_value(disk, "removable"))
            r.attributes["removable"] = removable;
    // Walks from the nearest parent upwards; describe() relies on that order when it builds the
    // device tree.
    for (udev_device* p = udev_device_get_parent(dev); p; p = udev_device_get_parent(p)) {
        UdevDeviceRecord::Ancestor a;
        a.subsystem = text(udev_device_get_subsystem(p));
        if (const char* vid = udev_device_get_sysattr_value(p, "idVendor")) a.idVendor = vid;
        r.ancestors.push_back(std::move(a));
    }
    return r;
}

}  // namespace

std::map<std::string, std::string> UdevDiskWatcher::parseProperties(std::string_view text) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // When the last line has no line feed, end is text.size() and start lands one past it,
        // which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A prefix is a capital letter, a colon and a blank: "E: ID_BUS=usb" loses its first three
        // characters, "P: /devices/x" is skipped, and "ID_BUS=usb" passes through as it is.
        if (line.size() >= 3 && line[1] == ':' && line[2] == ' ' && line[0] >= 'A' && line[0] <= 'Z') {
            if (line[0] != 'E') continue;
            line.remove_prefix(3);
        }
        std::size_t eq = line.find('=');
        // The first "=" splits the line, so a value may contain more of them. "A=" is kept with an
        // empty value, "=x" is dropped, and a repeated key keeps its last value.
        if (eq == 0 || eq == std::string_view::npos) continue;
        out[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    return out;
}

std::string UdevDiskWatcher::decodeEncoded(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // An escape takes four characters, so i + 3 must still lie inside the text. In
        // "MY\x20DRIVE" the backslash is at 2, the digits give 2 * 16 + 0 = 32, a blank, and i
        // moves to 5 before the loop steps on to the "D" at 6. An incomplete or malformed escape
        // is copied as it stands.
        if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x') {
            int hi = hexDigit(value[i + 2]);
            int lo = hexDigit(value[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

std::optional<std::pair<unsigned, unsigned>> UdevDiskWatcher::deviceNumber(const UdevDeviceRecord& record) {
    auto major = property(record, "MAJOR");
    auto minor = property(record, "MINOR");
    // Both halves are needed: without the pair a disk cannot be matched to an entry of the mount
    // table.
    if (!major || !minor) return std::nullopt;
    auto ma = number<unsigned>(*major);
    auto mi = number<unsigned>(*minor);
    if (!ma || !mi) return std::nullopt;
    return std::make_pair(*ma, *mi);
}

std::optional<DiskDescription> UdevDiskWatcher::describe(const UdevDeviceRecord& record,
                                                         const std::vector<MountEntry>& mounts) {
    auto devtype = property(record, "DEVTYPE");
    if (!devtype || (*devtype != "disk" && *devtype != "partition")) return std::nullopt;

    DiskDescription d;
    if (auto devname = property(record, "DEVNAME")) {
        // "/dev/sdb1" gives "sdb1". A missing DEVNAME, or one ending in a slash, leaves the name
        // empty and sysname steps in. The name is the key of State::known, so a record without one
        // is refused.
        std::size_t slash = devname->rfind('/');
        d.bsdName = slash == std::string::npos ? *devname : devname->substr(slash + 1);
    }
    if (d.bsdName.empty()) d.bsdName = record.sysname;
    if (d.bsdName.empty()) return std::nullopt;

    // ID_FS_LABEL has its blanks turned into "_"; the encoded one keeps them.
    d.volumeName = encodedOrPlain(record, "ID_FS_LABEL_ENC", "ID_FS_LABEL");
    d.volumeKind = property(record, "ID_FS_TYPE");
    d.deviceVendor = encodedOrPlain(record, "ID_VENDOR_ENC", "ID_VENDOR");

    if (auto number = deviceNumber(record)) {
        if (const MountEntry* m = MountTable::entryOf(mounts, number->first, number->second)) {
            d.volumePath = m->mountPoint;
            // Without the udev database the mount is the one place that names the file system.
            if (!d.volumeKind && !m->fsType.empty()) d.volumeKind = m->fsType;
        }
    }
    // A USB disk can always be unplugged, whatever its "removable" says
    // (external hard disks say 0); other disks go by the attribute.
    bool onUsb = property(record, "ID_BUS") == std::optional<std::string>("usb");
    for (const auto& a : record.ancestors) onUsb = onUsb || a.subsystem == "usb";
    // Has three states: "1" and "0" are definite answers, and a missing or different text leaves
    // it unset. mediaEjectable passes the unset state on, while memoryCard below asks for a
    // definite "1".
    std::optional<bool> removable;
    if (auto it = record.attributes.find("removable"); it != record.attributes.end()) {
        std::string_view v = trimmed(it->second);
        if (v == "1")
            removable = true;
        else if (v == "0")
            removable = false;
    }
    if (onUsb)
        d.mediaEjectable = true;
    else
        d.mediaEjectable = removable;
    // udev flags a card reader's slots (ID_DRIVE_FLASH_SD, ..._MS, ...) and
    // the kind of card inserted (ID_DRIVE_MEDIA_FLASH_SD, ...).
    bool flashSlot = false;
    for (const auto& [key, value] : record.properties)
        if ((key.rfind("ID_DRIVE_FLASH_", 0) == 0 || key.rfind("ID_DRIVE_MEDIA_FLASH_", 0) == 0) &&
            trimmed(value) == "1")
            flashSlot = true;
    d.memoryCard = flashSlot && removable == std::optional<bool>(true);
    // The attribute counts 512-byte sectors: "2048" gives 1048576 bytes. A text that is not a
    // number leaves mediaSize untouched.
    if (auto it = record.attributes.find("size"); it != record.attributes.end())
        if (auto sectors = ::number<std::uint64_t>(it->second)) d.mediaSize = *sectors * 512;

    // The device tree, built from the top down so that each entry links to its parent.
    std::shared_ptr<const DeviceTreeEntry> parent;
    // The vendor entry is made from ID_VENDOR_ID only when no ancestor carries a vendor, so one
    // USB device does not show up twice. Having no parent, it becomes the top of the tree.
    bool treeHasVendor = false;
    for (const auto& a : record.ancestors) treeHasVendor = treeHasVendor || a.idVendor.has_value();
    if (!treeHasVendor && property(record, "ID_BUS") == std::optional<std::string>("usb")) {
        // Only the udev database knows the USB device (sysfs was not readable).
        if (auto vid = property(record, "ID_VENDOR_ID"))
            parent = std::make_shared<DeviceTreeEntry>(DeviceTreeEntry{"usb", *vid, nullptr});
    }
    // Ancestors are stored nearest first, so the walk runs backwards. For scsi followed by usb,
    // the usb entry is made first, scsi links to it, and the block entry made last links to scsi.
    for (auto it = record.ancestors.rbegin(); it != record.ancestors.rend(); ++it)
        parent = std::make_shared<DeviceTreeEntry>(DeviceTreeEntry{it->subsystem, it->idVendor, parent});
    d.media = std::make_shared<DeviceTreeEntry>(DeviceTreeEntry{"block", std::nullopt, parent});
    return d;
}

// ---------------------------------------------------------------------------

struct UdevDiskWatcher::State {
    // Guards known. The handlers and descriptors are set before the worker starts and stay
    // unchanged while it runs, so they are read without it.
    std::mutex mutex;
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int stopFd = -1;
    int mountFd = -1;
    std::thread worker;
    bool started = false;
    // False once stopped: callbacks still queued for the main thread then do nothing.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(false);
    Handlers handlers;
    // The last description handed out for each disk, with its device number.
    struct Known {
        DiskDescription description;
        std::optional<std::pair<unsigned, unsigned>> number;
        bool kindFromMount = false;
    };
    // Keyed by bsdName. A disk enters when it is first seen and leaves on removal, so its presence
    // here is what tells a change from an arrival.
    std::map<std::string, Known> known;

    // Runs when the last holder lets go, which is the watcher or a worker that had to be detached.
    ~State() { release(); }

    // Resetting the handles lets this run twice: start() calls it after a failure and the
    // destructor calls it again.
    void release() {
        if (monitor) udev_monitor_unref(monitor);
        if (context) udev_unref(context);
        if (stopFd >= 0) ::close(stopFd);
        if (mountFd >= 0) ::close(mountFd);
        monitor = nullptr;
        context = nullptr;
        stopFd = mountFd = -1;
    }

    void postAppeared(const DiskDescription& d) {
        // The flag and the handler are copied into the task instead of being reached through this,
        // because the task may run after the State is gone. The flag is tested when the task runs,
        // so stop() also silences tasks already queued.
        auto a = alive;
        auto h = handlers.appeared;
        if (h)
            MainThread::instance().post([a, h, d]() {
                if (*a) h(d);
            });
    }
    void postDisappeared(const DiskDescription& d) {
        auto a = alive;
        auto h = handlers.disappeared;
        if (h)
            MainThread::instance().post([a, h, d]() {
                if (*a) h(d);
            });
    }
    void postChanged(const DiskDescription& d, std::vector<std::string> keys) {
        auto a = alive;
        auto h = handlers.descriptionChanged;
        if (h)
            MainThread::instance().post([a, h, d, keys]() {
                if (*a) h(d, keys);
            });
    }

    // A device seen (added, present at start, or changed).
    void seen(udev_device* dev) {
        UdevDeviceRecord record = recordOf(dev);
        auto mounts = MountTable::read();
        auto description = UdevDiskWatcher::describe(record, mounts);
        if (!description) return;
        Known k;
        k.number = UdevDiskWatcher::deviceNumber(record);
        // True when udev named no file system, so that the kind can come from the mount alone.
        // mountsChanged() may then replace or clear it, but leaves an answer from udev as it is.
        k.kindFromMount = !record.properties.count("ID_FS_TYPE") || record.properties.at("ID_FS_TYPE").empty();
        k.description = *description;
        std::optional<DiskDescription> before;
        {
            // The old description is fetched and replaced under one lock. Posting follows after
            // the release, so the mutex is not held while MainThread takes the task.
            std::lock_guard<std::mutex> lock(mutex);
            auto it = known.find(description->bsdName);
            if (it != known.end()) before = it->second.description;
            known[description->bsdName] = k;
        }
        // A disk may be met twice, by enumerate() and by an event queued meanwhile. The first
        // meeting is the arrival; the second is reported only if a key differs.
        if (!before) {
            postAppeared(*description);
            return;
        }
        auto keys = changedDiskKeys(*before, *description);
        if (!keys.empty()) postChanged(*description, std::move(keys));
    }

    void removed(udev_device* dev) {
        UdevDeviceRecord record = recordOf(dev);
        // The stored description is preferred below, since it still has the mount point and other
        // details that a removal event may lack. A disk not in known is reported with what the
        // event itself tells.
        auto description = UdevDiskWatcher::describe(record, {});
        if (!description) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = known.find(description->bsdName);
            if (it != known.end()) {
                description = it->second.description;
                known.erase(it);
            }
        }
        postDisappeared(*description);
    }

    // The mount table changed: new mount points for the disks we know.
    void mountsChanged() {
        auto mounts = MountTable::read();
        std::vector<std::pair<DiskDescription, std::vector<std::string>>> changes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& [name, k] : known) {
                if (!k.number) continue;
                DiskDescription updated = k.description;
                const MountEntry* m = MountTable::entryOf(mounts, k.number->first, k.number->second);
                // A null m means that the disk is not mounted now, so its old path is cleared.
                updated.volumePath = m ? std::optional<std::string>(m->mountPoint) : std::nullopt;
                if (k.kindFromMount)
                    updated.volumeKind =
                        (m && !m->fsType.empty()) ? std::optional<std::string>(m->fsType) : std::nullopt;
                auto keys = changedDiskKeys(k.description, updated);
                // Mount changes often concern other file systems; a disk without a changed key
                // causes no callback.
                if (keys.empty()) continue;
                k.description = updated;
                changes.emplace_back(updated, std::move(keys));
            }
        }
        for (auto& [d, keys] : changes) postChanged(d, std::move(keys));
    }

    void enumerate() {
        udev_enumerate* e = udev_enumerate_new(context);
        // Without an enumerator the disks already present go unreported, but the monitor still
        // delivers later events.
        if (!e) return;
        udev_enumerate_add_match_subsystem(e, "block");
        udev_enumerate_scan_devices(e);
        for (udev_list_entry* l = udev_enumerate_get_list_entry(e); l; l = udev_list_entry_get_next(l)) {
            // A device that vanished since the scan gives null and is skipped. One that is found
            // comes with a reference of its own, dropped after use.
            if (udev_device* dev = udev_device_new_from_syspath(context, udev_list_entry_get_name(l))) {
                seen(dev);
                udev_device_unref(dev);
            }
        }
        udev_enumerate_unref(e);
    }

    void run() {
        // The monitor is already receiving at this point, so a disk plugged in during the
        // enumeration waits in the socket instead of being missed.
        enumerate();
        int monitorFd = udev_monitor_get_fd(monitor);
        for (;;) {
            // mountFd stands last so that a count of 2 leaves it out when it could not be opened.
            // The wait has no timeout; stopFd is what ends it.
            pollfd fds[3] = {{stopFd, POLLIN, 0}, {monitorFd, POLLIN, 0}, {mountFd, POLLPRI, 0}};
            int n = ::poll(fds, mountFd >= 0 ? 3 : 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                Console::log(std::string("Disk watching stopped: ") + std::strerror(errno));
                return;
            }
            // Tested first, so a stop takes precedence over events that arrived with it.
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                while (udev_device* dev = udev_monitor_receive_device(monitor)) {
                    std::string action = text(udev_device_get_action(dev));
                    // Actions other than "remove" go to seen(), which works out from known whether
                    // the disk is new or changed.
                    if (action == "remove")
                        removed(dev);
                    else
                        seen(dev);
                    udev_device_unref(dev);
                }
            }
            // The kernel signals a changed mountinfo with POLLPRI and POLLERR. Nothing is read
            // from this descriptor; it serves as a wake-up.
            if (mountFd >= 0 && (fds[2].revents & (POLLPRI | POLLERR))) mountsChanged();
        }
    }
};

std::optional<std::string> UdevDiskWatcher::fileSystemTypeOf(unsigned major, unsigned minor) {
    udev* context = udev_new();
    if (!context) return std::nullopt;
    std::optional<std::string> type;
    if (udev_device* device = udev_device_new_from_devnum(context, 'b', makedev(major, minor))) {
        // The value belongs to the device, so it is copied before the device is unreferenced.
        const char* value = udev_device_get_property_value(device, "ID_FS_TYPE");
        if (value && *value) type = value;
        udev_device_unref(device);
    }
    udev_unref(context);
    return type;
}

// The state is shared because the worker holds it too and may outlive the watcher.
UdevDiskWatcher::UdevDiskWatcher() : m_state(std::make_shared<State>()) {}

UdevDiskWatcher::~UdevDiskWatcher() { stop(); }

bool UdevDiskWatcher::start(Handlers handlers) {
    State& s = *m_state;
    // One watch per watcher.
    if (s.started) return false;
    // Set before anything can fail and not cleared by stop(), so a watcher has a single attempt: a
    // failed or stopped one cannot be started again.
    s.started = true;
    s.context = udev_new();
    if (!s.context) {
        Console::log("Disk watching is not available: udev could not be opened");
        return false;
    }
    s.monitor = udev_monitor_new_from_netlink(s.context, "udev");
    // The filter is in place before receiving begins, so events of other subsystems are not
    // queued. A null devtype lets disks and partitions through alike.
    if (!s.monitor || udev_monitor_filter_add_match_subsystem_devtype(s.monitor, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(s.monitor) < 0) {
        Console::log("Disk watching is not available: the udev monitor could not be created");
        s.release();
        return false;
    }
    // The monitor's socket is read until empty after each wake-up.
    int fd = udev_monitor_get_fd(s.monitor);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    s.stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.stopFd < 0) {
        Console::log("Disk watching is not available: no event descriptor");
        s.release();
        return false;
    }
    // Without the mount table's wake-ups, mount points are still read when
    // udev reports a device; only later mounts go unnoticed.
    s.mountFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (s.mountFd < 0) Console::log("Mount changes will not be noticed: /proc/self/mountinfo cannot be opened");

    // Both must be set before the thread exists: the worker reads the handlers without a lock, and
    // its first findings could be dropped if the flag were still false.
    s.handlers = std::move(handlers);
    s.alive->store(true);
    auto state = m_state;
    s.worker = std::thread([state]() { state->run(); });
    return true;
}

void UdevDiskWatcher::stop() {
    State& s = *m_state;
    // Cleared before the worker is woken, so whatever it still posts while finishing is dropped
    // too. A repeated call, or one after a failed start, finds no joinable worker and returns.
    s.alive->store(false);
    if (!s.worker.joinable()) return;
    // An eventfd takes an eight-byte counter; adding 1 makes stopFd readable and wakes poll().
    std::uint64_t one = 1;
    if (::write(s.stopFd, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) {
        s.worker.join();
    } else {
        // The worker cannot be woken; it holds the state itself, so letting
        // it go on is safe: nothing it finds reaches anyone any more.
        s.worker.detach();
    }
}

std::optional<std::string> UdevDiskWatcher::currentVolumePath(const std::string& bsdName) {
    std::optional<std::pair<unsigned, unsigned>> number;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto it = m_state->known.find(bsdName);
        if (it == m_state->known.end()) return std::nullopt;
        // The number is copied out so that the mount table can be read without holding up the
        // worker.
        number = it->second.number;
    }
    if (!number) return std::nullopt;
    // Reads the table afresh, because the stored volumePath lags until the worker has handled the
    // latest mount change.
    return MountTable::mountPointOf(MountTable::read(), number->first, number->second);
}
