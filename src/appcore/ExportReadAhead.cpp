/*
 * Runs one worker thread that reads requested files whole into memory, so that their taker finds
 * the bytes ready. want() queues an Entry and starts the thread on the first request; work() picks
 * the oldest entry not yet started, reads it without holding the lock and marks it done; take()
 * waits for that mark and hands the File over. m_mutex guards the queue, the flags and the state
 * of the entries, and one condition variable serves worker and taker alike. Being in m_waiting
 * means that an entry's bytes may still be wanted.
 */
#include "appcore/ExportReadAhead.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Shared by the queue and whoever works on it, so an entry dropped from m_waiting stays valid
// while the worker reads it. The path no longer changes once queued, which lets the worker use it
// without the lock.
struct ExportReadAhead::Entry {
    fs::path path;
    bool started = false;
    bool done = false;
    std::shared_ptr<const File> file;  // null: not read (failed, too large, dropped)
};

ExportReadAhead::File::File(int fd, std::unique_ptr<std::uint8_t[]> bytes, std::size_t size)
    : m_fd(fd), m_bytes(std::move(bytes)), m_size(size) {}

ExportReadAhead::File::~File() {
    if (m_fd >= 0) ::close(m_fd);
}

bool ExportReadAhead::File::stillLinked() const {
    struct stat info {};
    return ::fstat(m_fd, &info) == 0 && info.st_nlink > 0;
}

ExportReadAhead::ExportReadAhead(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

ExportReadAhead::~ExportReadAhead() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_waiting.clear();
        // Moved out so that the join below runs without m_mutex: work() needs the lock to store
        // its result and to see m_stopping.
        worker = std::move(m_worker);
    }
    m_changed.notify_all();
    if (worker.joinable()) worker.join();
}

bool ExportReadAhead::want(const fs::path& file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries already read count too until they are taken, which bounds the memory held as well as
    // the work queued.
    if (m_stopping || m_noThread || m_waiting.size() >= kFiles) return false;
    if (std::any_of(m_waiting.begin(), m_waiting.end(), [&](const auto& entry) { return entry->path == file; }))
        return false;
    if (!m_worker.joinable()) {
        try {
            m_worker = std::thread([this] { work(); });
        } catch (const std::system_error&) {
            // No thread to spare: the walk reads every file itself.
            m_noThread = true;
            return false;
        }
    }
    auto entry = std::make_shared<Entry>();
    entry->path = file;
    m_waiting.push_back(std::move(entry));
    m_changed.notify_all();
    return true;
}

std::shared_ptr<const ExportReadAhead::File> ExportReadAhead::take(const fs::path& file) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto found =
        std::find_if(m_waiting.begin(), m_waiting.end(), [&](const auto& entry) { return entry->path == file; });
    if (found == m_waiting.end()) return nullptr;
    const std::shared_ptr<Entry> entry = *found;
    // The taker has moved past the files asked for before this one: they are
    // dropped (one being read is let go once read).
    m_waiting.erase(m_waiting.begin(), found);
    m_changed.notify_all();
    // The entry stays queued during this wait: work() throws away the bytes of an entry it no
    // longer finds in m_waiting.
    m_changed.wait(lock, [&] { return entry->done || m_stopping; });
    if (!entry->done) return nullptr;
    if (const auto held = std::find(m_waiting.begin(), m_waiting.end(), entry); held != m_waiting.end())
        m_waiting.erase(held);
    m_changed.notify_all();
    return std::move(entry->file);
}

void ExportReadAhead::forget() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // One being read is let go once read.
    m_waiting.clear();
    m_changed.notify_all();
}

void ExportReadAhead::work() {
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] {
                return m_stopping ||
                       std::any_of(m_waiting.begin(), m_waiting.end(), [](const auto& e) { return !e->started; });
            });
            if (m_stopping) return;
            entry = *std::find_if(m_waiting.begin(), m_waiting.end(), [](const auto& e) { return !e->started; });
            entry->started = true;
        }
        std::shared_ptr<const File> read;
        // Never waiting at a special file a drive may hold (a FIFO).
        const int fd = ::open(entry->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
                static_cast<std::uintmax_t>(info.st_size) <= m_maxBytes) {
                // The file as long as it was when opened.
                const auto size = static_cast<std::size_t>(info.st_size);
                auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
                std::size_t got = 0;
                bool failed = false;
                // A file that shrank since fstat ends early without failing: with size 100, reads
                // of 60 and then 0 give a File of 60 bytes. An empty file skips the loop and
                // counts as read.
                while (got < size) {
                    const ssize_t n = ::read(fd, bytes.get() + got, size - got);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        failed = n < 0;
                        break;
                    }
                    got += static_cast<std::size_t>(n);
                }
                if (!failed) read = std::make_shared<const File>(fd, std::move(bytes), got);
            }
            // A File made above owns the descriptor and closes it; in the other cases it is closed
            // here.
            if (!read) ::close(fd);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        entry->file = std::move(read);
        entry->done = true;
        // Dropped meanwhile (forget, or the walk went on): nobody takes it.
        if (std::find(m_waiting.begin(), m_waiting.end(), entry) == m_waiting.end()) entry->file.reset();
        m_changed.notify_all();
    }
}
