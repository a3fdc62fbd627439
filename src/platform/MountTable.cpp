#include "platform/MountTable.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Splits at blanks; the kernel escapes blanks inside fields, so a plain
// split is exact.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::size_t j = line.find(' ', i);
        if (j == std::string_view::npos) j = line.size();
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// The folder as an absolute path without "." and ".." and a trailing slash,
// so that one folder has one key whatever form it was named in.
std::string folderKey(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) absolute = folder;
    std::string key = absolute.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

// Folders declared to stand for mounted volumes, each with whether it really
// was a mount point when declared.
std::mutex g_declaredMutex;
std::map<std::string, bool> g_declared;

// What one look at a folder tells: whether it is a directory, and, where the
// kernel marks the roots of mounts, whether it is one (the drive checks ask
// this several times per item; two stats and perhaps the mount table
// otherwise).
struct FolderLook {
    bool directory = false;
    std::optional<bool> mountRoot;
};

FolderLook lookAt(const std::string& folder) {
    FolderLook look;
    struct statx seen {};
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_TYPE, &seen) == 0) {
        look.directory = S_ISDIR(seen.stx_mode);
        if ((seen.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
            look.mountRoot = (seen.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
        return look;
    }
    if (errno != ENOSYS) return look;
    struct stat self {};
    look.directory = ::stat(folder.c_str(), &self) == 0 && S_ISDIR(self.st_mode);
    return look;
}

bool isRealMountPoint(const std::string& folder) {
    const FolderLook look = lookAt(folder);
    if (!look.directory) return false;
    if (folder == "/") return true;
    if (look.mountRoot) return *look.mountRoot;
    struct stat self {};
    if (::stat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    struct stat parent {};
    if (::stat((folder + "/..").c_str(), &parent) != 0) return false;
    if (self.st_dev != parent.st_dev) return true;
    // A bind mount of a folder of the same file system shows only in the table.
    std::error_code ec;
    std::string real = std::filesystem::canonical(folder, ec).string();
    if (ec) return false;
    for (const auto& e : MountTable::read())
        if (e.mountPoint == real) return true;
    return false;
}

template <typename T>
bool number(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string MountTable::unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::optional<MountEntry> MountTable::parseLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    auto f = fields(line);
    // Six fixed fields, optional fields up to "-", then three more.
    if (f.size() < 9) return std::nullopt;
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 2 >= f.size()) return std::nullopt;

    MountEntry e;
    if (!number(f[0], e.mountId) || !number(f[1], e.parentId)) return std::nullopt;
    auto colon = f[2].find(':');
    if (colon == std::string_view::npos || !number(f[2].substr(0, colon), e.major) ||
        !number(f[2].substr(colon + 1), e.minor))
        return std::nullopt;
    e.root = unescape(f[3]);
    e.mountPoint = unescape(f[4]);
    e.options = std::string(f[5]);
    e.fsType = unescape(f[dash + 1]);
    e.source = unescape(f[dash + 2]);
    return e;
}

std::vector<MountEntry> MountTable::parse(std::string_view text) {
    std::vector<MountEntry> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto e = parseLine(text.substr(start, end - start))) out.push_back(std::move(*e));
        start = end + 1;
    }
    return out;
}

std::vector<MountEntry> MountTable::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return parse(ss.str());
}

const MountEntry* MountTable::entryOf(const std::vector<MountEntry>& table, unsigned major, unsigned minor) {
    const MountEntry* any = nullptr;
    for (const auto& e : table) {
        if (e.major != major || e.minor != minor) continue;
        if (e.root == "/") return &e;
        if (!any) any = &e;
    }
    return any;
}

std::optional<std::string> MountTable::probeFileSystemType(const std::string& device) {
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (!probe) return std::nullopt;
    std::optional<std::string> type;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
    const char* value = nullptr;
    // Safe probing: a device that looks like two file systems at once names none.
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value &&
        *value)
        type = value;
    blkid_free_probe(probe);
    return type;
}

std::optional<std::string> MountTable::mountPointOf(const std::vector<MountEntry>& table, unsigned major,
                                                    unsigned minor) {
    const MountEntry* e = entryOf(table, major, minor);
    if (!e) return std::nullopt;
    return e->mountPoint;
}

bool MountTable::isMountPoint(const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    const std::string key = folderKey(folder);
    bool declaredPlain = false;
    {
        std::lock_guard<std::mutex> lock(g_declaredMutex);
        auto it = g_declared.find(key);
        declaredPlain = it != g_declared.end() && !it->second;
    }
    if (declaredPlain) {
        // Answered by a look at the folder, as a drive on a file system of its own is:
        // the drive checks run many times per item, and the mount table is
        // only needed for bind mounts, which a declared folder is not.
        const FolderLook look = lookAt(key);
        if (!look.directory) return false;
        struct stat self {};
        struct stat parent {};
        const bool mountedThere = look.mountRoot
                                      ? *look.mountRoot && key != "/"
                                      : key != "/" && ::stat(key.c_str(), &self) == 0 &&
                                            ::stat((key + "/..").c_str(), &parent) == 0 && parent.st_dev != self.st_dev;
        if (mountedThere) {
            // Once a volume was seen mounted there, the declaration no longer
            // speaks for the folder.
            std::lock_guard<std::mutex> lock(g_declaredMutex);
            auto it = g_declared.find(key);
            if (it != g_declared.end()) it->second = true;
        }
        return true;
    }
    const bool real = isRealMountPoint(key);
    if (real) {
        std::lock_guard<std::mutex> lock(g_declaredMutex);
        auto it = g_declared.find(key);
        if (it != g_declared.end()) it->second = true;
    }
    return real;
}

void MountTable::declareMounted(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    const std::string key = folderKey(folder);
    const bool real = isRealMountPoint(key);
    std::lock_guard<std::mutex> lock(g_declaredMutex);
    g_declared[key] = real;
}

void MountTable::withdrawMounted(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    const std::string key = folderKey(folder);
    std::lock_guard<std::mutex> lock(g_declaredMutex);
    g_declared.erase(key);
}
