/*
 * Wraps the file-system calls of the device file service, with names resolved against an open
 * folder descriptor instead of a full path. Whole reads and writes and the size query report
 * trouble by throwing; opening, renaming, removing and comparing return -1, an errno or false
 * instead. The functions share no state, and a folder descriptor passed in stays open and remains
 * the caller's to close.
 */
#include "common/DeviceFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace DeviceFiles {

DeviceFileError::DeviceFileError(const std::string& what, int error)
    : PlatformException("DeviceFileException", what + ": " + std::strerror(error)), m_error(error) {}

void fail(const std::string& reason) { throw PlatformException("DeviceFileException", reason); }

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: of 10 bytes
// with 6 taken, the next pass writes 4 at offset + 6. A size of 0 makes no call at all.
void writeAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw DeviceFileError("write", errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
}

void readAll(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw DeviceFileError("read", errno);
        }
        // Zero means end of file, not an error, so errno says nothing here; without this check the
        // loop would never finish.
        if (n == 0) fail("The file ended early.");
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
}

off_t fileSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw DeviceFileError("stat", errno);
    return st.st_size;
}

int openRegular(int folder, const std::string& leaf, int flags, off_t* size) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check below
    // then turns it away.
    int fd = ::openat(folder, leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    if (size) *size = st.st_size;
    return fd;
}

int renameNoReplace(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Other errors, EEXIST among them, are final; only these two can mean that the flag is not
    // supported.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: look first (not atomic, but it never
    // replaces a file that was there when we looked).
    struct stat st {};
    // Not following links makes a dangling link at the new name count as taken.
    if (::fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

bool removeContents(int folder) {
    // closedir closes the descriptor given to fdopendir, so a duplicate is handed over and the
    // caller's stays open for the calls below.
    int dupFd = ::dup(folder);
    if (dupFd < 0) return false;
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return false;
    }
    // Names are gathered before anything is removed, because readdir need not give a steady
    // listing of a folder that changes under it.
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ::closedir(dir);
            return false;
        }
        entries.emplace_back(name, S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
    for (const auto& [name, isDir] : entries) {
        if (isDir) {
            Fd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // A folder must be empty before AT_REMOVEDIR succeeds, so its contents go first. Each
            // level of nesting holds its own descriptor open meanwhile.
            if (!child.valid() || !removeContents(child.get())) return false;
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return false;
        } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
            return false;
        }
    }
    return true;
}

bool holdsSameBytes(int folder, const std::string& leaf, const std::string& other, off_t size) {
    Fd files[2];
    const std::string* names[2] = {&leaf, &other};
    for (int i = 0; i < 2; ++i) {
        struct stat st {};
        if (::fstatat(folder, names[i]->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size != size)
            return false;
        files[i] = Fd(::openat(folder, names[i]->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!files[i].valid()) return false;
    }
    constexpr std::size_t kSpan = 64 * 1024;
    std::vector<char> ours(kSpan), theirs(kSpan);
    for (off_t at = 0; at < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kSpan), size - at));
        // A short read counts as a difference. With a size of 100000 the passes compare 65536 and
        // then 34464 bytes; with 0 nothing is read and two empty files are the same.
        if (::pread(files[0].get(), ours.data(), want, at) != static_cast<ssize_t>(want) ||
            ::pread(files[1].get(), theirs.data(), want, at) != static_cast<ssize_t>(want) ||
            std::memcmp(ours.data(), theirs.data(), want) != 0)
            return false;
        at += static_cast<off_t>(want);
    }
    return true;
}

}  // namespace DeviceFiles
