#pragma once
// A real volume for the tests that take a drive away mid-write: an ext4 image
// file, formatted and loop-mounted on folders of the test's choice, lazily
// unmounted by the test or, at the latest, when the object goes. Needs root,
// mkfs.ext4, mount, umount and a loop device: skipReason() names what is
// missing, for GTEST_SKIP.
#include "LoopbackTls.h"
#include "platform/MountTable.h"
#include "TempDir.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

class LoopDriveImage {
public:
    LoopDriveImage(std::filesystem::path image, std::size_t bytes) : m_image(std::move(image)), m_bytes(bytes) {
        m_mkfs = tool("mkfs.ext4");
        m_mount = tool("mount");
        m_umount = tool("umount");
    }
    ~LoopDriveImage() {
        for (const auto& folder : m_mounted)
            if (MountTable::isMountPoint(folder)) unmount(folder);
    }
    LoopDriveImage(const LoopDriveImage&) = delete;
    LoopDriveImage& operator=(const LoopDriveImage&) = delete;

    std::optional<std::string> skipReason() const {
        if (::geteuid() != 0) return "mounting a drive image needs root";
        if (m_mkfs.empty() || m_mount.empty() || m_umount.empty()) return "mkfs.ext4, mount or umount is not installed";
        if (::access("/dev/loop-control", F_OK) != 0) return "no loop device (/dev/loop-control)";
        return std::nullopt;
    }

    // Makes the image file and its file system; false with the tool's output.
    bool format() {
        {
            std::ofstream out(m_image, std::ios::binary);
            out.seekp(static_cast<std::streamoff>(m_bytes) - 1);
            out.put('\0');
        }
        return run({m_mkfs, "-q", "-F", m_image.string()});
    }
    bool mountAt(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        if (!run({m_mount, "-o", "loop", m_image.string(), folder.string()})) return false;
        m_mounted.push_back(folder);
        return true;
    }
    // Lazily: a file still open on the volume does not keep it mounted.
    bool unmount(const std::filesystem::path& folder) { return run({m_umount, "-l", folder.string()}); }

    // What the last tool printed.
    std::string output() const { return readTextFile(m_log.path() / "tool.txt"); }

private:
    static std::string tool(const std::string& name) {
        for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
            const std::string path = std::string(dir) + "/" + name;
            if (::access(path.c_str(), X_OK) == 0) return path;
        }
        return {};
    }
    bool run(const std::vector<std::string>& argv) { return runProgram(argv, m_log.path() / "tool.txt") == 0; }

    std::filesystem::path m_image;
    std::size_t m_bytes;
    std::string m_mkfs, m_mount, m_umount;
    std::vector<std::filesystem::path> m_mounted;
    TempDir m_log;
};
