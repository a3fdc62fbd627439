/*
 * Turns a pair of disk descriptions into the keys that changed, and creates disk watchers from an
 * installed factory or, when that is empty, as the udev watcher. The factory is shared state
 * behind one mutex.
 */
#include "platform/DiskWatcher.h"

#include "platform/UdevDiskWatcher.h"

#include <mutex>

const char* const kDiskVolumePathKey = "DAVolumePath";
const char* const kDiskVolumeNameKey = "DAVolumeName";
const char* const kDiskVolumeKindKey = "DAVolumeKind";
const char* const kDiskMediaEjectableKey = "DAMediaEjectable";
const char* const kDiskMediaSizeKey = "DAMediaSize";
const char* const kDiskDeviceVendorKey = "DADeviceVendor";

namespace {
std::mutex g_factoryMutex;
DiskWatcher::Factory g_factory;
}  // namespace

// An optional with a value differs from one without, so a disk going from no volumePath to
// "/media/a" yields kDiskVolumePathKey. Changes to memoryCard or media yield no key.
std::vector<std::string> changedDiskKeys(const DiskDescription& before, const DiskDescription& after) {
    std::vector<std::string> keys;
    if (before.volumePath != after.volumePath) keys.emplace_back(kDiskVolumePathKey);
    if (before.volumeName != after.volumeName) keys.emplace_back(kDiskVolumeNameKey);
    if (before.volumeKind != after.volumeKind) keys.emplace_back(kDiskVolumeKindKey);
    if (before.mediaEjectable != after.mediaEjectable) keys.emplace_back(kDiskMediaEjectableKey);
    if (before.mediaSize != after.mediaSize) keys.emplace_back(kDiskMediaSizeKey);
    if (before.deviceVendor != after.deviceVendor) keys.emplace_back(kDiskDeviceVendorKey);
    return keys;
}

std::unique_ptr<DiskWatcher> DiskWatcher::create() {
    // The factory is copied under the lock and called after its release, so one that itself calls
    // setFactory does not deadlock.
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        factory = g_factory;
    }
    if (factory) return factory();
    return std::make_unique<UdevDiskWatcher>();
}

void DiskWatcher::setFactory(Factory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}
