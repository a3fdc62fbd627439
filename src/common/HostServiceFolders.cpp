/*
 * Finds the open directory a file operation should start from, opening and caching the folders
 * below a mount point as needed. A path is split into components, the cache is searched from the
 * deepest folder upwards, and only the rest is walked with openat, one component at a time.
 * Callers work through the returned location and, when an operation fails, ask changedBehind
 * whether to locate again. One mutex guards the entries, mount point, use counter and drive kind;
 * inPlace and remember rely on locate already holding it.
 */
#include "common/HostServiceFolders.h"

#include "common/KeptCopy.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace DeviceFiles;

void HostService::OpenFolders::clear() {
    std::lock_guard lock(mutex);
    entries.clear();
    fat.reset();
}

std::optional<bool> HostService::OpenFolders::fatFamily(const std::string& currentMount) {
    std::lock_guard lock(mutex);
    if (mountPoint != currentMount) return std::nullopt;
    return fat;
}

void HostService::OpenFolders::forget(const Location& loc) {
    std::lock_guard lock(mutex);
    auto it = entries.find(loc.key);
    // The descriptor is compared as well as the key, so an entry reopened under the same key in
    // the meantime survives a stale location.
    if (it != entries.end() && it->second.fd == loc.folder.shared()) entries.erase(it);
}

void HostService::OpenFolders::forgetBelow(const Location& loc) {
    const std::string key = loc.key.empty() ? loc.leaf : loc.key + "/" + loc.leaf;
    std::lock_guard lock(mutex);
    std::erase_if(entries, [&](const auto& entry) {
        // The added slash keeps siblings: forgetting "a/b" drops "a/b/c" but not "a/bc".
        return entry.first == key || entry.first.compare(0, key.size() + 1, key + "/") == 0;
    });
}

DeviceFiles::Location HostService::OpenFolders::locate(const std::string& currentMount, const std::string& path,
                                                       bool createFolders) {
    auto parts = componentsBelowMount(currentMount, path);
    Location loc;
    loc.leaf = parts.back();
    loc.isRoot = parts.size() == 1;
    const std::size_t depth = parts.size() - 1;  // folders on the way below the mount point
    std::vector<std::string> keys(depth + 1);
    // For parts {"A", "B", "f"} depth is 2 and the keys are "", "A" and "A/B"; the empty key
    // stands for the mount point itself.
    for (std::size_t n = 1; n <= depth; ++n) keys[n] = n == 1 ? parts[0] : keys[n - 1] + "/" + parts[n - 1];
    loc.key = keys[depth];

    std::lock_guard lock(mutex);
    if (mountPoint != currentMount) {
        entries.clear();
        fat.reset();
        mountPoint = currentMount;
    }
    // The deepest folder on the way that is open and still in its place.
    std::shared_ptr<const Fd> current;
    std::size_t from = 0;
    // Counts down from depth to 0; testing before the decrement keeps the unsigned index from
    // wrapping. Stale entries met on the way are dropped.
    for (std::size_t n = depth + 1; n-- > 0 && !current;) {
        auto it = entries.find(keys[n]);
        if (it == entries.end()) continue;
        if (inPlace(keys[n], it->second)) {
            current = it->second.fd;
            it->second.used = ++tick;
            from = n;
        } else {
            if (n == 0) fat.reset();
            entries.erase(it);
        }
    }
    loc.reused = current && from == depth;
    const bool keep = loc.reused || !mounted || mounted(mountPoint);
    if (!current) {
        Fd root(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root.valid()) {
            loc.error = errno;
            return loc;
        }
        current = remember(keys[0], std::move(root), keep);
        if (keep) fat = keepsCopyAside(mountPoint);
    }
    for (std::size_t i = from; i < depth; ++i) {
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(current->get(), parts[i].c_str(), flags);
        // The product folder is made when the drive is prepared, never by
        // an item: a missing one means the drive is not what it was.
        if (fd < 0 && errno == ENOENT && createFolders && i > 0) {
            // EEXIST is accepted because something else may have made the folder since the failed
            // open; the second open still refuses a link or a plain file.
            if (::mkdirat(current->get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
                loc.error = errno;
                return loc;
            }
            fd = ::openat(current->get(), parts[i].c_str(), flags);
        }
        if (fd < 0) {
            // A link on the way reads as ELOOP (or ENOTDIR); both refuse.
            loc.error = errno;
            return loc;
        }
        current = remember(keys[i + 1], Fd(fd), keep);
    }
    loc.folder = FolderFd(std::move(current));
    return loc;
}

// ENOENT counts only if the open directory has no links left, meaning it was itself removed. Takes
// the mutex through forget, so it must not be called with it held.
bool HostService::OpenFolders::changedBehind(const Location& loc, int error) {
    if (!loc.reused || !loc.folder.valid()) return false;
    if (error == ENOENT) {
        struct stat st {};
        if (::fstat(loc.folder.get(), &st) == 0 && st.st_nlink > 0) return false;
    } else if (error != ESTALE && error != ENODEV && error != EIO) {
        return false;
    }
    forget(loc);
    return true;
}

bool HostService::OpenFolders::inPlace(const std::string& key, const Entry& entry) const {
    struct stat st {};
    const std::string full = key.empty() ? mountPoint : mountPoint + "/" + key;
    const int rc = ::fstatat(AT_FDCWD, full.c_str(), &st, key.empty() ? 0 : AT_SYMLINK_NOFOLLOW);
    return rc == 0 && S_ISDIR(st.st_mode) && st.st_dev == entry.device && st.st_ino == entry.inode;
}

std::shared_ptr<const Fd> HostService::OpenFolders::remember(const std::string& key, Fd fd, bool keep) {
    auto shared = std::make_shared<const Fd>(std::move(fd));
    struct stat st {};
    if (!keep || ::fstat(shared->get(), &st) != 0) return shared;
    // When full, the entry with the lowest use tick goes; a location still sharing its descriptor
    // keeps it open.
    if (entries.size() >= kMaxFolders && !entries.count(key)) {
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        entries.erase(oldest);
    }
    entries[key] = Entry{shared, st.st_dev, st.st_ino, ++tick};
    return shared;
}
