/*
 * Swaps a finished temporary file into a leaf's place through renames relative to an open folder,
 * and mends a swap that was cut short. The kept name is computed from the leaf alone, so a later
 * call finds the waiting copy without any record of it. A replace moves the old file aside, the
 * temporary in and then deletes the copy, with a folder sync between the steps to get them onto
 * the drive in that order.
 */
#include "common/KeptCopy.h"

#include "common/DriveFileSystem.h"
#include "common/DriveTemporaries.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DeviceFiles {

std::string keptCopyName(const std::string& leaf) {
    static const std::string mark = ".sh-kept";
    if (leaf.size() <= kTemporaryLeafBytes) return "." + leaf + mark;
    // Names this long often differ only at their end (an item and its
    // numbered twin); the whole name's hash keeps their kept copies apart,
    // so settling one never takes the other's.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : leaf) hash = (hash ^ c) * 0x100000001b3ULL;
    // Sixteen hex digits and the closing zero.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return "." + utf8Prefix(leaf, kTemporaryLeafBytes) + "." + digits + mark;
}

bool keepsCopyAside(const std::string& path) {
    return !path.empty() && DriveFileSystem::isFatFamily(DriveFileSystem::kindAt(path));
}

void settleKeptCopy(int folder, const std::string& leaf) {
    const std::string kept = keptCopyName(leaf);
    struct stat st {};
    if (::fstatat(folder, kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ::unlinkat(folder, kept.c_str(), 0);
    } else {
        ::renameat(folder, kept.c_str(), folder, leaf.c_str());
    }
    ::fsync(folder);
}

int replaceKeepingCopy(int folder, const std::string& temporary, const std::string& leaf, bool keepAside) {
    const std::string kept = keptCopyName(leaf);
    bool movedAside = false;
    if (keepAside) {
        // A copy left by a cut replace may be the only old file there is; the rename below would
        // land on it if it were not put back or removed first.
        settleKeptCopy(folder, leaf);
        struct stat st {};
        if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (::renameat(folder, leaf.c_str(), folder, kept.c_str()) != 0) return errno;
            movedAside = true;
            ::fsync(folder);
        }
    }
    if (::renameat(folder, temporary.c_str(), folder, leaf.c_str()) != 0) {
        // Saved now, because the rename back may change errno.
        const int error = errno;
        if (movedAside) ::renameat(folder, kept.c_str(), folder, leaf.c_str());
        return error;
    }
    if (movedAside) {
        ::fsync(folder);
        ::unlinkat(folder, kept.c_str(), 0);
    }
    return 0;
}

}  // namespace DeviceFiles
