#include "common/FileHandle.h"

#include <unistd.h>
#include <cerrno>

PlatformFile::~PlatformFile() { close(); }

bool PlatformFile::close() noexcept {
    m_writer.reset();
    if (m_fd < 0) return true;
    int fd = m_fd;
    m_fd = -1;
    // On Linux the descriptor is released even when close() reports EINTR,
    // so it must not be retried.
    return ::close(fd) == 0 || errno == EINTR;
}
