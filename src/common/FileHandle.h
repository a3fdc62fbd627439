#pragma once
#include <cstdint>
#include <memory>
#include <string>

// An open file descriptor. It closes when the last reference goes away, or
// earlier through close(). Not copyable: share it by pointer.
class PlatformFile {
public:
    // What a writer keeps with the descriptor from one write to the next
    // (the device file service: the file's folder still open, its size on
    // the drive, the cipher's chain, when the drive was last checked). It
    // goes when the descriptor closes, with whatever it holds open.
    class WriterState {
    public:
        virtual ~WriterState() = default;
    };

    explicit PlatformFile(int fd) noexcept : m_fd(fd) {}
    ~PlatformFile();
    PlatformFile(const PlatformFile&) = delete;
    PlatformFile& operator=(const PlatformFile&) = delete;

    int fd() const noexcept { return m_fd; }
    bool isOpen() const noexcept { return m_fd >= 0; }
    // Closes the descriptor and drops the writer's state; false when close()
    // reported an error (the descriptor is released in any case). Closing
    // twice is harmless.
    bool close() noexcept;

    WriterState* writerState() const noexcept { return m_writer.get(); }
    void setWriterState(std::unique_ptr<WriterState> state) noexcept { m_writer = std::move(state); }

private:
    int m_fd = -1;
    std::unique_ptr<WriterState> m_writer;
};

// The platform's open file handle as it travels in results and records.
using PlatformFileHandle = std::shared_ptr<PlatformFile>;

// The record of one open file on the drive: its open handle and the file's
// current full path (after an extension fix-up, the new path). The record
// owns the handle: the file closes when the last record holding it goes, or
// when the handle is passed to HostService::closeFile. Between the chunks of
// a file the handle keeps the descriptor, the folder and the size the device
// file service needs, so a chunk costs one write.
class FileHandle {
public:
    FileHandle() = default;
    FileHandle(PlatformFileHandle handle, std::string filePath)
        : m_handle(std::move(handle)), m_filePath(std::move(filePath)) {}

    const PlatformFileHandle& handle() const { return m_handle; }
    void setHandle(PlatformFileHandle handle) { m_handle = std::move(handle); }

    const std::string& filePath() const { return m_filePath; }
    void setFilePath(std::string filePath) { m_filePath = std::move(filePath); }

private:
    PlatformFileHandle m_handle;
    std::string m_filePath;
};
