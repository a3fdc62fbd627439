/*
 * Formats entries and appends them to a file under one process-wide lock. logMessage joins text,
 * date and separator into a single string and hands it to write, which checks that a file is set
 * and passes the bytes to appendToFile. Creating and appending are separate: the two-argument
 * constructor makes the file, and later appends open what is there.
 */
#include "exception/KTRVLogger.h"

#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/PlatformException.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>

namespace {
// One lock for the error log: entries from several threads never interleave.
std::mutex g_fileMutex;

SHDate currentTime() { return DateFormat::now(); }

void appendToFile(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(g_fileMutex);
    // The log is opened for appending only when it exists: the error-log
    // logger creates it; a file that has gone since gets nothing.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // A write may take part of the bytes: if 300 of 700 go out, p moves on by 300 and 400 are left
    // for the next pass. An interrupted call is repeated from the same place; any other error
    // drops the rest.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}
}  // namespace

const char* const KTRVLogger::kDatePattern = "MMM dd, yyyy HH mm ss";
const char* const KTRVLogger::kEntrySeparator =
    "\n\n -----------------------*********************-------------------------- \n\n\n";

KTRVLogger::KTRVLogger() = default;

KTRVLogger::KTRVLogger(const std::optional<std::string>& /*message*/, const std::exception* /*exception*/)
    : m_fileName(errorLogPath().string()), m_maxArchivedFileCount(5), m_sizebuffer(700) {
    // The error code keeps create_directories from throwing; a folder that could not be made shows
    // up as a failed open below.
    std::error_code ec;
    std::filesystem::create_directories(errorLogPath().parent_path(), ec);
    {
        std::lock_guard<std::mutex> lock(g_fileMutex);
        // Created empty when missing; an existing log is left as it is.
        int fd = ::open(m_fileName->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    Console::log("KTRVLogger initialised");
}

std::filesystem::path KTRVLogger::errorLogPath() { return AppPaths::stateDir() / "KTRVException.log"; }

void KTRVLogger::logMessage(const std::string& text) {
    try {
        std::string date = DateFormat(kDatePattern).format(currentTime());
        write(text + "\n\n Date and time is " + (date.empty() ? std::string("(null)") : date) + kEntrySeparator);
    } catch (const std::exception& e) {
        const auto* platform = dynamic_cast<const PlatformException*>(&e);
        std::string reason = platform ? platform->reason().value_or("(null)") : std::string(e.what());
        std::string frames;
        if (platform) {
            for (std::size_t i = 0; i < platform->callStackSymbols().size(); ++i) {
                if (i) frames += '\n';
                frames += platform->callStackSymbols()[i];
            }
        }
        // This fallback entry has no date, so it does not depend on the date formatting, which may
        // be what threw.
        write("KTRV Exception Logger " + reason + "\n " + frames);
        Console::log("KTRV Exception in Logger");
    }
}

void KTRVLogger::write(const std::string& text) {
    if (!m_fileName || m_maxArchivedFileCount == 0) return;
    appendToFile(*m_fileName, text);
}
