/*
 * Works out which naming and size rules apply to the place a path lies in, and applies them to
 * names. The statfs type settles plain FAT and exFAT mounts; a FUSE mount is traced through the
 * mount table to its source, whose own file system then decides. Both lookups can be replaced by
 * callbacks, which are kept in shared state behind one mutex. Whatever cannot be identified mostly
 * ends as Other, which leaves names alone and sets no size limit.
 */
#include "common/DriveFileSystem.h"

#include "platform/MountTable.h"
#include "platform/UdevDiskWatcher.h"

#include <mutex>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

namespace {

// Guards both replaceable queries below; the references they return may be used only while it is
// held.
std::mutex g_queryMutex;
DriveFileSystem::TypeQuery& query() {
    static DriveFileSystem::TypeQuery current;
    return current;
}
DriveFileSystem::DeviceTypeQuery& deviceQuery() {
    static DriveFileSystem::DeviceTypeQuery current;
    return current;
}

std::optional<std::uint64_t> statfsType(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_type);
}

// The file system on the device (or image file) a mount reads, as udev
// recorded it or libblkid reads it; nothing when neither can tell.
std::optional<std::string> typeOnSource(const std::string& device) {
    // A source that is not an absolute path, such as "user@host:/dir", names no local device to
    // look at.
    if (device.empty() || device.front() != '/') return std::nullopt;
    struct stat source {};
    if (::stat(device.c_str(), &source) != 0) return std::nullopt;
    if (S_ISBLK(source.st_mode)) {
        // Without a udev record the block device falls through to the probe, which is also the
        // only way to tell for a regular image file.
        if (auto type = UdevDiskWatcher::fileSystemTypeOf(major(source.st_rdev), minor(source.st_rdev))) return type;
    } else if (!S_ISREG(source.st_mode)) {
        return std::nullopt;
    }
    return MountTable::probeFileSystemType(device);
}

// Takes the byte unsigned: as a signed char, the bytes of a multi-byte UTF-8 character would be
// negative, pass the < 0x20 test and be replaced.
bool refusedOnFat(unsigned char byte) {
    switch (byte) {
        case '"':
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
        case '/':
            return true;
        default:
            return byte < 0x20 || byte == 0x7F;
    }
}

}  // namespace

void DriveFileSystem::setTypeQuery(TypeQuery typeQuery) {
    std::lock_guard lock(g_queryMutex);
    query() = std::move(typeQuery);
}

void DriveFileSystem::setDeviceTypeQuery(DeviceTypeQuery typeQuery) {
    std::lock_guard lock(g_queryMutex);
    deviceQuery() = std::move(typeQuery);
}

DriveFileSystem::Kind DriveFileSystem::kindOfTypeName(const std::string& typeName) {
    if (typeName == "vfat" || typeName == "msdos" || typeName == "fat") return Kind::Fat;
    if (typeName == "exfat") return Kind::ExFat;
    return Kind::Other;
}

DriveFileSystem::Kind DriveFileSystem::kindAt(const std::string& path) {
    TypeQuery current;
    DeviceTypeQuery currentDevice;
    {
        // The queries are copied under the lock and called outside it, so a slow lookup holds up
        // nobody and a query may itself call the setters. A replacement takes effect from the next
        // call on.
        std::lock_guard lock(g_queryMutex);
        current = query();
        currentDevice = deviceQuery();
    }
    const auto type = current ? current(path) : statfsType(path);
    if (!type) return Kind::Other;
    if (*type == kMsdosSuperMagic) return Kind::Fat;
    if (*type == kExfatSuperMagic) return Kind::ExFat;
    if (*type == kFuseSuperMagic) {
        // Asked each time: a drive can be swapped for another under the same folder.
        if (!currentDevice) return fuseKindAt(path, MountTable::read());
        const auto held = currentDevice(path);
        return held ? kindOfTypeName(*held) : Kind::Other;
    }
    return Kind::Other;
}

DriveFileSystem::Kind DriveFileSystem::fuseKindAt(const std::string& path, const std::vector<MountEntry>& table) {
    // The mount holding the path is the one listed with the path's device
    // number; its source is the device (or image file) the FUSE driver reads.
    struct stat at {};
    // stat needs an existing path, so one that has not been created yet gives Other.
    if (::stat(path.c_str(), &at) != 0) return Kind::Other;
    const MountEntry* mount = MountTable::entryOf(table, major(at.st_dev), minor(at.st_dev));
    if (!mount) return Kind::Other;
    if (const auto held = typeOnSource(mount->source)) return kindOfTypeName(*held);
    return mount->fsType == "fuseblk" ? Kind::ExFat : Kind::Other;
}

std::optional<std::uint64_t> DriveFileSystem::maxFileSize(Kind kind) {
    // FAT32 keeps a file's size in 32 bits.
    if (kind == Kind::Fat) return std::uint64_t{0xFFFFFFFF};
    return std::nullopt;
}

// Characters are replaced before the end is trimmed: "a:b. " becomes "a_b", "what?." becomes
// "what_", and "..." is trimmed away to "_". Different names can come out equal, as "a:b" and
// "a?b" do.
std::string DriveFileSystem::validName(const std::string& name, Kind kind) {
    if (!isFatFamily(kind)) return name;
    std::string valid = name;
    for (char& c : valid) {
        if (refusedOnFat(static_cast<unsigned char>(c))) c = '_';
    }
    while (!valid.empty() && (valid.back() == '.' || valid.back() == ' ')) valid.pop_back();
    return valid.empty() ? std::string("_") : valid;
}
