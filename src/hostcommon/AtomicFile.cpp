/*
 * Replaces and reads files through plain POSIX calls, turning failures into DeviceWriteError
 * records. write and copy share writeReplacing and differ only in the producer that fills its open
 * temporary file, while replaceFolder builds its copy separately and swaps folders with two
 * renames. Failed calls leave their cause in errno, so it is captured before clean-up calls can
 * overwrite it. read and exists first settle a kept copy when the folder is on a FAT-family file
 * system.
 */
#include "hostcommon/AtomicFile.h"

#include "common/DriveTemporaries.h"
#include "common/KeptCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <array>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

void report(DeviceWriteError* error, const std::error_code& ec, const std::string& operation, const fs::path& path) {
    if (error) *error = DeviceWriteError::fromErrorCode(ec, operation, path);
}

std::error_code lastError() { return {errno, std::generic_category()}; }

// A single write may take fewer bytes than offered: if 60 of 100 are accepted, data moves on by 60
// and the loop offers the other 40. On false, errno still holds the cause for the caller's
// lastError().
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The folder holding the file, for the replace and the syncs that make it
// durable. A folder that cannot be read is still one to rename in; a folder
// that cannot be synced (some drive file systems) is no failure.
class Folder {
public:
    explicit Folder(const fs::path& file) {
        // A bare file name has an empty parent path, which open would reject, so the current
        // folder stands in.
        const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // O_PATH needs no read permission on the folder. fsync fails on such a descriptor, which
        // sync() ignores.
        if (m_fd < 0) m_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~Folder() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor twice.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int get() const { return m_fd; }
    void sync() const {
        if (m_fd >= 0) ::fsync(m_fd);
    }

private:
    int m_fd = -1;
};

bool onFatFamily(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    return DeviceFiles::keepsCopyAside(folder.string());
}

// What a cut replace left on FAT or exFAT (see KeptCopy.h).
void settleKept(const fs::path& file) {
    Folder folder(file);
    if (folder.get() >= 0) DeviceFiles::settleKeptCopy(folder.get(), file.filename().string());
}

// Writes what `produce` hands over into a fresh temporary file beside the
// target and renames it over the target.
template <typename Producer>
bool writeReplacing(const fs::path& file, DeviceWriteError* error, Producer produce) {
    fs::path temp = AtomicFile::temporaryPathFor(file);
    // O_EXCL makes a name that is already taken fail here instead of overwriting that file.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        report(error, lastError(), "create", file);
        return false;
    }
    std::error_code ec;
    bool ok = produce(fd, ec);
    // EINVAL means the file cannot be synced at all, so it does not fail the write; other sync
    // errors do, before the target is touched.
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) {
        ec = lastError();
        ok = false;
    }
    // The descriptor is closed even after a failure, but a close error is recorded only if nothing
    // failed earlier, so ec keeps the first cause.
    if (::close(fd) != 0 && ok) {
        ec = lastError();
        ok = false;
    }
    const Folder folder(file);
    if (ok && folder.get() < 0) {
        ec = lastError();
        ok = false;
    }
    // On FAT and exFAT the old file waits under its kept name until the new
    // one has its name.
    if (ok) {
        // The result is 0 on success and otherwise an error number, which becomes the reported
        // code.
        if (int failed = DeviceFiles::replaceKeepingCopy(folder.get(), temp.filename().string(),
                                                         file.filename().string(), onFatFamily(file))) {
            ec = {failed, std::generic_category()};
            ok = false;
        }
    }
    if (!ok) {
        ::unlink(temp.c_str());
        report(error, ec, "write", file);
        return false;
    }
    // Syncing the folder after the replace is what makes the new name durable, not just the
    // content.
    folder.sync();
    return true;
}

}  // namespace

fs::path AtomicFile::temporaryPathFor(const fs::path& file) {
    // Cut as the device file service cuts its temporaries, so that a name of
    // the longest length a drive takes still has one that fits.
    const std::string stem = DeviceFiles::utf8Prefix(file.filename().string(), DeviceFiles::kTemporaryLeafBytes);
    // Staying in the target's folder keeps the later rename within one file system.
    return file.parent_path() / (stem + ".sh-tmp-" + DeviceFiles::randomSuffix());
}

bool AtomicFile::write(const fs::path& file, const std::string& bytes, DeviceWriteError* error) {
    return writeReplacing(file, error, [&](int fd, std::error_code& ec) {
        if (writeAll(fd, bytes.data(), bytes.size())) return true;
        ec = lastError();
        return false;
    });
}

bool AtomicFile::copy(const fs::path& source, const fs::path& target, DeviceWriteError* error) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        report(error, lastError(), "read", source);
        return false;
    }
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::error_code ec = lastError();
        if (!ec) ec = std::make_error_code(std::errc::invalid_argument);
        ::close(in);
        report(error, ec, "read", source);
        return false;
    }
    // writeReplacing words any producer failure as a failed write to the target; this flag lets
    // the reason name the source when reading was what failed.
    bool readFailed = false;
    bool ok = writeReplacing(target, error, [&](int out, std::error_code& ec) {
        std::array<char, 64 * 1024> buffer;
        for (;;) {
            ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                ec = lastError();
                readFailed = true;
                return false;
            }
            // Zero bytes is the end of the source, so an empty source gives an empty target.
            if (n == 0) return true;
            if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
                ec = lastError();
                return false;
            }
        }
    });
    ::close(in);
    if (!ok && readFailed && error) error->localizedFailureReason = "Could not read " + source.string();
    return ok;
}

bool AtomicFile::replaceFolder(const fs::path& source, const fs::path& target, DeviceWriteError* error) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        // ec is clear when the path exists but is not a folder, so an error is supplied for that
        // case.
        report(error, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory), "copy", source);
        return false;
    }
    fs::path fresh = temporaryPathFor(target);
    fs::copy(source, fresh, fs::copy_options::recursive, ec);
    if (ec) {
        // A second error code keeps the copy's own failure in ec for the report.
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        report(error, ec, "copy", target);
        return false;
    }
    fs::path old;
    // symlink_status does not follow links, so even a dangling link at the target is moved aside.
    // With nothing there, old stays empty and the restore and removal below are skipped.
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
        old = temporaryPathFor(target);
        if (::rename(target.c_str(), old.c_str()) != 0) {
            ec = lastError();
            std::error_code ignored;
            fs::remove_all(fresh, ignored);
            report(error, ec, "replace", target);
            return false;
        }
    }
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
        // Taken before the restoring rename, which could change errno.
        ec = lastError();
        if (!old.empty()) ::rename(old.c_str(), target.c_str());
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        report(error, ec, "replace", target);
        return false;
    }
    // The renames are synced before the old folder is deleted. Failing to delete it still counts
    // as success, since the new one is in place.
    Folder(target).sync();
    if (!old.empty()) {
        std::error_code ignored;
        fs::remove_all(old, ignored);
    }
    return true;
}

fs::path AtomicFile::keptPathFor(const fs::path& file) {
    return file.parent_path() / DeviceFiles::keptCopyName(file.filename().string());
}

bool AtomicFile::exists(const fs::path& file) {
    if (onFatFamily(file)) settleKept(file);
    struct stat info {};
    // lstat looks at the name itself, so a dangling link counts as present, and any lstat failure
    // answers false.
    return ::lstat(file.c_str(), &info) == 0;
}

std::optional<std::string> AtomicFile::read(const fs::path& file, std::size_t maxBytes, DeviceWriteError* error) {
    if (onFatFamily(file)) settleKept(file);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report(error, lastError(), "read", file);
        return std::nullopt;
    }
    std::string content;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            std::error_code ec = lastError();
            ::close(fd);
            report(error, ec, "read", file);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
        // Exactly maxBytes is accepted. With a limit of 100000 and full reads, 65536 passes and
        // 131072 is refused, so at most one buffer beyond the limit is held.
        if (content.size() > maxBytes) {
            ::close(fd);
            report(error, std::make_error_code(std::errc::file_too_large), "read", file);
            return std::nullopt;
        }
    }
    ::close(fd);
    return content;
}
