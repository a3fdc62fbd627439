#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What a drive's file system allows in names and file sizes. FAT and exFAT
// (most cards and sticks) refuse some characters and a trailing dot or space
// in names, do not tell names apart by case, and FAT32 holds no file of
// 4 GiB or more.
class DriveFileSystem {
public:
    enum class Kind { Other, Fat, ExFat };

    // statfs f_type values.
    static constexpr std::uint64_t kMsdosSuperMagic = 0x4d44;
    static constexpr std::uint64_t kExfatSuperMagic = 0x2011BAB0;

    // The f_type of the file system holding a path; nothing when unreadable.
    using TypeQuery = std::function<std::optional<std::uint64_t>(const std::string& path)>;
    // Replaces the statfs query (an empty function restores it).
    static void setTypeQuery(TypeQuery query);

    static Kind kindAt(const std::string& path);
    static bool isFatFamily(Kind kind) { return kind != Kind::Other; }

    // The largest file the file system holds; nothing when it sets no limit
    // a backup can reach.
    static std::optional<std::uint64_t> maxFileSize(Kind kind);

    // One name component made valid for that file system: on FAT and exFAT
    // the characters "*:<>?\| and control characters become "_" and
    // trailing dots and spaces go ("_" when nothing is left). Other file
    // systems get the name back unchanged.
    static std::string validName(const std::string& name, Kind kind);
};
