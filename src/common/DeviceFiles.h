#pragma once
// Descriptor handling of the device file service (internal to the Common
// library): owned descriptors, folder descriptors shared by the operations
// that work in them, whole reads and writes at an offset, and the operations
// inside an open folder, none of which follows a link.
#include "platform/PlatformException.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

namespace DeviceFiles {

// A failure of a file-system call on the drive, with its errno.
class DeviceFileError : public PlatformException {
public:
    DeviceFileError(const std::string& what, int error);
    int error() const { return m_error; }

private:
    int m_error;
};

[[noreturn]] void fail(const std::string& reason);

// An owned descriptor inside the service; PlatformFile is the one that leaves.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// A folder descriptor shared by the run's open folders and the operations
// (and open item files) that work in it; it closes with its last holder.
class FolderFd {
public:
    FolderFd() = default;
    explicit FolderFd(std::shared_ptr<const Fd> fd) : m_fd(std::move(fd)) {}
    int get() const { return m_fd ? m_fd->get() : -1; }
    bool valid() const { return get() >= 0; }
    const std::shared_ptr<const Fd>& shared() const { return m_fd; }

private:
    std::shared_ptr<const Fd> m_fd;
};

void writeAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset);
// Throws when the file ends before `size` bytes.
void readAll(int fd, std::uint8_t* data, std::size_t size, off_t offset);
off_t fileSize(int fd);

// Opens a regular file inside its folder without following a link, and
// gives its size from the same look. Returns -1 with errno set when it cannot.
int openRegular(int folder, const std::string& leaf, int flags, off_t* size = nullptr);

// Renames inside one folder without replacing what is at the new name.
// Returns 0 or an errno (EEXIST when the new name is taken).
int renameNoReplace(int folder, const std::string& from, const std::string& to);

// Removes everything inside the open folder; links are removed, never
// followed. False at the first entry that cannot be removed.
bool removeContents(int folder);

// Whether the regular files `leaf` and `other` in the folder hold the same
// `size` bytes: compared only when both have that size, and read no further
// than the first difference.
bool holdsSameBytes(int folder, const std::string& leaf, const std::string& other, off_t size);

}  // namespace DeviceFiles
