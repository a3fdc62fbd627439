/*
 * Builds, recognises and sweeps the names under which unfinished content sits on a drive.
 * createTemporary joins utf8Prefix and randomSuffix into a name and opens it exclusively, while
 * isTemporaryName knows such a file by the shape of its name alone, so a change to one pattern
 * needs the same change in the other. removeTemporariesBelow walks a tree through folder
 * descriptors and unlinks matching regular files. Nothing is remembered between calls, and the
 * folder descriptor passed in stays open and the caller's.
 */
#include "common/DriveTemporaries.h"

#include "platform/Crypto.h"

#include <cctype>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace DeviceFiles {

namespace {

// Upper case is refused because randomSuffix writes lower case only. An empty text passes, so the
// caller has to fix the length itself.
bool isHexDigits(const std::string& text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::string utf8Prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[end] is the first byte cut off; if it is a continuation byte, the cut falls inside a
    // character and moves back to that character's start. "aé" (61 C3 A9) cut to 2 bytes gives
    // "a".
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string randomSuffix() {
    std::string suffix;
    for (auto b : Crypto::randomBytes(kRandomDigits / 2)) {
        suffix += "0123456789abcdef"[b >> 4];
        suffix += "0123456789abcdef"[b & 0x0f];
    }
    return suffix;
}

bool isTemporaryName(const std::string& name) {
    static const std::string tmp = ".tmp";
    static const std::string settingsTmp = ".sh-tmp-";
    // The shortest match has 19 bytes: dot, one leaf byte, dot, 12 digits and ".tmp". This length
    // test also keeps the subtraction for digitsAt from wrapping below zero.
    if (name.size() > 1 + 1 + kRandomDigits + tmp.size() && name.front() == '.' &&
        name.compare(name.size() - tmp.size(), tmp.size(), tmp) == 0) {
        const std::size_t digitsAt = name.size() - tmp.size() - kRandomDigits;
        if (name[digitsAt - 1] == '.' && isHexDigits(name.substr(digitsAt, kRandomDigits))) return true;
    }
    const auto at = name.rfind(settingsTmp);
    // The digits must end the name and something must stand before the mark: "a.xml.sh-tmp-" plus
    // 12 digits has at = 5 and size 5 + 8 + 12 = 25.
    return at != std::string::npos && at > 0 && name.size() == at + settingsTmp.size() + kRandomDigits &&
           isHexDigits(name.substr(at + settingsTmp.size()));
}

std::pair<Fd, std::string> createTemporary(int folder, const std::string& leaf) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = "." + utf8Prefix(leaf, kTemporaryLeafBytes) + "." + randomSuffix() + ".tmp";
        // O_EXCL fails on any existing entry, a link included, so no other file is opened or cut
        // short. Only that clash is worth a new random name.
        int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return {Fd(fd), name};
        if (errno != EEXIST) throw DeviceFileError("create", errno);
    }
    fail("No temporary name was free.");
}

int removeTemporariesBelow(int folder, const std::optional<std::chrono::system_clock::time_point>& writtenBefore,
                           int depth, const std::string& prefix, std::vector<std::string>* remaining) {
    // Item folders nest a few levels; a deeper tree is not ours.
    if (depth > 16) return 0;
    // closedir closes the descriptor it reads from, so it gets a duplicate. Both share one read
    // position: pass a folder whose entries have not been read yet.
    int dupFd = ::dup(folder);
    if (dupFd < 0) return 0;
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return 0;
    }
    // Names are gathered first, so that unlinking does not change the folder while readdir is
    // still going through it.
    std::vector<std::string> files, folders;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The entry's type spares a stat of every item file of the service
        // on each run; only a temporary's age needs one, and file systems
        // that give no type get the stat as before.
        if (entry->d_type == DT_DIR) {
            folders.push_back(name);
            continue;
        }
        if (entry->d_type != DT_UNKNOWN && (entry->d_type != DT_REG || !isTemporaryName(name))) {
            if (remaining && entry->d_type == DT_REG) remaining->push_back(prefix + name);
            continue;
        }
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(name);
        } else if (S_ISREG(st.st_mode) && isTemporaryName(name)) {
            if (writtenBefore) {
                auto changed = std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
                // A file changed exactly at the limit stays; only strictly older ones go.
                if (changed >= *writtenBefore) {
                    if (remaining) remaining->push_back(prefix + name);
                    continue;
                }
            }
            files.push_back(name);
        } else if (S_ISREG(st.st_mode) && remaining) {
            remaining->push_back(prefix + name);
        }
    }
    ::closedir(dir);
    int removed = 0;
    for (const auto& name : files)
        if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
    for (const auto& name : folders) {
        // O_NOFOLLOW skips a folder that has become a link since it was listed.
        Fd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.valid())
            removed += removeTemporariesBelow(child.get(), writtenBefore, depth + 1, prefix + name + "/", remaining);
    }
    return removed;
}

}  // namespace DeviceFiles
