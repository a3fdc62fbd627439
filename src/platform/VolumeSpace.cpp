/*
 * Tells how large the volume holding a path is and how much of it can still be written. totalBytes
 * and freeBytes both go through query, which uses the function set with setQuery or, when none is
 * set, statvfsQuery. That function is shared by all callers, and the mutex guards each access to
 * it.
 */
#include "platform/VolumeSpace.h"

#include <sys/statvfs.h>
#include <mutex>

namespace {
std::mutex g_mutex;
VolumeSpace::Query g_query;

// Hands out a copy so that the query itself runs after the lock is released: a slow one holds
// nobody up, and one that calls setQuery does not deadlock.
VolumeSpace::Query currentQuery() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_query;
}
}  // namespace

std::optional<VolumeInfo> VolumeSpace::statvfsQuery(const std::filesystem::path& path) {
    if (path.empty()) return std::nullopt;
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_frsize is the unit of the block counts; some file systems leave it 0.
    std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    VolumeInfo out;
    out.totalBytes = static_cast<std::uint64_t>(info.f_blocks) * unit;
    out.freeBytes = static_cast<std::uint64_t>(info.f_bavail) * unit;
    return out;
}

std::optional<VolumeInfo> VolumeSpace::query(const std::filesystem::path& path) {
    Query q = currentQuery();
    return q ? q(path) : statvfsQuery(path);
}

std::optional<std::uint64_t> VolumeSpace::totalBytes(const std::filesystem::path& path) {
    auto info = query(path);
    if (!info) return std::nullopt;
    return info->totalBytes;
}

std::optional<std::uint64_t> VolumeSpace::freeBytes(const std::filesystem::path& path) {
    auto info = query(path);
    if (!info) return std::nullopt;
    return info->freeBytes;
}

void VolumeSpace::setQuery(Query query) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_query = std::move(query);
}
