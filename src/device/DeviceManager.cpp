#include "device/DeviceManager.h"

#include "common/KTDeviceSettings.h"
#include "device/DeviceDetectionSettings.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVNSException.h"
#include "platform/Console.h"
#include "utility/Utilities.h"

#include <algorithm>
#include <charconv>
#include <mutex>

const char* const kUSBDeviceAddedNotification = "USB_DEVICE_ADDED";
const char* const kUSBDeviceRemovedNotification = "USB_DEVICE_REMOVED";

namespace {

std::mutex g_sharedMutex;
DeviceManager* g_shared = nullptr;

std::mutex g_versionMutex;
std::optional<std::string> g_versionOverride;
// The application's version until the application hands its own over.
const char* const kDefaultShortVersion = "1.0";

// A disk with a file system has a volume even while it is not mounted; a
// label is not needed (many drives have none).
bool hasVolume(const DiskDescription& d) { return d.volumeName.has_value() || d.volumeKind.has_value(); }

std::string vendorText(const DiskDescription& d) { return d.deviceVendor.value_or("(null)"); }

std::optional<std::int64_t> signedSize(const std::optional<std::uint64_t>& bytes) {
    if (!bytes) return std::nullopt;
    return static_cast<std::int64_t>(*bytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// The single instance

DeviceManager* DeviceManager::sharedManager() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (!g_shared) g_shared = new DeviceManager();
    return g_shared;
}

void DeviceManager::resetSharedManager() {
    DeviceManager* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_sharedMutex);
        std::swap(old, g_shared);
    }
    delete old;
}

DeviceManager::DeviceManager() = default;

DeviceManager::~DeviceManager() {
    *m_alive = false;
    for (auto id : m_timers) MainThread::instance().cancelTimer(id);
    if (m_watcher) m_watcher->stop();
}

std::string DeviceManager::applicationShortVersion() {
    std::lock_guard<std::mutex> lock(g_versionMutex);
    return g_versionOverride.value_or(kDefaultShortVersion);
}

void DeviceManager::setApplicationShortVersion(std::optional<std::string> version) {
    std::lock_guard<std::mutex> lock(g_versionMutex);
    g_versionOverride = std::move(version);
}

// ---------------------------------------------------------------------------
// Listening

void DeviceManager::loadDevices(const void* object) {
    (void)object;
    // Linux offers one way only: the watcher reports on the main thread, so
    // listening starts on the caller's thread.
    startListeningForUSBDevice();
}

void DeviceManager::startListeningForUSBDevice() {
    // A second session would report every disk twice.
    if (m_listening) return;
    m_listening = true;

    m_vendorChoice = DeviceDetectionSettings::usbVendorChoice();
    if (!m_vendorChoice) Console::log("No USB vendor id is set for the maker's drives: none will be recognised");

    m_watcher = DiskWatcher::create();
    DiskWatcher::Handlers handlers;
    handlers.appeared = [](const DiskDescription& disk) { DiskAppeared(disk, nullptr); };
    handlers.disappeared = [](const DiskDescription& disk) { DiskDisAppeared(disk, nullptr); };
    handlers.descriptionChanged = [](const DiskDescription& disk, const std::vector<std::string>& keys) {
        DiskDescriptionChanged(disk, keys, nullptr);
    };
    if (!m_watcher || !m_watcher->start(std::move(handlers))) {
        Console::log("failed to create Disk Arbitration session");
        m_watcher.reset();
        return;
    }
    if (!_devicesInfo) _devicesInfo.emplace();

    Console::log("10.6 and above!");
    // Lets the disks already attached announce themselves before start-up
    // goes on; the watcher keeps reporting on the main loop afterwards.
    MainThread& main = MainThread::instance();
    if (main.isMainThread() && m_timings.listenRun.count() > 0) main.runFor(m_timings.listenRun);
    Console::log("Exiting from device listening notification!");
}

void DeviceManager::after(std::chrono::milliseconds wait, std::function<void()> step) {
    auto alive = m_alive;
    auto id = std::make_shared<MainThread::TimerId>(0);
    *id = MainThread::instance().startTimer(wait, false, [this, alive, id, step = std::move(step)]() {
        if (!*alive) return;
        m_timers.erase(*id);
        step();
    });
    m_timers.insert(*id);
}

bool DeviceManager::isMakerDisk(const DiskDescription& disk) const { return IsAcceptedDisk(disk, m_vendorChoice); }

std::optional<std::string> DeviceManager::volumePathNow(const DiskDescription& disk) {
    if (!m_watcher) return std::nullopt;
    return m_watcher->currentVolumePath(disk.bsdName);
}

// ---------------------------------------------------------------------------
// A maker disk appears

void DeviceManager::addNewlyAppearedVendorDevice(const DiskDescription& description) {
    m_pDevices.push_back(description);
    ++m_pendingChecks[description.bsdName];
    std::string index = std::to_string(static_cast<int>(m_pDevices.size()) - 1);
    after(m_timings.appearDelay, [index]() { DeviceManager::sharedManager()->checkDeviceVendor(index); });
}

void DeviceManager::checkDeviceVendor(const std::string& index) {
    Console::log("checkDeviceVendor:");
    std::size_t position = 0;
    auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), position);
    if (ec != std::errc() || end != index.data() + index.size()) return;
    after(m_timings.checkWait, [this, position]() { checkDeviceVendorAfterWait(position); });
}

void DeviceManager::checkDeviceVendorAfterWait(std::size_t index) {
    if (index >= m_pDevices.size()) return;
    const DiskDescription description = m_pDevices[index];
    if (description.volumePath) {
        checkEnded(description.bsdName);
        reportCheckedDevice(description, *description.volumePath);
        return;
    }
    // A whole-disk entry has no volume: nothing to report for it now (a later
    // mount still makes it appear).
    if (!hasVolume(description)) {
        checkEnded(description.bsdName);
        return;
    }
    // The volume is not mounted yet: give it a little longer, then ask where
    // it is now. Mounted later than that, it appears when the mount comes.
    after(m_timings.mountWait, [this, description]() {
        checkEnded(description.bsdName);
        if (auto path = volumePathNow(description)) reportCheckedDevice(description, *path);
    });
}

void DeviceManager::checkEnded(const std::string& bsdName) {
    auto it = m_pendingChecks.find(bsdName);
    if (it == m_pendingChecks.end()) return;
    if (--it->second <= 0) m_pendingChecks.erase(it);
}

bool DeviceManager::isAwaitingItsMount(const std::string& bsdName) const {
    // Neither being looked at nor holding a reported volume: its first (or
    // next) mount is what makes it a drive.
    return m_pendingChecks.count(bsdName) == 0 && (!_devicesInfo || _devicesInfo->count(bsdName) == 0);
}

void DeviceManager::reportCheckedDevice(const DiskDescription& description, const std::string& path) {
    Console::log("Detected device's vendor for volume at " + path + " is " + vendorText(description));
    MainThread& main = MainThread::instance();
    main.postAndWait([this, &description, &path]() { updateWithNewDeviceGUID({description.bsdName, path}); });

    DeviceRecord record;
    record.deviceMountPoint = path;
    record.totalSpace = description.mediaSize;
    record.bsdName = description.bsdName;
    record.fileSystem = description.volumeKind;
    auto settings = getDeviceSettings(record);
    if (!settings) return;
    DeviceManagerDelegate::DeviceList found{settings};
    main.postAndWait([this, &found]() { foundDevices(found); });
}

std::shared_ptr<KTDeviceSettings> DeviceManager::getDeviceSettings(const DeviceRecord& record) {
    try {
        const std::string& mountPoint = record.deviceMountPoint;
        if (!isValidDevice(mountPoint)) return nullptr;
        std::shared_ptr<KTDeviceSettings> settings;
        if (isDeviceConfigured(mountPoint)) {
            std::optional<std::string> akek;
            if (DeviceManagerDelegate* d = delegate()) akek = d->deviceManagerDidGetAKEK(this, mountPoint);
            settings = getDeviceSettingsWithKey(mountPoint, akek);
            if (!settings) return nullptr;
            settings->setConfiguredServices({});
            settings->setMountPoint(mountPoint);
            settings->setConfigured(true);
        } else {
            settings = std::make_shared<KTDeviceSettings>();
            settings->setMountPoint(mountPoint);
            settings->setConfigured(false);
            settings->setVersion(applicationShortVersion());
            settings->setMode(true);
            settings->setLastSuccessfullBackupDate(Utilities::getDeviceDefaultBackupDate());
            std::optional<std::string> culture;
            if (DeviceManagerDelegate* d = delegate()) culture = d->applicationCulture();
            settings->setCulture(culture);
            settings->setBackupStatus(4);
        }
        settings->setTotalSpace(signedSize(Utilities::getSpaceAtVolumePath(mountPoint, false)));
        settings->setFreeSpace(signedSize(Utilities::getSpaceAtVolumePath(mountPoint, true)));
        settings->setUsedSpace(std::nullopt);
        settings->setBSDName(record.bsdName);
        settings->setFileSystem(record.fileSystem);
        return settings;
    } catch (const KTRVNSException&) {
        return nullptr;
    } catch (const std::exception& e) {
        KTRVNSException wrapped(std::string("Error while getting settings"), &e, 9);
        ExceptionManager().publishException(wrapped, std::string());
        return nullptr;
    }
}

void DeviceManager::foundDevices(const DeviceManagerDelegate::DeviceList& devices) {
    Console::log("foundDevices:");
    if (DeviceManagerDelegate* d = delegate()) d->deviceManager(this, devices);
}

// ---------------------------------------------------------------------------
// Volume paths

void DeviceManager::updateWithNewDeviceGUID(const std::vector<std::string>& info) {
    if (info.size() < 2) return;
    const std::string& bsdName = info[0];
    const std::string& path = info[1];
    if (!_devicesInfo) _devicesInfo.emplace();
    auto it = _devicesInfo->find(bsdName);
    if (it == _devicesInfo->end() || it->second.empty()) {
        (*_devicesInfo)[bsdName] = path;
        return;
    }
    if (it->second == path) return;
    Console::log("Volume path for " + it->second + " has now changed to " + path);
    // Later paths are compared with the newest one, so that a volume renamed
    // back to its first name is reported too.
    it->second = path;
    if (DeviceManagerDelegate* d = delegate()) d->deviceManagerDidRenameDevices(this, {{bsdName, path}});
}

void DeviceManager::changedVolumePath(const DiskDescription& description, const std::string& path) {
    Console::log("Changed device's vendor for volume at " + path + " is " + vendorText(description));
    MainThread::instance().postAndWait([this, &description, &path]() {
        updateWithNewDeviceGUID({description.bsdName, path});
    });
}

void DeviceManager::removeDevice(const DiskDescription& description) {
    if (description.bsdName.empty()) return;
    // A path it had no longer stands for the drive: a later mount is no rename.
    if (_devicesInfo) _devicesInfo->erase(description.bsdName);
    if (DeviceManagerDelegate* d = delegate()) d->deviceManagerDidRemoveDevice(this, description.bsdName);
}

// ---------------------------------------------------------------------------
// The watcher's callbacks

void DiskAppeared(const DiskDescription& disk, void* context) {
    (void)context;
    Console::log("DiskAppeared");
    const DiskDescription description = disk;
    if (!description.mediaEjectable) return;
    DeviceManager* manager = DeviceManager::sharedManager();
    if (manager->isMakerDisk(description)) manager->addNewlyAppearedVendorDevice(description);
}

void DiskDisAppeared(const DiskDescription& disk, void* context) {
    (void)context;
    const DiskDescription description = disk;
    // Every disk that goes is passed on, the maker's or not.
    MainThread::instance().postAndWait([description]() { DeviceManager::sharedManager()->removeDevice(description); });
}

void DiskDescriptionChanged(const DiskDescription& disk, const std::vector<std::string>& keys, void* context) {
    (void)context;
    if (std::find(keys.begin(), keys.end(), kDiskVolumePathKey) == keys.end()) return;
    const DiskDescription description = disk;
    if (!description.mediaEjectable) return;
    DeviceManager* manager = DeviceManager::sharedManager();
    if (!manager->isMakerDisk(description)) return;
    if (!description.volumePath) {
        // Unmounted: nothing can be backed up there any more, so the drive
        // goes as if it had been pulled out.
        MainThread::instance().postAndWait(
            [description]() { DeviceManager::sharedManager()->removeDevice(description); });
        return;
    }
    if (manager->isAwaitingItsMount(description.bsdName)) {
        // Mounted after its check found no volume, or again after an unmount:
        // the drive appears now, however late.
        manager->addNewlyAppearedVendorDevice(description);
        return;
    }
    manager->changedVolumePath(description, *description.volumePath);
}

// ---------------------------------------------------------------------------
// The device tree

bool getVidAndPid(const DeviceTreeEntry* entry, std::int32_t* vendorId) {
    if (!entry || !entry->idVendor || !vendorId) return false;
    std::string_view text = *entry->idVendor;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    *vendorId = static_cast<std::int32_t>(value);
    return true;
}

bool IsChildOfDevice(const DeviceTreeEntry* entry, std::int32_t vendorId) {
    for (const DeviceTreeEntry* e = entry; e;) {
        const DeviceTreeEntry* parent = e->parent.get();
        if (!parent) return false;
        std::int32_t found = 0;
        if (getVidAndPid(parent, &found) && found == vendorId) return true;
        e = parent;
    }
    return false;
}

bool IsChildOfUSBDevice(const DeviceTreeEntry* entry) {
    for (const DeviceTreeEntry* e = entry ? entry->parent.get() : nullptr; e; e = e->parent.get()) {
        std::int32_t found = 0;
        if (e->subsystem == "usb" && getVidAndPid(e, &found)) return true;
    }
    return false;
}

bool IsAcceptedDisk(const DiskDescription& disk, const std::optional<DeviceDetectionSettings::VendorChoice>& choice) {
    if (!choice || !disk.mediaEjectable.value_or(false)) return false;
    if (choice->vendorId) return IsChildOfDevice(disk.media.get(), *choice->vendorId);
    return IsChildOfUSBDevice(disk.media.get()) || disk.memoryCard;
}
