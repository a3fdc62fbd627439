#include "hostcommon/AtomicFile.h"

#include "common/DriveFileSystem.h"
#include "platform/Crypto.h"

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

// Makes the rename itself durable; a folder that cannot be synced (some
// drive file systems) is no failure.
void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool onFatFamily(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    return DriveFileSystem::isFatFamily(DriveFileSystem::kindAt(folder.string()));
}

// What a cut replace left on FAT or exFAT: a kept copy with no file in its
// place is put back; one beside its file is stale (the new file was
// complete before it took the name) and goes.
void settleKept(const fs::path& file) {
    const fs::path kept = AtomicFile::keptPathFor(file);
    struct stat info {};
    if (::lstat(kept.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (::lstat(file.c_str(), &info) == 0) {
        ::unlink(kept.c_str());
    } else {
        ::rename(kept.c_str(), file.c_str());
    }
    syncFolder(file.parent_path());
}

// Writes what `produce` hands over into a fresh temporary file beside the
// target and renames it over the target.
template <typename Producer>
bool writeReplacing(const fs::path& file, DeviceWriteError* error, Producer produce) {
    fs::path temp = AtomicFile::temporaryPathFor(file);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        report(error, lastError(), "create", file);
        return false;
    }
    std::error_code ec;
    bool ok = produce(fd, ec);
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) {
        ec = lastError();
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        ec = lastError();
        ok = false;
    }
    // On FAT and exFAT a rename over a file is several writes a crash can
    // cut apart, losing both files: there the old file is first moved aside
    // and removed only once the new one has its name.
    const fs::path kept = AtomicFile::keptPathFor(file);
    bool movedAside = false;
    if (ok && onFatFamily(file)) {
        settleKept(file);
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0) {
            if (::rename(file.c_str(), kept.c_str()) != 0) {
                ec = lastError();
                ok = false;
            } else {
                movedAside = true;
                syncFolder(file.parent_path());
            }
        }
    }
    if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
        ec = lastError();
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        if (movedAside) ::rename(kept.c_str(), file.c_str());
        report(error, ec, "write", file);
        return false;
    }
    syncFolder(file.parent_path());
    if (movedAside) {
        ::unlink(kept.c_str());
        syncFolder(file.parent_path());
    }
    return true;
}

}  // namespace

fs::path AtomicFile::temporaryPathFor(const fs::path& file) {
    std::string random;
    for (auto byte : Crypto::randomBytes(6)) {
        static const char* const digits = "0123456789abcdef";
        random += digits[byte >> 4];
        random += digits[byte & 0xF];
    }
    return file.parent_path() / (file.filename().string() + ".sh-tmp-" + random);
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
        report(error, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory), "copy", source);
        return false;
    }
    fs::path fresh = temporaryPathFor(target);
    fs::copy(source, fresh, fs::copy_options::recursive, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        report(error, ec, "copy", target);
        return false;
    }
    fs::path old;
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
        ec = lastError();
        if (!old.empty()) ::rename(old.c_str(), target.c_str());
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        report(error, ec, "replace", target);
        return false;
    }
    syncFolder(target.parent_path());
    if (!old.empty()) {
        std::error_code ignored;
        fs::remove_all(old, ignored);
    }
    return true;
}

fs::path AtomicFile::keptPathFor(const fs::path& file) {
    return file.parent_path() / ("." + file.filename().string() + ".sh-kept");
}

bool AtomicFile::exists(const fs::path& file) {
    if (onFatFamily(file)) settleKept(file);
    struct stat info {};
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
        if (content.size() > maxBytes) {
            ::close(fd);
            report(error, std::make_error_code(std::errc::file_too_large), "read", file);
            return std::nullopt;
        }
    }
    ::close(fd);
    return content;
}
