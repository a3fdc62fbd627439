#include "utility/DriveTextFile.h"

#include "platform/TextEncoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {
void setReason(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
}
}  // namespace

std::optional<std::string> DriveTextFile::read(const std::filesystem::path& file, std::size_t maxBytes,
                                               std::string* reason) {
    // O_NONBLOCK: a FIFO or device placed where a file is expected must not
    // hang the reader; it is refused below as not a regular file.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        setReason(reason, std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        setReason(reason, std::strerror(err));
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        setReason(reason, S_ISDIR(st.st_mode) ? "The path is a folder." : "The path is not a regular file.");
        return std::nullopt;
    }
    // The file may grow while a backup rewrites it: read at most one byte
    // past the bound, so that an overlong file is seen whatever fstat said.
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            setReason(reason, std::strerror(err));
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > maxBytes) {
            ::close(fd);
            setReason(reason, "The file is larger than " + std::to_string(maxBytes) + " bytes.");
            return std::nullopt;
        }
    }
    ::close(fd);
    if (!isValidUtf8(text)) {
        setReason(reason, "The file is not UTF-8 text.");
        return std::nullopt;
    }
    return text;
}

bool DriveTextFile::isValidUtf8(std::string_view text) {
    // A NUL byte is well-formed UTF-8 but never part of a text file of ours.
    return text.find('\0') == std::string_view::npos && TextEncoding::isValidUtf8(text);
}
