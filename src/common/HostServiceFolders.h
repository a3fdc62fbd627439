#pragma once
// The run's open folders of the device file service (internal to the Common
// library; defined in HostServiceFolders.cpp).
#include "common/ConfinedPaths.h"
#include "common/HostService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <sys/types.h>

// The folders a run works in stay open: a file operation starts from its
// folder's descriptor instead of walking down from the mount point (one
// open and one close per folder on the way, for every operation). Before
// each use the folder's path is looked at once (a stat that does not follow
// a link in the last component) and must still name the directory that was
// opened: a folder removed, replaced by another or by a link, or moved away,
// and a drive unmounted or renamed, fail that look, and the folder is
// reached again by the walk, with its checks (no link followed on the way,
// nothing above the product folder). An operation that fails in a way a
// folder removed behind its descriptor can cause is tried once more from the
// mount point (changedBehind).
struct HostService::OpenFolders {
    using Location = DeviceFiles::Location;

    // Deep enough for a service folder, an album or two and their parents.
    static constexpr std::size_t kMaxFolders = 16;

    struct Entry {
        std::shared_ptr<const DeviceFiles::Fd> fd;
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t used = 0;
    };

    // Whether a volume is mounted at the mount point: a folder opened while
    // none is (the folder a drive left behind) is used once, never kept.
    std::function<bool(const std::string& mountPoint)> mounted;

    std::mutex mutex;
    std::string mountPoint;
    std::unordered_map<std::string, Entry> entries;
    std::uint64_t tick = 0;
    // Whether the drive is FAT or exFAT, asked when its mount point was
    // opened and kept while it stays in place.
    std::optional<bool> fat;

    void clear();

    // The kind of the drive the folders are open on; nothing when none is.
    std::optional<bool> fatFamily(const std::string& currentMount);

    // Forgets the folder the location was found in (it may have changed).
    void forget(const Location& loc);

    // Forgets the entry named by the location (a folder removed or renamed
    // through the service) and every folder below it.
    void forgetBelow(const Location& loc);

    // Opens (or finds open) the folder of a path inside the plug-in root,
    // never following a link on the way; with createFolders, missing folders
    // below the product folder are made. A folder that cannot be opened
    // leaves its errno in `error`. Throws PathRefused for a path outside the
    // plug-in root.
    Location locate(const std::string& currentMount, const std::string& path, bool createFolders);

    // An operation in a folder that was already open failed with `error`:
    // true, and the folder forgotten, when the folder may have changed
    // behind its descriptor (removed, perhaps replaced by a new one that
    // took its inode number, or on a drive that went), so that the operation
    // is worth one more try from the mount point. A missing entry in a
    // folder still linked in its place is only that.
    bool changedBehind(const Location& loc, int error);

private:
    // The path still names the directory that was opened. The mount point
    // itself is looked at as open() does (following a link); a folder below
    // it must not have become a link.
    bool inPlace(const std::string& key, const Entry& entry) const;

    std::shared_ptr<const DeviceFiles::Fd> remember(const std::string& key, DeviceFiles::Fd fd, bool keep);
};
