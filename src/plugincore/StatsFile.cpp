/*
 * Keeps one small text file per service folder: it builds the path, reads the text whole, replaces
 * it whole and parses a number from the start of a text. Reading never reports an error, since a
 * failure yields the initial text, whereas writing returns false. Neither takes the mutex itself,
 * so a caller that reads, changes and writes back must hold updateMutex() across all three steps.
 */
#include "plugincore/StatsFile.h"

#include "platform/Crypto.h"
#include "plugincore/ChannelPaths.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kelvoda_Plugin_Core {

namespace {

// Closes a descriptor on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    // A single write may take only part of the text, so the loop carries on from the first byte
    // not yet taken. An interrupted call is simply repeated.
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string hexSuffix() {
    std::string out;
    for (auto b : Crypto::randomBytes(6)) {
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 0x0f];
    }
    return out;
}

}  // namespace

std::string StatsFile::pathIn(const std::string& pluginRoot) {
    // A lone "/" is kept, and "/vol/app//" gives "/vol/app/stats.txt". The slash added below also
    // means that write() always finds one to cut the folder at.
    std::string root = pluginRoot;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + "/" + std::string(kFileName);
}

std::string StatsFile::read(const std::string& pluginRoot) {
    const std::string initial(kInitialText);
    Descriptor file;
    // A link in the file's place is not the statistics file.
    file.fd = ::open(pathIn(pluginRoot).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0) return initial;
    struct stat st {};
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file test
    // then turns such a file away.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxBytes)
        return initial;
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return initial;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since fstat, so the limit is checked again on what was really
        // read.
        if (text.size() > kMaxBytes) return initial;
    }
    // A text the application cannot read as UTF-8 counts as no statistics.
    if (!ChannelPaths::isValidUtf8(text)) return initial;
    return text;
}

bool StatsFile::write(const std::string& pluginRoot, const std::string& text) {
    const std::string target = pathIn(pluginRoot);
    const std::string folder = target.substr(0, target.rfind('/'));
    // The new text goes beside the old file and replaces it in one step, so
    // a failed write or a drive pulled half-way never leaves a cut file.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string temp = folder + "/.stats.txt." + hexSuffix() + ".tmp";
        Descriptor file;
        file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (file.fd < 0) {
            // Another file already has this name: try again with a new random suffix. Any other
            // error would not go away by renaming, so it ends the write.
            if (errno == EEXIST) continue;
            return false;
        }
        // The data is synced before the rename; otherwise a crash could leave the final name on
        // content that never reached the disk.
        bool written = writeAll(file.fd, text) && ::fsync(file.fd) == 0;
        ::close(file.fd);
        // Keeps the destructor from closing the number again, which another thread may have been
        // given by then.
        file.fd = -1;
        if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
        return true;
    }
    return false;
}

std::mutex& StatsFile::updateMutex() {
    // One mutex for the whole process, so updates of different service folders wait for each other
    // too.
    static std::mutex mutex;
    return mutex;
}

std::int64_t StatsFile::leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f' || text[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated as a negative number so that the lowest value fits.
    std::int64_t value = 0;
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (saturated) continue;
        // Tests value * 10 - digit against the lowest value without overflowing. Division rounds
        // toward zero, so at value -922337203685477580 the digit 8 still fits and gives exactly
        // the lowest value, while 9 saturates.
        if (value < (lowest + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) return negative ? lowest : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    // "9223372036854775808" without a minus ends up at the lowest value, whose negation would
    // overflow, so the highest is returned.
    return value == lowest ? std::numeric_limits<std::int64_t>::max() : -value;
}

}  // namespace Kelvoda_Plugin_Core
