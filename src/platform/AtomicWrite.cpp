/*
 * Writes text to a temporary file and renames it over the target once every earlier step has
 * succeeded.
 */
#include "platform/AtomicWrite.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

bool writeFileAtomically(const std::filesystem::path& file, const std::string& text, std::optional<mode_t> mode) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // For settings.xml this is .settings.xml.XXXXXX in the same folder, because rename can't cross
    // file systems.
    std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // A write may take only part of the data, so the loop goes on from where it stopped.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (ok && mode && ::fchmod(fd, *mode) != 0) ok = false;
    // Flushed before the rename, so the new name never points at content that failed to reach the
    // disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(tmpl.c_str(), file.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmpl.c_str());
    return ok;
}
