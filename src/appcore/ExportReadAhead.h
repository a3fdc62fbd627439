#pragma once
// Reads the next drive files of an export on a thread of its own while the
// walk decrypts and writes the one before: exporting a small file is about
// as much reading it as writing its plain text, and the two now overlap.
//
// - Only reading: nothing is written, created or removed, so what the walk
//   does at the destination, and in which order, stays its own.
// - Bounded: at most kFiles files wait to be taken, each of at most
//   `maxBytes` (a larger file is left to the walk).
// - A file taken comes with its descriptor still open, so the taker can
//   tell a file removed since it was read (its link count is 0).
// - Files asked for and not taken are dropped when a later one is taken and
//   by forget(); the destructor stops the thread after the file it is
//   reading.
//
// Used by one walk thread at a time.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

class ExportReadAhead {
public:
    static constexpr std::size_t kFiles = 4;

    // A file read whole: its bytes and its descriptor, closed when it goes.
    class File {
    public:
        File(int fd, std::unique_ptr<std::uint8_t[]> bytes, std::size_t size);
        ~File();
        File(const File&) = delete;
        File& operator=(const File&) = delete;
        std::span<const std::uint8_t> bytes() const { return {m_bytes.get(), m_size}; }
        // False once the file was removed (or cannot be asked).
        bool stillLinked() const;

    private:
        int m_fd;
        // Not cleared before the read: only what was read is used.
        std::unique_ptr<std::uint8_t[]> m_bytes;
        std::size_t m_size;
    };

    explicit ExportReadAhead(std::size_t maxBytes);
    ~ExportReadAhead();
    ExportReadAhead(const ExportReadAhead&) = delete;
    ExportReadAhead& operator=(const ExportReadAhead&) = delete;

    // Asks for a file to be read ahead; false when it is not (enough wait
    // already, it waits already, or no thread could be started).
    bool want(const std::filesystem::path& file);
    // The file when it was asked for and read whole (waiting until it is);
    // nothing when it was not asked for, could not be read or was larger
    // than the bound. Either way it is no longer held, and the files asked
    // for before it that were not begun are dropped.
    std::shared_ptr<const File> take(const std::filesystem::path& file);
    // Drops every file asked for and not taken (one being read once read).
    void forget();

private:
    struct Entry;
    void work();

    const std::size_t m_maxBytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Entry>> m_waiting;
    bool m_stopping = false;
    bool m_noThread = false;
    std::thread m_worker;
};
