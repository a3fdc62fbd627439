#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct MountEntry;

// What a drive's file system allows in names and file sizes. FAT and exFAT
// (most cards and sticks) refuse some characters and a trailing dot or space
// in names, do not tell names apart by case, and FAT32 holds no file of
// 4 GiB or more.
//
// The kind comes from statfs. A drive mounted through FUSE (exfat-fuse, whose
// mount shows as "fuseblk") reports FUSE's own type there; its kind then
// comes from the file system the device under the mount holds, as udev has
// recorded it (ID_FS_TYPE) or, without a udev record, as libblkid reads it
// from the device. A mount of a block device whose file system neither can
// tell (libblkid cannot open the device without root) takes the FAT
// family's name rules: the safe side.
class DriveFileSystem {
public:
    enum class Kind { Other, Fat, ExFat };

    // statfs f_type values.
    static constexpr std::uint64_t kMsdosSuperMagic = 0x4d44;
    static constexpr std::uint64_t kExfatSuperMagic = 0x2011BAB0;
    static constexpr std::uint64_t kFuseSuperMagic = 0x65735546;

    // The f_type of the file system holding a path; nothing when unreadable.
    using TypeQuery = std::function<std::optional<std::uint64_t>(const std::string& path)>;
    // Replaces the statfs query (an empty function restores it).
    static void setTypeQuery(TypeQuery query);

    // For a path on a FUSE mount: the type name of the file system on the
    // device the mount reads ("vfat", "exfat", "ntfs", ...); nothing when
    // the mount has no device (Kind::Other then).
    using DeviceTypeQuery = std::function<std::optional<std::string>(const std::string& path)>;
    // Replaces the look at the mount table, udev and libblkid (fuseKindAt;
    // an empty function restores it).
    static void setDeviceTypeQuery(DeviceTypeQuery query);

    // The kind of a file system type name as udev and libblkid give it.
    static Kind kindOfTypeName(const std::string& typeName);

    // The kind of the FUSE mount holding a path, by the entry of that table
    // for the path's device: the kind of the file system udev or libblkid
    // finds on the mount's source. A "fuseblk" mount whose file system
    // neither tells is taken for exFAT: FAT's name rules and replace order,
    // and no size limit, since FUSE mounts of such drives are exFAT or NTFS
    // sticks and disks. Other for a mount of no device (sshfs) and a path no
    // entry holds.
    static Kind fuseKindAt(const std::string& path, const std::vector<MountEntry>& table);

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
