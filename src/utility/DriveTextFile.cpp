#include "DriveTextFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned int lowest;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            lowest = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            lowest = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            lowest = 0x10000;
        } else {
            return false;
        }
        if (n - i < length) return false;
        unsigned int code = c & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            code = (code << 6) | (cc & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}
