#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of /proc/<pid>/mountinfo: a mounted file system.
struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    // The folder of the file system that is mounted ("/" for the whole of it).
    std::string root;
    // Where it is mounted, with the kernel's escapes undone.
    std::string mountPoint;
    std::string options;
    std::string fsType;
    std::string source;
};

// The kernel's table of mounted file systems. Parsing is separate from
// reading so that recorded text can be checked.
class MountTable {
public:
    // Undoes the kernel's octal escapes ("\040" for a blank, "\011" tab,
    // "\012" line feed, "\134" backslash); a backslash not followed by three
    // octal digits stays as it is.
    static std::string unescape(std::string_view field);

    // One mountinfo line; nothing when it does not have the line's shape.
    static std::optional<MountEntry> parseLine(std::string_view line);
    // Every well-formed line of a mountinfo text, in order.
    static std::vector<MountEntry> parse(std::string_view text);

    // The table of this process; empty when it cannot be read.
    static std::vector<MountEntry> read(const std::filesystem::path& file = "/proc/self/mountinfo");

    // Where the block device major:minor is mounted: its first mount of the
    // whole file system (root "/"), else its first mount of any folder of it.
    static std::optional<std::string> mountPointOf(const std::vector<MountEntry>& table, unsigned major,
                                                   unsigned minor);
    // The entry of that mount, found the same way.
    static const MountEntry* entryOf(const std::vector<MountEntry>& table, unsigned major, unsigned minor);

    // The file system on a block device or image file as libblkid reads it
    // from the device itself: "vfat", "exfat", "ext4", ...; nothing when the
    // device cannot be read (no such device, no permission) or holds none
    // that libblkid knows.
    static std::optional<std::string> probeFileSystemType(const std::string& device);

    // Whether a volume is mounted at the folder now: the folder lies on another
    // file system than its parent, or this process's table lists it (a bind
    // mount). A folder that outlived its volume is not one. This is the one
    // rule for "the drive is attached".
    static bool isMountPoint(const std::filesystem::path& folder);

    // Declares a plain folder to stand for a mounted volume while it exists
    // (a disk watcher or a headless run that is handed a folder as its drive).
    // A folder that is a mount point when declared keeps the real rule, so
    // unmounting it still counts.
    static void declareMounted(const std::filesystem::path& folder);
    // Takes a declaration back; nothing when there was none.
    static void withdrawMounted(const std::filesystem::path& folder);
};
