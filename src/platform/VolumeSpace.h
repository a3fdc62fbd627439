#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

// Sizes of the volume (file system) that holds a path, as statvfs reports
// them. The query is replaceable so that tests can give exact "full" and
// "almost full" figures without filling a disk.
struct VolumeInfo {
    std::uint64_t totalBytes = 0;
    // Bytes an ordinary user may still write (f_bavail), not the blocks
    // kept back for root.
    std::uint64_t freeBytes = 0;
};

class VolumeSpace {
public:
    using Query = std::function<std::optional<VolumeInfo>(const std::filesystem::path&)>;

    // Nothing when the volume's attributes cannot be read.
    static std::optional<VolumeInfo> query(const std::filesystem::path& path);
    static std::optional<std::uint64_t> totalBytes(const std::filesystem::path& path);
    static std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path);

    // The real query: statvfs of the path.
    static std::optional<VolumeInfo> statvfsQuery(const std::filesystem::path& path);

    // Replaces the query (tests); an empty function restores statvfs.
    static void setQuery(Query query);
};
